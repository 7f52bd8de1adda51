"""Unwrapping of boosted GLM-leaf trees into an intercept, main effects and pairwise interactions."""

import pickle

import numpy as np
import pytest

from plovix.models import PxGLMLeafBoostClassifier, PxGLMLeafBoostRegressor, PxGLMTreeRegressor
from plovix.testsuite.interpret.fanova.base import InterpretFANOVA
from plovix.testsuite.interpret.fanova.constants import EFFECT_NAME
from plovix.testsuite.interpret.fanova.ensemble_trees import InterpretEnsembleTree
from plovix.testsuite.interpret.fanova.tree_linear.extractor.glmleafboost import InterpretBGLMTree
from plovix.testsuite.interpret.fanova.tree_linear.utils import search_nodes_glmtree

RNG = np.random.default_rng(21)
X = RNG.normal(size=(600, 4))
Y = X[:, 0] + np.where(X[:, 1] > 0.2, 2.0 * X[:, 2], -X[:, 3]) + 0.1 * RNG.normal(size=600)
YC = (Y > 0).astype(int)
NAMES = ["a", "b", "c", "d"]
TYPES = ["numerical"] * 4


class Data:
    def __init__(self, train_x):
        self.train_x = train_x
        self.feature_names = NAMES
        self.feature_types = TYPES


def total(model, X):
    """The model's functional-ANOVA form evaluated on X: intercept plus every effect."""
    out = np.full(X.shape[0], model.plovix_intercept_)
    for table in (model.plovix_effects_[EFFECT_NAME[1]], model.plovix_effects_[EFFECT_NAME[2]]):
        for item in table.values():
            fidx = item["fidx"][0] if len(item["fidx"]) == 1 else item["fidx"]
            out += model.predict_effect(fidx=fidx, X=X)
    return out


@pytest.fixture(scope="module", params=["regression", "classification"])
def model(request):
    if request.param == "regression":
        return PxGLMLeafBoostRegressor(n_estimators=12, min_samples_leaf=30, learning_rate=0.5).fit(X, Y)
    return PxGLMLeafBoostClassifier(n_estimators=12, min_samples_leaf=30).fit(X, YC)


def test_effects_reproduce_the_raw_output(model):
    result = model.interpret(Data(X))
    assert type(result) is InterpretFANOVA and result.model is model
    np.testing.assert_allclose(total(model, X), model.get_raw_output(X), rtol=0, atol=1e-8)
    mains = model.plovix_effects_[EFFECT_NAME[1]]
    inters = model.plovix_effects_[EFFECT_NAME[2]]
    assert list(mains) == NAMES
    assert all(item["fidx"][0] < item["fidx"][1] for item in inters.values())
    # purified main effects are centred on the training rows
    for j, name in enumerate(NAMES):
        assert abs(np.mean(model.predict_effect(fidx=j, X=X))) < 1e-8


@pytest.mark.parametrize("purification", [False, True])
def test_unwrapper_with_and_without_purification(model, purification):
    unwrapper = InterpretBGLMTree(model=model, feature_names=NAMES, feature_types=TYPES, purification=purification,
                                  is_boost=True).fit(X)
    np.testing.assert_allclose(unwrapper._predict_raw_effects(X), model.get_raw_output(X), rtol=0, atol=1e-8)
    assert unwrapper.sample_size == 1000
    # the dispatcher reaches the same unwrapper for these class names
    dispatched = InterpretEnsembleTree(model, purification=purification, feature_names=NAMES,
                                       feature_types=TYPES)
    dispatched.fit(X)
    np.testing.assert_allclose(dispatched._predict_raw_effects(X), model.get_raw_output(X), rtol=0, atol=1e-8)


def test_raw_tables_of_one_stump():
    tree = PxGLMTreeRegressor(min_samples_leaf=30).fit(X, Y)
    split = tree.feature_[0]
    unwrapper = InterpretBGLMTree(model=tree, feature_names=NAMES, feature_types=TYPES, purification=False).fit(X)
    np.testing.assert_allclose(unwrapper._predict_raw_effects(X), tree.predict(X), rtol=0, atol=1e-10)
    main = unwrapper.effects_[EFFECT_NAME[1]][NAMES[split]]
    np.testing.assert_array_equal(main["splits"], [-np.inf, tree.threshold_[0], np.inf])
    np.testing.assert_allclose(main["coef"], tree.node_coef_[1:, split])
    np.testing.assert_allclose(main["intercept"], tree.node_intercept_[1:])
    inters = unwrapper.effects_[EFFECT_NAME[2]]
    assert len(inters) == 3 and all(split in item["fidx"] for item in inters.values())


def test_trees_without_a_split_give_linear_main_effects():
    flat = PxGLMLeafBoostRegressor(n_estimators=3, min_impurity_decrease=1e9).fit(X, Y)
    assert all(tree.feature_[0] == -1 for tree in flat.estimators_)
    flat.extract_model_info(X, NAMES, TYPES)
    assert flat.plovix_effects_[EFFECT_NAME[2]] == {}
    assert all(len(item["splits"]) == 2 for item in flat.plovix_effects_[EFFECT_NAME[1]].values())
    np.testing.assert_allclose(total(flat, X), flat.get_raw_output(X), rtol=0, atol=1e-8)


def test_deeper_models_are_refused():
    deep = PxGLMLeafBoostRegressor(n_estimators=2, max_depth=2, min_samples_leaf=30).fit(X, Y)
    with pytest.raises(ValueError, match="Does not support max_depth > 1."):
        deep.extract_model_info(X, NAMES, TYPES)


def test_constructor_computes_nothing_and_pickling_keeps_the_effects(model):
    class Exploding:
        def __getattr__(self, name):
            raise RuntimeError("read " + name)

    InterpretBGLMTree(model=Exploding(), feature_names=NAMES, feature_types=TYPES, is_boost=True)
    model.extract_model_info(X, NAMES, TYPES)
    again = pickle.loads(pickle.dumps(model))
    np.testing.assert_allclose(total(again, X), model.get_raw_output(X), rtol=0, atol=1e-8)


def test_clipping_trees_are_announced():
    clipped = PxGLMLeafBoostRegressor(n_estimators=2, clip_predict=True, min_samples_leaf=30).fit(X, Y)
    with pytest.warns(UserWarning, match="clip their predictions"):
        clipped.extract_model_info(X, NAMES, TYPES)


def test_tree_walk_bounds_and_learning_rate():
    description = {"coef": np.array([[0.0, 0.0], [1.0, 2.0], [3.0, 4.0]]), "intercept": np.array([0.0, 0.5, -1.0]),
                   "threshold": [0.25, -2, -2], "feature": [1, -2, -2], "children_left": [1, -2, -2],
                   "children_right": [2, -2, -2]}
    left, right = search_nodes_glmtree(tree=description, node_id=0, rule={}, lr=0.5)
    assert left["splits"] == {"f1": {"lower": -np.inf, "upper": 0.25}}
    assert right["splits"] == {"f1": {"lower": 0.25, "upper": np.inf}}
    np.testing.assert_array_equal(left["coef"], [0.5, 1.0])
    assert left["intercept"] == 0.25 and right["intercept"] == -0.5
