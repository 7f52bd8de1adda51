import numpy as np
import pytest

from plovix.testsuite.diagnose.fairness import FairnessTest
from plovix.testsuite.diagnose.resilience import ResilienceTest

from ..conftest import FnClassifier

DATA_INFO_KEYS = ["dataset1", "dataset2", "sample_idx1", "sample_idx2", "name1", "name2"]


def test_default_ratios_are_the_floats_their_text_reads(regression, reg_model):
    result = ResilienceTest(regression, reg_model).run()
    assert list(result.value) == [float(str(i / 10)) for i in range(1, 10)]
    assert result.value[float("0.3")]["size"] == result.table["Size"][2]
    # worst rows first: the error can only fall as the share grows
    scores = result.table["MSE"].to_numpy()
    assert np.all(np.diff(scores) <= 1e-12)
    n = regression.get_X_y_data("test")[0].shape[0]
    for ratio, entry in result.value.items():
        info = entry["data_info"]
        assert list(info) == DATA_INFO_KEYS and (info["name1"], info["name2"]) == ("Worst", "Remaining")
        assert len(info["sample_idx1"]) == int(np.ceil(ratio * n)) == entry["size"]
        assert not set(info["sample_idx1"]) & set(info["sample_idx2"])
    assert result.inputs["alphas"] is None
    assert result.options["title"]["text"] == "Resilience Test (worst-sample)"


@pytest.mark.parametrize("method", ["worst-cluster", "outer-sample", "hard-sample"])
def test_other_methods_flag_the_requested_share(classification, clf_model, method):
    result = ResilienceTest(classification, clf_model).run(method=method, alphas=(0.2, 0.5), n_clusters=4)
    assert list(result.value) == [0.2, 0.5] and list(result.table.columns) == ["Worst Ratio", "AUC", "Size"]
    assert all(np.isfinite(entry["score"]) for entry in result.value.values())


def test_outer_sample_takes_the_outskirts(regression, reg_model):
    result = ResilienceTest(regression, reg_model).run(method="outer-sample", alphas=(0.1,))
    X = regression.get_X_y_data("test")[0]
    flagged = result.value[0.1]["data_info"]["sample_idx1"]
    assert np.abs(X[flagged, 0]).mean() > 2 * np.abs(X[:, 0]).mean()


@pytest.mark.parametrize("kwargs, error, text", [
    ({"alphas": [0.1]}, TypeError, "Argument 'alphas' has incorrect type (expected tuple, got list)"),
    ({"alphas": (0.0,)}, ValueError, "alphas must hold numbers in (0, 1]."),
    ({"method": "best-sample"}, ValueError, "method must be one of"),
])
def test_resilience_refusals(regression, reg_model, kwargs, error, text):
    with pytest.raises(error) as info:
        ResilienceTest(regression, reg_model).run(**kwargs)
    assert text in str(info.value)


def test_air_is_the_ratio_of_favourable_shares(classification):
    # 3 favourable protected rows and 6 favourable reference rows
    X, _, _ = classification.get_X_y_data("test")
    g = X[:, 2]
    favourable = np.zeros(X.shape[0])
    favourable[np.flatnonzero(g == 1)[:3]] = 1
    favourable[np.flatnonzero(g == 0)[:6]] = 1
    lookup = {tuple(r): favourable[i] for i, r in enumerate(X)}
    model = FnClassifier(lambda A: np.array([lookup[tuple(r)] for r in A]))
    config = {"g1": {"feature": "g", "protected": 1, "reference": 0}}
    result = FairnessTest(classification, model).run(group_config=config)
    expected = (3 / np.sum(g == 1)) / (6 / np.sum(g == 0))
    assert result.table.loc["AIR", "g1"] == pytest.approx(expected)


def test_fairness_layout_and_distance(classification, clf_model):
    config = {"second": {"feature": "g", "protected": 0, "reference": 1},
              "first": {"feature": "x1", "protected": {"lower": 0.5}, "reference": {"upper": 0.5}}}
    result = FairnessTest(dataset=classification, model=clf_model).run(group_config=config, threshold=0.8)
    assert list(result.table.columns) == ["second", "first"] and list(result.table.index) == ["AIR"]
    assert list(result.value) == ["second", "first"]
    entry = result.value["second"]
    # the model ignores g: its outputs hardly differ between the groups
    assert entry["distance"] < 0.15 and entry["passed"] is (entry["score"] >= 0.8)
    info = entry["data_info"]
    assert (info["name1"], info["name2"]) == ("Protected", "Reference")
    X = classification.get_X_y_data("test")[0]
    assert np.all(X[info["sample_idx1"], 2] == 0) and np.all(X[info["sample_idx2"], 2] == 1)
    assert set(result.options) == {"fairness", "distance"}
    with pytest.raises(TypeError, match="favorable_label"):
        FairnessTest(classification, clf_model).run(group_config=config, favorable_label=True)


@pytest.mark.parametrize("metric, axis", [("SMD", "SMD (%)"), ("AIR", "AIR")])
def test_fairness_axis_names_carry_the_metric_unit(regression, reg_model, classification, clf_model, metric, axis):
    data, model = (regression, reg_model) if metric == "SMD" else (classification, clf_model)
    config = {"low": {"feature": "x1", "protected": {"lower": 0.5}, "reference": {"upper": 0.5}}}
    result = FairnessTest(dataset=data, model=model).run(group_config=config, metric=metric)
    assert result.options["fairness"]["yAxis"][0]["name"] == axis
