"""Residual clustering through the suite on the built-in samples."""

import numpy as np
import pytest

from plovix.testsuite.diagnose.residual_groups import ResidualGroupsTest
from plovix.testsuite.utils.metric_tools import get_scorer_funcs

SMALL = {"n_clusters": 4, "rf_n_estimators": 15}


def _check_partition(res, n_rows):
    clusters = res.value["clusters"]
    assert list(clusters) == list(range(len(clusters)))
    assert sum(c["size"] for c in clusters.values()) == n_rows
    for c, record in clusters.items():
        info = record["data_info"]
        assert list(info) == ["dataset1", "dataset2", "sample_idx1", "sample_idx2", "name1", "name2"]
        assert info["name1"] == "Cluster-%d" % c and info["name2"] == "Remaining"
        both = info["sample_idx1"] + info["sample_idx2"]
        assert len(both) == n_rows and len(set(both)) == n_rows


@pytest.mark.parametrize("task", ["Regression", "Classification"])
def test_clusters_partition_the_split_and_score_their_rows(suites, task):
    suite = suites[task]
    ds, model = suite.get_dataset(), suite.get_model()
    res = suite.diagnose_residual_groups(**SMALL)
    metric = "MSE" if task == "Regression" else "AUC"
    X, y, _ = ds.get_X_y_data(dataset="test")
    assert res.inputs["metric"] is None and list(res.inputs) == sorted(res.inputs)
    assert list(res.table.columns) == [metric, "Size", "abs_residual"]
    assert res.table["abs_residual"].is_monotonic_decreasing or res.table["abs_residual"].isna().any()
    assert list(res.options) == ["cluster_residual", "cluster_performance", "feature_importance"]
    _check_partition(res, X.shape[0])
    np.testing.assert_array_equal(res.value["cluster_pred_func"](res.value["cluster_X"]), res.value["cluster_labels"])

    _, score, predict = get_scorer_funcs(model, metric)
    rows = np.flatnonzero(res.value["cluster_labels"] == 0)
    r = model.predict(X) if task == "Regression" else model.predict_proba(X)[:, 1]
    record = res.value["clusters"][0]
    assert record["residual"] == pytest.approx(np.mean(np.abs(np.ravel(y)[rows] - r[rows])))
    assert record["score"] == pytest.approx(score(np.ravel(y)[rows], predict(X[rows])))


def test_performance_bars_run_from_the_worst_cluster(reg_suite):
    res = reg_suite.diagnose_residual_groups(**SMALL)
    bars = [item["value"] for item in res.options["cluster_performance"]["series"][0]["data"]]
    assert bars == sorted(bars, reverse=True)  # MSE: the highest error first


def test_sampled_split_is_reproducible_and_leaves_the_global_generator_alone(reg_suite):
    state = np.random.get_state()[1].copy()
    first = reg_suite.diagnose_residual_groups(sample_size=100, **SMALL)
    second = reg_suite.diagnose_residual_groups(sample_size=100, **SMALL)
    np.testing.assert_array_equal(np.random.get_state()[1], state)
    np.testing.assert_array_equal(first.value["cluster_labels"], second.value["cluster_labels"])
    _check_partition(first, reg_suite.get_dataset().get_X_y_data(dataset="test")[0].shape[0])


def test_new_rows_are_measured_against_the_analysed_medoids(reg_suite):
    res = reg_suite.diagnose_residual_groups(sample_size=100, **SMALL)
    X = res.value["cluster_X"]
    labels = res.value["cluster_labels"]
    # a few rows alone, in another order, keep their clusters
    picked = [7, 3, 150]
    np.testing.assert_array_equal(res.value["cluster_pred_func"](X=X[picked]), labels[picked])


def test_interval_width_with_weights_scores_the_reported_rows(weighted_suite):
    ds, model = weighted_suite.get_dataset(), weighted_suite.get_model()
    res = weighted_suite.diagnose_residual_groups(response_type="pi_width", **SMALL)
    X, y, w = ds.get_X_y_data(dataset="test")
    assert res.value["cluster_sample_weight"] is w or np.array_equal(res.value["cluster_sample_weight"], w)
    n = res.value["cluster_X"].shape[0]
    assert n < X.shape[0]  # calibration rows are held back
    _check_partition(res, n)
    record = next(c for c in res.value["clusters"].values() if c["size"])
    idx = np.asarray(record["data_info"]["sample_idx1"])
    _, score, predict = get_scorer_funcs(model, "MSE")
    assert record["score"] == pytest.approx(score(np.ravel(y)[idx], predict(X[idx]), sample_weight=np.ravel(w)[idx]))


def test_a_cluster_no_row_takes_keeps_its_record_and_comes_last(cls_suite):
    # interval sets of a well-calibrated classifier all have the same width: one cluster only
    res = cls_suite.diagnose_residual_groups(response_type="pi_width", cluster_method="alternate", **SMALL)
    empty = [c for c, r in res.value["clusters"].items() if r["size"] == 0]
    if not empty:
        pytest.skip("the interval widths differ on this sample")
    record = res.value["clusters"][empty[0]]
    assert np.isnan(record["score"]) and np.isnan(record["residual"]) and record["data_info"]["sample_idx1"] == []
    assert res.table["pi_width"].iloc[-1:].isna().all()
    first_bar = res.options["cluster_residual"]["series"][0]["data"][0]["value"]
    assert first_bar is None or np.isnan(first_bar)


def test_pairwise_distances_of_all_rows_form_a_square_with_a_zero_diagonal(reg_suite):
    from sklearn.ensemble import RandomForestRegressor
    X, y, _ = reg_suite.get_dataset().get_X_y_data(dataset="test")
    forest = RandomForestRegressor(n_estimators=5, max_depth=3, random_state=0).fit(X, np.ravel(y))
    D = ResidualGroupsTest.get_pairwise_distances(forest, X[:50])
    assert D.shape == (50, 50) and np.all(np.diag(D) == 0) and np.all((D >= 0) & (D <= 1))


@pytest.mark.parametrize("kwargs, error", [
    ({"response_type": "residual"}, ValueError),
    ({"cluster_method": "kmeans"}, ValueError),
    ({"n_clusters": True}, TypeError),
    ({"metric": "mse"}, ValueError),
])
def test_refusals(reg_suite, kwargs, error):
    with pytest.raises(error):
        ResidualGroupsTest(reg_suite.get_dataset(), reg_suite.get_model()).run(**{**SMALL, **kwargs})
