"""Location of the local experiment-tracking store: home folder, database URI, artifact folder."""

import os
import shutil

import mlflow
import mlflow.store.model_registry
import mlflow.store.model_registry.file_store
import mlflow.store.tracking
import mlflow.store.tracking.file_store
import mlflow.tracking._tracking_service.utils

from .helper import strict_args

_DEFAULT_HOME = os.path.join("~", "plovix_mlflow")
_DATABASE = "plovix.db"
_ARTIFACTS = "mlruns"
# What the store itself keeps in its home: the database (with SQLite's side
# files while it is open) and the artifact folder.
_STORE_ENTRIES = frozenset({_DATABASE, _DATABASE + "-journal", _DATABASE + "-wal",
                            _DATABASE + "-shm", _ARTIFACTS})

_ARTIFACT_PATH_MODULES = (
    mlflow.store.tracking,
    mlflow.store.model_registry,
    mlflow.store.tracking.file_store,
    mlflow.store.model_registry.file_store,
    mlflow.tracking._tracking_service.utils,
)


def _absolute_home(path):
    """The home folder as an absolute path, created when missing.

    Made absolute so that the database URI, the artifact root and the artifact
    folder name the same place whatever the working folder of later calls.
    """
    path = os.path.expanduser(path)
    # created before it is made absolute, so an empty setting fails here
    os.makedirs(path, exist_ok=True)
    return os.path.abspath(path)


def _artifact_root_uri(artifact_folder):
    if artifact_folder.startswith("/"):
        return "file://" + artifact_folder
    return "file:///" + artifact_folder


def get_mlflow_home():
    """Return the tracking-store home folder, creating it when missing.

    The folder is the environment variable MLFLOW_HOME, or ~/plovix_mlflow when
    it is not set, as an absolute path. MLflow's default local artifact location
    is pointed at its "mlruns" folder.
    """
    home = _absolute_home(os.environ.get("MLFLOW_HOME", _DEFAULT_HOME))
    uri = _artifact_root_uri(home + "/" + _ARTIFACTS)
    for module in _ARTIFACT_PATH_MODULES:
        module.DEFAULT_LOCAL_FILE_AND_ARTIFACT_PATH = uri
    return home


@strict_args
def set_mlflow_home(mlflow_home: str = None):
    """Move the tracking-store home folder.

    Parameters
    ----------
    mlflow_home : str, default=None
        The new home folder; None means ~/plovix_mlflow. It is made absolute,
        created when missing and stored in the environment variable
        MLFLOW_HOME, which holds for the rest of the process and for the
        processes it starts.
    """
    if mlflow_home is None:
        mlflow_home = _DEFAULT_HOME
    home = _absolute_home(mlflow_home)
    os.environ["MLFLOW_HOME"] = home


def get_mlflow_config():
    """Return (home folder, tracking URI, artifact folder) of the tracking store.

    The tracking URI names the SQLite database "plovix.db" in the home folder,
    the artifact folder is its "mlruns" folder.
    """
    home = get_mlflow_home()
    return home, "sqlite:///" + home + "/" + _DATABASE, home + "/" + _ARTIFACTS


def clear_mlflow_home():
    """Delete the tracking-store home folder with the database and all artifacts.

    Refuses, with a RuntimeError and before deleting anything, a folder that
    holds anything besides the store's own database and artifact folder, so
    that a home pointed at a folder in use (the user's home, a project) is
    never emptied.
    """
    home = get_mlflow_home()
    foreign = sorted(entry for entry in os.listdir(home) if entry not in _STORE_ENTRIES)
    if foreign:
        shown = ", ".join(foreign[:5]) + (", ..." if len(foreign) > 5 else "")
        raise RuntimeError(
            "Refusing to delete the tracking-store home '%s': it holds entries that do not "
            "belong to the store (%s)." % (home, shown))
    shutil.rmtree(home)
