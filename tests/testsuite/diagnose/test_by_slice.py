"""Fairness and reliability by slice, through the suite on the built-in samples."""

import copy

import numpy as np
import pytest

from plovix.exceptions import InvalidArgument
from plovix.testsuite.diagnose.fairness_by_slice import FairnessBySlice
from plovix.testsuite.diagnose.reliability import ReliabilityTest
from plovix.testsuite.diagnose.reliability_by_slice import ReliabilityBySlice
from plovix.testsuite.utils.fairness_tools import calculate_metric, parse_group_config

from .conftest import GROUPS

COLUMNS = ["Feature", "Segment", "Size", None, "Threshold", "Weak"]


def _columns(metric):
    return [metric if c is None else c for c in COLUMNS]


def test_fairness_batch_scores_each_segment_of_each_feature(cls_suite):
    ds = cls_suite.get_dataset()
    groups = copy.deepcopy(GROUPS["Classification"])
    res = cls_suite.diagnose_fairness_by_slice(group_config=groups, bins=4)
    assert res.inputs["metric"] is None and list(res.value) == list(ds.feature_names)
    assert list(res.value["Mortgage"]) == ["Gender", "Race"]
    assert list(res.options["Mortgage"]) == ["Gender", "Race"]
    table = res.table["Race"]
    assert list(table.columns) == _columns("AIR") and list(table.index) == list(range(len(table)))
    scores = table["AIR"].dropna().to_numpy()
    assert np.all(np.diff(scores) >= 0)  # sign +1: worst (lowest) first

    X, _, _ = ds.get_X_y_data(dataset="test")
    prediction = cls_suite.get_model().predict(X)
    parsed = parse_group_config(data=ds.get_protected_data(dataset="test"),
                                feature_names=ds.protected_feature_names, group_config=GROUPS["Classification"])
    pro, ref = parsed["Race"]["protected"], parsed["Race"]["reference"]
    # each group's default threshold is its metric over the whole split
    assert res.value["Balance"]["Race"][0]["Threshold"] == pytest.approx(
        calculate_metric("AIR", None, prediction, pro, ref))
    record = max(res.value["Balance"]["Race"], key=lambda r: r["Size"])
    idx = np.asarray(record["Sample_ID"])
    assert record["AIR"] == pytest.approx(calculate_metric("AIR", None, prediction[idx], pro[idx], ref[idx]))


@pytest.mark.parametrize("features, n_records", [("MedInc", 5), (("MedInc", "MedInc"), 5), (("MedInc", "HouseAge"), 25)])
def test_fairness_single_slicing_is_keyed_by_group(reg_suite, features, n_records):
    res = reg_suite.diagnose_fairness_by_slice(group_config=copy.deepcopy(GROUPS["Regression"]),
                                               features=features, bins=5, threshold=0.0)
    assert list(res.value) == ["Old"] and len(res.value["Old"]) == n_records
    assert all(r["Threshold"] == 0.0 for r in res.value["Old"])


def test_fairness_writes_the_thresholds_into_the_callers_configuration(reg_suite):
    groups = copy.deepcopy(GROUPS["Regression"])
    FairnessBySlice(reg_suite.get_dataset(), reg_suite.get_model()).run(group_config=groups, features="MedInc",
                                                                         threshold=3)
    assert groups["Old"]["Threshold"] == 3


def test_fairness_smd_for_smaller_predictions_sorts_worst_first_descending(reg_suite):
    res = reg_suite.diagnose_fairness_by_slice(group_config=copy.deepcopy(GROUPS["Regression"]),
                                               features=(("MedInc",), ("AveRooms",)), favorable_label=0, bins=4)
    scores = res.table["Old"]["SMD"].dropna().to_numpy()
    assert np.all(np.diff(scores) <= 0)
    assert set(res.table["Old"]["Feature"]) == {"MedInc", "AveRooms"}


@pytest.mark.parametrize("kwargs, error", [
    ({"features": ["MedInc"]}, InvalidArgument),
    ({"features": ("MedInc", ("HouseAge",))}, ValueError),
    ({"favorable_label": True}, TypeError),
    ({"features": "Latitude", "method": "auto-xgb1"}, InvalidArgument),
])
def test_fairness_refusals(reg_suite, kwargs, error):
    test = FairnessBySlice(reg_suite.get_dataset(), reg_suite.get_model())
    with pytest.raises(error):
        test.run(group_config=copy.deepcopy(GROUPS["Regression"]), **kwargs)


def test_fairness_scorer_refuses_a_non_int_label():
    score = FairnessBySlice._get_score_func(calculate_metric, "AIR")
    with pytest.raises(TypeError, match="favorable_label"):
        score(np.arange(2), None, np.ones(2), np.ones(2), np.ones(2), favorable_label=None)


def test_reliability_batch_orders_the_widest_slices_first(reg_suite):
    res = reg_suite.diagnose_reliability_by_slice(bins=4)
    ds = reg_suite.get_dataset()
    assert list(res.options) == list(ds.feature_names)
    assert list(res.table.columns) == _columns("Width") and list(res.table.index) == list(range(len(res.table)))
    widths = res.table["Width"].dropna().to_numpy()
    assert np.all(np.diff(widths) <= 0)
    interval = ReliabilityTest(ds, reg_suite.get_model()).run().value["interval"]
    assert res.table["Threshold"].iloc[0] == pytest.approx(np.mean(interval["Width"]))
    assert all((r["Width"] > r["Threshold"]) == r["Weak"] for r in res.value if r["Size"])
    assert sorted(res.inputs) == list(res.inputs) and res.inputs["test_size"] == 0.5


def test_reliability_low_coverage_is_the_weak_side(cls_suite):
    res = cls_suite.diagnose_reliability_by_slice(metric="coverage", bins=4)
    coverage = res.table["Coverage"].dropna().to_numpy()
    assert np.all(np.diff(coverage) >= 0)
    assert all((r["Coverage"] < r["Threshold"]) == r["Weak"] for r in res.value if r["Size"])
    assert any(r["Weak"] for r in res.value)


def test_reliability_slices_the_rows_that_were_scored(reg_suite):
    ds = reg_suite.get_dataset()
    res = reg_suite.diagnose_reliability_by_slice(features="MedInc", train_dataset="train", test_dataset="test",
                                                  bins=5)
    test_rows = ds.get_data(dataset="test", active_sample=True, active_feature=False)
    col = list(ds.all_feature_names).index("MedInc")
    assert sum(r["Size"] for r in res.value) == test_rows.shape[0]
    for r in res.value[1:-1]:  # inner segments: the scored rows lie inside their interval
        values = test_rows[np.asarray(r["Sample_ID"], dtype=int), col].astype(float)
        info = r["Segment_Info"]
        assert np.all((values >= info["lower"]) & (values < info["upper"]))


@pytest.mark.parametrize("kwargs, error", [
    ({"metric": "Width"}, ValueError),
    ({"features": ("MedInc", ("HouseAge",))}, ValueError),
    ({"features": ("MedInc", "HouseAge", "AveRooms")}, InvalidArgument),
    ({"n_estimators": True}, TypeError),
])
def test_reliability_refusals(reg_suite, kwargs, error):
    with pytest.raises(error):
        ReliabilityBySlice(reg_suite.get_dataset(), reg_suite.get_model()).run(**kwargs)
