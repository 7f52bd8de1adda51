import os
import pathlib
import sys

import pytest

_ROOT = pathlib.Path(__file__).resolve().parent.parent

# `python -m pytest` and `python -c` put the working directory first on sys.path, where the
# checkout's plovix/ (sources only) would shadow the installed build: keep it off, here and
# in every interpreter the tests start.
sys.path[:] = [p for p in sys.path if pathlib.Path(p or ".").resolve() != _ROOT]
os.environ["PYTHONSAFEPATH"] = "1"

import plovix.utils.helper  # noqa: E402


def pytest_configure(config):
    # Tests must run against the compiled, installed package, never the sources.
    here = pathlib.Path(plovix.utils.helper.__file__).resolve()
    if here.suffix not in (".so", ".pyd"):
        raise pytest.UsageError(f"plovix is not a compiled build: {here}")


@pytest.fixture(scope="session", autouse=True)
def _private_default_store(tmp_path_factory):
    # A test that names no store must not write into the user's own (~/plovix_mlflow).
    with pytest.MonkeyPatch.context() as mp:
        mp.setenv("MLFLOW_HOME", str(tmp_path_factory.mktemp("default_store")))
        yield


@pytest.fixture
def mlflow_home(tmp_path, monkeypatch):
    """A private tracking-store home for one test."""
    home = tmp_path / "mlflow_home"
    monkeypatch.setenv("MLFLOW_HOME", str(home))
    return home
