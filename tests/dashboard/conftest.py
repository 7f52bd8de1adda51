import uuid

import numpy as np
import pandas as pd
import pytest


@pytest.fixture(scope="module")
def store(tmp_path_factory):
    """One tracking store per test module (the demo datasets are registered once); tests use
    names of their own."""
    home = tmp_path_factory.mktemp("store")
    with pytest.MonkeyPatch.context() as mp:
        mp.setenv("MLFLOW_HOME", str(home))
        yield home


@pytest.fixture(autouse=True)
def cold_reads():
    """Each test starts as a new process does: no registered dataset or model read before."""
    from plovix.dashboard.panels import reads

    reads.forget()
    yield
    reads.forget()


def unique(prefix="exp"):
    return prefix + "-" + uuid.uuid4().hex[:8]


def small_frame(n=60, seed=0):
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame(rng.normal(size=(n, 3)), columns=["a", "b", "c"])
    frame["y"] = frame["a"] - 2 * frame["b"] + rng.normal(scale=0.1, size=n)
    return frame


def register_dataset(name, split=True, n=60):
    """Register a small regression dataset (target "y"), split 80/20 when `split`."""
    from plovix.data.dataset_store import DatasetStore

    dataset = DatasetStore(name=name)
    dataset.load_dataframe(small_frame(n))
    dataset.set_task_type("Regression")
    if split:
        dataset.set_random_split(test_ratio=0.2, random_state=0)
    dataset.register(name=name)
    return dataset


def register_model(experiment, dataset, model_name="lr"):
    """Train a linear model on `dataset` and register it for `experiment` in the shelf the
    model panels use ("<dataset>:<experiment>")."""
    from sklearn.linear_model import LinearRegression

    from plovix.models.model_shelf import ModelShelf
    from plovix.models.wrappers.sklearn import PxSKLearnRegressor

    shelf = ModelShelf(dataset, experiment_name=dataset.name + ":" + experiment.name)
    shelf.add_model(PxSKLearnRegressor(LinearRegression(), name=model_name))
    shelf.train(model_name)
    experiment.register_model(model_name, modelzoo=shelf)
    return shelf
