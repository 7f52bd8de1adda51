import numpy as np
import pandas as pd
import pytest


class TableData:
    """A small in-memory dataset offering the members the models and the shelf read."""

    def __init__(self, frame, target, task_type, train_idx, prediction=None,
                 prediction_proba=None, name="table", extra=None):
        self.name = name
        self.task_type = task_type
        self.frame = frame
        self.target = target
        self.prediction_name = prediction
        self.prediction_proba_name = prediction_proba
        roles = {target, prediction, prediction_proba} - {None}
        self.feature_names = [c for c in frame.columns if c not in roles]
        self.feature_types = ["numerical"] * len(self.feature_names)
        self.all_feature_names = list(frame.columns)
        test_idx = np.setdiff1d(np.arange(len(frame)), train_idx)
        self.splits = {"main": np.arange(len(frame)), "train": np.asarray(train_idx), "test": test_idx}
        self.splits.update(extra or {})

    def get_data_list(self):
        return list(self.splits)

    def get_data(self, dataset="main", active_sample=True, active_feature=False):
        return self.frame.iloc[self.splits[dataset]].to_numpy()

    def get_X_y_data(self, dataset="main"):
        rows = self.frame.iloc[self.splits[dataset]]
        return rows[self.feature_names].to_numpy(), rows[self.target].to_numpy(), np.ones(len(rows))

    @property
    def train_x(self):
        return self.get_X_y_data("train")[0]


def make_table(task_type="Regression", n=60, seed=0, **kwargs):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, 3))
    frame = pd.DataFrame(X, columns=["a", "b", "c"])
    score = X @ np.array([1.0, -2.0, 0.5])
    if task_type == "Regression":
        frame["y"] = score + rng.normal(scale=0.1, size=n)
    else:
        frame["y"] = (score > 0).astype(float)
    frame["pred"] = score
    frame["proba"] = 1 / (1 + np.exp(-score))
    return TableData(frame, "y", task_type, np.arange(0, n, 3).tolist() + np.arange(1, n, 3).tolist(),
                     prediction=kwargs.pop("prediction", "pred"),
                     prediction_proba=kwargs.pop("prediction_proba", "proba"), **kwargs)


@pytest.fixture(scope="module")
def store(tmp_path_factory):
    """One tracking store per test module; its tests use names of their own."""
    home = tmp_path_factory.mktemp("store")
    with pytest.MonkeyPatch.context() as mp:
        mp.setenv("MLFLOW_HOME", str(home))
        yield home


@pytest.fixture
def reg_data():
    return make_table("Regression")


@pytest.fixture
def clf_data():
    return make_table("Classification")


def make_store(task_type="Regression", name="table", n=60, seed=0):
    """The same rows as `make_table`, in a real dataset object with the same split."""
    from plovix.data.dataset_store import DatasetStore

    table = make_table(task_type, n=n, seed=seed)
    store = DatasetStore(name=name)
    store.load_dataframe(table.frame[["a", "b", "c", "pred", "proba", "y"]])
    store.set_task_type(task_type)
    store.set_prediction("pred")
    store.set_prediction_proba("proba")
    store.set_train_idx(np.sort(table.splits["train"]))
    store.set_test_idx(table.splits["test"])
    return store
