"""The experiment's tag bookkeeping in the tracking store, its registrations and launchers."""

import ast
import json
import os
import subprocess
import sys

import mlflow
import numpy as np
import pandas as pd
import pytest

import plovix.dashboard.experiment as experiment_module
from plovix.dashboard.experiment import Experiment
from plovix.data.dataset_store import DatasetStore
from plovix.utils.mlflow import open_tracking_client
from plovix.utils.results import ValidationResult

from .conftest import register_dataset, register_model, unique

DEMOS = ["Demo-BikeShare", "Demo-CalHouse", "Demo-SimuCredit", "Demo-TwCredit"]


def tags_of(exp):
    return dict(exp.get_mlflow_experiment().tags)


def members(text):
    return sorted(part for part in text.split(",") if part not in ("{}", ""))


def result(name="r", table=None, options=None, inputs=None):
    return ValidationResult(key="k", data="d", model="m", inputs=inputs or {"dataset": "test"},
                            table=table, options=options)


def test_new_experiment_and_reopen(store):
    name = unique()
    exp = Experiment(name)
    assert tags_of(exp) == {"md_datasets": "{}", "raw_dataset": "", "models": "{}", "single_dataset": "True"}
    assert exp.clear_tag is False and exp.ds.data is None and exp.register_name is None
    assert not hasattr(exp, "md_data_name")
    registered = set(DatasetStore().list_registered_data()["Name"])
    assert set(DEMOS) <= registered
    exp.support_multiple_datasets()
    exp.data_load("Demo-BikeShare")
    again = Experiment(name)
    assert again.ds.name == "Demo-BikeShare" and again.md_data_name == "Demo-BikeShare_md_" + name
    assert tags_of(again)["single_dataset"] == "False"
    assert Experiment().name == "Experiment"


@pytest.mark.parametrize("name, error", [
    (None, TypeError), (5, TypeError), ("a,b", ValueError), ("a:b", ValueError), ("a/b", ValueError),
    ("a\\b", ValueError), ("a..b", ValueError), ("", ValueError),
    ("plovix.dataset", "reserved"), ("Default", "reserved"), ("x" * 201, "201 characters long; at most 200")])
def test_refused_experiment_names(store, name, error):
    # the module's store, also where no experiment of this process has pointed the tracking
    # library at it yet (its default would be a database in the working folder)
    client = open_tracking_client()
    before = len(client.search_experiments())
    if isinstance(error, str):
        with pytest.raises(ValueError, match=error):
            Experiment(name)
    else:
        with pytest.raises(error):
            Experiment(name)
    assert len(client.search_experiments()) == before


def test_one_shelf_experiment_per_experiment(store):
    name = unique()
    Experiment(name)
    count = len(mlflow.search_experiments())
    Experiment(name)
    Experiment(name)
    assert len(mlflow.search_experiments()) == count


# Each step is (method, args, kwargs); the expected tags after the sequence follow.
SEQUENCES = [
    ([("link_dataset", ("p1",), {"md": True}), ("link_dataset", ("p1",), {"md": True})],
     "", ["p1"], []),
    ([("link_dataset", ("Demo-CalHouse",), {}), ("link_dataset", ("Demo-BikeShare",), {})], "Demo-BikeShare", [], []),
    ([("link_dataset", ("abc",), {"md": True}), ("link_dataset", ("a",), {"md": True}),
      ("unlink_dataset", ("a",), {"md": True})], "", ["abc"], []),
    ([("link_dataset", ("abc",), {"md": True}), ("unlink_dataset", ("ab",), {"md": True})], "", ["abc"], []),
    ([("link_dataset", ("p1",), {"md": True}), ("link_dataset", ("p2",), {"md": True}),
      ("_set_experiment_tag_", ("models", "p1:m1"), {}), ("_set_experiment_tag_", ("models", "p2:m2"), {}),
      ("_set_experiment_tag_", ("models", "p1:m3"), {}), ("unlink_dataset", ("p1",), {"md": True})],
     "", ["p2"], ["p2:m2"]),
    ([("link_dataset", ("Demo-CalHouse",), {}), ("link_dataset", ("p1",), {"md": True}),
      ("unlink_dataset", ("other",), {})], "Demo-CalHouse", ["p1"], []),
    ([("link_dataset", ("Demo-CalHouse",), {}), ("link_dataset", ("p1",), {"md": True}),
      ("unlink_dataset", ("Demo-CalHouse",), {})], "", [], []),
]


