"""Loading and data tools under careless input: long text, odd cells, time zones, dates in drift,
huge bin counts and category counts, and the summary of a frame without boxing every cell."""

import time
import warnings

import numpy as np
import pandas as pd
import pytest

from plovix.data.dataset_store import DatasetStore
from plovix.data.utils.checks import check_type
from plovix.data.utils.preprocess import preprocess_data, projection_matrix
from plovix.data.utils.statistics import (analyze_categorical, analyze_date, analyze_mixed,
                                          analyze_numerical)
from plovix.testsuite.utils.distance_utils import get_data_distance
from plovix.utils.constants import CATEGORICAL, DATE, MIXED, NUMERICAL
from plovix.utils.settings import reset_setting, set_setting


def test_one_long_text_cell_does_not_slow_the_type_inference():
    column = ["x" * 2_000_000] + ["word %d" % (i % 7) for i in range(49_999)]
    start = time.perf_counter()
    types, _ = check_type(pd.DataFrame({"note": column, "day": ["2024-01-%02d" % (i % 28 + 1)
                                                                 for i in range(50_000)]}))
    assert time.perf_counter() - start < 5
    assert types == [CATEGORICAL, DATE]


@pytest.mark.parametrize("cell, kind", [((1, 2), "tuple"), ([1, 2], "list"), ({"a": 1}, "dict"),
                                        (1 + 2j, "complex"), ({1, 2}, "set")])
def test_cells_of_an_unsupported_kind_name_their_column(cell, kind):
    frame = pd.DataFrame({"fine": [1.0, 2.0, 3.0], "odd": pd.Series(["a", cell, "b"], dtype=object),
                          "y": [0, 1, 0]})
    ds = DatasetStore()
    with pytest.raises(ValueError, match="column 'odd' \\(%s, first in row 1\\)" % kind):
        ds.load_dataframe(frame)
    assert ds.data is None
    with pytest.raises(ValueError, match="column 'z' \\(complex"):
        ds.load_dataframe(pd.DataFrame({"z": np.array([1 + 1j, 2j]), "y": [0, 1]}))


def test_time_zone_aware_dates_keep_their_zone_through_the_registry():
    # the dates cross a change of summer time: the texts carry two offsets
    days = pd.date_range("2024-03-28", periods=8, freq="D", tz="Europe/Paris")
    frame = pd.DataFrame({"when": days, "naive": days.tz_localize(None), "x": np.arange(8.0),
                          "y": np.arange(8) % 2})
    ds = DatasetStore(name="zones")
    ds.load_dataframe(frame)
    assert ds.feature_types[:2] == [DATE, DATE]
    ds.register(name="zones", override=True)
    back = DatasetStore()
    back.load_registered_data("zones")
    pd.testing.assert_frame_equal(back.data, ds.data)
    assert str(back.data["when"].dtype) == str(frame["when"].dtype)


def _split_dataset(frame):
    ds = DatasetStore()
    ds.load_dataframe(frame)
    ds.set_random_split(test_ratio=0.5, random_state=0)
    return ds


def test_drift_compares_dates_as_timestamps():
    rng = np.random.default_rng(0)
    n = 2000
    days = pd.Timestamp("2020-01-01") + pd.to_timedelta(rng.integers(0, 1500, size=n), unit="D")
    frame = pd.DataFrame({"day": days, "text_day": days.strftime("%Y-%m-%d"), "x": rng.normal(size=n),
                          "y": rng.normal(size=n)})
    ds = _split_dataset(frame)
    scores = ds.drift_check_test().value["Distance_Scores"]
    train, test = ds.get_data("train"), ds.get_data("test")
    as_numbers = [np.asarray(pd.to_datetime(part[:, 0]).asi8, dtype=float) for part in (train, test)]
    expected, _ = get_data_distance(X=as_numbers[0].reshape(-1, 1), Y=as_numbers[1].reshape(-1, 1))
    # two random halves of the same days drift little, and exactly as the numbers do
    assert scores["day"] == pytest.approx(expected["X0"]) and scores["day"] < 0.1
    assert scores["text_day"] == pytest.approx(expected["X0"])


