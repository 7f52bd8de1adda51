import copy

import numpy as np
import pytest

import plovix.testsuite.compare.accuracy_by_slice as abs_module
import plovix.testsuite.compare.fairness_by_slice as fbs_module
import plovix.testsuite.compare.reliability_by_slice as rbs_module
import plovix.testsuite.compare.slicing_overfit as so_module
import plovix.testsuite.compare.slicing_robustness as sr_module
from plovix.testsuite.compare.accuracy_by_slice import CompareAccuracyBySlice
from plovix.testsuite.compare.fairness_by_slice import CompareFairnessBySlice
from plovix.testsuite.compare.reliability_by_slice import CompareReliabilityBySlice
from plovix.testsuite.compare.slicing_overfit import CompareSlicingOverfit
from plovix.testsuite.compare.slicing_robustness import CompareSlicingRobustness
from plovix.testsuite.utils.slicing_utils import get_slicing_bins
from plovix.utils.results import ValidationResult



@pytest.fixture
def scorer(monkeypatch, kit):
    monkeypatch.setattr(abs_module, "AccuracyBySlice", kit.SliceScorer)
    return kit.SliceScorer


def _bars(options):
    return options["series"][-1]


def _lines(options):
    return [s for s in options["series"] if s["type"] == "line"]


def test_every_model_is_scored_on_the_reference_bins(regression, reg_models, scorer):
    result = CompareAccuracyBySlice(regression, reg_models).run(features="x0", method="auto-xgb1", bins=5,
                                                                 n_estimators=20)
    X, y, w = regression.get_X_y_data(dataset="test")
    residuals = np.ravel(y) - reg_models[0].predict(X)
    expected = get_slicing_bins(X=X, residuals=residuals, sample_weight=w,
                                feature_names=list(regression.feature_names),
                                feature_types=list(regression.feature_types), method="auto-xgb1", bins=5,
                                n_estimators=20)[0]
    assert [c["model"] for c in scorer.calls] == ["good", "poor"]
    for call in scorer.calls:
        assert call["features"] == ("x0",) and call["metric"] == "MSE" and call["threshold"] is None
        assert call["bins"].keys() == expected.keys()
        np.testing.assert_allclose(call["bins"]["x0"], expected["x0"])
    assert result.inputs == {"bins": 5, "dataset": "test", "features": "x0", "method": "auto-xgb1", "metric": None,
                             "n_estimators": 20, "threshold": None}


def test_result_joins_the_models_by_name(regression, reg_models, scorer):
    result = CompareAccuracyBySlice(regression, reg_models).run(features="x0", bins=4)
    assert result.key == "compare_accuracy_by_slice" and result.data == "reg"
    assert result.model == ["good", "poor"] and list(result.value) == ["good", "poor"]
    assert list(result.table.columns.get_level_values(0).unique()) == ["good", "poor"]
    assert "Weak" not in result.table["good"] and "Threshold" not in result.table["good"]
    assert list(result.table.index) == list(range(4))
    records = result.value["poor"]
    bars = _bars(result.options)
    assert bars["type"] == "bar" and bars["x_value"] == [str(r["Segment"]) for r in records]
    assert [d["value"] for d in bars["data"]] == [r["Size"] for r in records]
    lines = _lines(result.options)
    assert [s["name"] for s in lines] == ["good", "poor"]
    np.testing.assert_allclose([p[1] for p in lines[1]["data"]], [r["MSE"] for r in records])
    # the better model has the smaller error in every segment
    assert all(g["MSE"] < p["MSE"] for g, p in zip(result.value["good"], records))


def test_models_sharing_a_name_collapse_to_the_later_one(regression, reg_models, scorer, kit):
    twins = [reg_models[0], kit.FnRegressor(reg_models[1].func, name="good")]
    result = CompareAccuracyBySlice(regression, twins).run(features="x0", bins=3)
    alone = CompareAccuracyBySlice(regression, [reg_models[1]]).run(features="x0", bins=3)
    assert result.model == ["good", "good"] and list(result.value) == ["good"]
    assert [r["MSE"] for r in result.value["good"]] == [r["MSE"] for r in alone.value["poor"]]
    assert len(_lines(result.options)) == 1


