import sys
import types

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.ensemble import RandomForestClassifier, RandomForestRegressor
from xgboost import XGBClassifier, XGBRegressor

from plovix.models import PxRandomForestClassifier, PxRandomForestRegressor, PxXGBClassifier, PxXGBRegressor
from plovix.models.wrappers.builtin.fanova_core import FANOVATreeInterpretBase

RNG = np.random.default_rng(2)
X = RNG.normal(size=(60, 3))
Y = X[:, 0] + X[:, 1] * X[:, 2]
YC = (Y > 0).astype(int)

CLASSES = [
    (PxRandomForestRegressor, RandomForestRegressor, Y),
    (PxRandomForestClassifier, RandomForestClassifier, YC),
    (PxXGBRegressor, XGBRegressor, Y),
    (PxXGBClassifier, XGBClassifier, YC),
]


def test_positional_name_then_estimator_arguments():
    model = PxRandomForestRegressor("forest", 50)
    assert model.name == "forest" and isinstance(model.estimator, RandomForestRegressor)
    assert model.estimator.n_estimators == 50


@pytest.mark.parametrize("cls,lib,y", CLASSES, ids=[c[0].__name__ for c in CLASSES])
def test_parameters_are_the_estimators(cls, lib, y):
    model = cls(max_depth=2, n_estimators=10, n_jobs=1)
    params = model.get_params()
    assert model.name is None and type(model.estimator) is lib
    assert params["max_depth"] == 2 and params["n_estimators"] == 10
    assert "name" not in params and "estimator" not in params
    assert model.set_params(max_depth=1) is model and model.get_params()["max_depth"] == 1

    rebuilt = cls(**model.get_params(deep=False))
    assert type(rebuilt) is cls and rebuilt.name is None and not rebuilt.__sklearn_is_fitted__()
    assert rebuilt.get_params() == model.get_params()
    copy = clone(model.fit(X, y))
    assert copy.get_params() == model.get_params() and not copy.__sklearn_is_fitted__()
    assert model.predict(X).shape == (60,)


def test_name_type_and_library_errors():
    with pytest.raises(TypeError, match="Argument 'name' has incorrect type"):
        PxRandomForestClassifier(3)
    with pytest.raises(TypeError):
        PxRandomForestRegressor(no_such_parameter=1)


def test_mro_puts_the_wrapper_first():
    from plovix.models import PxSKLearnRegressor

    mro = PxXGBRegressor.__mro__
    assert mro.index(PxSKLearnRegressor) < mro.index(FANOVATreeInterpretBase)
    assert PxXGBRegressor.extract_model_info is FANOVATreeInterpretBase.extract_model_info


class FakeUnwrapper:
    """Stands in for the tree dispatcher: records its inputs, refuses depth > 2."""

    made = []

    def __init__(self, model, feature_names=None, feature_types=None, purification=True,
                 tolerance=0.001, sample_size=1000, **extra):
        if model.get_params()["max_depth"] > 2:
            raise ValueError("Does not support max_depth > 2.")
        self.args = dict(model=model, feature_names=feature_names, feature_types=feature_types,
                         purification=purification, extra=extra)
        FakeUnwrapper.made.append(self)

    def fit(self, X):
        self.X = X
        self.effects_ = {"n_rows": len(X)}
        self.intercept_ = float(np.mean(X))

    def _predict_effect(self, fidx, X):
        return self.X[: len(X), fidx]


class FakeFANOVA:
    def __init__(self, model, dataset):
        self.model, self.dataset = model, dataset


@pytest.fixture
def fanova_modules(monkeypatch):
    FakeUnwrapper.made = []
    names = ["plovix.testsuite.interpret", "plovix.testsuite.interpret.fanova"]
    for name in names:
        if name not in sys.modules:
            monkeypatch.setitem(sys.modules, name, types.ModuleType(name))
    trees = types.ModuleType("plovix.testsuite.interpret.fanova.ensemble_trees")
    trees.InterpretEnsembleTree = FakeUnwrapper
    base = types.ModuleType("plovix.testsuite.interpret.fanova.base")
    base.InterpretFANOVA = FakeFANOVA
    monkeypatch.setitem(sys.modules, trees.__name__, trees)
    monkeypatch.setitem(sys.modules, base.__name__, base)


class Data:
    def __init__(self, rows):
        self.train_x = X[:rows]
        self.feature_names = ["a", "b", "c"]
        self.feature_types = ["numerical"] * 3


def test_interpret_sets_effects_from_the_unwrapper(fanova_modules):
    model = PxRandomForestRegressor(max_depth=2, n_estimators=3, random_state=0).fit(X, Y)
    estimator = model.estimator
    first, second = Data(40), Data(20)
    result = model.interpret(first)
    assert result.model is model and result.dataset is first
    made = FakeUnwrapper.made[0]
    assert made.args == dict(model=model, feature_names=first.feature_names, feature_types=first.feature_types,
                             purification=True, extra={})
    model.interpret(second)
    assert model.plovix_effects_ == {"n_rows": 20} and model.plovix_intercept_ == np.mean(second.train_x)
    FakeUnwrapper.made.clear()  # nothing else refers to the unwrapper any more
    assert np.array_equal(model.predict_effect(fidx=1, X=X[:3]), second.train_x[:3, 1])
    assert model.estimator is estimator


def test_extraction_by_position_or_keyword_and_failure(fanova_modules):
    model = PxXGBRegressor(max_depth=2, n_estimators=3, n_jobs=1).fit(X, Y)
    model.extract_model_info(X[:10], ["a", "b", "c"], ["numerical"] * 3)
    by_position = (model.plovix_effects_, model.plovix_intercept_)
    model.extract_model_info(X=X[:10], feature_names=["a", "b", "c"], feature_types=["numerical"] * 3)
    assert (model.plovix_effects_, model.plovix_intercept_) == by_position

    deep = PxXGBRegressor(max_depth=3, n_estimators=3, n_jobs=1).fit(X, Y)
    with pytest.raises(ValueError, match="Does not support max_depth > 2."):
        deep.interpret(Data(10))
    assert not hasattr(deep, "plovix_effects_") and not hasattr(deep, "predict_effect")
