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
