"""The experiment under concurrent processes, a lost raw dataset, reserved and over-long names,
and damaged model and test files."""

import os
import select
import time

import pytest

from plovix.dashboard.experiment import Experiment
from plovix.data.dataset_store import DatasetStore

from .conftest import register_dataset, unique

CHILD_TIMEOUT = 240


# what the children import, and what opening an experiment loads on first use: made once, before
# the children fork (importing touches no store), so that they race on the store itself
IMPORTS = """
from plovix.dashboard.experiment import Experiment
import mlflow.store.model_registry.sqlalchemy_store, mlflow.store.tracking.sqlalchemy_store
import plovix.dashboard.report_layout, plovix.data.dataset_store, plovix.utils.mlflow, plovix.utils.registry
"""


def _run_children(forked_python, script, args_list, env):
    """Start one child per argument list, let them all go at once, return their outputs."""
    sync = env["SYNC"]
    procs = [forked_python(IMPORTS).start(script, args, env=env) for args in args_list]
    try:
        deadline = time.monotonic() + CHILD_TIMEOUT
        while len([f for f in os.listdir(sync) if f.startswith("ready-")]) < len(procs):
            assert time.monotonic() < deadline and all(p.poll() is None for p in procs), \
                [p.communicate() for p in procs if p.poll() is not None]
            time.sleep(0.01)
        open(os.path.join(sync, "go"), "w").close()
        results = [p.communicate(timeout=CHILD_TIMEOUT) for p in procs]
    finally:
        for p in procs:
            p.kill()
    assert [p.returncode for p in procs] == [0] * len(procs), results
    return results


PRELUDE = """
import os, sys, time
sync = os.environ["SYNC"]
open(os.path.join(sync, "ready-%s" % sys.argv[1]), "w").close()
while not os.path.exists(os.path.join(sync, "go")):
    time.sleep(0.002)
"""

OPEN = PRELUDE + """
Experiment("shared")
print("opened")
"""


def test_processes_opening_an_experiment_on_a_new_store_all_succeed(forked_python, tmp_path):
    sync = tmp_path / "sync"
    sync.mkdir()
    env = dict(os.environ, MLFLOW_HOME=str(tmp_path / "new"), SYNC=str(sync), OMP_NUM_THREADS="1",
               OPENBLAS_NUM_THREADS="1")
    results = _run_children(forked_python, OPEN, [(str(i),) for i in range(3)], env)
    assert all("opened" in out for out, _ in results)
    child = forked_python(IMPORTS).run("from plovix.data.dataset_store import DatasetStore;"
                                       "print(sorted(DatasetStore().list_registered_data()['Name']))",
                                       env=env, timeout=CHILD_TIMEOUT)
    assert child.stdout.strip() == str(["Demo-BikeShare", "Demo-CalHouse", "Demo-SimuCredit",
                                        "Demo-TwCredit"]), child.stderr


REGISTER = """
import os
exp = Experiment(os.environ["EXP"])
""" + PRELUDE + """
for k in range(int(sys.argv[2])):
    exp.link_dataset("p%s-%d" % (sys.argv[1], k), md=True)
    exp._set_experiment_tag_("models", "p%s-%d:m" % (sys.argv[1], k))
print("done")
"""


def test_concurrent_tag_updates_lose_no_entry(forked_python, store, tmp_path):
    name = unique()
    exp = Experiment(name)
    sync = tmp_path / "sync"
    sync.mkdir()
    env = dict(os.environ, MLFLOW_HOME=str(store), SYNC=str(sync), EXP=name, OMP_NUM_THREADS="1",
               OPENBLAS_NUM_THREADS="1")
    n, k = 4, 10
    _run_children(forked_python, REGISTER, [(str(i), str(k)) for i in range(n)], env)
    tags = exp.get_mlflow_experiment().tags
    expected = sorted("p%d-%d" % (i, j) for i in range(n) for j in range(k))
    stored = {key: sorted(part for part in tags[key].split(",") if part not in ("{}", ""))
              for key in ("md_datasets", "models")}
    assert stored["md_datasets"] == expected
    assert stored["models"] == sorted(entry + ":m" for entry in expected)


def test_an_experiment_whose_raw_dataset_was_deleted_opens_and_mends(store):
    name, raw = unique(), unique("raw")
    register_dataset(raw)
    exp = Experiment(name)
    exp.data_load(raw)
    DatasetStore().delete_registered_data(raw)
    with pytest.warns(UserWarning, match="raw dataset '%s' of the experiment '%s' cannot be loaded" % (raw, name)):
        reopened = Experiment(name)
    assert reopened.ds.data is None and not hasattr(reopened, "md_data_name")
    with pytest.raises(ValueError, match="override"):
        reopened.data_load("Demo-BikeShare")
    reopened.data_load("Demo-BikeShare", override=True)
    assert Experiment(name).ds.name == "Demo-BikeShare"
    exp.clear()
    assert exp.get_mlflow_experiment().tags["raw_dataset"] == ""


def _stored_file(home, file_name):
    found = list(home.glob("mlruns/**/artifacts/" + file_name))
    assert len(found) == 1, found
    return found[0]


def _report_texts(widget):
    """Every text of a widget tree, in order."""
    out = []
    for child in getattr(widget, "children", None) or []:
        if isinstance(child, str):
            out.append(child)
        else:
            out.extend(_report_texts(child))
    for row in getattr(widget, "desserts", None) or getattr(widget, "items", None) or []:
        out.extend(str(value) for value in (row.values() if isinstance(row, dict) else row))
    return out


def test_unreadable_model_and_test_files_are_left_out_naming_the_file(store):
    import pickle

    from plovix.utils.results import ValidationResult

    from .conftest import register_model

    exp = Experiment(unique())
    raw = unique("raw")
    register_dataset(raw)
    exp.data_load(raw)
    processed = register_dataset(raw + "_md_" + exp.name)
    exp.link_dataset(processed.name, md=True)
    names = {kind: unique(kind) for kind in ("good", "garbage", "none", "gone")}
    for model_name in names.values():
        register_model(exp, processed, model_name)
    _stored_file(store, names["garbage"] + ".pkl").write_bytes(b"not a pickle")
    _stored_file(store, names["none"] + ".pkl").write_bytes(pickle.dumps(None))
    _stored_file(store, names["gone"] + ".pkl").unlink()
    with pytest.warns(UserWarning) as caught:
        shelf = exp.get_models()
    assert shelf.list_model_names() == [names["good"]]
    messages = [str(w.message) for w in caught if "is left out" in str(w.message)]
    assert len(messages) == 3
    expected = {"garbage": "cannot be read as a model", "none": "is not a model of this system (it holds NoneType)",
                "gone": "is missing"}
    for kind, text in expected.items():
        message = next(m for m in messages if names[kind] + ".pkl" in m)
        assert text in message and "mlruns" in message
    assert shelf.get_model(names["good"]).predict(processed.get_X_y_data("test")[0]).shape[0] == 12

    for test_name in ("fine", "broken"):
        exp.register_testsuite(test_name, ValidationResult(key="k", data=raw, model="m", inputs={"dataset": "test"}))
    _stored_file(store, "broken.json").write_text('{"key": "k", "inputs": ')
    with pytest.warns(UserWarning, match="'broken' is left out of the report"):
        page = exp.report()
    texts = _report_texts(page)
    assert "fine" in texts and "broken" in texts
    assert any("could not be read and is left out" in text for text in texts)
