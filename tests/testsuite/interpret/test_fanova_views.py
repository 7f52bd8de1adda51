"""Effect curves, global and local importances of functional-ANOVA models, checked against the unwrapped effects."""

import numpy as np
import pytest

from plovix.exceptions import InvalidArgument
from plovix.testsuite.interpret.fanova.base import InterpretFANOVA


@pytest.fixture(scope="module", params=["xgb", "glm"])
def host(request, reg_models, reg_store):
    return reg_models[request.param].interpret(reg_store)


def _test_x(ds):
    return ds.get_X_y_data(dataset="test")[0]


def _effects(model, X):
    """Every effect's contribution on X, straight from the model: {name: values}."""
    out = {}
    for name, entry in model.plovix_effects_["main_effect"].items():
        out[name] = model.predict_effect(fidx=entry["fidx"][0], X=X)
    for name, entry in model.plovix_effects_["interaction"].items():
        out[name] = model.predict_effect(fidx=list(entry["fidx"]), X=X)
    return out


def test_main_effect_curve_is_the_unwrapped_effect_on_the_grid(host, reg_store):
    X = _test_x(reg_store)
    result = host.run_effects(features="x0", grid_size=25)
    grid = np.linspace(X[:, 0].min(), X[:, 0].max(), 25)
    pseudo = np.zeros((25, 3))
    pseudo[:, 0] = grid
    np.testing.assert_allclose(result.value["Value"], grid)
    np.testing.assert_allclose(result.value["Effect"], host.model.predict_effect(fidx=0, X=pseudo))
    assert list(result.table.columns) == ["Value", "Effect"] and result.key == "interpret_effect"
    assert result.inputs == {"dataset": "test", "features": "x0", "grid_size": 25}
    names, shares = host.calculate_ei(X)
    assert result.options["title"]["text"] == "x0 (%s %%)" % format(100 * shares[list(names).index("x0")], "0.1f")


def test_categorical_effect_has_one_bar_per_category(host, reg_store):
    result = host.run_effects(features=("c",), grid_size=7)
    np.testing.assert_array_equal(result.value["Value"], [0.0, 1.0, 2.0])
    assert len(result.table) == 3


def test_interaction_orientation_of_value_table_and_order(host, reg_store):
    X = _test_x(reg_store)
    result = host.run_effects(features=("x1", "x0"), grid_size=6)
    gx, gy = result.value["Value"]
    effect = result.value["Effect"]
    assert effect.shape == (6, 6) and result.options["title"]["text"].startswith("x0 & x1 (")
    i, j = 1, 4
    point = np.zeros((1, 3))
    point[0, 0], point[0, 1] = gx[i], gy[j]
    expected = host.model.predict_effect(fidx=[0, 1], X=point)[0]
    # value: columns from the largest second-grid value; table: both ascending
    assert effect[i][len(gy) - 1 - j] == pytest.approx(expected)
    assert result.table.loc[gx[i], gy[j]] == pytest.approx(expected)
    assert result.table.index.name == "x0" and result.table.columns.name == "x1"


def test_batches_and_single_forms(host):
    batch = host.run_effects(features=(("x1",), ("x0",), ("x1",)), grid_size=5)
    assert list(batch.options) == ["x1", "x0"] and len(batch.table) == 2 and len(batch.value) == 2
    everything = host.run_effects(grid_size=5)
    assert list(everything.options) == ["x0", "x1", "c"] and everything.inputs["features"] is None
    twice = host.run_effects(features=("x0", "x0"), grid_size=5)
    assert isinstance(twice.value, dict)


@pytest.mark.parametrize("kwargs, error, message", [
    ({"dataset": None}, TypeError, "dataset"),
    ({"grid_size": True}, TypeError, "grid_size"),
    ({"grid_size": 20.0}, TypeError, "grid_size"),
    ({"features": ["x0"]}, InvalidArgument, "features must be a string, tuple, or None."),
    ({"features": "nope"}, InvalidArgument, "Feature 'nope' is not in the provided feature_names list."),
    ({"features": ("x0", ("x1",))}, ValueError, "features must name one effect"),
    ({"features": ()}, ValueError, "features must name one effect"),
])
def test_refusals(host, kwargs, error, message):
    with pytest.raises(error, match=message):
        host.run_effects(**kwargs)


