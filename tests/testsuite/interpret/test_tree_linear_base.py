"""The linear-leaf unwrapper base on hand-made cell tables."""

import numpy as np
import pytest

from plovix.testsuite.interpret.fanova.constants import EFFECT_NAME
from plovix.testsuite.interpret.fanova.tree_linear.base import InterpretLinearTreeBase
from plovix.testsuite.interpret.fanova.tree_linear.utils import create_basis, search_nodes_lgbm

INF = np.inf


class HandMade(InterpretLinearTreeBase):
    """Writes fixed tables: a cut main effect of x0, an uncut linear main effect of x2,
    an interaction x0 & x1 cut on both sides and x1 & x2 with x2 uncut."""

    def _leaf_flatting(self):
        return [{"splits": {}, "coef": np.zeros(3), "intercept": 0.0}], 0.5

    def _leaf_rearrangement(self):
        rng = np.random.RandomState(3)
        self.effects_[EFFECT_NAME[1]] = {
            "x0": {"fidx": [0], "splits": np.array([-INF, -0.3, 0.4, INF]),
                   "coef": rng.randn(3), "intercept": rng.randn(3)},
            "x2": {"fidx": [2], "splits": np.array([-INF, INF]), "coef": np.array([0.7]),
                   "intercept": np.array([0.2])},
        }
        self.effects_[EFFECT_NAME[2]] = {
            "x0 & x1": {"fidx": [0, 1], "splits1": np.array([-INF, 0.0, 1.0, INF]),
                        "splits2": np.array([-INF, -0.5, INF]), "coef1": rng.randn(3, 2),
                        "coef2": rng.randn(3, 2), "intercept": rng.randn(3, 2)},
            "x1 & x2": {"fidx": [1, 2], "splits1": np.array([-INF, 0.2, INF]),
                        "splits2": np.array([-INF, INF]), "coef1": rng.randn(2, 1),
                        "coef2": rng.randn(2, 1), "intercept": rng.randn(2, 1)},
        }


def _total(unwrapper, X):
    out = np.full(X.shape[0], unwrapper.intercept_)
    for table in (unwrapper.effects_[EFFECT_NAME[1]], unwrapper.effects_[EFFECT_NAME[2]]):
        for item in table.values():
            out = out + unwrapper._predict_effect(fidx=item["fidx"], X=X)
    return out


@pytest.fixture(scope="module")
def rows():
    return np.random.RandomState(0).randn(400, 3)


def test_effect_keys():
    assert EFFECT_NAME[1] == "main_effect" and EFFECT_NAME[2] == "interaction"


def test_purification_keeps_the_sum_and_centres(rows):
    raw = HandMade(model=None, feature_names=["x0", "x1", "x2"], feature_types=["numerical"] * 3,
                   purification=False).fit(rows)
    pure = HandMade(model=None, feature_names=["x0", "x1", "x2"], feature_types=["numerical"] * 3,
                    purification=True, sample_size=300).fit(rows)
    expected = raw._predict_raw_effects(rows)
    np.testing.assert_allclose(_total(raw, rows), expected, rtol=1e-10, atol=1e-10)
    np.testing.assert_allclose(_total(pure, rows), expected, rtol=1e-9, atol=1e-9)
    np.testing.assert_allclose(pure._predict_raw_effects(rows), expected, rtol=1e-9, atol=1e-9)
    # x1 had no main entry: purification created one
    assert list(pure.effects_["main_effect"]) == ["x0", "x1", "x2"]
    sample = rows[np.random.RandomState(0).choice(400, 300, replace=False)]
    for item in pure.effects_["main_effect"].values():
        assert abs(pure._predict_effect(fidx=item["fidx"][0], X=sample).mean()) < 1e-9
    for item in pure.effects_["interaction"].values():
        a, b = item["fidx"]
        values = pure._predict_effect(fidx=tuple(item["fidx"]), X=sample)
        for col, splits in ((a, item["splits1"]), (b, item["splits2"])):
            cell = np.searchsorted(splits, sample[:, col], side="left") - 1
            for k in np.unique(cell):
                assert abs(values[cell == k].mean()) < 1e-2


