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


def encoded_frame(n=900, seed=11):
    """A user's table: whole ages with gaps, skewed incomes, a text region, a binary target."""
    rng = np.random.default_rng(seed)
    age = rng.integers(18, 80, n).astype(float)
    age[::23] = np.nan
    income = np.exp(rng.normal(10, 0.6, n))
    region = rng.choice(["north", "south", "east"], n)
    score = (np.nan_to_num(age, nan=50.0) - 50) / 15 + np.log(income) - 10 + (region == "east")
    return pd.DataFrame({"age": age, "income": income, "region": region,
                         "y": (score + rng.normal(size=n) > 0.3).astype(int)})


def register_encoded(experiment, model_name="logit"):
    """The dashboard's road on `encoded_frame`: the raw table is the experiment's raw dataset; the
    processed one (ages filled, numbers standardized, the region ordinally encoded, split) is
    registered without its steps, linked, and has a logistic regression registered."""
    from sklearn.linear_model import LogisticRegression

    from plovix.data.dataset_store import DatasetStore
    from plovix.models.model_shelf import ModelShelf
    from plovix.models.wrappers.sklearn import PxSKLearnClassifier

    frame = encoded_frame()
    raw = DatasetStore(name=unique("raw"))
    raw.load_dataframe(frame)
    raw.register(name=raw.name)
    experiment.data_load(raw.name)
    steps = DatasetStore(name=unique("steps"))
    steps.load_dataframe(frame)
    steps.set_target("y")
    steps.impute_missing(features=("age",), method="mean")
    steps.scale_numerical(features=("age", "income"), method="standardize")
    steps.encode_categorical(features=("region",), method="ordinal")
    steps.preprocess()
    processed = DatasetStore(name=raw.name + "_md_" + experiment.name)
    processed.load_dataframe(steps.to_df())
    processed.set_feature_type("region", "categorical")
    processed.set_target("y")
    processed.set_task_type("Classification")
    processed.set_random_split(test_ratio=0.3, random_state=0)
    processed.register(name=processed.name)
    experiment.link_dataset(processed.name, md=True)
    shelf = ModelShelf(processed, experiment_name=processed.name + ":" + experiment.name)
    shelf.add_model(PxSKLearnClassifier(LogisticRegression(), name=model_name))
    shelf.train(model_name)
    experiment.register_model(model_name, modelzoo=shelf)
    return frame, processed
