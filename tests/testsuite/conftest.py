import os

import numpy as np
import pandas as pd
import pytest

from plovix.data.dataset_store import DatasetStore


@pytest.fixture(scope="module")
def shared_store(tmp_path_factory):
    """One tracking store per test module: creating a store costs seconds."""
    home = tmp_path_factory.mktemp("mlflow_home")
    before = os.environ.get("MLFLOW_HOME")
    os.environ["MLFLOW_HOME"] = str(home)
    yield home
    if before is None:
        os.environ.pop("MLFLOW_HOME", None)
    else:
        os.environ["MLFLOW_HOME"] = before


class FnRegressor:
    """A fitted regressor given by a function of the feature matrix."""

    def __init__(self, func, name="fn"):
        self.func = func
        self.name = name

    def predict(self, X):
        return self.func(np.asarray(X, dtype=float))


class FnClassifier:
    """A fitted binary classifier given by its class-1 probability."""

    classes_ = np.array([0, 1])

    def __init__(self, func, name="fn"):
        self.func = func
        self.name = name

    def predict_proba(self, X):
        p = np.clip(self.func(np.asarray(X, dtype=float)), 0, 1)
        return np.column_stack([1 - p, p])

    def predict(self, X):
        return (self.predict_proba(X)[:, 1] >= 0.5).astype(float)


def make_store(frame, target, categorical=(), name="synthetic"):
    ds = DatasetStore(name=name)
    ds.load_dataframe(frame)
    for c in categorical:
        ds.set_feature_type(c, "categorical")
    ds.set_target(target)
    ds.set_random_split(test_ratio=0.5, random_state=0)
    return ds


def regression_store(n):
    """y = 2 x0 + c + noise; x1 is irrelevant."""
    rng = np.random.default_rng(0)
    frame = pd.DataFrame({"x0": rng.normal(size=n), "x1": rng.normal(size=n), "c": rng.integers(0, 3, n)})
    frame["y"] = 2 * frame.x0 + frame.c + rng.normal(scale=0.5, size=n)
    return make_store(frame, "y", categorical=("c",), name="reg")


def classification_store(n):
    """Binary target from x0; g is a protected attribute."""
    rng = np.random.default_rng(1)
    frame = pd.DataFrame({"x0": rng.normal(size=n), "x1": rng.normal(size=n), "g": rng.integers(0, 2, n)})
    frame["y"] = (frame.x0 + rng.normal(scale=0.7, size=n) > 0).astype(int)
    return make_store(frame, "y", categorical=("g",), name="clf")
