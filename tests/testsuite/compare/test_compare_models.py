import json

import numpy as np
import pandas as pd
import pytest

import plovix.testsuite.compare.fairness as fairness_module
import plovix.testsuite.compare.residual_groups as rg_module
import plovix.testsuite.compare.resilience as resilience_module
import plovix.testsuite.compare.robustness as robustness_module
from plovix.testsuite.compare.accuracy import CompareAccuracyTable
from plovix.testsuite.compare.fairness import CompareFairness
from plovix.testsuite.compare.reliability import CompareReliability
from plovix.testsuite.compare.residual_groups import CompareResidualGroups
from plovix.testsuite.compare.resilience import CompareResilience
from plovix.testsuite.compare.robustness import CompareRobustness
from plovix.utils.results import ValidationResult


def _series(tree, kind=None):
    return [s for s in tree["series"] if kind is None or s["type"] == kind]


# ------------------------------------------------------------------ accuracy table

def test_accuracy_table_scores_both_splits_under_fixed_keys(regression, reg_models):
    result = CompareAccuracyTable(regression, reg_models).run()
    assert result.key == "compare_accuracy_table" and result.model == ["good", "poor"]
    assert list(result.options) == ["MSE", "MAE", "R2"]
    mse = result.value["poor"]["MSE"]
    assert list(mse) == ["train", "test", "GAP"] and mse["GAP"] == pytest.approx(mse["test"] - mse["train"])
    X, y, _ = regression.get_X_y_data(dataset="test")
    assert mse["test"] == pytest.approx(np.mean((np.ravel(y) - reg_models[1].predict(X)) ** 2))
    assert result.value["good"]["MSE"]["test"] < mse["test"]
    assert list(result.table.index) == ["good", "poor"]
    assert result.table.columns[0] == ("MSE", "train") and result.table.columns[2] == ("MSE", "GAP")
    bars = _series(result.options["MAE"], "bar")
    assert [s["name"] for s in bars] == ["train", "test"] and bars[0]["x_value"] == ["good", "poor"]
    assert result.inputs == {"metric": None, "test_dataset": "test", "train_dataset": "train"}


def test_accuracy_table_metric_forms(classification, clf_models):
    result = CompareAccuracyTable(classification, clf_models).run(test_dataset="main", metric=["AUC", "AUC"])
    assert list(result.options) == ["AUC"] and list(result.value["sharp"]) == ["AUC"]
    assert list(result.value["sharp"]["AUC"]) == ["train", "test", "GAP"]
    every = CompareAccuracyTable(classification, clf_models).run(metric=None)
    assert list(every.options) == ["ACC", "AUC", "F1", "LogLoss", "Brier"]
    with pytest.raises(ValueError, match="Invalid metric name encountered."):
        CompareAccuracyTable(classification, clf_models).run(metric=("AUC", "XYZ"))


# ------------------------------------------------------------------ reliability

def test_reliability_puts_the_models_side_by_side(regression, reg_models, kit):
    models = [reg_models[0], reg_models[1], kit.FnRegressor(lambda X: X[:, 0], name="C")]
    result = CompareReliability(regression, models).run(max_depth=2)
    assert result.model == ["good", "poor", "C"] and list(result.value) == ["good", "poor", "C"]
    assert list(result.options) == ["width", "coverage"]
    assert list(result.table.columns.get_level_values(0).unique()) == ["good", "poor", "C"]
    width = result.options["width"]
    assert width["title"]["text"] == "Empirical Width" and width["yAxis"][0]["name"] == "Width"
    assert width["xAxis"][0]["data"] == ["good", "poor", "C"]
    assert result.options["coverage"]["title"]["text"] == "Empirical Coverage"
    heights = [d["value"] for d in _series(width, "bar")[0]["data"]]
    assert heights == pytest.approx([float(result.value[n]["Avg.Width"]) for n in ("good", "poor", "C")])
    # the exact model has the narrowest intervals
    assert heights[0] == min(heights)
    assert list(result.inputs) == ["alpha", "max_depth", "random_state", "test_dataset", "test_size",
                                   "train_dataset"]


@pytest.mark.parametrize("kwargs, name", [({"train_dataset": None}, "train_dataset"),
                                          ({"max_depth": 5.0}, "max_depth"),
                                          ({"random_state": True}, "random_state")])
def test_reliability_refuses_wrong_types(regression, reg_models, kwargs, name):
    with pytest.raises(TypeError, match="Argument '%s' has incorrect type" % name):
        CompareReliability(regression, reg_models).run(**kwargs)


def test_reliability_category_chart_keeps_the_top_categories_reversed():
    ticks = ["c%d" % i for i in range(25)]
    scores = {"A": list(range(25)), "B": list(range(100, 125))}
    labels = {"A": ["A"] * 25, "B": ["B"] * 25}
    tree = CompareReliability._visualize_1D_categorical_multi(scores, ticks, labels, "T", "M")
    bars = _series(tree, "bar")
    assert [s["name"] for s in bars] == ["B", "A"]
    assert bars[0]["x_value"][0] == "c9" and len(bars[0]["x_value"]) == 10
    assert sum(d["value"] is not None for s in bars for d in s["data"]) == 20
    for bad in ({"orient": None}, {"top_n": 2.0}):
        with pytest.raises(TypeError, match="incorrect type"):
            CompareReliability._visualize_1D_categorical_multi(scores, ticks, labels, "T", "M", **bad)


