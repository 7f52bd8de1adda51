"""Each search tunes models on a built-in sample held by a real dataset object."""

import numpy as np
import pytest
import scipy.stats as st
from sklearn.tree import DecisionTreeClassifier

from plovix.data.dataset_store import DatasetStore
from plovix.data.utils.loading import load_builtin_data
from plovix.models.tune import ModelTuneGridSearch, ModelTuneOptuna, ModelTunePSO, ModelTuneRandomSearch
from plovix.models.wrappers.sklearn import PxSKLearnClassifier


@pytest.fixture(scope="module")
def credit(tmp_path_factory):
    with pytest.MonkeyPatch.context() as mp:
        mp.setenv("MLFLOW_HOME", str(tmp_path_factory.mktemp("store")))
        ds = DatasetStore(name="TaiwanCredit")
        ds.load_dataframe(load_builtin_data("TaiwanCredit").head(400))
        ds.set_random_split(test_ratio=0.3, random_state=0)
        yield ds


def _model():
    return PxSKLearnClassifier(DecisionTreeClassifier(random_state=0), name="dt")


@pytest.mark.parametrize("cls, args", [
    (ModelTuneGridSearch, ({"max_depth": [2, 4], "criterion": ["gini", "entropy"]},)),
    (ModelTuneRandomSearch, ({"max_depth": st.randint(2, 6), "criterion": ["gini", "entropy"]},)),
    (ModelTunePSO, ({"max_depth": [2, 6], "criterion": ["gini", "entropy"]},
                    {"max_depth": "int", "criterion": "categorical"})),
    (ModelTuneOptuna, ({"max_depth": st.randint(2, 6), "criterion": ["gini", "entropy"]},)),
])
def test_tunes_on_builtin_sample(credit, cls, args):
    if cls is ModelTuneOptuna:
        pytest.importorskip("optuna")
    kwargs = {"n_iter": 2} if cls is not ModelTuneGridSearch else {}
    if cls is ModelTunePSO:
        kwargs["n_particles"] = 2
    model = _model()
    res = cls(credit, model).run(*args, metric=("AUC", "ACC"), cv=3, **kwargs)
    assert res.data == "TaiwanCredit" and res.model == "dt"
    assert list(res.table.columns[:4]) == ["max_depth", "criterion", "AUC", "ACC"]
    assert res.table["AUC"].between(0, 1).all() and res.table["AUC_rank"].iloc[0] == 1
    assert set(res.table["criterion"]) <= {"gini", "entropy"}
    assert len(res.options) == 5 and "parallel" in res.options
    assert not hasattr(model.estimator, "tree_")


@pytest.fixture(scope="module")
def housing(tmp_path_factory):
    with pytest.MonkeyPatch.context() as mp:
        mp.setenv("MLFLOW_HOME", str(tmp_path_factory.mktemp("store")))
        ds = DatasetStore(name="CaliforniaHousing")
        ds.load_dataframe(load_builtin_data("CaliforniaHousing").head(300))
        ds.set_random_split(test_ratio=0.3, random_state=0)
        yield ds


@pytest.mark.parametrize("cls, args", [
    (ModelTuneGridSearch, ({"learning_rate": [0.1, 0.3], "reg_lambda": [0.1, 1.0]},)),
    (ModelTuneRandomSearch, ({"learning_rate": st.uniform(0.05, 0.4), "reg_lambda": [0.1, 1.0]},)),
    (ModelTunePSO, ({"learning_rate": [0.05, 0.5], "reg_lambda": [0.1, 1.0]},)),
    (ModelTuneOptuna, ({"learning_rate": st.uniform(0.05, 0.4), "reg_lambda": [0.1, 1.0]},)),
])
def test_tunes_glm_leaf_boost(housing, cls, args):
    from plovix.models.glmtree.glmleafboost import PxGLMLeafBoostRegressor

    if cls is ModelTuneOptuna:
        pytest.importorskip("optuna")
    kwargs = {"n_iter": 2} if cls is not ModelTuneGridSearch else {}
    if cls is ModelTunePSO:
        kwargs.update(n_iter=1, n_particles=2)
    model = PxGLMLeafBoostRegressor(n_estimators=10, name="glm")
    res = cls(housing, model).run(*args, metric=("MSE", "R2"), cv=2, **kwargs)
    assert res.model == "glm" and list(res.table.columns[:3]) == ["learning_rate", "reg_lambda", "MSE"]
    assert (res.table["MSE"] > 0).all() and np.isfinite(res.table["R2"]).all()
    assert len(res.options) == 5
    assert not getattr(model, "is_fitted_", False)
