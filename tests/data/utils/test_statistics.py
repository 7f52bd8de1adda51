import json
import math
from fractions import Fraction

import numpy as np
import pandas as pd
import pytest

from plovix.data.utils.statistics import (analyze_categorical, analyze_date, analyze_mixed, analyze_numerical,
                                          analyze_overview, duplicate_rows, numeric_profiles, row_keys)
from plovix.utils.threads import set_num_threads

_DBL_MAX = np.finfo(np.float64).max

NUMERIC_COLUMNS = ["missing", "inf", "unique", "mean", "std", "min", "25%", "median", "75%", "max"]
# the summary tables drop these entries and index by "name"
TABLE_COLUMNS = [
    (analyze_numerical, [1.0, 2.0], "numerical", NUMERIC_COLUMNS, ["type"]),
    (analyze_categorical, ["a", "b"], "categorical",
     ["missing", "unique", "top1", "top1-counts", "top2", "top2-counts", "top3", "top3-counts"],
     ["type", "categories", "counts", "percentage"]),
    (analyze_mixed, [1.0, "a"], "mixed", NUMERIC_COLUMNS + ["categories"], ["type", "counts", "percentage"]),
    (analyze_date, ["2020-01-01"], "date", ["missing", "unique", "min", "max", "range_days"], ["type"]),
]


@pytest.mark.parametrize("func,data,kind,columns,dropped", TABLE_COLUMNS)
def test_record_keys_give_the_table_columns_in_order(func, data, kind, columns, dropped):
    record = func(name="f", data=np.array(data, dtype=object))
    assert record["name"] == "f" and record["type"] == kind
    assert [k for k in record if k not in dropped and k != "name"] == columns
    json.dumps(record)  # plain values only


def test_numerical_counts_missing_and_inf_and_uses_finite_values():
    rec = analyze_numerical(name="v", data=np.array([1.0, np.nan, np.inf, -np.inf, 3.0, None, 2.0, 2.0], dtype=object))
    assert (rec["missing"], rec["inf"], rec["unique"]) == (2, 2, 5)
    finite = np.array([1.0, 3.0, 2.0, 2.0])
    assert rec["mean"] == pytest.approx(2.0) and rec["std"] == pytest.approx(finite.std(ddof=1))
    assert (rec["min"], rec["25%"], rec["median"], rec["75%"], rec["max"]) == (1.0, 1.75, 2.0, 2.25, 3.0)
    empty = analyze_numerical(name="e", data=np.array([np.nan, None], dtype=object))
    assert empty["unique"] == 0 and empty["missing"] == 2 and math.isnan(empty["mean"])


def test_categorical_ranking_and_missing_top_entries():
    rec = analyze_categorical(name="c", data=np.array(["b", "a", None, "b", "a", np.nan, "c", "c", "c"], dtype=object))
    assert rec["missing"] == 2 and rec["unique"] == 3
    # most frequent first, ties by ascending value
    assert rec["categories"] == ["c", "a", "b"] and rec["counts"] == [3, 2, 2]
    assert (rec["top1"], rec["top1-counts"], rec["top2"], rec["top3"]) == ("c", 3, "a", "b")
    assert sum(rec["percentage"]) == pytest.approx(100.0)
    two = analyze_categorical(name="c", data=np.array([1, 2, 2]))
    assert two["top1"] == 2 and type(two["top1"]) is int
    assert two["top3"] is None and two["top3-counts"] is None


def test_mixed_splits_numbers_from_text():
    rec = analyze_mixed(name="m", data=np.array(["1.5", 2, "x", "y", "x", None, np.inf], dtype=object))
    assert rec["missing"] == 1 and rec["inf"] == 1
    assert rec["min"] == 1.5 and rec["max"] == 2.0
    assert rec["categories"] == ["x", "y"] and rec["counts"] == [2, 1]
    assert rec["unique"] == 5
    assert rec["percentage"] == pytest.approx([100 * 2 / 6, 100 / 6])


def test_date_parses_layouts_and_counts_failures():
    rec = analyze_date(name="d", data=np.array(["2021-03-01", "2021-03-11", "11 March 2021", "soon", None],
                                                 dtype=object))
    assert rec["missing"] == 2 and rec["unique"] == 2
    assert rec["min"].startswith("2021-03-01") and rec["max"].startswith("2021-03-11")
    assert rec["range_days"] == 10.0
    none = analyze_date(name="d", data=np.array(["x"], dtype=object))
    assert none["min"] is None and math.isnan(none["range_days"])


def test_overview_counts_types_missing_and_duplicates():
    data = np.array([[1.0, "a", None], [1.0, "a", None], [2.0, "b", "2020-01-01"], [np.nan, "c", "2020-01-02"]],
                    dtype=object)
    rec = analyze_overview(data, feature_types=["numerical", "categorical", "date"])
    assert list(rec) == ["samples", "features", "numerical", "categorical", "mixed", "date", "missing_cells",
                         "missing_cells (%)", "duplicate_rows", "duplicate_rows (%)"]
    assert (rec["samples"], rec["features"], rec["numerical"], rec["categorical"], rec["mixed"], rec["date"]) == (
        4, 3, 1, 1, 0, 1)
    assert rec["missing_cells"] == 3 and rec["missing_cells (%)"] == pytest.approx(25.0)
    assert rec["duplicate_rows"] == 1 and rec["duplicate_rows (%)"] == pytest.approx(25.0)


