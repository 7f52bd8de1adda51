import pytest


@pytest.fixture(scope="session")
def _session_mlflow_home(tmp_path_factory):
    return tmp_path_factory.mktemp("mlflow_home_data")


@pytest.fixture(autouse=True)
def _private_store(_session_mlflow_home, monkeypatch):
    # Every DatasetStore opens the tracking store; keep it away from the user's home folder.
    # One store per session: creating a store's database takes seconds.
    monkeypatch.setenv("MLFLOW_HOME", str(_session_mlflow_home))