def test_absent_effect_draws_zero_without_calling_the_model(reg_store):
    class NoEffects:
        name = "empty"
        plovix_effects_ = {"main_effect": {}}

        def predict_effect(self, fidx, X):
            raise AssertionError("not called")

    host = InterpretFANOVA(model=NoEffects(), dataset=reg_store)
    main = host.run_effects(features="x1", grid_size=4)
    assert not main.value["Effect"].any() and main.options["title"]["text"] == "x1 (0.0 %)"
    pair = host.run_effects(features=("x0", "c"), grid_size=4)
    assert pair.value["Effect"].shape == (4, 3) and not pair.value["Effect"].any()


def test_effect_and_feature_importances_are_variance_shares(host, reg_store):
    X = _test_x(reg_store)
    values = _effects(host.model, X)
    var = {k: np.var(v) for k, v in values.items()}
    total = sum(var.values())
    ei = host.run_ei()
    assert ei.key == "interpret_ei" and list(ei.table.columns) == ["Name", "Importance"]
    for name, share in zip(ei.value["Name"], ei.value["Importance"]):
        assert share == pytest.approx(var[name] / total)
    fi = host.run_fi()
    assert fi.key == "interpret_ei" and list(fi.value["Name"]) == ["x0", "x1", "c"]
    expected_x1 = (var.get("x1", 0) + (var.get("x0 & x1", 0) + var.get("x1 & c", 0)) / 2) / total
    assert fi.value["Score"][1] == pytest.approx(expected_x1)
    assert sum(fi.value["Score"]) == pytest.approx(1.0)
    # the chart lists the bars by magnitude, the largest last
    bars = [item["value"] for item in fi.options["series"][0]["data"]]
    assert [b[1] for b in bars] == list(np.array(fi.value["Name"])[np.argsort(fi.value["Score"])])


def test_local_importances_add_up_to_the_raw_output(host, reg_store):
    X = _test_x(reg_store)
    raw = host.model.predict(X[[3]])[0] - host.model.plovix_intercept_
    effimp = host.run_local_effimp(sample_index=3)
    assert effimp.key == "interpret_local_effimp"
    assert sum(effimp.value["Importance"]) == pytest.approx(raw, abs=1e-5)
    plain = host.run_local_imp(sample_index=3, centered=False)
    assert plain.key == "interpret_fi_local"
    assert sum(plain.value["Importance"]) == pytest.approx(raw, abs=1e-5)
    centred = host.run_local_imp(sample_index=3)
    np.testing.assert_allclose(plain.value["Importance"] - centred.value["Importance"],
                               host.predict_main_effect(X).mean(axis=0))
    assert centred.inputs == {"centered": True, "dataset": "test", "sample_index": 3}
    y = reg_store.get_X_y_data(dataset="test")[1]
    assert centred.options["title"]["text"] == "Predicted: %.4f | Actual: %.4f" % (
        host.model.predict(X[[3]])[0], y[3].item())
    names = list(effimp.value["Name"])
    assert effimp.value["Values"][names.index("x0 & x1")] == "%s, %s" % (format(X[3, 0], ".4g"),
                                                                         format(X[3, 1], ".4g"))


def test_classifier_local_scores_add_up_to_the_logit(clf_store):
    from plovix.models.wrappers.builtin.xgboost import PxXGBClassifier
    model = PxXGBClassifier(name="xgbc", max_depth=2, n_estimators=10, n_jobs=1).fit(
        clf_store.train_x, np.ravel(clf_store.train_y))
    host = model.interpret(clf_store)
    X = clf_store.get_X_y_data(dataset="test")[0]
    p = model.predict_proba(X[[0]])[0, 1]
    result = host.run_local_effimp()
    assert sum(result.value["Importance"]) == pytest.approx(np.log(p / (1 - p)) - model.plovix_intercept_, abs=1e-4)
    assert result.options["title"]["text"].startswith("Predicted: %.4f" % p)


def test_effect_names_must_match_the_dataset(reg_store):
    class Renamed:
        name = "renamed"
        plovix_effects_ = {"main_effect": {"X0": {"fidx": [0]}}, "interaction": {}}

    with pytest.raises(ValueError, match="The model's effect names do not match the dataset's feature names."):
        InterpretFANOVA(model=Renamed(), dataset=reg_store)
