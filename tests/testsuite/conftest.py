import os

import pytest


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