def test_categorical_feature_has_text_ticks(regression, reg_models, scorer):
    result = CompareAccuracyBySlice(regression, reg_models).run(features="c", metric="MAE")
    assert _bars(result.options)["x_value"] == ["0", "1", "2"]
    assert [r["Segment"] for r in result.value["good"]] == [0, 1, 2]


@pytest.mark.parametrize("models, kwargs, error, message", [
    ("two", {"features": ["x0"]}, TypeError, "features"),
    ("two", {"features": "x0", "n_estimators": True}, TypeError, "n_estimators"),
    ("two", {"features": "x0", "metric": "XYZ"}, ValueError, "Invalid metric name encountered."),
    ("none", {"features": "x0"}, ValueError, "No model to compare."),
    ("two", {"features": "nope"}, ValueError, "nope"),
    ("two", {"features": "x0", "method": "bogus"}, ValueError, "Unsupported binning method"),
])
def test_bad_calls_are_refused_before_any_model_runs(regression, reg_models, scorer, models, kwargs, error,
                                                     message):
    compared = reg_models if models == "two" else []
    with pytest.raises(error, match=message):
        CompareAccuracyBySlice(regression, compared).run(**kwargs)
    assert scorer.calls == []


def test_overfit_gap_chart_counts_both_splits(regression, reg_models, monkeypatch, kit):
    OverfitScorer = kit.OverfitScorer
    monkeypatch.setattr(so_module, "SlicingOverfit", OverfitScorer)
    result = CompareSlicingOverfit(regression, reg_models).run(features="x0", bins=4, metric="MAE")
    data = regression.get_data(dataset="train", active_sample=True, active_feature=False)
    edges = get_slicing_bins(X=data, feature_names=list(regression.all_feature_names),
                             feature_types=list(regression.all_feature_types), bins=4)[0]["x0"]
    np.testing.assert_allclose(OverfitScorer.calls[0]["bins"]["x0"], edges)
    records = result.value["good"]
    bars = _bars(result.options)
    assert [d["value"] for d in bars["data"]] == [r["train-Size"] + r["test-Size"] for r in records]
    assert result.key == "compare_slicing_overfit" and result.options["yAxis"][0]["name"] == "MAE Gap"
    with pytest.raises(ValueError, match="must be different"):
        CompareSlicingOverfit(regression, reg_models).run(features="x0", train_dataset="test")


def test_reliability_slices_read_the_chosen_score(regression, reg_models, monkeypatch, kit):
    seen = []

    class WidthScorer(kit.SliceScorer):
        score_key = "Width"

        def run(self, features, train_dataset, test_dataset, test_size, method, bins, n_estimators, threshold,
                metric, alpha, max_depth, random_state):
            seen.append((train_dataset, test_dataset, test_size, alpha, metric))
            records, table, chart = self._segments(features, test_dataset, bins, "MAE", threshold)
            return ValidationResult(key="stand_in", value=records, table=table, options=chart)

    monkeypatch.setattr(rbs_module, "ReliabilityBySlice", WidthScorer)
    twins = [reg_models[0], kit.FnRegressor(reg_models[0].func, name="copy")]
    result = CompareReliabilityBySlice(regression, twins).run(features="x0", test_size=1, bins=3)
    assert seen == [("test", "test", 1.0, 0.1, "width")] * 2
    assert result.inputs["test_size"] == 1.0 and type(result.inputs["alpha"]) is float
    a, b = _lines(result.options)
    assert a["data"] == b["data"] and result.options["yAxis"][0]["name"] == "Width"


