import os

import numpy as np
import pytest
from sklearn.linear_model import LinearRegression, LogisticRegression

from plovix.data.dataset_store import DatasetStore
from plovix.models import PxSKLearnClassifier, PxSKLearnRegressor
from plovix.testsuite.validation_suite import ValidationSuite

from ..conftest import FnClassifier, FnRegressor, classification_store, regression_store

GROUPS = {
    "Classification": {"Gender": {"feature": "Gender", "protected": 0, "reference": 1},
                       "Race": {"feature": "Race", "protected": 0, "reference": 1}},
    "Regression": {"Old": {"feature": "HouseAge", "protected": {"lower": 30}, "reference": {"upper": 30}}},
}


def _suite(sample, rows, inactive, model, weight=None):
    ds = DatasetStore(name=sample)
    ds.load(sample)
    ds.set_active_samples(np.arange(rows))
    if weight is not None:
        ds.set_sample_weight(weight)
    if inactive:
        ds.set_inactive_features(inactive)
    ds.set_random_split(test_ratio=0.4, random_state=0)
    X, y, _ = ds.get_X_y_data(dataset="train")
    model.fit(X, np.ravel(y))
    return ValidationSuite(ds, model)


@pytest.fixture(scope="module")
def cls_suite(shared_store):
    return _suite("SimuCredit", 600, ["Gender", "Race"],
                  PxSKLearnClassifier(LogisticRegression(max_iter=1000), name="logit"))


@pytest.fixture(scope="module")
def reg_suite(shared_store):
    return _suite("CaliforniaHousing", 600, ["Latitude", "Longitude"],
                  PxSKLearnRegressor(LinearRegression(), name="ols"))


@pytest.fixture(scope="module")
def weighted_suite(shared_store):
    return _suite("CaliforniaHousing", 500, None, PxSKLearnRegressor(LinearRegression(), name="wols"),
                  weight="Population")


@pytest.fixture(scope="module")
def suites(cls_suite, reg_suite):
    return {"Classification": cls_suite, "Regression": reg_suite}


@pytest.fixture(scope="package")
def shared_store(tmp_path_factory):
    """One tracking store for all modules here: creating a store costs seconds."""
    home = tmp_path_factory.mktemp("mlflow_home_diagnose")
    before = os.environ.get("MLFLOW_HOME")
    os.environ["MLFLOW_HOME"] = str(home)
    yield home
    if before is None:
        os.environ.pop("MLFLOW_HOME", None)
    else:
        os.environ["MLFLOW_HOME"] = before


@pytest.fixture(scope="package")
def regression(shared_store):
    return regression_store(1200)


@pytest.fixture(scope="package")
def classification(shared_store):
    return classification_store(1200)


@pytest.fixture(scope="package")
def reg_model():
    # exact up to the noise: 2 x0 + c
    return FnRegressor(lambda X: 2 * X[:, 0] + X[:, 2], name="linear")


@pytest.fixture(scope="package")
def clf_model():
    return FnClassifier(lambda X: 1 / (1 + np.exp(-2 * X[:, 0])), name="logistic")
