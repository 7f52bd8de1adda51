"""The neural-tree unwrapper: raw interactions, prediction functions and purification."""

import numpy as np
import pandas as pd
import pytest

from plovix.models.wrappers.builtin.nettree import PxNetTreeRegressor
from plovix.testsuite.interpret.fanova.tree_linear.extractor.nettree import InterpretNetTree

RNG = np.random.RandomState(1)
X = RNG.uniform(-2, 2, size=(150, 3))
Y = X[:, 0] * X[:, 1] + np.sin(X[:, 2])
NAMES = ["x0", "x1", "x2"]
TYPES = ["numerical"] * 3


@pytest.fixture(scope="module")
def model():
    return PxNetTreeRegressor(n_estimators=4, nn_epochs=10, mono_increasing_list=("x2",)).fit(
        pd.DataFrame(X, columns=NAMES), Y)


def unwrap(model, purification, **kw):
    return InterpretNetTree(model=model, feature_names=NAMES, feature_types=TYPES, purification=purification,
                            **kw).fit(X)


def test_raw_interactions_share_the_split_terms(model):
    raw = unwrap(model, False)
    assert raw.effects_["main_effect"] == {}
    p = 3
    for item in raw.effects_["interaction"].values():
        for kwargs in item["func_kwargs_list"]:
            s = kwargs["split_fidx"]
            assert s in kwargs["fidx"]
            other = 1 if kwargs["fidx"][0] == s else 0
            expected = [p - 1, p - 1, p - 1]
            expected[other] = 1
            assert kwargs["denominator_list"] == expected
    np.testing.assert_allclose(raw._predict_raw_effects(X), model.predict(X), rtol=1e-10, atol=1e-10)
    for fidx in (0, [0], (0,)):
        np.testing.assert_array_equal(raw._predict_effect(fidx=fidx, X=X[:4]), np.zeros(4))


def test_purified_pieces_rebuild_each_raw_interaction(model):
    raw, pure = unwrap(model, False), unwrap(model, True, sample_size=300)
    np.testing.assert_allclose(pure._predict_raw_effects(X), model.predict(X), rtol=1e-10, atol=1e-10)
    total = pure.intercept_ + sum(pure._predict_effect(fidx=it["fidx"], X=X)
                                  for table in pure.effects_.values() for it in table.values())
    np.testing.assert_allclose(total, model.predict(X), rtol=1e-10, atol=1e-10)
    rs = np.random.RandomState(0)
    sample = np.column_stack([rs.uniform(pure.min_[j], pure.max_[j], 300) for j in range(3)])
    for name, item in pure.effects_["main_effect"].items():
        for piece in item["func_kwargs_list"]:
            assert abs(pure._predict_func_1d_gam(inputs=sample, **piece).mean()) < 1e-9
    # x2 is declared non-decreasing: every piece of its main effect has ordered coefficients
    for piece in pure.effects_["main_effect"]["x2"]["func_kwargs_list"]:
        assert np.all(np.diff(piece["coef"]) >= -1e-6)
    key = next(iter(pure.effects_["interaction"]))
    item = pure.effects_["interaction"][key]
    assert set(item) == {"fidx", "func_kwargs"}
    np.testing.assert_array_equal(pure._predict_effect(fidx=item["fidx"][::-1], X=X[:3]), np.zeros(3))


def test_purification_leaves_the_process_generator_alone(model):
    np.random.seed(123)
    expected = np.random.random_sample(3)
    np.random.seed(123)
    first = unwrap(model, True, sample_size=100)
    np.testing.assert_array_equal(np.random.random_sample(3), expected)
    second = unwrap(model, True, sample_size=100)
    assert first.intercept_ == second.intercept_


def test_soft_weights_at_and_away_from_the_threshold():
    unwrapper = InterpretNetTree(model=None, feature_names=["x"], feature_types=["numerical"])
    split_all = pd.DataFrame({"lower": [-np.inf, 1.0], "upper": [1.0, np.inf]})
    intercept_all = pd.DataFrame([2.0, 4.0])
    inputs = np.array([[1.0], [100.0], [-100.0]])
    got = unwrapper.pred_func_1d_intercept(inputs=inputs, fidx=0, split_all=split_all, intercept_all=intercept_all,
                                           temperature=0.5).ravel()
    np.testing.assert_allclose(got, [3.0, 4.0, 2.0])


def test_one_feature_model_keeps_its_output():
    x = X[:, :1]
    model = PxNetTreeRegressor(n_estimators=3, nn_epochs=5).fit(x, Y)
    for purification in (False, True):
        unwrapper = InterpretNetTree(model=model, feature_names=["x0"], feature_types=["numerical"],
                                     purification=purification).fit(x)
        assert list(unwrapper.effects_["main_effect"]) == ["x0"]
        np.testing.assert_allclose(unwrapper.intercept_ + unwrapper._predict_effect(fidx=0, X=x), model.predict(x),
                                   rtol=1e-10, atol=1e-10)


def test_no_trees_gives_empty_tables_and_zero_intercept():
    model = PxNetTreeRegressor(n_estimators=0).fit(X, Y)
    unwrapper = unwrap(model, True)
    assert unwrapper.effects_ == {"main_effect": {}, "interaction": {}} and unwrapper.intercept_ == 0


def test_constrained_spline_fit():
    unwrapper = InterpretNetTree(model=None, feature_names=NAMES, feature_types=TYPES)
    rs = np.random.RandomState(0)
    b1, b2 = rs.rand(60, 4), rs.rand(60, 3)
    falling = -np.arange(60.0) / 10
    order = np.argsort(b1[:, 0])
    intercept, coef = unwrapper._fit_bspline_with_constraint(b1, b2, falling, 1, -1)
    assert coef.shape == (7,)
    assert np.all(np.diff(coef[:4]) >= -1e-6) and np.all(np.diff(coef[4:]) <= 1e-6)
    intercept, coef = unwrapper._fit_bspline_with_constraint(b1, b2, np.zeros(60), 0, 0)
    assert abs(intercept) < 1e-6 and np.all(np.abs(coef) < 1e-6)
    with pytest.raises(RuntimeError) as info:
        unwrapper._fit_bspline_with_constraint(b1, b2, np.full(60, np.nan), 1, 0)
    assert info.value.args[0] == "Optimization failed:"
