"""Interpretation views of the CatBoost, gradient-boosting, LightGBM and neural-tree models run through the
suite, checked against the models' own outputs."""

import numpy as np
import pytest

from plovix.models.wrappers.builtin.catboost import PxCatBoostClassifier, PxCatBoostRegressor
from plovix.models.wrappers.builtin.gradientboosting import PxGradientBoostingClassifier, PxGradientBoostingRegressor
from plovix.models.wrappers.builtin.lightgbm import PxLGBMClassifier, PxLGBMRegressor
from plovix.models.wrappers.builtin.nettree import PxNetTreeClassifier, PxNetTreeRegressor
from plovix.testsuite.validation_suite import ValidationSuite

from .conftest import raw_output

# depth one: the constant-leaf models are additive, so each feature's effect is read off the
# model's output by moving that feature alone
FAMILIES = {
    "gbdt": (PxGradientBoostingRegressor, PxGradientBoostingClassifier,
             dict(n_estimators=20, max_depth=1, random_state=0)),
    "lgbm": (PxLGBMRegressor, PxLGBMClassifier,
             dict(n_estimators=20, max_depth=1, min_child_samples=5, verbose=-1, n_jobs=1)),
    "catboost": (PxCatBoostRegressor, PxCatBoostClassifier,
                 dict(iterations=20, max_depth=1, verbose=0, thread_count=1, allow_writing_files=False,
                      random_seed=0)),
    "nettree": (PxNetTreeRegressor, PxNetTreeClassifier, dict(n_estimators=4, nn_epochs=10)),
}
CASES = [(family, task) for family in FAMILIES for task in ("regression", "classification")]


@pytest.fixture(scope="module")
def suites(reg_store, clf_store):
    cache = {}

    def get(family, task):
        if (family, task) not in cache:
            reg, cls, params = FAMILIES[family]
            ds = reg_store if task == "regression" else clf_store
            model = (reg if task == "regression" else cls)(name=family, **params)
            model.fit(ds.train_x, np.ravel(ds.train_y))
            cache[(family, task)] = (ValidationSuite(dataset=ds, model=model), model, ds)
        return cache[(family, task)]
    return get


def _moved_alone(model, X, j):
    """f(r with x_j = X[i, j]) - f(r) for every test row i, r the first test row: the
    feature's effect less a constant, for an additive model."""
    rows = np.repeat(X[:1], len(X), axis=0)
    rows[:, j] = X[:, j]
    raw = np.asarray(raw_output(model, rows), dtype=np.float64)
    return raw - raw[0]


@pytest.mark.parametrize("family, task", CASES)
def test_local_views_add_up_to_the_model_output(suites, family, task):
    suite, model, ds = suites(family, task)
    X = ds.get_X_y_data(dataset="test")[0]
    raw = np.asarray(raw_output(model, X), dtype=np.float64)
    for k in (0, 7, len(X) - 1):
        effimp = suite.interpret_local_effimp(sample_index=k)
        assert model.plovix_intercept_ + np.sum(effimp.value["Importance"]) == pytest.approx(raw[k], abs=1e-6)
        local = suite.interpret_local_imp(sample_index=k, centered=False)
        assert model.plovix_intercept_ + np.sum(local.value["Importance"]) == pytest.approx(raw[k], abs=1e-6)
        np.testing.assert_array_equal(local.value["Values"], X[k])


@pytest.mark.parametrize("family, task", [case for case in CASES if case[0] != "nettree"])
def test_additive_views_match_the_output_moved_one_feature_at_a_time(suites, family, task):
    suite, model, ds = suites(family, task)
    X = ds.get_X_y_data(dataset="test")[0]
    names = list(ds.feature_names)
    moved = {name: _moved_alone(model, X, j) for j, name in enumerate(names)}
    assert suite.get_interactions() == []
    variance = np.array([moved[name].var() for name in names])
    shares = variance / variance.sum()

    ei = suite.interpret_ei()
    assert set(ei.value["Name"]) == {name for name in names if variance[names.index(name)] > 0}
    for name, importance in zip(ei.value["Name"], ei.value["Importance"]):
        assert importance == pytest.approx(shares[names.index(name)], abs=1e-9)
    fi = suite.interpret_fi()
    assert list(fi.value["Name"]) == names
    np.testing.assert_allclose(fi.value["Score"], shares, atol=1e-9)

    # centred on the split, a feature's local score is its moved output less that output's mean
    k = 11
    local = suite.interpret_local_imp(sample_index=k, centered=True)
    expected = [moved[name][k] - moved[name].mean() for name in names]
    np.testing.assert_allclose(local.value["Importance"], expected, atol=1e-9)

    curve = suite.interpret_effects(features="x0", grid_size=12)
    grid = np.asarray(curve.value["Value"], dtype=np.float64)
    rows = np.repeat(X[:1], len(grid), axis=0)
    rows[:, 0] = grid
    along = np.asarray(raw_output(model, rows), dtype=np.float64)
    effect = np.asarray(curve.value["Effect"], dtype=np.float64)
    np.testing.assert_allclose(effect - effect[0], along - along[0], atol=1e-9)