# ------------------------------------------------------------------ robustness

@pytest.mark.parametrize("levels, expected", [(0.1, [0.0, 0.1]), ((0.1, 0.2, 0.3), [0.0, 0.1, 0.2, 0.3]),
                                              ([0.1, 0.2, 0.3], [0.0, 0.1, 0.2, 0.3]), (1, [0.0, 1.0]),
                                              (np.float64(0.2), [0.0, 0.2]), (np.int64(0), [0.0, 0.0])])
def test_robustness_levels(regression, reg_models, levels, expected):
    result = CompareRobustness(regression, reg_models).run(n_repeats=3, noise_levels=levels)
    assert result.inputs["noise_levels"] is levels
    assert list(result.table.columns) == [(m, lv) for m in ("good", "poor") for lv in expected]
    assert result.table.shape == (3, 2 * len(expected))
    boxes = _series(result.options, "boxplot")
    assert [s["name"] for s in boxes] == ["good", "poor"]
    assert len(boxes[0]["data"]) == len(set(expected))


def test_robustness_refuses_bad_levels_before_any_model_runs(regression, reg_models, monkeypatch):
    built = []
    monkeypatch.setattr(robustness_module, "RobustnessTest", lambda dataset, model: built.append(model))
    for bad in ("0.1", None, ()):
        with pytest.raises(ValueError, match="noise_levels"):
            CompareRobustness(regression, reg_models).run(noise_levels=bad)
    assert built == []


@pytest.mark.parametrize("kwargs, name", [({"metric": 5}, "metric"), ({"n_repeats": 10.0}, "n_repeats"),
                                          ({"n_repeats": True}, "n_repeats"), ({"dataset": None}, "dataset"),
                                          ({"perturb_method": None}, "perturb_method")])
def test_robustness_refuses_wrong_types(regression, reg_models, kwargs, name):
    with pytest.raises(TypeError, match="Argument '%s' has incorrect type" % name):
        CompareRobustness(regression, reg_models).run(**kwargs)


def test_robustness_models_sharing_a_name(regression, reg_models, kit):
    twins = [reg_models[0], kit.FnRegressor(reg_models[1].func, name="good")]
    result = CompareRobustness(regression, twins).run(n_repeats=2, metric="MAE")
    alone = CompareRobustness(regression, [reg_models[1]]).run(n_repeats=2, metric="MAE")
    assert result.model == ["good", "good"] and list(result.value) == ["good"]
    np.testing.assert_allclose(result.table["good"].to_numpy(), alone.table["poor"].to_numpy())
    assert result.options["yAxis"][0]["name"] == "MAE"
    assert result.options["title"]["text"] == "Perturbed Model Performance"


# ------------------------------------------------------------------ fairness

class GroupGap:
    """Stand-in for the single-model fairness test: the ratio of the mean
    prediction of each protected group to that of its reference group."""

    received = []

    def __init__(self, dataset, model):
        self.dataset, self.model = dataset, model

    def run(self, group_config, favorable_label, dataset, metric, threshold):
        GroupGap.received.append((metric, threshold))
        data = self.dataset.get_data(dataset=dataset, active_sample=True, active_feature=False)
        X, _, _ = self.dataset.get_X_y_data(dataset=dataset)
        p = self.model.predict_proba(X)[:, 1]
        column = list(self.dataset.all_feature_names)
        scores, value = {}, {}
        for group, definition in group_config.items():
            g = np.asarray(data[:, column.index(definition["feature"])], dtype=float)
            prot, ref = p[g == definition["protected"]], p[g == definition["reference"]]
            scores[group] = prot.mean() / ref.mean()
            value[group] = {"score": scores[group], "distance": abs(prot.mean() - ref.mean())}
        return ValidationResult(key="stand_in", value=value, table=pd.DataFrame([scores], index=["AIR"]))


def test_fairness_bars_per_group_and_model(classification, clf_models, monkeypatch):
    GroupGap.received = []
    monkeypatch.setattr(fairness_module, "FairnessTest", GroupGap)
    config = {"G0": {"feature": "g", "protected": 0, "reference": 1},
              "G1": {"feature": "g", "protected": 1, "reference": 0}}
    result = CompareFairness(classification, clf_models).run(group_config=config, threshold=0.8)
    assert GroupGap.received == [(None, 0.8)] * 2
    assert list(result.options) == ["fairness", "distance"]
    fair, dist = result.options["fairness"], result.options["distance"]
    assert fair["title"]["text"] == "Fairness Comparison" and dist["yAxis"][0]["name"] == "KS"
    bars = _series(fair, "bar")
    assert [s["name"] for s in bars] == ["sharp", "vague"] and bars[0]["x_value"] == ["G0", "G1"]
    assert [d["value"] for d in bars[1]["data"]] == pytest.approx(
        [result.value["vague"][g]["score"] for g in ("G0", "G1")])
    assert [d["value"] for d in _series(dist, "bar")[0]["data"]] == pytest.approx(
        [result.value["sharp"][g]["distance"] for g in ("G0", "G1")])
    assert "0.8" in json.dumps(fair) and "markLine" not in json.dumps(dist)
    assert list(result.table.columns) == [("sharp", "G0"), ("sharp", "G1"), ("vague", "G0"), ("vague", "G1")]


