"""The preprocessing dispatcher: records fitted steps, replays them on tables and saves them.

The steps file is JSON (whatever its extension): each step's class, settings and fitted numbers.
Reading it only rebuilds objects of this package and of scikit-learn from their stored
attributes; no code stored in a file is ever run, so a file from the tracking store or from
someone else is safe to load.
"""

import importlib
import json
import math
import os

import numpy as np
import pandas as pd

from ...utils.constants import CATEGORICAL, NUMERICAL
from . import binning as _binning
from . import encoding as _encoding
from . import gapfill as _gapfill
from . import scaling as _scaling

_FORMAT = "plovix-preprocessing-steps"
_FORMAT_VERSION = 1
# modules whose classes a steps file may name; their objects are rebuilt from stored attributes
_OBJECT_MODULES = ("plovix.", "sklearn.")
_STEP_MODULES = ("plovix.data.preprocessing.",)
_TYPE_MODULES = ("numpy", "builtins")
_FUNCTION_TYPES = ("function", "cython_function_or_method", "builtin_function_or_method",
                   "fused_cython_function")


def _allowed(module, prefixes):
    return any(module == p.rstrip(".") or module.startswith(p) for p in prefixes)


class _Encoder:
    """Turns step state into JSON values and back; refuses what it cannot describe as data."""

    def __init__(self, dataset):
        self.dataset = dataset

    def encode(self, value):
        if value is None or isinstance(value, (bool, str)):
            return value
        if isinstance(value, int) and not isinstance(value, np.integer):
            return value
        if isinstance(value, float) and not isinstance(value, np.floating):
            if math.isfinite(value):
                return value
            return {"$t": "float", "v": repr(value)}
        if isinstance(value, list):
            return [self.encode(v) for v in value]
        if isinstance(value, tuple):
            return {"$t": "tuple", "v": [self.encode(v) for v in value]}
        if isinstance(value, (set, frozenset)):
            return {"$t": "set", "v": [self.encode(v) for v in value]}
        if isinstance(value, dict):
            return {"$t": "dict", "v": [[self.encode(k), self.encode(v)] for k, v in value.items()]}
        if isinstance(value, np.ndarray):
            data = [self.encode(v) for v in value.reshape(-1).tolist()]
            return {"$t": "ndarray", "dtype": value.dtype.str if value.dtype != object else "O",
                    "shape": list(value.shape), "v": data}
        if isinstance(value, np.generic):
            return {"$t": "scalar", "dtype": value.dtype.str, "v": self.encode(value.item())}
        if isinstance(value, np.dtype):
            return {"$t": "dtype", "v": value.str if value != object else "O"}
        if value is pd.NaT:
            return {"$t": "nat"}
        if value is pd.NA:
            return {"$t": "na"}
        if isinstance(value, pd.Series):
            return {"$t": "series", "name": self.encode(value.name),
                    "index": self.encode(value.index.tolist()),
                    "v": self.encode(value.to_numpy())}
        if isinstance(value, pd.DataFrame):
            return {"$t": "frame", "columns": self.encode(list(value.columns)),
                    "index": self.encode(value.index.tolist()),
                    "v": [self.encode(value[c].to_numpy()) for c in value.columns]}
        if isinstance(value, np.ufunc):
            return {"$t": "ufunc", "v": value.__name__}
        if isinstance(value, type):
            if _allowed(value.__module__, _TYPE_MODULES):
                return {"$t": "type", "module": value.__module__, "name": value.__qualname__}
        if type(value).__name__ in _FUNCTION_TYPES:
            module = getattr(value, "__module__", None) or ""
            name = getattr(value, "__qualname__", "")
            if _allowed(module, _OBJECT_MODULES + ("numpy",)) and "<" not in name:
                return {"$t": "function", "module": module, "name": name}
        cls = type(value)
        if hasattr(value, "__dict__") and _allowed(cls.__module__, _OBJECT_MODULES):
            return {"$t": "object", "module": cls.__module__, "name": cls.__qualname__,
                    "state": self.encode({k: v for k, v in vars(value).items()
                                          if v is not self.dataset})}
        raise TypeError("A preprocessing step holds a %s.%s, which cannot be saved."
                        % (cls.__module__, cls.__qualname__))

    def decode(self, value):
        if isinstance(value, list):
            return [self.decode(v) for v in value]
        if not isinstance(value, dict):
            return value
        kind = value.get("$t")
        if kind == "float":
            return float(value["v"])
        if kind == "tuple":
            return tuple(self.decode(v) for v in value["v"])
        if kind == "set":
            return set(self.decode(v) for v in value["v"])
        if kind == "dict":
            return {_hashable(self.decode(k)): self.decode(v) for k, v in value["v"]}
        if kind == "ndarray":
            data = [self.decode(v) for v in value["v"]]
            dtype = object if value["dtype"] == "O" else np.dtype(value["dtype"])
            if dtype is object:
                array = np.empty(len(data), dtype=object)
                array[:] = data
            else:
                array = np.array(data, dtype=dtype)
            return array.reshape(value["shape"])
        if kind == "scalar":
            return np.dtype(value["dtype"]).type(self.decode(value["v"]))
        if kind == "dtype":
            return np.dtype(object if value["v"] == "O" else value["v"])
        if kind == "nat":
            return pd.NaT
        if kind == "na":
            return pd.NA
        if kind == "series":
            return pd.Series(self.decode(value["v"]), index=self.decode(value["index"]),
                             name=self.decode(value["name"]))
        if kind == "frame":
            columns = self.decode(value["columns"])
            data = {c: self.decode(v) for c, v in zip(columns, value["v"])}
            return pd.DataFrame(data, index=self.decode(value["index"]), columns=columns)
        if kind == "ufunc":
            func = getattr(np, value["v"], None)
            if not isinstance(func, np.ufunc):
                raise ValueError("Unknown NumPy function '%s' in the steps file." % value["v"])
            return func
        if kind == "type":
            return _lookup(value["module"], value["name"], _TYPE_MODULES, want_class=True)
        if kind == "function":
            found = _lookup(value["module"], value["name"], _OBJECT_MODULES + ("numpy",),
                            want_class=False)
            if isinstance(found, type) or not callable(found):
                raise ValueError("'%s.%s' in the steps file is not a function."
                                 % (value["module"], value["name"]))
            return found
        if kind == "object":
            cls = _lookup(value["module"], value["name"], _OBJECT_MODULES, want_class=True)
            return _rebuild(cls, self.decode(value["state"]))
        raise ValueError("Unknown entry in the steps file: %r." % (kind,))


