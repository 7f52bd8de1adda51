"""Model classes of the tree families the unwrapper knows: parameters, fitting and interpretation."""

import pickle

import numpy as np
import pytest
from sklearn.base import clone

from plovix.models.wrappers.builtin.catboost import PxCatBoostClassifier, PxCatBoostRegressor
from plovix.models.wrappers.builtin.gradientboosting import PxGradientBoostingClassifier, PxGradientBoostingRegressor
from plovix.models.wrappers.builtin.lightgbm import PxLGBMClassifier, PxLGBMRegressor
from plovix.models.wrappers.builtin.nettree import PxNetTreeClassifier, PxNetTreeRegressor
from plovix.testsuite.interpret.fanova.base import InterpretFANOVA

from .conftest import make_table


def test_catboost_reports_its_depth_as_max_depth():
    assert PxCatBoostRegressor().get_params()["max_depth"] == 6
    assert PxCatBoostRegressor(depth=2).get_params()["max_depth"] == 2
    model = PxCatBoostClassifier(max_depth=1, silent=True)
    assert model.get_params()["max_depth"] == 1 and "depth" not in model.get_params()
    model.set_params(max_depth=2)
    assert model.estimator.get_params()["depth"] == 2
    with pytest.raises(ValueError, match="either max_depth or depth"):
        PxCatBoostRegressor(depth=2, max_depth=2)


@pytest.mark.parametrize("kwargs, linear", [({}, False), ({"linear_tree": True}, True),
                                            ({"linear_trees": True}, True), ({"linear_trees": False}, False)])
def test_lightgbm_reports_linear_trees(kwargs, linear):
    assert PxLGBMRegressor(max_depth=2, **kwargs).get_params()["linear_trees"] is linear


def test_name_must_be_a_string():
    for cls in (PxGradientBoostingRegressor, PxLGBMClassifier, PxCatBoostRegressor, PxNetTreeClassifier):
        with pytest.raises(TypeError, match="name"):
            cls(name=3)
    model = PxGradientBoostingClassifier("gb", n_estimators=7)
    assert model.name == "gb" and model.get_params()["n_estimators"] == 7 and "name" not in model.get_params()


@pytest.mark.parametrize("cls, params", [
    (PxGradientBoostingRegressor, dict(n_estimators=5, max_depth=2)),
    (PxLGBMRegressor, dict(n_estimators=5, max_depth=2, verbose=-1, n_jobs=1, linear_trees=True)),
    (PxCatBoostRegressor, dict(iterations=5, max_depth=2, silent=True, thread_count=1, allow_writing_files=False)),
    (PxNetTreeRegressor, dict(n_estimators=3, nn_epochs=5)),
    (PxGradientBoostingClassifier, dict(n_estimators=5, max_depth=1)),
    (PxLGBMClassifier, dict(n_estimators=5, max_depth=2, verbose=-1, n_jobs=1)),
    (PxCatBoostClassifier, dict(iterations=5, max_depth=2, silent=True, thread_count=1, allow_writing_files=False)),
    (PxNetTreeClassifier, dict(n_estimators=3, nn_epochs=5)),
])
def test_interpret_on_a_dataset(cls, params):
    task = "Classification" if cls.__name__.endswith("Classifier") else "Regression"
    data = make_table(task, n=90)
    X, y, _ = data.get_X_y_data("train")
    model = cls(**params).fit(X, y)
    result = model.interpret(data)
    assert isinstance(result, InterpretFANOVA) and result.model is model
    for rows in (X, data.get_X_y_data("test")[0]):
        unwrapped = model.plovix_intercept_ + sum(model.predict_effect(fidx=item["fidx"], X=rows)
                                                  for table in model.plovix_effects_.values()
                                                  for item in table.values())
        np.testing.assert_allclose(unwrapped, _raw_score(model, rows), rtol=1e-6, atol=1e-6)
    if task == "Classification":
        assert model.predict_proba(X).shape == (X.shape[0], 2)
    twin = clone(model)
    assert type(twin) is cls and twin.get_params() == model.get_params()


def _raw_score(model, X):
    """The output the unwrapping rebuilds, read from the library: the log-odds for classifiers."""
    name = type(model).__name__
    if name.startswith("PxLGBM"):
        return model.estimator.predict(X, raw_score=True)
    if name.startswith("PxCatBoost"):
        return model.estimator.predict(X, prediction_type="RawFormulaVal")
    if name.endswith("Classifier"):
        p = model.predict_proba(X)[:, 1]
        return np.log(p / (1 - p))
    return model.predict(X)


def test_default_depths_are_refused_clearly():
    data = make_table("Regression", n=60)
    X, y, _ = data.get_X_y_data("train")
    for model in (PxCatBoostRegressor(iterations=3, silent=True, thread_count=1, allow_writing_files=False),
                  PxLGBMRegressor(n_estimators=3, verbose=-1, n_jobs=1)):
        model.fit(X, y)
        with pytest.raises(ValueError, match=r"^Does not support max_depth > 2\.$"):
            model.interpret(data)
        assert not hasattr(model, "plovix_effects_")


def test_nettree_fitted_state_and_pickling():
    data = make_table("Regression", n=60)
    X, y, _ = data.get_X_y_data("train")
    model = PxNetTreeRegressor(n_estimators=3, nn_epochs=5, mono_decreasing_list=[1]).fit(X, y)
    assert model.get_params()["max_depth"] == 1 and model.is_fitted_
    T = len(model.estimator.estimators_)
    assert model.net_.w.shape == (3, 2 * T) and model.net_.b.shape == (2 * T,)
    assert model.net_.output_layer.weight.detach().cpu().numpy().size == T
    assert len(model.split_feature_indice_list_) == T and model.mono_decreasing_list_index_ == [1]
    again = pickle.loads(pickle.dumps(model))
    np.testing.assert_array_equal(again.predict(X), model.predict(X))
    with pytest.raises(ValueError, match="Does not support max_depth > 1."):
        PxNetTreeRegressor(max_depth=2).fit(X, y)
