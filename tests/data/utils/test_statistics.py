import json
import math

import numpy as np
import pytest

from plovix.data.utils.statistics import (analyze_categorical, analyze_date, analyze_mixed, analyze_numerical,
                                          analyze_overview)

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
