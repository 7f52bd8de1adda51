import os

import pandas as pd
import pytest
from mlflow.tracking import MlflowClient

from plovix.utils.constants import PLOVIX_MODEL_TAG
from plovix.utils.mlflow import run_file
from plovix.utils.registry import delete_registered_model_, list_registered_models_


@pytest.fixture(scope="module")
def store_uri(tmp_path_factory):
    return "sqlite:///" + str(tmp_path_factory.mktemp("registry") / "plovix.db")


@pytest.fixture
def client(store_uri):
    """A client of a store shared by this module, emptied of registered models."""
    client = MlflowClient(tracking_uri=store_uri, registry_uri=store_uri)
    for model in client.search_registered_models():
        client.delete_registered_model(model.name)
    return client


def _register(client, name, dataset, experiment="e"):
    exp = client.get_experiment_by_name(experiment)
    exp_id = exp.experiment_id if exp else client.create_experiment(experiment)
    run = client.create_run(exp_id).info.run_id
    try:
        client.create_registered_model(name, tags={"artifact_type": PLOVIX_MODEL_TAG, "experiment_id": exp_id})
    except Exception:
        pass
    client.create_model_version(name, exp_id + "/" + run, run, tags={"dataset": dataset})
    # the model file a registration writes: a version without one is left out of listings
    try:
        path = run_file(client.get_run(run).info, name + ".pkl")
    except ValueError:
        return
    os.makedirs(os.path.dirname(path), exist_ok=True)
    open(path, "wb").close()


def test_empty_registry_has_the_name_column(client):
    frame = list_registered_models_(mlflow_client=client, name=None, experiment_id="0", format="frame")
    assert "Name" in frame.columns and len(frame) == 0
    named = list_registered_models_(mlflow_client=client, name="m", experiment_id="0", format="frame")
    assert {"Name", "Tags", "Version"} <= set(named.columns) and len(named) == 0


def test_versions_are_listed_newest_first_across_experiments(client):
    for dataset, experiment in [("d1", "e"), ("d2", "other"), ("d1", "third")]:
        _register(client, "m", dataset, experiment)
    _register(client, "it's", "d1")
    client.create_registered_model("foreign")  # not registered by the model shelf

    names = list_registered_models_(mlflow_client=client, name=None, experiment_id="999", format="frame")
    assert sorted(names["Name"]) == ["it's", "m"] and list(names.index) == [0, 1]

    rows = list_registered_models_(mlflow_client=client, name="m", experiment_id="999", format="frame")
    assert list(rows.index) == [0, 1, 2]
    assert [int(v) for v in rows["Version"]] == [3, 2, 1]
    first_d1 = next(r for r in rows.to_dict("records") if r["Tags"]["dataset"] == "d1")
    assert int(first_d1["Version"]) == 3

    quoted = list_registered_models_(mlflow_client=client, name="it's", experiment_id=None, format="dict")
    assert [r["Name"] for r in quoted] == ["it's"]
    flat = list_registered_models_(mlflow_client=client, name=None, experiment_id=None, format="frame", flat=True)
    assert len(flat) == 4 and set(flat["Name"]) == {"m", "it's"}


def test_format_is_checked(client):
    with pytest.raises(ValueError, match="format"):
        list_registered_models_(mlflow_client=client, format="csv")
    with pytest.raises(TypeError, match="Argument 'format'"):
        list_registered_models_(mlflow_client=client, format=None)


def test_delete_by_dataset(client):
    for dataset in ["d1", "d2", "d1"]:
        _register(client, "m", dataset)
    delete_registered_model_(mlflow_client=client, name="m", dataset="d1", experiment_id="0")
    rows = list_registered_models_(mlflow_client=client, name="m", format="frame")
    assert [r["dataset"] for r in rows["Tags"]] == ["d2"]
    delete_registered_model_(mlflow_client=client, name="m", dataset="d2", experiment_id="0")
    assert "m" not in list(list_registered_models_(mlflow_client=client, format="frame")["Name"])
    assert delete_registered_model_(mlflow_client=client, name="unknown", dataset="d1") is None


def test_test_listing_skips_dataset_and_model_runs(client):
    from plovix.utils.constants import PLOVIX_DATASET_TAG
    from plovix.utils.mlflow import writing_run_file
    from plovix.utils.registry import list_registered_tests_

    exp_id = client.create_experiment("mixed-runs")
    run = client.create_run(exp_id, run_name="a test", tags={"model": "m"})
    # a test run counts with its result file, found in the current home's artifact folder
    with writing_run_file(run.info, "a test.json") as path:
        open(path, "w").close()
    client.create_run(exp_id, run_name="a dataset", tags={"artifact_type": PLOVIX_DATASET_TAG})
    client.create_run(exp_id, run_name="a model", tags={"artifact_type": PLOVIX_MODEL_TAG})
    frame = list_registered_tests_(mlflow_client=client, experiment_id=exp_id)
    assert frame["Name"].tolist() == ["a test"]
