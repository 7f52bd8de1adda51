"""Experiment tags in the tracking store: entry names, list values and literal texts."""

import contextlib
import json
import os

import numpy as np

from ...utils.lazy import lazy_module

mlflow = lazy_module("mlflow", "mlflow.tracking.fluent")

RAW_DATASET = "raw_dataset"
MD_DATASETS = "md_datasets"
MODELS = "models"
SINGLE_DATASET = "single_dataset"
REGISTER_PURPOSE = "register_purpose"
# experiment tag of a model registration under way (its key holds a random suffix)
PENDING_MODEL = "pending_model."
# model-version tag: the features a registered model was trained on, as a JSON list
MODEL_FEATURES = "features"
# the model registry keeps tag values up to this length
_MODEL_TAG_LIMIT = 100000
# "{}" is the value of a new experiment, "" the value after a reset
EMPTY_MARKERS = ("{}", "")

# Tag entries are joined with "," and a model entry is "<dataset>:<model>"; paths and
# experiment names are built from them too.
_FORBIDDEN_IN_NAMES = (",", ":", "/", "\\", "..")
# The tracking store takes experiment names of up to 500 characters and tag values of
# 20,000; the shelf of a processed dataset, "<dataset>_md_<name>:<name>", holds the
# experiment name twice. Longer names are refused before anything is written.
NAME_MAX_LENGTH = 200


def check_entry_name(value, what, check_length=True):
    """Refuse a name that cannot be stored as one tag entry; return it unchanged.

    Parameters
    ----------
    value : str
        The name.
    what : str
        What the name is, for the message ("experiment name", "dataset name", ...).
    check_length : bool
        Refuse a name longer than `NAME_MAX_LENGTH`; off where an existing entry is opened,
        which the store may hold under a longer name.
    """
    if not value or not value.strip():
        raise ValueError("The %s must not be empty." % what)
    if check_length and len(value) > NAME_MAX_LENGTH:
        raise ValueError("The %s is %d characters long; at most %d are allowed."
                         % (what, len(value), NAME_MAX_LENGTH))
    for piece in _FORBIDDEN_IN_NAMES:
        if piece in value:
            raise ValueError("The %s %r must not contain %r: names may not hold any of "
                             "',', ':', '/', '\\\\' or '..'." % (what, value, piece))
    return value


def tag_members(value):
    """The members of a comma-joined tag value, in stored order, without empty markers."""
    if value is None:
        return []
    return [part for part in str(value).split(",") if part not in EMPTY_MARKERS]


def join_members(parts):
    # members stay unique; the first position of each is kept so that the text is stable
    return ",".join(dict.fromkeys(parts))


def _plain_literal(value):
    """`value` as plain literals (numbers, texts, lists, tuples, dicts, bools, None)."""
    if isinstance(value, np.generic):
        return _plain_literal(value.item())
    if value is None or type(value) in (bool, int, float, str):
        return value
    for kind in (bool, int, float, str):
        # subclasses (NumPy's float64 among them) print as calls, not literals
        if isinstance(value, kind):
            return kind(value)
    if isinstance(value, np.ndarray):
        return [_plain_literal(item) for item in value.tolist()]
    if isinstance(value, dict):
        return {_plain_literal(key): _plain_literal(item) for key, item in value.items()}
    if isinstance(value, list):
        return [_plain_literal(item) for item in value]
    if isinstance(value, tuple):
        return tuple(_plain_literal(item) for item in value)
    return str(value)


def literal_text(value):
    """The printed literal form of `value` that `ast.literal_eval` reads back.

    NumPy numbers are written as plain numbers and other objects as their text, so
    the stored text never needs code to be read.
    """
    return repr(_plain_literal(value))


@contextlib.contextmanager
def keep_active_experiment():
    """Leave the process's active tracking experiment as it was before the block.

    Model shelves and test suites make the experiment they attach to the active one;
    reading or browsing must not move the user's active experiment.
    """
    fluent = mlflow.tracking.fluent
    before = getattr(fluent, "_active_experiment_id", None)
    env_before = os.environ.get("MLFLOW_EXPERIMENT_ID")
    try:
        yield
    finally:
        fluent._active_experiment_id = before
        if env_before is None:
            os.environ.pop("MLFLOW_EXPERIMENT_ID", None)
        else:
            os.environ["MLFLOW_EXPERIMENT_ID"] = env_before


def model_shelf_name(dataset_name, experiment_name):
    """Name of the tracking experiment of the models trained on a dataset for an experiment."""
    return str(dataset_name) + ":" + str(experiment_name)


def model_features_tag(names):
    """{MODEL_FEATURES: names as JSON} for a model version, or {} when too long to store."""
    text = json.dumps([str(name) for name in names])
    return {MODEL_FEATURES: text} if len(text) <= _MODEL_TAG_LIMIT else {}


def tagged_features(tags):
    """The feature names recorded in a model version's tags, or None when not recorded."""
    if not isinstance(tags, dict) or not isinstance(tags.get(MODEL_FEATURES), str):
        return None
    try:
        names = json.loads(tags[MODEL_FEATURES])
    except ValueError:
        return None
    if not isinstance(names, list) or not all(isinstance(name, str) for name in names):
        return None
    return names


# model-version tag: the train and test scores at registration, as a JSON object
MODEL_METRICS = "metrics"
_METRIC_KEYS = tuple("%s %s" % (part, metric) for metric in ("MSE", "MAE", "R2", "AUC", "ACC", "F1", "LogLoss",
                                                               "Brier") for part in ("train", "test"))


def model_metrics_tag(log):
    """{MODEL_METRICS: the finite train/test scores of a shelf's run log as JSON}, or {} without any."""
    scores = {}
    for key in _METRIC_KEYS:
        value = (log or {}).get(key)
        if isinstance(value, (int, float, np.integer, np.floating)) and np.isfinite(value):
            scores[key] = float(value)
    return {MODEL_METRICS: json.dumps(scores)} if scores else {}


def tagged_metrics(tags):
    """The scores recorded in a model version's tags: known keys with finite numbers only."""
    if not isinstance(tags, dict) or not isinstance(tags.get(MODEL_METRICS), str):
        return {}
    text = tags[MODEL_METRICS]
    if len(text) > 4096:
        return {}
    try:
        scores = json.loads(text)
    except ValueError:
        return {}
    if not isinstance(scores, dict):
        return {}
    return {key: float(value) for key, value in scores.items()
            if key in _METRIC_KEYS and isinstance(value, (int, float)) and not isinstance(value, bool)
            and np.isfinite(value)}


def shown_tags(tags):
    """An experiment's tags without the marks of registrations under way."""
    return {key: value for key, value in dict(tags or {}).items() if not key.startswith(PENDING_MODEL)}
