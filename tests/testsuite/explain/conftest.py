import os
import sys

import numpy as np
import pytest

# the toy datasets and models live next to the tests (the tests import with importlib)
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from explain_toys import make_store  # noqa: E402


@pytest.fixture(scope="session")
def explain_home(tmp_path_factory):
    """One tracking store for all explainer tests: creating one costs seconds."""
    with pytest.MonkeyPatch.context() as mp:
        mp.setenv("MLFLOW_HOME", str(tmp_path_factory.mktemp("explain_mlflow")))
        yield


@pytest.fixture(scope="session")
def reg_store(explain_home):
    r = np.random.default_rng(1)
    X = r.normal(size=(400, 3))
    X[:, 2] = r.integers(0, 3, size=400)
    y = X @ np.array([2.0, -1.0, 0.5]) + r.normal(scale=0.1, size=400)
    return make_store(X, y, "Regression", names=["a", "b", "c"], categorical=("c",))


@pytest.fixture(scope="session")
def clf_store(explain_home):
    r = np.random.default_rng(2)
    X = r.normal(size=(400, 3))
    X[:, 2] = r.integers(0, 3, size=400)
    y = (X @ np.array([2.0, -1.0, 0.5]) + r.normal(size=400) > 0).astype(float)
    return make_store(X, y, "Classification", names=["a", "b", "c"], categorical=("c",))