@pytest.mark.parametrize("steps, raw, md, models", SEQUENCES)
def test_tag_sequences(store, steps, raw, md, models):
    exp = Experiment(unique())
    for method, args, kwargs in steps:
        getattr(exp, method)(*args, **kwargs)
    tags = tags_of(exp)
    assert (tags["raw_dataset"], members(tags["md_datasets"]), members(tags["models"])) == (raw, md, models)
    # a reopened experiment reads the same tags
    assert tags_of(Experiment(exp.name)) == tags


def test_list_value_format(store):
    exp = Experiment(unique())
    exp.link_dataset("p1", md=True)
    assert sorted(tags_of(exp)["md_datasets"].split(",")) == ["p1", "{}"]
    exp.clear()
    exp.link_dataset("p1", md=True)
    assert tags_of(exp)["md_datasets"] == ",p1"
    exp._set_experiment_tag_("fresh", "x")
    assert tags_of(exp)["fresh"] == "x"
    with pytest.raises(TypeError, match="resources"):
        exp._set_experiment_tag_(1, "x")


@pytest.mark.parametrize("method, args", [
    ("link_dataset", ("a,b",)), ("link_dataset", ("a:b",)), ("link_dataset", ("../x",)),
    ("register_model", ("m,1",)), ("data_load", ("Demo:x",))])
def test_refused_entry_names_change_nothing(store, method, args):
    exp = Experiment(unique())
    before = tags_of(exp)
    with pytest.raises(ValueError, match="must not contain"):
        getattr(exp, method)(*args)
    assert tags_of(exp) == before


def test_data_load_checks_before_changing_anything(store):
    exp = Experiment(unique())
    exp.support_multiple_datasets()
    exp.data_load("Demo-BikeShare")
    exp.register_testsuite("kept", result())
    with pytest.raises(ValueError, match="run exp.clear\\(\\) or set override to True first"):
        exp.data_load("Demo-CalHouse")
    with pytest.raises(ValueError, match="No registered dataset nowhere"):
        exp.data_load("nowhere", override=True)
    taken = DatasetStore(name="Demo-BikeShare")
    taken.load_dataframe(pd.DataFrame({"a": [1.0, 2.0], "y": [0.0, 1.0]}))
    ds_before = exp.ds
    with pytest.raises(ValueError, match="Register name is exist, please change another one"):
        exp.data_load(taken, override=True)
    # refused loads left the dataset, the register name, the tags and the test results alone
    assert exp.ds is ds_before and exp.register_name is None
    assert tags_of(exp)["raw_dataset"] == "Demo-BikeShare"
    assert list(exp.list_testsuite()["Name"]) == ["kept"]
    with pytest.raises(ValueError):
        exp.data_load(DatasetStore(), register_name=unique("empty"), override=True)
    assert tags_of(exp)["raw_dataset"] == "Demo-BikeShare" and list(exp.list_testsuite()["Name"]) == ["kept"]
    free = unique("own")
    exp.data_load(taken, register_name=free, override=True)
    assert exp.ds is taken and exp.register_name == free and exp.md_data_name == free + "_md_" + exp.name
    tags = tags_of(exp)
    assert tags["raw_dataset"] == free and tags["single_dataset"] == "False"
    assert exp.list_testsuite().empty
    with pytest.raises(TypeError, match="register_name"):
        exp.data_load("Demo-BikeShare", register_name=3)
    # a name the store's tags cannot hold is refused before it is registered
    long_name = "d" * 100000
    with pytest.raises(ValueError, match="register name is 100000 characters long; at most 200"):
        exp.data_load(taken, register_name=long_name, override=True)
    assert long_name not in set(DatasetStore().list_registered_data()["Name"]) and exp.ds is taken


def test_deleted_experiment_is_restored_empty(store):
    name = unique()
    exp = Experiment(name)
    exp.data_load("Demo-BikeShare")
    exp.register_testsuite("t1", result())
    exp.mlflow_client.delete_experiment(exp.experiment_id)
    again = Experiment(name)
    assert again.clear_tag is True and again.ds.data is None
    assert tags_of(again) == {"md_datasets": "", "raw_dataset": "", "models": "", "single_dataset": "True"}
    assert again.list_testsuite().empty


