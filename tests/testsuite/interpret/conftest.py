"""Datasets and fitted models shared by the interpretation tests (small and fast)."""

import numpy as np
import pandas as pd
import pytest

from plovix.data.dataset_store import DatasetStore


def _store(frame, target, name):
    ds = DatasetStore(name=name)
    ds.load_dataframe(frame)
    ds.set_feature_type("c", "categorical")
    ds.set_target(target)
    ds.set_random_split(test_ratio=0.5, random_state=0)
    return ds


def raw_output(model, X):
    """The output a tree unwrapping rebuilds, read from the model's library: the margin or
    log-odds of classifiers, the class-1 probability of random forests."""
    est = model.estimator if hasattr(model, "estimator") and not hasattr(model, "net_") else model
    name = type(model).__name__
    if name.startswith("PxGLMLeafBoost"):
        return model.get_raw_output(X)
    if name.startswith("PxXGB"):
        return est.predict(X, output_margin=True)
    if name.startswith("PxLGBM"):
        return est.predict(X, raw_score=True)
    if name.startswith("PxCatBoost"):
        return est.predict(X, prediction_type="RawFormulaVal")
    if name == "PxRandomForestClassifier":
        return est.predict_proba(X)[:, 1]
    if name.endswith("Classifier"):
        return model.decision_function(X)
    return model.predict(X)


@pytest.fixture(scope="module")
def reg_store(shared_store):
    """y = 2 x0 + c + x0 * x1 + noise; c is categorical."""
    rng = np.random.default_rng(0)
    n = 300
    frame = pd.DataFrame({"x0": rng.normal(size=n), "x1": rng.normal(size=n), "c": rng.integers(0, 3, n)})
    frame["y"] = 2 * frame.x0 + frame.c + frame.x0 * frame.x1 + rng.normal(scale=0.5, size=n)
    return _store(frame, "y", "reg")


@pytest.fixture(scope="module")
def clf_store(shared_store):
    rng = np.random.default_rng(1)
    n = 300
    frame = pd.DataFrame({"x0": rng.normal(size=n), "x1": rng.normal(size=n), "c": rng.integers(0, 3, n)})
    frame["y"] = (frame.x0 + 0.5 * frame.c + rng.normal(scale=0.7, size=n) > 0.5).astype(int)
    return _store(frame, "y", "clf")


@pytest.fixture(scope="module")
def reg_models(reg_store):
    from plovix.models.glmtree.glmleafboost import PxGLMLeafBoostRegressor
    from plovix.models.wrappers.builtin.decision_tree import PxDecisionTreeRegressor
    from plovix.models.wrappers.builtin.linear_model import PxElasticNet
    from plovix.models.wrappers.builtin.moe import PxMoERegressor
    from plovix.models.wrappers.builtin.relu_dnn import PxReLUDNNRegressor
    from plovix.models.wrappers.builtin.xgboost import PxXGBRegressor
    ds = reg_store
    X, y = ds.train_x, np.ravel(ds.train_y)
    return {
        "xgb": PxXGBRegressor(name="xgb", max_depth=2, n_estimators=15, n_jobs=1).fit(X, y),
        "glm": PxGLMLeafBoostRegressor(name="glm", n_estimators=8).fit(X, y),
        "linear": PxElasticNet(name="linear", feature_names=ds.feature_names, feature_types=ds.feature_types,
                               alpha=0.01).fit(X, y),
        "moe": PxMoERegressor(name="moe", n_clusters=2, n_estimators=8).fit(X, y),
        "relu": PxReLUDNNRegressor(name="relu", hidden_layer_sizes=(6, 6), max_iter=400, random_state=0).fit(X, y),
        "tree": PxDecisionTreeRegressor(name="tree", max_depth=3).fit(X, y),
    }