def test_psi_bins_are_bounded():
    X = np.random.default_rng(0).normal(size=(50, 2))
    with pytest.raises(ValueError, match="psi_bins must be at most"):
        get_data_distance(X=X, Y=X, psi_bins=10 ** 9)
    with pytest.warns(UserWarning, match="more than the 50 rows"):
        scores, _ = get_data_distance(X=X, Y=X, psi_bins=500)
    assert scores == {"X0": 0.0, "X1": 0.0}


def test_one_hot_encoding_refuses_a_column_of_too_many_categories():
    n = 3000
    frame = pd.DataFrame({"id_text": ["c%d" % i for i in range(n)], "x": np.arange(n) % 3 + 0.5,
                          "y": np.arange(n) % 2})
    ds = DatasetStore()
    ds.load_dataframe(frame)
    message = "The column 'id_text' has 3000 categories, more than the 1000"
    with pytest.raises(ValueError, match=message):
        ds.encode_categorical(features="id_text", method="onehot")
    X = ds.get_data()
    with pytest.raises(ValueError, match=message):
        preprocess_data(X[:, :2], [CATEGORICAL, NUMERICAL], ["id_text", "x"])
    with pytest.raises(ValueError, match=message):
        projection_matrix(X, ["id_text", "x", "y"], [0], [1], "onehot")
    set_setting("onehot_max_categories", 5000)
    try:
        ds.encode_categorical(features="id_text", method="onehot")
        ds.preprocess()
    finally:
        reset_setting("onehot_max_categories")
    assert ds.data.shape[1] == n + 2


def _same(a, b):
    assert a.keys() == b.keys()
    for key in a:
        if isinstance(a[key], float) and np.isnan(a[key]):
            assert isinstance(b[key], float) and np.isnan(b[key]), key
        else:
            assert a[key] == b[key], key


@pytest.mark.parametrize("split", ["main", "train"])
def test_summary_reads_columns_and_gives_the_results_of_the_whole_matrix(split):
    rng = np.random.default_rng(3)
    n = 400
    num = rng.normal(size=n)
    num[::17] = np.nan
    num[::41] = np.inf
    frame = pd.DataFrame({
        "num": num, "code": rng.integers(0, 3, size=n), "flag": rng.random(n) < 0.5,
        "word": np.array(["a", "b", None, "c"], dtype=object)[rng.integers(0, 4, size=n)],
        "mixed": pd.Series(np.where(rng.random(n) < 0.3, "x", rng.integers(0, 50, size=n).astype(str)),
                           dtype=object),
        "day": pd.Timestamp("2024-01-01") + pd.to_timedelta(rng.integers(0, 9, size=n), unit="D"),
        "y": rng.integers(0, 2, size=n)})
    frame.iloc[5] = frame.iloc[4]
    frame.iloc[9] = frame.iloc[4]
    ds = _split_dataset(frame)
    assert ds.feature_types == [NUMERICAL, CATEGORICAL, CATEGORICAL, CATEGORICAL, MIXED, DATE]
    result = ds.summary(dataset=split)
    # the earlier way: every cell of the split as one Python object
    matrix = ds.get_data(dataset=split)
    assert matrix.dtype == object
    analyzers = {NUMERICAL: analyze_numerical, CATEGORICAL: analyze_categorical, MIXED: analyze_mixed,
                 DATE: analyze_date}
    for j, (name, kind) in enumerate(zip(ds.all_feature_names, ds.all_feature_types)):
        _same(result.value["features"][name], analyzers[kind](name=name, data=matrix[:, j]))
    overview = result.value["summary"]
    whole = pd.DataFrame(matrix)
    assert overview["duplicate_rows"] == int(whole.duplicated().sum())
    assert overview["missing_cells"] == int(whole.isna().to_numpy().sum())
    if split == "main":
        assert overview["duplicate_rows"] >= 2
