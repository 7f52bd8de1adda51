# cython: annotation_typing=False
"""Registered datasets and models the panels of this process have read, kept for the next panel.

A registration's files are written once: registering a name again makes a new run. A panel
that opens a registration read before (same run) gets its own copy of it instead of parsing
its files again. Only the last few are kept, and no dataset above `DATASET_BYTES`.
"""

import collections
import copy

from ...data.dataset_store import DatasetStore

KEPT_DATASETS = 2
KEPT_MODELS = 12
DATASET_BYTES = 256 * 2 ** 20

_datasets = collections.OrderedDict()
_models = collections.OrderedDict()


def forget():
    """Drop every kept dataset and model."""
    _datasets.clear()
    _models.clear()


def _keep(kept, key, value, size):
    kept[key] = value
    kept.move_to_end(key)
    while len(kept) > size:
        kept.popitem(last=False)


def _copy(value):
    # the store client is a connection, not data: the copy shares it
    memo = {}
    client = getattr(value, "__dict__", {}).get("mlflow_client")
    if client is not None:
        memo[id(client)] = client
    return copy.deepcopy(value, memo)


def _dataset_bytes(dataset):
    # text cells count as their pointers: a deep count reads every string of a large frame
    try:
        return int(dataset.raw_data.memory_usage(index=True, deep=False).sum())
    except Exception:  # unknown size: not kept
        return DATASET_BYTES + 1


def read_dataset(name):
    """A new `DatasetStore` holding the registered dataset `name`."""
    runs = DatasetStore()._registered_runs(name)
    key = (name, runs[0].info.run_id) if runs else None
    kept = _datasets.get(key)
    if kept is not None:
        _datasets.move_to_end(key)
        return _copy(kept)
    dataset = DatasetStore()
    dataset.load_registered_data(name)
    if key is not None and _dataset_bytes(dataset) <= DATASET_BYTES:
        _keep(_datasets, key, _copy(dataset), KEPT_DATASETS)
    return dataset


def read_model(shelf, name, version, run_id):
    """The registered model `name` at `version` (registered by the run `run_id`), as the shelf
    loads it; without a run id it is always read from the store."""
    key = (name, int(version), run_id)
    kept = _models.get(key) if run_id else None
    if kept is not None:
        _models.move_to_end(key)
        return _copy(kept)
    model = shelf.load_registered_model(name=name, version=version)
    if run_id:
        _keep(_models, key, _copy(model), KEPT_MODELS)
    return model
