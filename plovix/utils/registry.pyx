"""Listing and deleting what the system registered in the tracking store.

Searches never build filter strings from user text: whole listings are fetched page by
page and narrowed in Python, so names with quotes or other special characters are
matched exactly.
"""

import ast
import os
import warnings

import pandas as pd

from .constants import PLOVIX_DATASET_TAG, PLOVIX_MODEL_TAG, PLOVIX_PENDING_TAG
from .helper import convert_timestamp_to_datetime, strict_args
from .lazy import lazy_module
from .mlflow import check_file_name, get_mlflow_config, run_file

mlflow = lazy_module("mlflow")

_PAGE = 1000
# a stored text is parsed as a literal only below these sizes: the parser recurses per
# level and needs many times the text's size in memory
LITERAL_MAX_LENGTH = 1000000
LITERAL_MAX_DEPTH = 50

MODEL_COLUMNS = ["Name", "Tags", "Latest Version", "Creation Time", "Last Updated Time"]
VERSION_COLUMNS = ["Name", "Version", "Tags", "Description", "Run Id", "Source", "Creation Time"]


def parse_literal(text):
    """A stored tag text read as a Python literal; no code runs.

    Raises ValueError for a text that is no literal, too long, or nested too deeply.
    """
    if not isinstance(text, str):
        raise ValueError("A tag value must be a text, not %s." % type(text).__name__)
    if len(text) > LITERAL_MAX_LENGTH:
        raise ValueError("The tag text is too long to be read (%d characters)." % len(text))
    depth = 0
    quote = None
    escaped = False
    for char in text:
        if quote is not None:
            if escaped:
                escaped = False
            elif char == "\\":
                escaped = True
            elif char == quote:
                quote = None
        elif char in "'\"":
            quote = char
        elif char in "([{":
            depth += 1
            if depth > LITERAL_MAX_DEPTH:
                raise ValueError("The tag text is nested more than %d levels deep." % LITERAL_MAX_DEPTH)
        elif char in ")]}":
            depth -= 1
    try:
        return ast.literal_eval(text)
    except (SyntaxError, TypeError, MemoryError, RecursionError) as exc:
        raise ValueError("The tag text is no literal: %s" % exc)


def _paged(search, **kwargs):
    token = None
    while True:
        page = search(max_results=_PAGE, page_token=token, **kwargs)
        for item in page:
            yield item
        token = page.token
        if not token:
            return


def _plovix_models(mlflow_client):
    # only registrations made by the model shelf; other registered models are left alone
    return [m for m in _paged(mlflow_client.search_registered_models)
            if (m.tags or {}).get("artifact_type") == PLOVIX_MODEL_TAG]


def _versions(mlflow_client, names):
    wanted = set(names)
    found = [v for v in _paged(mlflow_client.search_model_versions) if v.name in wanted]
    # newest first within a model, so that the first row matching a dataset is its latest
    found.sort(key=lambda v: (names.index(v.name), -int(v.version)))
    return found


def _left_out(what, shown):
    # a copy taken while another process wrote, or files deleted by hand, lacks them
    warnings.warn("The %s is left out: its file %s is missing from the tracking store." % (what, shown),
                  UserWarning, stacklevel=5)


def _model_file_present(mlflow_client, version):
    """Whether a registered model version's file is in the store; a missing one is named."""
    try:
        run = mlflow_client.get_run(version.run_id)
        path = run_file(run.info, check_file_name(version.name or "", ".pkl", "model name"))
    except Exception:  # no run or file of ours to look for: loading reports it
        return True
    if os.path.exists(path):
        return True
    _left_out("registered model %r version %s" % (version.name, version.version),
              os.path.relpath(path, os.path.dirname(get_mlflow_config()[2])))
    return False


def _model_row(model):
    latest = [int(v.version) for v in (model.latest_versions or [])]
    return {"Name": model.name,
            "Tags": dict(model.tags or {}),
            "Latest Version": max(latest) if latest else None,
            "Creation Time": convert_timestamp_to_datetime(model.creation_timestamp),
            "Last Updated Time": convert_timestamp_to_datetime(model.last_updated_timestamp)}


def _version_row(version):
    return {"Name": version.name,
            "Version": int(version.version),
            "Tags": dict(version.tags or {}),
            "Description": version.description,
            "Run Id": version.run_id,
            "Source": version.source,
            "Creation Time": convert_timestamp_to_datetime(version.creation_timestamp)}