def test_accessors(store):
    exp = Experiment(unique())
    assert exp.get_dataset_info() == {"all_feature_names": ["", ""], "task_type": "Classification",
                                      "feature_names": [], "target_name": ""}
    exp.data_load("Demo-BikeShare")
    first, second = exp.get_dataset(), exp.get_dataset()
    assert first.name == "Demo-BikeShare" and first is not second and first is not exp.ds
    info = exp.get_dataset_info()
    assert info["target_name"] == exp.ds.target_feature_name and info["all_feature_names"] == exp.ds.all_feature_names
    processed = register_dataset(unique("proc"))
    exp._set_experiment_tag_("md_datasets", processed.name)
    assert exp.get_dataset(processed=True).name == processed.name


def test_list_experiments_hides_helpers(store):
    exp = Experiment(unique())
    listing = exp.list_experiments()
    assert list(listing.columns) == ["id", "name", "creation_time", "last_update_time", "tags"]
    names = set(listing["name"])
    assert exp.name in names and "plovix.dataset" not in names
    assert not any(name.startswith("modelzoo") or ":" in name for name in names)


def test_browsing_keeps_the_active_experiment(store):
    exp = Experiment(unique())
    processed = register_dataset(unique("proc"))
    exp.link_dataset(processed.name, md=True)
    mlflow.set_experiment("Default")
    active = mlflow.tracking.fluent._active_experiment_id
    exp.list_experiments()
    exp.get_models()
    exp.report()
    assert mlflow.tracking.fluent._active_experiment_id == active


def test_models_register_get_and_delete(store):
    exp = Experiment(unique())
    processed = register_dataset(unique("proc"))
    other = register_dataset(unique("other"))
    exp.link_dataset(processed.name, md=True)
    register_model(exp, processed, "lr")
    register_model(exp, other, "lr")
    register_model(exp, processed, "lr")
    entries = members(tags_of(exp)["models"])
    assert entries == sorted([processed.name + ":lr", other.name + ":lr"])
    shelf = exp.get_models()
    assert shelf.list_model_names() == ["lr"] and shelf.dataset.name == processed.name
    exp.delete_model("lr", processed.name)
    assert members(tags_of(exp)["models"]) == [other.name + ":lr"]
    versions = exp.mz.list_registered_models("lr")
    assert [tags["dataset"] for tags in versions["Tags"]] == [other.name]
    with pytest.raises(ValueError, match="Model nothere not found"):
        exp.register_model("nothere")


def test_model_entry_stays_while_the_registration_does(store, monkeypatch):
    exp = Experiment(unique())
    processed = register_dataset(unique("proc"))
    register_model(exp, processed, "lr")
    calls = []
    monkeypatch.setattr(experiment_module, "delete_registered_model_", lambda **kwargs: calls.append(kwargs))
    exp.delete_model("lr", processed.name)
    assert members(tags_of(exp)["models"]) == [processed.name + ":lr"]
    # the deletion was asked of the experiment that holds the registration
    holder = exp.mlflow_client.get_experiment_by_name(processed.name + ":" + exp.name)
    assert calls[0]["experiment_id"] == holder.experiment_id
    monkeypatch.undo()
    exp.delete_model("gone", "never")
    assert members(tags_of(exp)["models"]) == [processed.name + ":lr"]


