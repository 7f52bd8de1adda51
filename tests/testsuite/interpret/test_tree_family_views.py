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


@pytest.fixture(scope="module")
def huge_store(shared_store):
    """x0 takes +-1e308 on a tenth of the rows: finite, at the ends of the double range."""
    import pandas as pd

    from .conftest import _store

    rng = np.random.default_rng(2)
    n = 300
    x0 = rng.normal(size=n)
    x0[:15], x0[15:30] = 1e308, -1e308
    frame = pd.DataFrame({"x0": x0, "x1": rng.normal(size=n), "c": rng.integers(0, 3, n)})
    frame["y"] = np.sign(frame.x0) + frame.x1 + frame.c + rng.normal(scale=0.1, size=n)
    return _store(frame, "y", "huge")


@pytest.mark.parametrize("family", ["lgbm", "catboost"])
def test_effects_over_a_column_at_the_ends_of_the_double_range(huge_store, family):
    reg, _, params = FAMILIES[family]
    model = reg(name=family, **params).fit(huge_store.train_x, np.ravel(huge_store.train_y))
    suite = ValidationSuite(dataset=huge_store, model=model)
    curve = suite.interpret_effects(features="x0", grid_size=9)
    grid = np.asarray(curve.value["Value"], dtype=np.float64)
    X = huge_store.get_X_y_data(dataset="test")[0]
    assert grid[0] == X[:, 0].min() == -1e308 and grid[-1] == X[:, 0].max() == 1e308
    assert np.isfinite(grid).all() and np.all(np.diff(grid) > 0)
    rows = np.repeat(X[:1], len(grid), axis=0)
    rows[:, 0] = grid
    along = np.asarray(raw_output(model, rows), dtype=np.float64)
    effect = np.asarray(curve.value["Effect"], dtype=np.float64)
    np.testing.assert_allclose(effect - effect[0], along - along[0], atol=1e-9)


@pytest.mark.parametrize("task", ["regression", "classification"])
def test_nettree_refuses_a_column_at_the_ends_of_the_double_range(huge_store, reg_store, task):
    reg, cls, params = FAMILIES["nettree"]
    X, y = huge_store.train_x, np.ravel(huge_store.train_y)
    with pytest.raises(ValueError, match=r"values of magnitude above 1e\+100 in column 0 \(largest 1e\+308\)"):
        (reg if task == "regression" else cls)(name="n", **params).fit(X, y if task == "regression" else y > 0)
    # fitted on ordinary rows, interpreted where the column reaches that far
    model = reg(name="n", **params).fit(reg_store.train_x, np.ravel(reg_store.train_y))
    suite = ValidationSuite(dataset=huge_store, model=model)
    with pytest.raises(ValueError, match=r"Feature 'x0' holds values of magnitude above 1e\+100 .*rescale"):
        suite.interpret_effects(features="x0")
