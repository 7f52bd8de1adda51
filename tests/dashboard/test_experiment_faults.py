"""The experiment under concurrent processes, a lost raw dataset, reserved and over-long names,
and damaged model and test files."""

import os
import select
import time
import warnings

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

    spoiled = {"broken": '{"key": "k", "inputs": ', "hollow": '{"key": "x"}', "listed": "[1, 2]"}
    for test_name in ["fine"] + list(spoiled):
        exp.register_testsuite(test_name, ValidationResult(key="k", data=raw, model="m", inputs={"dataset": "test"}))
    for test_name, text in spoiled.items():
        _stored_file(store, test_name + ".json").write_text(text)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        page = exp.report()
    left_out = {str(w.message).split("'")[1]: str(w.message) for w in caught if "left out" in str(w.message)}
    assert sorted(left_out) == sorted(spoiled)
    assert "no 'data', 'model', 'inputs', 'table', 'options'" in left_out["hollow"]
    texts = _report_texts(page)
    assert all(name in texts for name in ["fine"] + list(spoiled))
    assert sum("could not be read and is left out" in text for text in texts) == 3
    # the good result is shown with its own data
    assert raw in texts


KILLED_REGISTRATION = """
import os, signal
import numpy as np, pandas as pd
from sklearn.linear_model import LinearRegression
from plovix.dashboard.experiment import Experiment
from plovix.data.dataset_store import DatasetStore
from plovix.models.model_shelf import ModelShelf
from plovix.models.wrappers.sklearn import PxSKLearnRegressor

exp = Experiment(os.environ["EXP"])
dataset = DatasetStore(name=os.environ["DATA"])
dataset.load_dataframe(pd.DataFrame({"a": np.arange(40.0), "y": np.arange(40.0) % 7}))
dataset.set_random_split(test_ratio=0.2, random_state=0)
shelf = ModelShelf(dataset, experiment_name=dataset.name + ":" + exp.name)
shelf.add_model(PxSKLearnRegressor(LinearRegression(), name="lr"))
shelf.train("lr")


def killed(*args, **kwargs):
    os.kill(os.getpid(), signal.SIGKILL)


if os.environ["AT"] == "tag":
    # the model is registered, the "models" tag is not written yet
    Experiment._set_experiment_tag_ = killed
else:
    # no version of the model exists yet
    ModelShelf._register_model = killed
exp.register_model("lr", modelzoo=shelf)
"""


@pytest.mark.parametrize("at, recorded", [("tag", True), ("registration", False)])
def test_a_registration_killed_before_the_models_tag_is_mended_on_opening(forked_python, store, at, recorded):
    name = unique()
    Experiment(name)
    data = unique("killed")
    env = dict(os.environ, MLFLOW_HOME=str(store), EXP=name, DATA=data, AT=at, OMP_NUM_THREADS="1")
    child = forked_python(IMPORTS).run(KILLED_REGISTRATION, env=env, timeout=CHILD_TIMEOUT)
    assert child.returncode == -9, child.stderr[-2000:]
    from plovix.utils.mlflow import open_tracking_client

    client = open_tracking_client()
    raw = client.get_experiment_by_name(name).tags
    assert [key for key in raw if key.startswith("pending_model.")], raw
    # the mark of a registration under way is no tag a listing shows
    listed = Experiment(unique()).list_experiments()
    assert "pending_model." not in listed.loc[listed["name"] == name, "tags"].iloc[0]
    exp = Experiment(name)
    tags = exp.get_mlflow_experiment().tags
    assert [key for key in tags if key.startswith("pending")] == []
    assert ((data + ":lr" in tags["models"].split(",")) is recorded), tags["models"]
    assert exp._model_registered("lr", data) is recorded