def test_sliced_robustness_refuses_several_levels_up_front(regression, reg_models, monkeypatch):
    calls = []
    monkeypatch.setattr(sr_module, "SlicingRobustness", lambda dataset, model: calls.append(model))
    with pytest.raises(ValueError, match="single level"):
        CompareSlicingRobustness(regression, reg_models).run(features="x0", noise_levels=(0.1, 0.2))
    assert calls == []


def test_sliced_robustness_gives_every_model_the_same_draws(regression, reg_models, monkeypatch, kit):
    seen = []

    class Perturbed(kit.SliceScorer):
        def run(self, features, dataset, method, bins, metric, threshold, n_repeats, perturb_features,
                perturb_method, noise_levels, random_state):
            seen.append((noise_levels, random_state, perturb_features))
            records, table, chart = self._segments(features, dataset, bins, metric, threshold)
            return ValidationResult(key="stand_in", value=records, table=table, options=chart)

    monkeypatch.setattr(sr_module, "SlicingRobustness", Perturbed)
    result = CompareSlicingRobustness(regression, reg_models).run(features="x1", noise_levels=0, random_state=7,
                                                                   perturb_features="x0")
    assert seen == [(0, 7, "x0")] * 2 and result.model == ["good", "poor"]


def test_fairness_slices_per_group_with_a_fresh_config_per_model(classification, clf_models, monkeypatch, kit):
    received = []

    class GroupScorer(kit.SliceScorer):
        score_key = "AIR"
        def run(self, group_config, features, favorable_label, dataset, metric, method, bins, n_estimators,
                threshold):
            received.append(group_config)
            value, table = {}, {}
            for group in group_config:
                group_config[group]["Threshold"] = 0.8
                records, table[group], _ = self._segments(features, dataset, bins, "ACC", threshold)
                value[group] = records
            return ValidationResult(key="stand_in", value=value, table=table)

    monkeypatch.setattr(fbs_module, "FairnessBySlice", GroupScorer)
    config = {"G0": {"feature": "g", "protected": 0, "reference": 1},
              "G1": {"feature": "g", "protected": 1, "reference": 0}}
    before = copy.deepcopy(config)
    result = CompareFairnessBySlice(classification, clf_models).run(group_config=config, features="x0", bins=3)
    assert config == before and received[0] is not received[1]
    assert list(result.options) == ["G0", "G1"] and list(result.value["vague"]) == ["G0", "G1"]
    assert list(result.table["sharp"].columns) == ["Group", "Feature", "Segment", "Size", "AIR"]
    assert list(result.table["sharp"]["Group"]) == ["G0"] * 3 + ["G1"] * 3
    assert [s["name"] for s in _lines(result.options["G1"])] == ["sharp", "vague"]


def test_table_rows_pair_the_same_segment_of_every_model(regression, kit):
    # worst segments differ: one model errs for small x0, the other for large x0
    models = [kit.FnRegressor(lambda X: 2 * X[:, 0] + X[:, 2] + np.maximum(X[:, 0], 0) * 3, name="right"),
              kit.FnRegressor(lambda X: 2 * X[:, 0] + X[:, 2] + np.maximum(-X[:, 0], 0) * 3, name="left")]
    result = CompareAccuracyBySlice(regression, models).run(features="x0", bins=4)
    table = result.table
    assert table[("right", "Segment")].astype(str).tolist() == table[("left", "Segment")].astype(str).tolist()
    for name in ("right", "left"):
        mse = {str(r["Segment"]): r["MSE"] for r in result.value[name]}
        assert table[(name, "MSE")].tolist() == [mse[str(s)] for s in table[(name, "Segment")]]
    # each model's own worst-first order differs, so a join by position would pair different segments
    assert [str(r["Segment"]) for r in sorted(result.value["right"], key=lambda r: -r["MSE"])] != \
        [str(r["Segment"]) for r in sorted(result.value["left"], key=lambda r: -r["MSE"])]
