import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone
from sklearn.exceptions import NotFittedError

from plovix.data.preprocessing.gapfill import DataImputation, IndicatorImputer


# ------------------------------------------------------------ IndicatorImputer

def test_nan_gets_indicator_and_mean():
    X = pd.DataFrame({"age": [1.0, np.nan, 5.0], "ok": [1.0, 2.0, 3.0]})
    imp = IndicatorImputer().fit(X)
    out = imp.transform(X)
    assert list(out.columns) == ["age", "ok", "age_missing_nan"]
    assert list(imp.get_feature_names_out()) == ["age", "ok", "age_missing_nan"]
    np.testing.assert_array_equal(out["age"], [1, 3, 5])
    np.testing.assert_array_equal(out["age_missing_nan"], [0, 1, 0])
    assert (out.dtypes == np.float64).all()
    assert imp.indicator_columns_ == {"age": ["age_missing_nan"]}


@pytest.mark.parametrize("values, kwargs, indicator, flags, filled", [
    ([-1, 2, 4, -1], dict(missing_values=-1), "x_missing_-1", [1, 0, 0, 1], [3, 2, 4, 3]),
    ([999, 2, 4, 6], dict(special_values=[999]), "x_special_999", [1, 0, 0, 0], [4, 2, 4, 6]),
    (["999", "a", "a", "b"], dict(strategy="most_frequent", special_values=["999"]), "x_special_999",
     [True, False, False, False], ["a", "a", "a", "b"]),
    (["n_a", "1", "2", "3"], dict(strategy="median", special_values=["n_a"]), "x_special_n_a",
     [1, 0, 0, 0], [2, 1, 2, 3]),  # the other texts parse as numbers: the column is numeric
])
def test_placeholders_and_special_values(values, kwargs, indicator, flags, filled):
    X = pd.DataFrame({"x": values})
    imp = IndicatorImputer(**kwargs).fit(X)
    out = imp.transform(X)
    assert list(out.columns) == ["x", indicator]
    assert list(out[indicator]) == flags
    assert list(out["x"]) == filled


def test_types_kept_when_a_column_stays_text():
    X = pd.DataFrame({"t": ["a", None, "b", "b"], "s": ["u", "v", "zz", "u"]})
    out = IndicatorImputer(strategy="most_frequent", special_values=["zz"]).fit_transform(X)
    assert list(out["t"]) == ["a", "b", "b", "b"] and list(out["s"]) == ["u", "v", "u", "u"]
    assert out["t_missing_nan"].dtype.kind == "i" and out["s_special_zz"].dtype == bool


def test_strategies_on_edge_columns():
    X = pd.DataFrame({"tie": [3.0, 1.0, 3.0, 1.0, np.nan], "empty": [np.nan] * 5})
    out = IndicatorImputer(strategy="most_frequent").fit(X[["tie"]]).transform(X[["tie"]])
    assert out["tie"].iloc[-1] == 1.0  # the smaller of the tied values
    # a column without values: see test_a_column_without_values_is_named_and_stays_missing


@pytest.mark.parametrize("strategy, fill, error, message", [
    ("mean", None, TypeError, "Imputation strategy 'mean' is not supported for non-numeric data types."),
    ("constant", None, ValueError, "`fill_value` must be specified when `strategy='constant'`."),
    ("mode", None, ValueError, "Imputation strategy 'mode' is not supported"),
])
def test_fit_refusals(strategy, fill, error, message):
    X = pd.DataFrame({"num": [1.0, np.nan], "txt": ["a", "b"]})
    cols = ["num"] if strategy == "mode" else ["txt"]
    with pytest.raises(error) as info:
        IndicatorImputer(strategy=strategy, fill_value=fill).fit(X[cols])
    assert message in str(info.value)


def test_arrays_flags_and_sklearn_protocol():
    X = np.array([[1.0, np.nan], [np.nan, 2.0], [3.0, 4.0]])
    imp = IndicatorImputer(add_indicators=False)
    with pytest.raises(NotFittedError):
        imp.transform(X)
    imp.fit(X)
    assert imp.indicator_columns_ == {0: ["0_missing_nan"], 1: ["1_missing_nan"]}
    assert list(imp.get_feature_names_out()) == [0, 1]
    assert list(imp.transform(X).columns) == [0, 1]
    imp.add_indicators = True  # read at call time
    assert list(imp.transform(X).columns) == [0, 1, "0_missing_nan", "1_missing_nan"]
    twin = clone(IndicatorImputer(strategy="median", special_values=[7]))
    assert twin.get_params()["special_values"] == [7] and IndicatorImputer().special_values == []


