import numpy as np
import pandas as pd
import pytest

from plovix.data.utils import loading
from plovix.data.utils.checks import (check_duplicate, check_inf, check_nan, check_type,
                                      is_date_column, is_numeric)
from plovix.data.utils.preprocess import clean_nan_inf, preprocess_data
from plovix.exceptions import CorruptedBuiltInDataset
from plovix.utils.constants import CATEGORICAL, DATE, MIXED, NUMERICAL

TYPE_CASES = [
    ("words", pd.Series(["a", "b", "c", "a"], dtype=object), CATEGORICAL),
    ("category of words", pd.Series(pd.Categorical(["u", "v", "u", "w"])), CATEGORICAL),
    ("string dtype words", pd.Series(["a", "b", "a", "c"], dtype="string"), CATEGORICAL),
    ("string dtype numbers and words", pd.Series(["1", "x", "2", "x"], dtype="string"), MIXED),
    ("category of numbers", pd.Series(pd.Categorical([1, 2, 3, 4, 5, 6, 7])), NUMERICAL),
    ("bool", pd.Series([True, False, True, True]), CATEGORICAL),
    ("five integers", pd.Series([1, 2, 3, 4, 5, 1]), CATEGORICAL),
    ("six integers", pd.Series([1, 2, 3, 4, 5, 6]), NUMERICAL),
    ("float with NaN", pd.Series([1.0, np.nan, 2.0, 1.0]), NUMERICAL),
    ("dates as text", pd.Series(["2024-01-05", "2024-02-10"], dtype=object), DATE),
    ("date-time", pd.Series(pd.date_range("2024-01-01", periods=3)), DATE),
    ("date text with a gap", pd.Series(["2024-01-05", None], dtype=object), CATEGORICAL),
    ("numeric text", pd.Series(["1", "2", "3", "4", "5", "6", "7"], dtype=object), NUMERICAL),
    ("numeric text and None", pd.Series(["1", "2", None], dtype=object), MIXED),
    ("constant float", pd.Series([2.5] * 6), NUMERICAL),
    ("constant integer", pd.Series([1] * 6), CATEGORICAL),
    ("constant bool", pd.Series([True] * 6), CATEGORICAL),
    ("constant text", pd.Series(["a"] * 6, dtype=object), CATEGORICAL),
    # a long column whose first values are few and whose later ones are many
    ("few values first, many later", pd.Series(np.r_[np.zeros(3000), np.arange(3000.0)]), NUMERICAL),
    ("many rows of three values", pd.Series(np.tile([1.0, 2.0, 3.0], 2000)), CATEGORICAL),
    ("long text, a gap at the end", pd.Series(["u", "v"] * 2000 + [None], dtype="str"), CATEGORICAL),
    ("long numeric text, a word at the end", pd.Series(["1", "2"] * 2000 + ["x"], dtype=object), MIXED),
    ("long dates as text, a gap at the end",
     pd.Series(list(pd.date_range("2024-01-01", periods=300).strftime("%Y-%m-%d")) + [None], dtype=object),
     CATEGORICAL),
]


@pytest.mark.parametrize("label, series, expected", TYPE_CASES, ids=[c[0] for c in TYPE_CASES])
def test_check_type_over_dtypes(label, series, expected):
    types, _ = check_type(pd.DataFrame({"c": series}))
    assert types == [expected]


def test_check_type_mixed_values_and_arguments():
    df = pd.DataFrame({"m": pd.Series(["1", "x", "2", "x", "y"], dtype="string"),
                       "n": ["1", "2", None, "3", "4"], "k": [1, 2, 3, 4, 5]})
    assert check_type(df) == ([MIXED, MIXED, CATEGORICAL], {"m": ["x", "y"]})
    # each value that is no number once, in order of first appearance, over a long column
    long = pd.DataFrame({"m": ["3", "b", "4", "a", "b"] * 1000 + [None]})
    assert check_type(long) == ([MIXED], {"m": ["b", "a"]})
    assert check_type(df[["k"]], max_categories=0)[0] == [NUMERICAL]
    assert check_type(pd.DataFrame()) == ([], {})
    for bad in (5.0, True, np.int64(5), None):
        with pytest.raises(TypeError, match="'max_categories'"):
            check_type(df, max_categories=bad)