def test_name_must_be_text():
    with pytest.raises(TypeError, match="'name' has incorrect type"):
        analyze_numerical(name=1, data=[1.0])


def _exact_moments(values):
    """Mean and std (ddof 1) in exact rational arithmetic; the root is taken on scaled values."""
    exact = [Fraction(float(v)) for v in values]
    mean = sum(exact) / len(exact)
    var = sum((v - mean) ** 2 for v in exact) / (len(exact) - 1)
    e = math.frexp(max(abs(float(v)) for v in values))[1]
    return float(mean), math.ldexp(math.sqrt(float(var / Fraction(2) ** (2 * e))), e)


_RNG = np.random.default_rng(11)
EXTREME_COLUMNS = [
    ("+-1e308 among normals", np.r_[np.full(10, 1e308), np.full(10, -1e308), _RNG.normal(size=380)]),
    ("N(0,1) * 1e300", _RNG.normal(size=400) * 1e300),
    ("subnormal values", np.arange(1, 401) * 5e-324),
    ("five -DBL_MAX sentinels", np.r_[np.full(5, -_DBL_MAX), _RNG.normal(size=395)]),
    ("large offset, small spread", 1e9 + _RNG.normal(size=400) * 1e-3),
]


@pytest.mark.parametrize("label, values", EXTREME_COLUMNS, ids=[c[0] for c in EXTREME_COLUMNS])
def test_moments_of_finite_columns_near_the_ends_of_the_range(label, values):
    rec = analyze_numerical(name="v", data=_RNG.permutation(values))
    mean, std = _exact_moments(values)
    assert math.isfinite(rec["mean"]) and math.isfinite(rec["std"]) and rec["std"] > 0
    # the exact mean can be far below the terms (they cancel): round-off is relative to them
    assert abs(rec["mean"] - mean) <= 1e-13 * np.abs(values).max()
    assert rec["std"] == pytest.approx(std, rel=1e-12)
    assert (rec["min"], rec["max"]) == (values.min(), values.max())


def test_profiles_over_rows_match_numpy_and_not_the_thread_count():
    rng = np.random.default_rng(3)
    columns = [rng.normal(size=50_000) * 10 ** k for k in range(-3, 4)] + [rng.integers(0, 4, 50_000) * 1.0]
    for c in columns[:3]:
        c[rng.random(c.size) < 0.05] = np.nan
        c[rng.random(c.size) < 0.01] = np.inf
        c[:20] = -0.0
    rows = np.sort(rng.choice(50_000, 20_000, replace=False))
    previous = set_num_threads(1)
    try:
        one = numeric_profiles(columns, rows)
        set_num_threads(3)
        three = numeric_profiles(columns, rows)
    finally:
        set_num_threads(previous)
    assert one == three
    for column, profile in zip(columns, one):
        part = column[rows]
        present = part[~np.isnan(part)]
        finite = present[np.isfinite(present)]
        assert profile["missing"] == part.size - present.size and profile["+inf"] == np.isinf(part).sum()
        assert profile["unique"] == np.unique(present).size
        assert [profile[k] for k in ("25%", "median", "75%")] == list(np.percentile(finite, [25, 50, 75]))
        assert profile["mean"] == pytest.approx(finite.mean(), rel=1e-12)
        assert profile["std"] == pytest.approx(finite.std(ddof=1), rel=1e-12)


@pytest.mark.parametrize("label, frame", [
    ("floats: NaN equals NaN, -0 equals +0",
     pd.DataFrame({"a": [1.0, np.nan, -0.0, 1.0, np.nan, 0.0, 2.0], "b": [5, 6, 7, 5, 6, 7, 8]})),
    ("text with gaps and integers", pd.DataFrame({"t": ["x", None, "y", "x", None, np.nan],
                                                 "n": np.array([1, 2, 3, 1, 2, 2], dtype=np.uint8)})),
    ("many rows, few distinct", pd.DataFrame({"a": np.tile([1.0, 2.0], 3000), "s": pd.Series(["p", "q", "r"] * 2000,
                                                                                         dtype="str"),
                                             "d": pd.Series(pd.date_range("2024-01-01", periods=7, freq="D")).sample(6000, replace=True, random_state=0).to_numpy()})),
], ids=lambda v: v if isinstance(v, str) else "")
def test_repeated_rows_are_those_pandas_finds(label, frame):
    keys = [row_keys(frame[c]) for c in frame.columns]
    assert duplicate_rows(keys) == frame.duplicated().sum()
    rows = np.arange(0, len(frame), 2)
    assert duplicate_rows(keys, rows) == frame.iloc[rows].duplicated().sum()
    assert analyze_overview(frame)["duplicate_rows"] == frame.duplicated().sum()