def _hashable(key):
    if isinstance(key, list):
        return tuple(_hashable(k) for k in key)
    return key


def _lookup(module, name, prefixes, want_class):
    if not isinstance(module, str) or not isinstance(name, str) or not _allowed(module, prefixes):
        raise ValueError("The steps file names '%s.%s', which is not allowed." % (module, name))
    found = importlib.import_module(module)
    for part in name.split("."):
        if part.startswith("__"):
            raise ValueError("The steps file names '%s.%s', which is not allowed."
                             % (module, name))
        found = getattr(found, part)
    if want_class and not isinstance(found, type):
        raise ValueError("'%s.%s' in the steps file is not a class." % (module, name))
    return found


def _rebuild(cls, state):
    # no constructor runs: the object gets its stored attributes back, as unpickling does,
    # but only for classes that the allow-list names
    obj = cls.__new__(cls)
    if not isinstance(state, dict):
        raise ValueError("Invalid object state in the steps file.")
    obj.__dict__.update(state)
    return obj


def _normalise_method(method):
    if isinstance(method, str):
        return method.strip().replace(" ", "_")
    return method


class Preprocessing:
    """Records preprocessing steps fitted on `dataset` and replays them on tables.

    The steps are fitted on the dataset's data at the time of each call; the safe order is:
    reset, record the steps on the raw data, then preprocess.
    """

    def __init__(self, dataset):
        self.dataset = dataset
        self.__steps = []

    @property
    def steps(self):
        return list(self.__steps)

    def _record(self, step, kwargs):
        result = step.run(**kwargs)
        self.__steps.append(step)
        return result

    def impute_missing(self, features=None, dataset="main", method="mean", fill_value=None,
                       missing_values=np.nan, special_values=None, add_indicators=True):
        # the processing form sends "most frequent"; the imputer knows "most_frequent"
        return self._record(_gapfill.DataImputation(self.dataset), dict(
            features=features, dataset=dataset, method=_normalise_method(method),
            fill_value=fill_value, missing_values=missing_values, special_values=special_values,
            add_indicators=add_indicators))

    def scale_numerical(self, features=None, dataset="main", method="minmax", minmax_range=(0, 1),
                        n_quantiles=1000):
        return self._record(_scaling.NumericalScaling(self.dataset), dict(
            features=features, dataset=dataset, method=method, minmax_range=minmax_range,
            n_quantiles=n_quantiles))

    def bin_numerical(self, features=None, dataset="main", method="uniform", bins=10):
        return self._record(_binning.NumericalBinning(self.dataset), dict(
            features=features, dataset=dataset, method=method, bins=bins))

    def encode_categorical(self, features=None, dataset="main", method="ordinal", target=None):
        return self._record(_encoding.CategoricalEncoding(self.dataset), dict(
            features=features, dataset=dataset, method=method, target=target))

    def reset(self):
        self.__steps = []

    # replay -------------------------------------------------------------------------------------

    @staticmethod
    def _new_type(step, feature, column):
        key = getattr(step, "key", "")
        if key == "data_preprocess_imputing":
            return None if column == feature else CATEGORICAL
        if key == "data_preprocess_scaling":
            return NUMERICAL
        if key == "data_preprocess_encoding" and getattr(step, "method", None) == "target":
            return NUMERICAL
        return CATEGORICAL

    def _replay(self, data):
        table = data if isinstance(data, pd.DataFrame) else pd.DataFrame(data)
        table = table.copy()
        index = table.index
        types = {}
        parents = {c: c for c in table.columns}
        for step in self.__steps:
            out = step.transform(table)
            pieces = []
            for column in table.columns:
                if column in out:
                    frame = pd.DataFrame(out[column]).copy()
                    frame.index = index
                    for new in frame.columns:
                        pieces.append(frame[new])
                        parents[new] = parents.get(column, column)
                        kind = self._new_type(step, column, new)
                        if kind is not None:
                            types[new] = kind
                else:
                    pieces.append(table[column])
            table = pd.concat(pieces, axis=1) if pieces else table
        return table, types, parents

    def preprocess(self, data):
        """Replay the recorded steps on the raw main data and install the result on the dataset."""
        table, types, parents = self._replay(data)
        types = {c: t for c, t in types.items() if c in table.columns}
        parents = {c: p for c, p in parents.items() if c in table.columns}
        self.dataset._set_data(data=table.reset_index(drop=True), feature_types=types,
                               parents=parents)

    def transform(self, data):
        """The recorded steps replayed on a raw table; the dataset is left unchanged."""
        return self._replay(data)[0]

    def inverse_transform(self, data):
        """A processed table back in raw layout, walking the steps in reverse order."""
        table = data if isinstance(data, pd.DataFrame) else pd.DataFrame(data)
        table = table.copy()
        index = table.index
        for step in reversed(self.__steps):
            back = step.inverse_transform(table)
            for feature, frame in back.items():
                outs = list(step.config[feature]["feature_names_out"])
                frame = pd.DataFrame(frame)
                values = frame.iloc[:, 0].to_numpy()
                position = list(table.columns).index(outs[0])
                table = table.drop(columns=[c for c in outs if c in table.columns])
                table.insert(min(position, table.shape[1]), feature, values)
            # columns this step does not know (an earlier step's indicators) stay for that step
            table.index = index
        if self.__steps:
            table = table[list(self.__steps[0].all_feature_names_in_)]
        return table

    # steps file ---------------------------------------------------------------------------------

    def save(self, full_path):
        """Write the recorded steps (class, settings and fitted numbers of each) as JSON."""
        encoder = _Encoder(self.dataset)
        steps = []
        for step in self.__steps:
            cls = type(step)
            state = {k: v for k, v in vars(step).items() if k != "dataset"}
            steps.append({"module": cls.__module__, "name": cls.__qualname__,
                          "state": encoder.encode(state)})
        document = {"format": _FORMAT, "version": _FORMAT_VERSION, "steps": steps}
        text = json.dumps(document, allow_nan=False)
        with open(full_path, "w", encoding="utf-8") as handle:
            handle.write(text)

    def load(self, path_or_buf):
        """Make the steps of a file written by `save` the recorded steps (not applied yet)."""
        if hasattr(path_or_buf, "read"):
            raw = path_or_buf.read()
        else:
            with open(os.fspath(path_or_buf), "rb") as handle:
                raw = handle.read()
        if isinstance(raw, bytes):
            try:
                raw = raw.decode("utf-8")
            except UnicodeDecodeError:
                raise ValueError("Not a preprocessing steps file (it is not JSON text).")
        try:
            document = json.loads(raw)
        except ValueError:
            raise ValueError("Not a preprocessing steps file (it is not JSON text).")
        if not isinstance(document, dict) or document.get("format") != _FORMAT:
            raise ValueError("Not a preprocessing steps file.")
        decoder = _Encoder(self.dataset)
        steps = []
        for item in document.get("steps", []):
            cls = _lookup(item.get("module"), item.get("name"), _STEP_MODULES, want_class=True)
            step = cls(self.dataset)
            state = decoder.decode(item.get("state"))
            if not isinstance(state, dict):
                raise ValueError("Invalid step state in the steps file.")
            for key, value in state.items():
                setattr(step, key, value)
            steps.append(step)
        self.__steps = steps