def test_value_and_column_tests():
    assert is_numeric("3.5") and is_numeric(7) and not is_numeric("abc")
    with pytest.raises(TypeError):
        is_numeric(None)
    assert not is_date_column(pd.Series([20240101, 20240102]))
    assert is_date_column(pd.Series([], dtype=object))


@pytest.mark.parametrize("values, is_date", [
    (["May", "June", "July"], False),
    (["Jan", "Feb", "Dec"], False),
    (["Monday", "Friday"], False),
    (["now", "today"], False),
    (["1 June 2023", "5 May 2020", "30 July 2021"], True),
])
def test_month_and_day_names_are_no_dates(values, is_date):
    assert is_date_column(pd.Series(values, dtype=object)) is is_date
    kinds = check_type(pd.DataFrame({"m": values * 3}))[0]
    assert (kinds == [DATE]) is is_date


def test_nan_inf_duplicate_checks():
    assert check_nan([[1, None], [np.nan, 2]]).tolist() == [[False, True], [True, False]]
    assert check_inf([[np.inf, np.nan], [-np.inf, 1]]).tolist() == [[True, False], [True, False]]
    dup = check_duplicate([[1, 2], [1, 2], [3, 4], [np.nan, 1], [np.nan, 1]])
    assert dup.index.tolist() == [0, 1, 3, 4]
    assert check_duplicate([[1, 2], [3, 4]]).shape == (0, 2)


def test_preprocess_data_layout_and_transform():
    X = np.array([[1.0, "a"], [2.0, "b"], [3.0, "c"], [4.0, "b"]], dtype=object)
    scaled, transform = preprocess_data(X, feature_types=[NUMERICAL, CATEGORICAL])
    assert scaled.shape == (4, 3)
    np.testing.assert_allclose(scaled.mean(axis=0), 0, atol=1e-12)
    np.testing.assert_allclose(transform(X), scaled)
    only_num, _ = preprocess_data(np.array([[1.0, 5.0], [3.0, 9.0]]), [NUMERICAL, MIXED])
    assert only_num.shape == (2, 2)


def test_clean_nan_inf():
    rows = [[1, np.inf], [2, 3], [np.nan, 4]]
    assert clean_nan_inf(rows).tolist() == [[2, 3]]
    kept = clean_nan_inf(rows, clean_features=[1])
    assert kept.shape == (2, 2) and np.isnan(kept[1, 0])
    assert clean_nan_inf([[np.nan, 1]]).shape == (0, 2)


@pytest.mark.parametrize("name", loading.BUILTIN_DATASETS)
def test_builtin_samples_are_shipped(name):
    data = loading.load_builtin_data(name)
    assert 0 < data.shape[0] <= 50000 and data.shape[1] >= 2


def test_builtin_refusals(tmp_path, monkeypatch):
    for name in ("bikesharing", "Demo-BikeShare"):
        with pytest.raises(RuntimeError, match="The specified data does not exist."):
            loading.load_builtin_data(name)
    with pytest.raises(TypeError, match="'name'"):
        loading.load_builtin_data(None)
    folder = tmp_path / "data"
    (folder / "dataset").mkdir(parents=True)
    pd.DataFrame({"x": np.arange(50001)}).to_csv(folder / "dataset" / "BikeSharing.csv",
                                                 index=False)
    pd.DataFrame({"x": np.arange(50000)}).to_csv(folder / "dataset" / "SimuCredit.csv",
                                                 index=False)
    monkeypatch.setattr(loading, "_dataset_folder", lambda: str(folder) + "/dataset/")
    with pytest.raises(CorruptedBuiltInDataset, match="Invalid data shape."):
        loading.load_builtin_data("BikeSharing")
    assert loading.load_builtin_data("SimuCredit").shape == (50000, 1)


def test_dates_outside_the_nanosecond_range_become_milliseconds():
    from plovix.data.utils.preprocess import as_time

    got = as_time(["0001-01-01", "9999-12-31", "1970-01-02", None, "not a date"])
    want = [(np.datetime64(d, "D") - np.datetime64("1970-01-01", "D")).astype(np.int64) * 86400000.0
            for d in ("0001-01-01", "9999-12-31", "1970-01-02")]
    np.testing.assert_array_equal(got[:3], want)
    assert np.isnan(got[3:]).all()
