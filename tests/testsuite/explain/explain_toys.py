"""Small datasets and models with known effects for the explainer tests."""

import numpy as np
import pandas as pd
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin


def make_store(X, y, task_type, names=None, categorical=(), n_train=None, name="toy"):
    """A real dataset object over the columns of X and the target y; the first
    `n_train` rows are the train split and the rest the test split."""
    from plovix.data.dataset_store import DatasetStore

    X = np.asarray(X, dtype=float)
    names = names or ["x%d" % i for i in range(X.shape[1])]
    frame = pd.DataFrame(X, columns=names)
    frame["y"] = np.asarray(y, dtype=float)
    store = DatasetStore(name=name)
    store.load_dataframe(frame)
    store.set_task_type(task_type)
    store.set_target("y")
    for feature in names:
        store.set_feature_type(feature, "categorical" if feature in categorical else "numerical")
    n = X.shape[0]
    n_train = n // 2 if n_train is None else n_train
    store.set_train_idx(np.arange(n_train))
    store.set_test_idx(np.arange(n_train, n))
    return store


class Additive(RegressorMixin, BaseEstimator):
    """A fitted regressor f(x) = sum of per-column functions plus a product of two columns."""

    def __init__(self, coef, product=None, name="additive"):
        self.coef = np.asarray(coef, dtype=float)
        self.product = product
        self.name = name
        self.calls = []

    def fit(self, X, y):
        return self

    def __sklearn_is_fitted__(self):
        return True

    def predict(self, X):
        X = np.asarray(X, dtype=float)
        self.calls.append(X.shape[0])
        out = X @ self.coef
        if self.product is not None:
            i, j = self.product
            out = out + X[:, i] * X[:, j]
        return out


class LogitModel(ClassifierMixin, BaseEstimator):
    """A fitted binary classifier with logistic probabilities of a linear score."""

    def __init__(self, coef, name="logit", with_classes=True):
        self.coef = np.asarray(coef, dtype=float)
        self.name = name
        if with_classes:
            self.classes_ = np.array([0.0, 1.0])

    def fit(self, X, y):
        return self

    def __sklearn_is_fitted__(self):
        return True

    def predict_proba(self, X):
        p = 1.0 / (1.0 + np.exp(-(np.asarray(X, dtype=float) @ self.coef)))
        return np.column_stack([1 - p, p])

    def predict(self, X):
        return (self.predict_proba(X)[:, 1] > 0.5).astype(float)
