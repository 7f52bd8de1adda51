import copy
import json
import pickle

import numpy as np
import pandas as pd
import pytest

from plovix.testsuite.utils.slicing_base import (SegmentLabel, SlicingTestBase, interval_labels,
                                                 normalize_features, weak_flag)


class Store:
    all_feature_names = ["a", "b", "c"]
    all_feature_types = ["numerical", "numerical", "categorical"]


X = np.array([[-5, 0, 1], [0, 1, 1], [1, 2, 0], [2.999, 3, 0], [3, 1, 1], [10, 2, np.nan], [np.nan, 0, 0]])
BINS = {"a": np.array([0.0, 1.0, 2.0, 3.0]), "b": np.array([0.0, 1.5, 3.0])}


@pytest.fixture
def spy():
    calls = []

    def score(sample_idx, y, extra):
        calls.append((np.array(sample_idx), extra))
        return float(np.mean(y[sample_idx]))

    return calls, score


def run(features, spy_score, sign=1, threshold=2.0):
    test = SlicingTestBase(Store(), None)
    return test._run(X=X, dataset="test", features=features, bins_dict=BINS, metric="M", threshold=threshold,
                     score_sign=sign, score_func=spy_score, name=None, y=np.arange(7.0), extra="k")


@pytest.mark.parametrize("sign, score, threshold, weak", [
    (1, 0.5, 0.6, True), (1, 0.6, 0.6, False), (1, 0.7, 0.6, False),
    (-1, 0.7, 0.6, True), (-1, 0.6, 0.6, False), (-1, 0.5, 0.6, False),
    (1, float("nan"), 0.6, False), (-1, 0.9, None, False),
])
def test_weak_rule(sign, score, threshold, weak):
    assert weak_flag(score, threshold, sign) is weak


def test_numerical_segments_sizes_labels_and_scorer_calls(spy):
    calls, score = spy
    records, table, _ = run(["a"], score)
    assert [r["Segment"] for r in records] == ["[0, 1)", "[1, 2)", "[2, 3]"]
    # -5 joins the first segment, 10 the last, NaN none
    assert [r["Size"] for r in records] == [2, 1, 3]
    assert [r["Sample_ID"] for r in records] == [[0, 1], [2], [3, 4, 5]]
    assert all(extra == "k" for _, extra in calls) and len(calls) == 3
    assert [r["Weak"] for r in records] == [True, False, False]
    assert list(table.columns) == ["Feature", "Segment", "Size", "M", "Threshold", "Weak"]
    assert isinstance(table.index, pd.RangeIndex) and table["M"].tolist() == [0.5, 2.0, 4.0]
    assert records[0]["Segment_Info"] == {"feature": "a", "lower": 0.0, "upper": 1.0}


def test_categorical_and_empty_segments(spy):
    calls, score = spy
    records, table, _ = run(["a", "c"], score, sign=-1)
    assert len(records) == 6
    empty = [r for r in records if r["Size"] == 0]
    assert empty and all(np.isnan(r["M"]) and not r["Weak"] for r in empty)
    assert len(calls) == 6 - len(empty)  # the scorer never sees an empty segment
    assert {r["Segment2"] for r in records} == {0, 1}
    first = records[0]
    assert first["Feature"] == "a & c" and first["Segment"] == "[0, 1) & 0"
    # worst first for sign -1: largest score on top, NaN last
    scores = table["M"].tolist()
    assert scores[0] == np.nanmax(scores) and np.isnan(scores[-1])
    # all rows with both values present are covered exactly once
    ids = sorted(i for r in records for i in r["Sample_ID"])
    assert ids == [0, 1, 2, 3, 4]