def test_test_results_register_list_delete_and_report(store, tmp_path):
    exp = Experiment(unique())
    inputs = {"dataset": "test", "sample_size": np.int64(5), "alpha": np.float64(0.5), "features": ("a", "b")}
    table = {"first": pd.DataFrame({"x": [1.0, 2.0]}), "second": pd.DataFrame({"y": ["a", "b"]})}
    chart = {"chart_id": "c1", "series": [], "visualMap": None}
    options = {"group": {"inner": dict(chart), "other": dict(chart, chart_id="c2")}}
    exp.register_testsuite("nested", result(table=table, options=options, inputs=inputs))
    exp.register_testsuite("plain", result(table=pd.DataFrame({"v": [0.123456789]})))
    listing = exp.list_testsuite()
    assert "Id" not in listing.columns and list(listing["Name"]) == ["nested", "plain"]
    stored = ast.literal_eval(listing["Tags"].iloc[0]["inputs"])
    assert stored == {"dataset": "test", "sample_size": 5, "alpha": 0.5, "features": ("a", "b")}
    page = exp.report()
    assert page is not None
    assert exp.report(testsuites=["plain"]) is not None
    with pytest.raises(TypeError, match="testsuites"):
        exp.report(testsuites="plain")
    path = str(tmp_path / "report.html")
    assert exp.export_report(path=path) is None and os.path.getsize(path) > 0
    run_id = exp.fs.list_registered_tests()["Id"].iloc[1]
    exp.delete_testsuite("plain", run_id)
    assert list(exp.list_testsuite()["Name"]) == ["nested"]


class Recorder:
    made = []

    def __init__(self, experiment=None, data_select_disable=False, param_dict=None):
        Recorder.made.append((self, data_select_disable))

    def show_panel(self):
        return ("whole_panel", self)


LAUNCHERS = [("data_summary", "OverviewBoard", False), ("data_process", "PrepBoard", True),
             ("explore2d", "Explore2DBoard", False), ("explore3d", "Cloud3DBoard", False),
             ("eda_multivariate", "MultivarBoard", False), ("model_compare", "ModelVersusBoard", True),
             ("model_train", "ZooBoard", True), ("model_tune", "TuningBoard", True),
             ("model_leaderboard", "ModelRankingBoard", True), ("model_test", "ModelTestingBoard", True),
             ("test_explainability", "ExplainBoard", True), ("test_weakness", "WeakSpotsBoard", True),
             ("test_fairness", "FairnessPanel", True)]


@pytest.fixture(scope="module")
def launch_exp(store):
    return Experiment(unique())


@pytest.mark.parametrize("launcher, panel, follows", LAUNCHERS)
def test_launchers(launch_exp, monkeypatch, launcher, panel, follows):
    monkeypatch.setattr(experiment_module, panel, Recorder)
    for value, expected in (("True", follows), ("False", False), ("true", False)):
        launch_exp.mlflow_client.set_experiment_tag(launch_exp.experiment_id, "single_dataset", value)
        Recorder.made.clear()
        first, second = getattr(launch_exp, launcher)(), getattr(launch_exp, launcher)()
        assert [flag for _, flag in Recorder.made] == [expected, expected]
        assert first[1] is not second[1]


def test_missing_panels_name_themselves(launch_exp):
    import plovix.dashboard.panels as panels

    for launcher, panel, _ in LAUNCHERS:
        if getattr(getattr(panels, panel), "missing_panel", False):
            with pytest.raises(NotImplementedError, match=panel):
                getattr(launch_exp, launcher)()


def run_python(code, home):
    env = dict(os.environ, MLFLOW_HOME=str(home), OMP_NUM_THREADS="1")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, cwd=str(home))
    assert done.returncode == 0, done.stderr[-3000:]
    return done.stdout.strip().splitlines()[-1]


def test_reopen_in_a_new_process(store):
    exp = Experiment(unique())
    exp.data_load("Demo-BikeShare")
    processed = register_dataset(exp.md_data_name)
    exp.link_dataset(processed.name, md=True)
    register_model(exp, processed, "lr")
    exp.register_testsuite("acc", result())
    code = ("import json\nfrom plovix.dashboard.experiment import Experiment\n"
            "e = Experiment(%r)\n"
            "print(json.dumps([e.ds.name, e.md_data_name, e.get_dataset(processed=True).name, "
            "e.get_models().list_model_names(), list(e.list_testsuite()['Name'])]))" % exp.name)
    assert json.loads(run_python(code, store)) == [
        "Demo-BikeShare", "Demo-BikeShare_md_" + exp.name, processed.name, ["lr"], ["acc"]]


def test_package_imports_without_cycle(store):
    code = ("import plovix.dashboard.experiment\n"
            "import plovix.dashboard.panels as panels\n"
            "names = [n for n in panels.__all__ if getattr(panels, n) is not None]\n"
            "from plovix.dashboard.panels import CatalogBoard, OverviewBoard\n"
            "print(len(names))")
    assert run_python(code, store) == "14"
