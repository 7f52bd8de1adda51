"""Unfairness mitigation by cut-off sweep and by rebinning, through the suite."""

import copy

import numpy as np
import pytest
from sklearn.metrics import accuracy_score

from plovix.testsuite.diagnose.rebin_for_fairness import rebin_column
from plovix.testsuite.diagnose.threshold_for_fairness import ThresholdForFairness, cutoff_grid
from plovix.testsuite.utils.fairness_tools import calculate_metric, parse_group_config
from plovix.testsuite.utils.metric_tools import get_scorer_funcs

from .conftest import GROUPS


@pytest.mark.parametrize("given, expected", [
    (None, np.arange(1, 21) / 21),
    (20, np.arange(1, 21) / 21),
    (1, [0.5]),
    ((0.7, 0.3), [0.7, 0.3]),
    ((0.7, 0.3, 0.7), [0.7, 0.3]),
])
def test_cutoff_grid(given, expected):
    np.testing.assert_allclose(cutoff_grid(given), expected)


@pytest.mark.parametrize("given", [0, -3, ()])
def test_cutoff_grid_without_a_cutoff_is_refused(given):
    with pytest.raises(ValueError, match="at least one cut-off"):
        cutoff_grid(given)


def test_cutoff_sweep_scores_every_group_at_every_cutoff(cls_suite):
    ds, model = cls_suite.get_dataset(), cls_suite.get_model()
    groups = copy.deepcopy(GROUPS["Classification"])
    res = cls_suite.diagnose_threshold_for_fairness(group_config=groups)
    assert res.inputs["metric"] is None and res.inputs["performance_metric"] is None
    assert len(res.value) == 20 and res.table["Fairness"].index.name == "Threshold"
    assert list(res.table["Fairness"].columns) == ["Gender", "Race"]
    assert list(res.table["Performance"].columns) == ["ACC"] and list(res.options) == ["Gender", "Race"]
    X, y, _ = ds.get_X_y_data(dataset="test")
    proba = model.predict_proba(X)[:, 1]
    parsed = parse_group_config(data=ds.get_protected_data(dataset="test"),
                                feature_names=ds.protected_feature_names, group_config=groups)
    cut = list(res.value)[5]
    labels = (proba > cut).astype(int)
    assert res.value[cut]["Performance"]["ACC"] == pytest.approx(accuracy_score(np.ravel(y), labels))
    assert res.value[cut]["Fairness"]["Race"] == pytest.approx(
        calculate_metric("AIR", y, labels, parsed["Race"]["protected"], parsed["Race"]["reference"]))


def test_repeated_cutoffs_keep_the_chart_aligned_with_the_values(cls_suite):
    res = cls_suite.diagnose_threshold_for_fairness(group_config=GROUPS["Classification"],
                                                    proba_cutoff=(0.6, 0.2, 0.6))
    assert list(res.value) == [0.6, 0.2]
    for series in res.options["Gender"]["series"]:
        assert [point[0] for point in series["data"]] == [0.6, 0.2]


def test_cutoff_sweep_with_no_group_still_reports_performance(cls_suite):
    res = cls_suite.diagnose_threshold_for_fairness(group_config={}, proba_cutoff=(0.5,))
    assert res.value[0.5]["Fairness"] == {} and res.options == {}
    assert res.table["Fairness"].shape == (1, 0)


def test_cutoff_sweep_refuses_regression_after_the_scorer_lookup(reg_suite):
    test = ThresholdForFairness(reg_suite.get_dataset(), reg_suite.get_model())
    with pytest.raises(ValueError, match="only used for binary classification"):
        reg_suite.diagnose_threshold_for_fairness(group_config=GROUPS["Regression"])
    with pytest.raises(ValueError, match="Invalid metric name"):
        test.run(group_config=GROUPS["Regression"], performance_metric="acc")
    with pytest.raises(TypeError, match="favorable_label"):
        test.run(group_config={}, favorable_label=True)


def test_rebin_column_replaces_values_by_their_bin_mean():
    values = np.array([0, 1, 1, 4, 6, np.nan])
    out = rebin_column(values, [0, 2, 4, 6, 8])
    # 4 opens the third bin; the bin [6, 8] holds only 6; missing stays missing
    np.testing.assert_allclose(out, [2 / 3, 2 / 3, 2 / 3, 4, 6, np.nan])
    assert rebin_column(np.array([1, 2]), [1, 2]).tolist() == [1.5, 1.5]


def test_rebinning_bins_numerical_features_and_rescores_them(cls_suite):
    ds, model = cls_suite.get_dataset(), cls_suite.get_model()
    res = cls_suite.diagnose_rebin_for_fairness(group_config=GROUPS["Classification"])
    numerical = [f for f, t in zip(ds.feature_names, ds.feature_types) if t == "numerical"]
    assert "Delinquency Status" in ds.feature_names and list(res.value) == numerical
    assert list(res.table["Fairness"].index) == numerical and res.table["Fairness"].index.name == "Features"
    assert list(res.table["Performance"].columns) == ["AUC"] and list(res.options) == ["Gender", "Race"]
    assert res.inputs["metric"] is None

    # one bin over the whole column: the feature becomes its mean
    X, y, _ = ds.get_X_y_data(dataset="test")
    col = ds.feature_names.index("Credit Inquiry")
    lo, hi = X[:, col].min(), X[:, col].max()
    one = cls_suite.diagnose_rebin_for_fairness(group_config=GROUPS["Classification"],
                                                binning_features="Credit Inquiry", binning_method="precompute",
                                                bins={"Credit Inquiry": [lo, hi]})
    flat = np.array(X, dtype=float)
    flat[:, col] = X[:, col].mean()
    _, score, predict = get_scorer_funcs(model, "AUC")
    assert one.value["Credit Inquiry"]["Performance"]["AUC"] == pytest.approx(score(y, predict(flat)))


def test_rebinning_on_regression_uses_the_regression_defaults(reg_suite):
    res = reg_suite.diagnose_rebin_for_fairness(group_config=GROUPS["Regression"],
                                                binning_features=("MedInc", "HouseAge"), bins=4)
    assert list(res.table["Performance"].columns) == ["MSE"] and list(res.value) == ["MedInc", "HouseAge"]
    assert list(res.table["Fairness"].columns) == ["Old"]
    bars = res.options["Old"]["series"]
    assert len(bars) == 2 and res.options["Old"]["title"]["text"] == "Old"