def test_state_before_and_after_fit(rows):
    unwrapper = HandMade(model=None, feature_names=["x0", "x1", "x2"], feature_types=["numerical"] * 3)
    assert unwrapper.effects_ == {"main_effect": {}, "interaction": {}}
    X = rows.copy()
    X[0, 1] = np.nan
    # purification would weigh the cells with the missing value: refused, naming the feature
    with pytest.raises(ValueError, match=r"Feature 'x1' holds 1 missing or infinite values \(first at row 0\)"):
        unwrapper.fit(X)
    unwrapper = HandMade(model=None, feature_names=["x0", "x1", "x2"], feature_types=["numerical"] * 3,
                         purification=False)
    unwrapper.fit(X)
    assert unwrapper.n_features_in_ == 3
    assert unwrapper.min_[1] == np.nanmin(X[:, 1]) and unwrapper.max_[1] == np.nanmax(X[:, 1])
    assert len(unwrapper.unique_[1]) == 399
    assert len(unwrapper.leaf_nodes_) == 1
    with pytest.raises(ValueError, match="Feature 'x1' holds 1 missing"):
        unwrapper._predict_effect(fidx=[0, 1], X=X)
    with pytest.raises(ValueError, match="Feature 'x1' holds 1 missing"):
        unwrapper._predict_raw_effects(X)
    # effects that do not read the column still answer
    assert np.isfinite(unwrapper._predict_effect(fidx=0, X=X)).all()


def test_predict_effect_forms(rows):
    unwrapper = HandMade(model=None, feature_names=["x0", "x1", "x2"], feature_types=["numerical"] * 3,
                         purification=False).fit(rows)
    first = unwrapper._predict_effect(fidx=0, X=rows)
    for form in ([0], (0,), np.int64(0)):
        np.testing.assert_array_equal(unwrapper._predict_effect(fidx=form, X=rows), first)
    np.testing.assert_array_equal(unwrapper._predict_effect(fidx=[1, 0], X=rows), np.zeros(400))
    np.testing.assert_array_equal(unwrapper._predict_effect(fidx=7, X=rows), np.zeros(400))
    # cells are closed at their upper cut point
    at_cut = np.zeros((2, 3))
    at_cut[:, 0] = [-0.3, -0.3 + 1e-9]
    main = unwrapper.effects_["main_effect"]["x0"]
    got = unwrapper._predict_effect(fidx=0, X=at_cut)
    assert got[0] == pytest.approx(main["intercept"][0] + main["coef"][0] * -0.3)
    assert got[1] == pytest.approx(main["intercept"][1] + main["coef"][1] * (-0.3 + 1e-9))


def test_missing_hooks_and_empty_leaves(rows):
    with pytest.raises(NotImplementedError, match="_leaf_flatting"):
        InterpretLinearTreeBase(model=None, feature_names=["a"], feature_types=["numerical"]).fit(rows[:, :1])

    class Empty(InterpretLinearTreeBase):
        def _leaf_flatting(self):
            return [], 0

        def _leaf_rearrangement(self):
            pass

    empty = Empty(model=None, feature_names=["a", "b", "c"], feature_types=["numerical"] * 3).fit(rows)
    assert empty.effects_ == {"main_effect": {}, "interaction": {}}
    assert empty.intercept_ == 0.0 and isinstance(empty.intercept_, float)


def test_create_basis():
    knots = np.r_[[0.0] * 3, np.linspace(0, 2, 12)[1:-1], [2.0] * 3]
    x = np.linspace(-1, 3, 41)[:, None]
    basis = create_basis(x, 2, knots)
    assert basis.shape == (41, 13)
    np.testing.assert_allclose(basis.sum(axis=1), 1.0)
    curve = basis @ np.sort(np.random.RandomState(1).randn(13))
    assert np.all(np.diff(curve) >= -1e-12)
    np.testing.assert_array_equal(create_basis(np.array([[5.0]]), 2, knots), create_basis(np.array([[2.0]]), 2, knots))


def test_search_nodes_lgbm_bounds_and_refusals():
    tree = {"split_feature": 1, "threshold": 0.5, "decision_type": "<=", "missing_type": "None",
            "left_child": {"leaf_value": 1.0, "leaf_const": 0.25, "leaf_features": [2], "leaf_coeff": [3.0]},
            "right_child": {"split_feature": 1, "threshold": 2.0, "decision_type": "<=",
                            "left_child": {"leaf_value": 2.0},
                            "right_child": {"leaf_value": 3.0}}}
    records = search_nodes_lgbm(tree, rule={}, lr=0.1, n_features=3)
    assert [r["splits"]["f1"] for r in records] == [
        {"lower": -INF, "upper": 0.5}, {"lower": 0.5, "upper": 2.0}, {"lower": 2.0, "upper": INF}]
    assert records[0]["intercept"] == 0.25 and list(records[0]["coef"]) == [0.0, 0.0, 3.0]
    assert records[1]["intercept"] == 2.0
    with pytest.raises(ValueError, match="Categorical splits are not supported."):
        search_nodes_lgbm(dict(tree, decision_type="=="), rule={}, lr=1.0, n_features=3)
