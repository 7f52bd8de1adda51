"""What a user meets first: the package's face, what an import costs, the optional PyTorch, the README."""

import importlib
import importlib.metadata
import inspect
import os
import pathlib
import pkgutil
import re
import subprocess
import sys

import pytest

import plovix
import plovix.models

README = pathlib.Path(__file__).resolve().parent.parent / "README.md"


def _run(code, cwd, env=None, timeout=600):
    # outside the checkout, so that the source tree never shadows the installed build
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, cwd=cwd,
                          env=dict(os.environ, **(env or {})), timeout=timeout)


def test_version_and_docstring():
    assert plovix.__version__ == importlib.metadata.version("plovix")
    for where in ("plovix.models", "DatasetStore", "ValidationSuite", "Experiment", "plovix[torch]"):
        assert where in plovix.__doc__


def _model_classes():
    found = {}
    for info in pkgutil.walk_packages(plovix.models.__path__, "plovix.models."):
        if ".tune" in info.name:
            continue
        module = importlib.import_module(info.name)
        for name, value in vars(module).items():
            if inspect.isclass(value) and value.__module__ == info.name and re.match(r"Px[A-Z]", name) \
                    and hasattr(value, "fit") and hasattr(value, "predict"):
                found[name] = value
    return found


def test_every_model_class_is_exported():
    classes = _model_classes()
    assert {"PxNetTreeClassifier", "PxMoERegressor", "PxLGBMRegressor", "PxReLUDNNClassifier"} <= set(classes)
    missing = sorted(set(classes) - set(plovix.models.__all__))
    assert not missing
    for name, cls in classes.items():
        assert getattr(plovix.models, name) is cls
    assert "ModelShelf" in plovix.models.__all__


# torch unimportable, as in an install without the extra
_NO_TORCH = """
import sys
class Block:
    def find_spec(self, name, path=None, target=None):
        if name == "torch" or name.startswith("torch."):
            raise ModuleNotFoundError("No module named 'torch'", name="torch")
sys.meta_path.insert(0, Block())
"""


def test_without_torch_only_the_neural_trees_are_missing(tmp_path):
    code = _NO_TORCH + """
from plovix.models import *
import plovix.models as m
assert "PxNetTreeRegressor" not in m.__all__ and "PxGLMLeafBoostRegressor" in m.__all__
import plovix.dashboard.experiment, plovix.dashboard.panels.config, plovix.testsuite.validation_suite
import plovix.testsuite.interpret.fanova.ensemble_trees
for name in ("PxNetTreeRegressor", "PxNetTreeClassifier"):
    try:
        getattr(m, name)
    except ImportError as exc:
        print(exc)
    else:
        raise SystemExit(name + " was importable")
"""
    out = _run(code, tmp_path)
    assert out.returncode == 0, out.stderr
    lines = out.stdout.strip().splitlines()
    assert len(lines) == 2 and all("pip install 'plovix[torch]'" in line for line in lines)


def test_opening_the_dashboard_leaves_the_heavy_libraries_unloaded(tmp_path):
    heavy = ["mlflow", "sklearn", "scipy", "matplotlib", "shap", "lime", "umap", "torch", "optuna", "ipyvuetify"]
    code = """
import sys
import plovix, plovix.dashboard.experiment, plovix.models, vistana
print(sorted(m for m in %r if m in sys.modules))
import plovix.testsuite.validation_suite, plovix.data.dataset_store
print(sorted(m for m in %r if m in sys.modules))
""" % (heavy, heavy)
    out = _run(code, tmp_path)
    assert out.returncode == 0, out.stderr
    first, second = out.stdout.strip().splitlines()
    assert first == "[]"
    # the test suite and the data tools bring the modelling libraries, not the optional explainers
    assert not set(eval(second)) & {"shap", "lime", "umap", "torch", "optuna"}


def test_lazy_stand_ins_behave_as_what_they_stand_for(tmp_path):
    code = """
import sys
from plovix.utils.lazy import lazy_attributes, lazy_module
email = lazy_module("email", "email.mime.text")
assert "email.mime.text" not in sys.modules
assert email.message_from_string("Subject: hi")["Subject"] == "hi"
assert "email.mime.text" in sys.modules and email.mime.text.MIMEText("x").get_payload() == "x"
(Fraction,) = lazy_attributes("fractions", "Fraction")
assert "fractions" not in sys.modules
assert Fraction(1, 3) + Fraction(1, 6) == Fraction(1, 2) and Fraction.__name__ == "Fraction"
try:
    lazy_module("no_such_module_here").anything
except ModuleNotFoundError as exc:
    assert exc.name == "no_such_module_here"
else:
    raise SystemExit("a missing module imported")
"""
    out = _run(code, tmp_path)
    assert out.returncode == 0, out.stderr


def _readme_blocks():
    text = README.read_text()
    return re.findall(r"^```python\n(.*?)^```", text, re.S | re.M)


def test_readme_has_runnable_examples():
    assert len(_readme_blocks()) >= 3


@pytest.mark.parametrize("index", range(len(_readme_blocks())))
def test_readme_example_runs_as_written(index, tmp_path):
    block = _readme_blocks()[index]
    out = _run(block, tmp_path, env={"MLFLOW_HOME": str(tmp_path / "store"), "OMP_NUM_THREADS": "2"})
    assert out.returncode == 0, "README example %d failed:\n%s\n%s" % (index, block, out.stderr[-3000:])