def test_one_feature_chart_layout(spy):
    _, score = spy
    records, _, chart = run(["a"], score)
    assert chart["series"][0]["type"] == "line" and "symbol" in chart["series"][0]
    assert chart["series"][0]["markLine"]["data"][0]["yAxis"] == 2.0
    assert chart["series"][1]["x_value"] == [str(r["Segment"]) for r in records]
    assert all(isinstance(item["itemStyle"], dict) for item in chart["series"][1]["data"])
    assert isinstance(chart["xAxis"][1]["axisLabel"], dict)
    assert isinstance(chart["grid"][0], dict) and isinstance(chart["grid"][1], dict)
    assert isinstance(chart["style"], dict) and "visualMap" in chart


def test_two_feature_chart_layout():
    test = SlicingTestBase(Store(), None)
    edges = {"a": np.array([0.0, 2.0, 10.0, 20.0]), "b": np.array([0.0, 2.0, 10.0, 20.0])}
    data = np.array([[1, 15, 0], [5, 5, 0], [15, 1, 1], [15, 15, 1]], dtype=float)
    records, _, chart = test._run(X=data, dataset="test", features=["a", "b"], bins_dict=edges, metric="M",
                                  threshold=None, score_sign=1, score_func=lambda sample_idx: 1.0)
    labels2 = sorted({r["Segment2"] for r in records})
    # numeric order, not text order ("[10, 20]" after "[2, 10)")
    assert [str(v) for v in labels2] == ["[0, 2)", "[2, 10)", "[10, 20]"]
    side = chart["series"][1]
    assert [item["value"][1] for item in side["data"]] == [str(v) for v in labels2]
    assert [item["value"][0] for item in side["data"]] == [1.0, 1.0, 2.0]
    assert chart["series"][2]["x_value"] == ["[0, 2)", "[2, 10)", "[10, 20]"]
    assert chart["xAxis"][1]["type"] == "value" and "axisLabel" in chart["xAxis"][2]
    assert "axisLabel" in chart["yAxis"][1] and isinstance(chart["visualMap"], dict)
    assert not any(r["Weak"] for r in records)


def test_comparison_chart_layout():
    chart = SlicingTestBase._visualize_1D_numerical_multi(
        scores={"m1": np.array([1.0, 2.0]), "m2": np.array([2.0, 3.0])}, ticks=["[0, 1)", "[1, 2]"],
        counts=np.array([3, 4]), labels={"m1": np.array(["m1", "m1"]), "m2": np.array(["m2", "m2"])},
        threshold=1.5, feature_name="a", name="Slicing Accuracy Comparison", metric="MSE")
    assert "symbol" in chart["series"][0] and len(chart["series"]) == 3
    assert chart["series"][-1]["x_value"] == ["[0, 1)", "[1, 2]"]
    assert "axisLabel" in chart["xAxis"][-1] and chart["legend"]["data"] == ["m1", "m2"]


def test_labels_stay_distinct_sortable_and_plain():
    labels = interval_labels([0.123451, 0.123452, 0.5])
    assert len(set(labels)) == 2 and all(s.count(",") == 1 for s in labels)
    shuffled = interval_labels([1, 2, 10, 20])[::-1]
    assert [str(v) for v in sorted(shuffled)] == ["[1, 2)", "[2, 10)", "[10, 20]"]
    label = SegmentLabel("[1, 2)", 1, 2)
    for back in (copy.deepcopy(label), pickle.loads(pickle.dumps(label))):
        assert back == "[1, 2)" and back.lower == 1.0
    assert json.dumps([label]) == '["[1, 2)"]'


@pytest.mark.parametrize("features, batch, requests", [
    (None, True, [["a"], ["b"]]),
    ("a", False, [["a"]]),
    (("a",), False, [["a"]]),
    (("a", "b"), False, [["a", "b"]]),
    ((("a",), ("b",), ("a",)), True, [["a"], ["b"]]),
])
def test_feature_forms(features, batch, requests):
    assert normalize_features(features, ["a", "b"]) == (batch, requests)


def test_evaluate_segment_scores_all_rows(spy):
    calls, score = spy
    test = SlicingTestBase(Store(), None)
    assert test._evaluate_segment(score_func=score, sample_idx=np.arange(4), y=np.arange(4.0), extra=1) == (4, 1.5)
