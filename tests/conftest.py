import os
import pathlib

import pytest

import plovix.utils.helper

_SRC = pathlib.Path(__file__).resolve().parent.parent / "plovix"


def pytest_configure(config):
    # Tests must run against the compiled, installed package, never the sources.
    here = pathlib.Path(plovix.utils.helper.__file__).resolve()
    if here.suffix not in (".so", ".pyd"):
        raise pytest.UsageError(f"plovix is not a compiled build: {here}")


@pytest.fixture
def mlflow_home(tmp_path, monkeypatch):
    """A private tracking-store home for one test."""
    home = tmp_path / "mlflow_home"
    monkeypatch.setenv("MLFLOW_HOME", str(home))
    return home
