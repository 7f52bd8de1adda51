import numpy as np
import pandas as pd
import pytest

from plovix.data.preprocessing.scaling import NumericalScaling


def test_default_scales_model_numerical_features_only(mixed_dataset):
    step = NumericalScaling(mixed_dataset)
    res = step.run()
    # "b" is categorical and "y" the target: neither is scaled
    assert list(step.config) == ["a", "c"] and res.value is step.config
    assert res.key == "data_preprocess_scaling" and res.data == "toy"
    assert res.inputs == {"dataset": "main", "features": None, "method": "minmax",
                          "minmax_range": (0, 1), "n_quantiles": 1000}
    assert step.all_feature_names_out_ == step.all_feature_names_in_ == ["a", "b", "c", "y"]
    assert step.config["c"]["fidx"] == 2 and step.config["c"]["feature_names_out"] == ["c"]
    out = step.transform(mixed_dataset.get_data())
    assert set(out) == {"a", "c"} and out["c"]["c"].min() == 0.0 and out["c"]["c"].max() == 1.0


@pytest.mark.filterwarnings("ignore")  # log1p(-1) and the square of negatives are meant here
@pytest.mark.parametrize("method", ["standardize", "minmax", "quantile", "log1p", "square"])
def test_round_trip(mixed_dataset, method):
    step = NumericalScaling(mixed_dataset)
    step.run(features=("c", "a"), method=method, n_quantiles=8)
    frame = mixed_dataset.frame
    scaled = step.transform(frame)
    table = frame.copy()
    for name, part in scaled.items():
        table[name] = part[name].to_numpy()
    back = step.inverse_transform(table)
    assert list(back) == ["a", "c"]  # dataset order, not the order asked for
    expected_c = np.abs(frame["c"]) if method == "square" else frame["c"]  # the root is non-negative
    np.testing.assert_allclose(back["c"]["c"], expected_c, rtol=1e-9, atol=1e-9)
    np.testing.assert_allclose(back["a"]["a"], frame["a"], rtol=1e-9)


def test_range_split_and_unknown_names(mixed_dataset):
    step = NumericalScaling(mixed_dataset)
    res = step.run(features="c", dataset="train", minmax_range=(-1, 1))
    assert res.inputs["features"] == "c" and list(step.config) == ["c"]
    out = step.transform(mixed_dataset.get_data(dataset="train"))["c"]["c"]
    assert out.min() == pytest.approx(-1) and out.max() == pytest.approx(1)
    step.run(features=["nope"])
    assert step.config == {} and step.fitted_


def test_failed_run_keeps_previous_configuration(mixed_dataset, make_dataset):
    step = NumericalScaling(mixed_dataset)
    first = step.run(features="a", method="standardize")
    with pytest.raises(ValueError):
        step.run(features="b", dataset="test", method="quantile", n_quantiles=0)
    assert step.config is first.value and step.fitted_
    with pytest.raises(ValueError, match="Unsupported scaling method: 'cube'"):
        step.run(method="cube")
    second = step.run(features="c")
    assert list(first.value) == ["a"] and list(second.value) == ["c"]


@pytest.mark.parametrize("kwargs, name", [
    (dict(minmax_range=[0, 1]), "minmax_range"),
    (dict(n_quantiles=True), "n_quantiles"),
    (dict(n_quantiles=10.0), "n_quantiles"),
    (dict(n_quantiles=np.int64(10)), "n_quantiles"),
    (dict(dataset=None), "dataset"),
    (dict(method=None), "method"),
])
def test_argument_types(mixed_dataset, kwargs, name):
    step = NumericalScaling(mixed_dataset)
    with pytest.raises(TypeError, match="Argument '%s' has incorrect type" % name):
        step.run(**kwargs)
    assert step.fitted_ is False
    with pytest.raises(AttributeError):
        step.transform(mixed_dataset.get_data())


def test_text_table_is_scaled(make_dataset):
    frame = pd.DataFrame({"city": ["x", "y", "x"], "v": [1.0, 2.0, 3.0]})
    ds = make_dataset(frame, ["categorical", "numerical"])
    step = NumericalScaling(ds)
    step.run(method="log1p")
    out = step.transform(ds.get_data())  # an object array: text beside numbers
    np.testing.assert_allclose(out["v"]["v"], np.log1p([1, 2, 3]))


def test_a_text_column_asked_for_is_refused_by_name(make_dataset):
    # "Apply to all features" in the processing panel asks for text columns too
    frame = pd.DataFrame({"home owner": ["yes", "no", "yes"], "v": [1.0, 2.0, 3.0]})
    ds = make_dataset(frame, ["categorical", "numerical"])
    step = NumericalScaling(ds)
    first = step.run(features="v")
    with pytest.raises(ValueError, match=r"The feature 'home owner' holds text \('yes'\) and cannot be scaled"):
        step.run(features=["v", "home owner"], method="standardize")
    assert step.config is first.value
