import numpy as np
import pandas as pd
import pytest

from plovix.data.preprocessing.binning import NumericalBinning


def test_default_run(mixed_dataset):
    step = NumericalBinning(mixed_dataset)
    assert step.key == "data_preprocess_binning" and step.fitted_ is False
    res = step.run()
    assert list(step.config) == ["a", "c"]  # numerical model features only: not "b", not the target "y"
    assert [step.config[f]["fidx"] for f in step.config] == [0, 2]
    assert step.all_feature_names_out_ == ["a", "b", "c", "y"]
    assert list(res.inputs.items()) == [("bins", 10), ("dataset", "main"), ("features", None),
                                        ("method", "uniform")]
    assert res.value is step.config and res.data == "toy"
    np.testing.assert_allclose(step.config["c"]["bins"], np.linspace(-1, 70, 11))
    assert step.config["c"]["feature_names_out"] == ["c"]


def test_feature_selection_forms(mixed_dataset):
    step = NumericalBinning(mixed_dataset)
    res = step.run(features="c", method="quantile", bins=4)
    assert list(step.config) == ["c"] and res.inputs["features"] == "c"
    step.run(features=("c", "a", "z"))
    assert list(step.config) == ["a", "c"]


@pytest.fixture
def fixed_edges(make_dataset):
    ds = make_dataset(pd.DataFrame({"x": [0.0, 3.0]}), ["numerical"])
    step = NumericalBinning(ds)
    step.run(method="precompute", bins={"x": [0, 1, 2, 3]})
    return step


def test_transform_rule_and_missing_values(fixed_edges):
    values = [-5, 0, 0.5, 1, 2.999, 3, 10]
    out = fixed_edges.transform(np.array(values)[:, None])["x"]
    assert out["x"].tolist() == [0, 0, 0, 1, 2, 2, 2] and out["x"].dtype == np.intp
    with_nan = fixed_edges.transform(pd.DataFrame({"x": [1.0, np.nan]}, index=[10, 11]))["x"]
    assert with_nan.index.tolist() == [0, 1]
    assert with_nan["x"].iloc[0] == 1 and np.isnan(with_nan["x"].iloc[1])  # missing stays missing


def test_inverse_midpoints(fixed_edges):
    out = fixed_edges.inverse_transform(pd.DataFrame({"x": [0, 1, 2, 1.7, np.nan]}, index=[10, 11, 12, 13, 14]))
    np.testing.assert_array_equal(out["x"]["x"], [0.5, 1.5, 2.5, 1.5, np.nan])
    assert out["x"].index.tolist() == [0, 1, 2, 3, 4]
    raw = pd.DataFrame({"x": [-5.0, 0.2, 2.5, 99.0, np.nan]})
    back = fixed_edges.inverse_transform(fixed_edges.transform(raw)["x"])["x"]["x"]
    np.testing.assert_array_equal(back, [0.5, 0.5, 2.5, 2.5, np.nan])


def test_failed_run_keeps_previous_configuration(mixed_dataset):
    step = NumericalBinning(mixed_dataset)
    first = step.run(features="a")
    with pytest.raises(ValueError, match="No bin edges were given for feature 'c'"):
        step.run(features=("a", "c"), method="precompute", bins={"a": [0, 5, 10]})
    assert step.config is first.value and step.fitted_
    with pytest.raises(ValueError, match="Unsupported binning method"):
        step.run(method="kmeans")
    second = step.run(features="c")
    assert list(first.value) == ["a"] and list(second.value) == ["c"]


@pytest.mark.parametrize("kwargs, name", [(dict(dataset=None), "dataset"), (dict(method=None), "method")])
def test_argument_types(mixed_dataset, kwargs, name):
    step = NumericalBinning(mixed_dataset)
    with pytest.raises(TypeError, match="Argument '%s' has incorrect type" % name):
        step.run(**kwargs)
    assert step.fitted_ is False


def test_extreme_range_all_missing_column_and_missing_code(make_dataset):
    wide = make_dataset(pd.DataFrame({"x": [-1e308, 0.0, 1e308]}), ["numerical"])
    for method in ("uniform", "quantile"):
        step = NumericalBinning(wide)
        step.run(method=method, bins=4)
        edges = step.config["x"]["bins"]
        assert np.isfinite(edges).all() and (np.diff(edges) > 0).all()
        back = step.inverse_transform(step.transform(pd.DataFrame({"x": [-1e308, 1e308]}))["x"])["x"]["x"]
        assert np.isfinite(back).all()
    # the code of a missing row (-1) comes back missing, not as the last bin
    step = NumericalBinning(make_dataset(pd.DataFrame({"x": [0.0, 3.0]}), ["numerical"]))
    step.run(method="precompute", bins={"x": [0, 1, 2, 3]})
    back = step.inverse_transform(pd.DataFrame({"x": [-1, 0, 2]}))["x"]["x"]
    np.testing.assert_array_equal(back, [np.nan, 0.5, 2.5])
    with pytest.raises(ValueError, match="must lie in 0 .. 2"):
        step.inverse_transform(pd.DataFrame({"x": [3]}))
    empty = NumericalBinning(make_dataset(pd.DataFrame({"x": [np.nan, np.nan]}), ["numerical"]))
    with pytest.raises(ValueError, match="Feature 'x' has no finite value"):
        empty.run()