@strict_args
def list_registered_models_(mlflow_client=None, name: str = None, experiment_id: str = None,
                            format: str = "frame", flat=False):
    """List the models registered by the system in the whole tracking store.

    Parameters
    ----------
    mlflow_client : MlflowClient
        The client of the tracking store.
    name : str, default=None
        Without a name, one row per registered model ("Name", "Tags", "Latest Version",
        "Creation Time", "Last Updated Time"). With a name, one row per version of that
        model, newest first ("Name", "Version", "Tags", "Description", "Run Id",
        "Source", "Creation Time"); the version's "Tags" hold its "dataset". A version whose
        model file is missing from the store is left out, named in a warning, and so is a
        model none of whose versions has its file.
    experiment_id : str, default=None
        Kept for information only: models are listed whichever experiment registered
        them, since experiments and panels share registrations.
    format : str, default="frame"
        "frame" for a data frame, "dict" for a list of row dictionaries.
    flat : bool, default=False
        Without a name, list one row per version of every model instead of one row per
        model.

    Returns
    -------
    pandas.DataFrame or list of dict
    """
    if format not in ("frame", "dict"):
        raise ValueError("format must be 'frame' or 'dict'.")
    models = _plovix_models(mlflow_client)
    names = [m.name for m in models if name is None or m.name == name]
    # versions whose file a copy of the store lacks are left out, and named
    present = [v for v in _versions(mlflow_client, names) if _model_file_present(mlflow_client, v)]
    if name is not None or flat:
        rows = [_version_row(v) for v in present]
        columns = VERSION_COLUMNS
    else:
        # a model none of whose versions has its file is left out with them
        kept = {v.name for v in present}
        rows = [_model_row(m) for m in models if m.name in kept]
        columns = MODEL_COLUMNS
    if format == "dict":
        return rows
    return pd.DataFrame(rows, columns=columns).reset_index(drop=True)


@strict_args
def delete_registered_model_(mlflow_client=None, name: str = None, dataset: str = None,
                             experiment_id: str = None):
    """Delete the registration of model `name` trained on the dataset `dataset`.

    Every version of `name` whose tag "dataset" equals `dataset` is deleted; a model
    left without versions is deleted as well. Runs and their files stay in the store.
    Nothing matching is no error. `experiment_id` is kept for information only.
    """
    try:
        model = mlflow_client.get_registered_model(name)
    except mlflow.exceptions.MlflowException:
        return None
    if (model.tags or {}).get("artifact_type") != PLOVIX_MODEL_TAG:
        return None
    versions = _versions(mlflow_client, [name])
    for version in versions:
        if (version.tags or {}).get("dataset") == dataset:
            mlflow_client.delete_model_version(name, version.version)
    if not _versions(mlflow_client, [name]):
        mlflow_client.delete_registered_model(name)
    return None


TEST_COLUMNS = ["Id", "Name", "Start Time", "Tags"]


def _test_runs(mlflow_client, experiment_id):
    from mlflow.entities import ViewType

    runs = [run for run in _paged(mlflow_client.search_runs, experiment_ids=[experiment_id],
                                  run_view_type=ViewType.ACTIVE_ONLY)
            # registered datasets and models keep runs of their own: they are no test results
            if (run.data.tags or {}).get("artifact_type") not in (PLOVIX_DATASET_TAG, PLOVIX_MODEL_TAG)
            # a run still being written, or left so by a process that ended, is no result
            and PLOVIX_PENDING_TAG not in (run.data.tags or {})]
    # registration order; the run id keeps runs of the same millisecond in a fixed order
    runs.sort(key=lambda run: (run.info.start_time or 0, run.info.run_id))
    return [run for run in runs if _result_file_present(run)]


def _result_file_present(run):
    try:
        path = run_file(run.info, check_file_name(run.info.run_name or "", ".json", "register name"))
    except ValueError:
        return True  # no file of ours to look for: loading reports it
    if os.path.exists(path):
        return True
    _left_out("registered test %r (run %s)" % (run.info.run_name, run.info.run_id),
              os.path.relpath(path, os.path.dirname(get_mlflow_config()[2])))
    return False


@strict_args
def list_registered_tests_(mlflow_client=None, name: str = None, experiment_id: str = None):
    """List the registered test results of one test-suite experiment.

    Parameters
    ----------
    mlflow_client : MlflowClient
        The client of the tracking store.
    name : str, default=None
        Only the runs whose run name (the register name) equals this name, matched
        exactly; None lists every registered test.
    experiment_id : str, default=None
        The test suite's experiment; None gives an empty listing.

    Returns
    -------
    pandas.DataFrame
        One row per registered, not deleted, test run, in registration order, with the
        columns "Id" (the run id), "Name" (the register name), "Start Time" and "Tags"
        (the run's own tags, without the tracking library's "mlflow." entries). The
        columns exist also when there is no row. A run whose result file is missing is
        left out, named in a warning.
    """
    rows = []
    if experiment_id is not None:
        for run in _test_runs(mlflow_client, experiment_id):
            run_name = run.info.run_name
            if name is not None and run_name != name:
                continue
            tags = {key: value for key, value in (run.data.tags or {}).items()
                    if not key.startswith("mlflow.")}
            rows.append([run.info.run_id, run_name, convert_timestamp_to_datetime(run.info.start_time), tags])
    return pd.DataFrame(rows, columns=TEST_COLUMNS)