# ------------------------------------------------------------------ resilience

class WorstShare:
    """Stand-in for the single-model resilience test: MSE of the worst rows by loss."""

    def __init__(self, dataset, model):
        self.dataset, self.model = dataset, model

    def run(self, dataset, method, metric, alphas, n_clusters, random_state):
        X, y, _ = self.dataset.get_X_y_data(dataset=dataset)
        loss = (np.ravel(y) - self.model.predict(X)) ** 2
        ordered = np.sort(loss)[::-1]
        ratios = alphas or tuple(round(i / 10, 1) for i in range(1, 10))
        rows = [{"Worst Ratio": a, "MSE": ordered[:int(np.ceil(a * len(loss)))].mean(),
                 "Size": int(np.ceil(a * len(loss)))} for a in ratios]
        table = pd.DataFrame(rows, columns=["Worst Ratio", "MSE", "Size"])
        return ValidationResult(key="stand_in", value={r["Worst Ratio"]: {"score": r["MSE"]} for r in rows},
                                table=table)


def test_resilience_draws_one_curve_per_model(regression, reg_models, monkeypatch):
    monkeypatch.setattr(resilience_module, "ResilienceTest", WorstShare)
    result = CompareResilience(regression, reg_models).run(method="worst-sample")
    assert "chart_id" in result.options
    lines = _series(result.options, "line")
    assert [s["name"] for s in lines] == ["good", "poor"]
    assert [p[0] for p in lines[0]["data"]] == [round(i / 10, 1) for i in range(1, 10)]
    np.testing.assert_allclose([p[1] for p in lines[1]["data"]], result.table[("poor", "MSE")])
    assert result.options["title"]["text"] == "Resilience Comparison (worst-sample)"
    assert result.options["yAxis"][0]["name"] == "MSE" and result.inputs["alphas"] is None


# ------------------------------------------------------------------ residual groups

class Clusters:
    """Stand-in for residual clustering: clusters are the categories of "c"."""

    def __init__(self, dataset, model):
        self.dataset, self.model = dataset, model

    def run(self, **kwargs):
        X, y, _ = self.dataset.get_X_y_data(dataset=kwargs["dataset"])
        c = np.asarray(X[:, 2], dtype=int)
        res = np.abs(np.ravel(y) - self.model.predict(X))
        table = pd.DataFrame({"MSE": [np.mean(res[c == k] ** 2) for k in range(3)],
                              "Size": [float(np.sum(c == k)) for k in range(3)],
                              "abs_residual": [np.mean(res[c == k]) for k in range(3)]}, index=[0, 1, 2])
        return ValidationResult(key="stand_in", value={"clusters": {}}, table=table)


def test_residual_groups_rank_clusters_worst_first(regression, reg_models, monkeypatch):
    monkeypatch.setattr(rg_module, "ResidualGroupsTest", Clusters)
    result = CompareResidualGroups(regression, reg_models).run(n_clusters=3)
    assert list(result.options) == ["cluster_residual", "cluster_performance"]
    for tree in result.options.values():
        bars = _series(tree, "bar")
        assert [s["name"] for s in bars] == ["good", "poor"] and bars[0]["x_value"] == ["1", "2", "3"]
    poor = result.table["poor"]
    assert list(poor["abs_residual"]) == sorted(poor["abs_residual"], reverse=True)
    # the poor model misses the category effect: its worst cluster is the largest category
    assert poor["Cluster"].iloc[0] == 2
    heights = [d["value"] for d in _series(result.options["cluster_performance"], "bar")[1]["data"]]
    assert heights == sorted(heights, reverse=True)


def test_robustness_chart_range_holds_every_model():
    # a much worse second model must not be cut off the value axis
    rng = np.random.default_rng(0)
    scores = np.concatenate([rng.uniform(0.8, 0.9, 6), rng.uniform(0.1, 0.2, 6)])
    labels = np.array(["good"] * 6 + ["bad"] * 6, dtype=object)
    levels = np.array([0.0, 0.1, 0.2] * 4, dtype=float)
    tree = CompareRobustness._visualize_robustness(scores=scores, noise_levels=levels, labels=labels,
                                                   metric="AUC")
    axis = tree["yAxis"][0] if isinstance(tree["yAxis"], list) else tree["yAxis"]
    assert axis["min"] <= scores.min() and axis["max"] >= scores.max()
