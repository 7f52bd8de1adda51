import os
import pathlib

import mlflow
import mlflow.store.model_registry
import mlflow.store.model_registry.file_store
import mlflow.store.tracking
import mlflow.store.tracking.file_store
import mlflow.tracking._tracking_service.utils
import pytest

from plovix.utils import mlflow as store

ARTIFACT_MODULES = [
    mlflow.store.tracking,
    mlflow.store.model_registry,
    mlflow.store.tracking.file_store,
    mlflow.store.model_registry.file_store,
    mlflow.tracking._tracking_service.utils,
]


@pytest.fixture(autouse=True)
def keep_artifact_paths():
    before = [module.DEFAULT_LOCAL_FILE_AND_ARTIFACT_PATH for module in ARTIFACT_MODULES]
    yield
    for module, value in zip(ARTIFACT_MODULES, before):
        module.DEFAULT_LOCAL_FILE_AND_ARTIFACT_PATH = value


def test_config_from_environment(mlflow_home):
    home, uri, artifacts = store.get_mlflow_config()
    assert home == str(mlflow_home) and mlflow_home.is_dir()
    assert uri == "sqlite:///" + home + "/plovix.db" and uri.startswith("sqlite:////")
    assert artifacts == home + "/mlruns"
    assert all(module.DEFAULT_LOCAL_FILE_AND_ARTIFACT_PATH == "file://" + artifacts
               for module in ARTIFACT_MODULES)
    assert store.get_mlflow_config() == (home, uri, artifacts)


def test_default_and_tilde_homes(tmp_path, monkeypatch):
    monkeypatch.setenv("HOME", str(tmp_path))
    monkeypatch.delenv("MLFLOW_HOME", raising=False)
    assert store.get_mlflow_home() == str(tmp_path / "plovix_mlflow")
    assert (tmp_path / "plovix_mlflow").is_dir()
    monkeypatch.setenv("MLFLOW_HOME", "~/store")
    assert store.get_mlflow_home() == str(tmp_path / "store")
    store.set_mlflow_home()
    assert os.environ["MLFLOW_HOME"] == str(tmp_path / "plovix_mlflow")


def test_relative_home_is_made_absolute(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("MLFLOW_HOME", "store")
    home, uri, artifacts = store.get_mlflow_config()
    assert home == str(tmp_path / "store")
    assert uri == "sqlite:///" + str(tmp_path) + "/store/plovix.db"
    assert artifacts == str(tmp_path / "store" / "mlruns")
    assert mlflow.store.tracking.DEFAULT_LOCAL_FILE_AND_ARTIFACT_PATH == "file://" + artifacts


def test_set_home(mlflow_home, tmp_path):
    target = tmp_path / "moved" / "x"
    assert store.set_mlflow_home(str(target)) is None
    assert os.environ["MLFLOW_HOME"] == str(target) and target.is_dir()
    assert store.get_mlflow_config() == (str(target), "sqlite:///%s/plovix.db" % target,
                                         "%s/mlruns" % target)
    assert mlflow.tracking._tracking_service.utils.DEFAULT_LOCAL_FILE_AND_ARTIFACT_PATH == \
        "file://%s/mlruns" % target


def test_artifact_root_uri_forms():
    assert store._artifact_root_uri("/a/mlruns") == "file:///a/mlruns"
    assert store._artifact_root_uri("C:\\data/mlruns") == "file:///C:\\data/mlruns"


@pytest.mark.parametrize("call", [
    lambda: store.get_mlflow_home(1), lambda: store.get_mlflow_config(None),
    lambda: store.clear_mlflow_home("x"),
])
def test_calls_without_arguments_refuse_one(mlflow_home, call):
    with pytest.raises(TypeError):
        call()


@pytest.mark.parametrize("value", [3, pathlib.Path("/tmp/x")])  # a path object is no str
def test_set_home_type(mlflow_home, value):
    with pytest.raises(TypeError, match="Argument 'mlflow_home' has incorrect type"):
        store.set_mlflow_home(value)
    assert os.environ["MLFLOW_HOME"] == str(mlflow_home)


@pytest.mark.parametrize("call", [lambda: store.get_mlflow_home(), lambda: store.set_mlflow_home(" ")])
def test_empty_home_is_refused_in_words(monkeypatch, call):
    monkeypatch.setenv("MLFLOW_HOME", "")
    with pytest.raises(ValueError, match="tracking-store home is empty .*unset MLFLOW_HOME"):
        call()
    assert os.environ["MLFLOW_HOME"] == ""


def test_clear_store_home(mlflow_home):
    client = store.open_tracking_client()
    experiment = client.create_experiment("to-clear")
    run = client.create_run(experiment)
    note = mlflow_home.parent / "note.txt"
    note.write_text("x")
    store.copy_run_file(run.info, str(note))
    store.clear_mlflow_home()
    assert not mlflow_home.exists()
    store.clear_mlflow_home()  # a missing home is created and deleted again
    assert not mlflow_home.exists()
    # the same process opens a new store in the same place
    assert store.open_tracking_client().get_experiment_by_name("to-clear") is None


def test_clear_refuses_foreign_folder(mlflow_home):
    mlflow_home.mkdir()
    (mlflow_home / "plovix.db").write_text("db")
    (mlflow_home / "notes.txt").write_text("mine")
    with pytest.raises(RuntimeError, match="notes.txt"):
        store.clear_mlflow_home()
    assert (mlflow_home / "notes.txt").exists() and (mlflow_home / "plovix.db").exists()


def test_store_written_through_config(mlflow_home):
    home, uri, artifacts = store.get_mlflow_config()
    mlflow.set_tracking_uri(uri)
    try:
        client = mlflow.tracking.MlflowClient()
        experiment = client.create_experiment("probe")
        run = client.create_run(experiment)
        note = mlflow_home / "note.txt"
        note.write_text("x")
        client.log_artifact(run.info.run_id, str(note))
        note.unlink()
        path = os.path.join(artifacts, experiment, run.info.run_id, "artifacts", "note.txt")
        assert os.path.exists(path)
    finally:
        mlflow.set_tracking_uri(None)
    store.clear_mlflow_home()
    assert not mlflow_home.exists()
