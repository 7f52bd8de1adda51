import numpy as np
import pytest
from sklearn.linear_model import LogisticRegression, Ridge
from sklearn.tree import DecisionTreeRegressor

from plovix.models.wrappers.sklearn import PxSKLearnClassifier, PxSKLearnRegressor


class ArrayData:
    """The three members a tuning front end reads of a dataset, over fixed arrays."""

    def __init__(self, X, y, task_type, name="toy", sample_weight=None):
        self.name = name
        self.task_type = task_type
        self.X, self.y, self.sample_weight = X, y, sample_weight
        self.calls = []

    def get_X_y_data(self, dataset="main"):
        self.calls.append(dataset)
        return self.X, self.y.reshape(-1, 1), self.sample_weight


def make_data(task_type="Regression", n=60, seed=0, **kwargs):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, 3))
    score = X @ np.array([1.0, -2.0, 0.5])
    if task_type == "Classification":
        y = (score + rng.normal(scale=0.5, size=n) > 0).astype(float)
    else:
        y = score + rng.normal(scale=0.3, size=n)
    return ArrayData(X, y, task_type, **kwargs)


class FailingRidge(Ridge):
    """Ridge whose fit fails for the alphas listed in `bad`, and on fewer than `min_rows` rows."""

    def __init__(self, alpha=1.0, bad=(), min_rows=0):
        super().__init__(alpha=alpha)
        self.bad = bad
        self.min_rows = min_rows

    def fit(self, X, y, sample_weight=None):
        if len(X) < self.min_rows or any(np.isclose(self.alpha, b) for b in self.bad):
            raise ValueError("alpha %s refused" % self.alpha)
        return super().fit(X, y, sample_weight=sample_weight)


@pytest.fixture
def reg_data():
    return make_data("Regression")


@pytest.fixture
def clf_data():
    return make_data("Classification")


@pytest.fixture
def tree_model():
    return PxSKLearnRegressor(DecisionTreeRegressor(random_state=0), name="tree")


@pytest.fixture
def ridge_model():
    return PxSKLearnRegressor(Ridge(), name="ridge")


@pytest.fixture
def logit_model():
    return PxSKLearnClassifier(LogisticRegression(), name="logit")