# ------------------------------------------------------------ DataImputation

def test_run_all_features(mixed_dataset):
    step = DataImputation(mixed_dataset)
    assert step.key == "data_preprocess_imputing" and step.fitted_ is False
    res = step.run()
    assert res.key == "data_preprocess_imputing" and res.data == "toy" and res.value is step.config
    assert list(res.inputs) == ["add_indicators", "dataset", "features", "fill_value", "method",
                                "missing_values", "special_values"]
    assert res.inputs["features"] is None
    assert step.all_feature_names_out_ == ["a", "a_missing_nan", "b", "b_missing_nan", "c", "y"]
    assert step.config["b"]["imputer"].strategy == "most_frequent"  # categorical under "mean"
    assert step.config["c"]["feature_names_out"] == ["c"] and step.config["c"]["fidx"] == 2
    out = step.transform(mixed_dataset.frame)  # a frame in the input layout
    np.testing.assert_allclose(out["a"]["a"], [1, 2, 33 / 7, 4, 5, 6, 7, 8])
    assert out["b"]["b"].iloc[3] == 1.0 and list(out["b"].columns) == ["b", "b_missing_nan"]
    assert list(out["c"].columns) == ["c"]


def test_run_selected_features_and_split(mixed_dataset):
    step = DataImputation(mixed_dataset)
    step.run(features="b", method="constant", fill_value=-9, dataset="train")
    assert list(step.config) == ["b"] and step.all_feature_names_out_ == ["a", "b", "b_missing_nan", "c", "y"]
    lacking = mixed_dataset.frame.drop(columns=["b"])
    out = step.transform(lacking)["b"]  # a missing column is filled entirely
    assert (out["b"] == -9).all() and (out["b_missing_nan"] == 1).all()
    step.run(features=[])
    assert step.config == {} and step.all_feature_names_out_ == step.all_feature_names_in_ and step.fitted_


def test_transform_arrays_and_inverse(mixed_dataset):
    step = DataImputation(mixed_dataset)
    step.run(features=("a", "c"), special_values=[-1])
    raw = mixed_dataset.get_data()
    by_input = step.transform(raw)  # input layout
    wide = pd.concat([by_input["a"], mixed_dataset.frame[["b"]], by_input["c"], mixed_dataset.frame[["y"]]],
                     axis=1)[step.all_feature_names_out_]
    by_output = step.transform(mixed_dataset.frame.reindex(columns=step.all_feature_names_out_).to_numpy())
    pd.testing.assert_frame_equal(by_output["c"], by_input["c"])  # output layout, empty indicators
    assert by_input["c"]["c_special_-1"].tolist() == [0] * 7 + [1]
    back = step.inverse_transform(wide)
    np.testing.assert_array_equal(back["a"]["a"], mixed_dataset.frame["a"])  # NaN comes back
    np.testing.assert_array_equal(back["c"]["c"], mixed_dataset.frame["c"])  # and the special value


def test_failed_run_keeps_previous_configuration(mixed_dataset):
    step = DataImputation(mixed_dataset)
    first = step.run(features="a")
    with pytest.raises(ValueError, match="fill_value"):
        step.run(method="constant")
    assert step.fitted_ and step.config is first.value and list(step.config) == ["a"]
    assert step.all_feature_names_out_ == ["a", "a_missing_nan", "b", "c", "y"]


@pytest.mark.parametrize("kwargs, name", [(dict(dataset=None), "dataset"), (dict(method=1), "method")])
def test_run_argument_types(mixed_dataset, kwargs, name):
    step = DataImputation(mixed_dataset)
    with pytest.raises(TypeError, match="Argument '%s' has incorrect type" % name):
        step.run(**kwargs)
    assert step.fitted_ is False


@pytest.mark.parametrize("strategy", ["mean", "median", "most_frequent"])
def test_a_column_without_values_is_named_and_stays_missing(strategy):
    X = pd.DataFrame({"empty": [np.nan, np.nan, np.nan], "full": [1.0, np.nan, 3.0]})
    with pytest.warns(RuntimeWarning, match="Column 'empty' has no value to take the"):
        imp = IndicatorImputer(strategy=strategy).fit(X)
    out = imp.transform(X)
    assert out["empty"].isna().all() and not out["full"].isna().any()
