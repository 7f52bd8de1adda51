# cython: annotation_typing=False
"""The dataset base class: data, splits, feature description, extra data and the dataset registry."""

import json
import os
import warnings

import numpy as np
import pandas as pd

from ..utils.constants import (
    CATEGORICAL,
    CLASSIFICATION,
    NUMERICAL,
    PLOVIX_DATASET_TAG,
    PLOVIX_PENDING_TAG,
    REGRESSION,
)
from ..utils.helper import NumpyEncoder, convert_timestamp_to_datetime, plain_annotations, strict_args
from ..utils.registry import parse_literal
from .feature_schema import DataFeatureSchema
from .utils.checks import check_type, infer_types
from .utils.loading import check_cell_kinds, load_builtin_data

_EMPTY = ("The dataset holds no data; load a data frame, a built-in sample or a registered "
          "dataset first.")
_NO_SPLIT = "The dataset has no train/test split; call set_random_split first."
_NO_TARGET = "The dataset has no target feature; call set_target first."
_TAKEN = "This name is registered before. Please check \"Override\" to register."
_SPLITS = ("main", "train", "test")
_LISTING_COLUMNS = ["Name", "Updated Time", "Tags"]
# tag keys of a registered dataset's run; the marker keeps dataset runs apart from test runs
_MARKER_KEY = "artifact_type"
_NAME_KEY = "dataset_name"
_PENDING_KEY = PLOVIX_PENDING_TAG
_OWN_TAGS = (_MARKER_KEY, _NAME_KEY, _PENDING_KEY)
_INDEX_KEYS = ("train_idx", "test_idx", "inactive_sample_idx", "inactive_sample_idx_train",
               "inactive_sample_idx_test")
_DATA_FILE = "data.json"
_SCHEMA_FILE = "schema.json"


# With copy-on-write (always on from pandas 3) a shallow copy is already private: a change
# to either frame copies what it changes. Before, only a deep copy is.
_COPY_ON_WRITE = (int(pd.__version__.split(".")[0]) >= 3
                  or getattr(pd.options.mode, "copy_on_write", False) is True)


def _private_copy(frame):
    return frame.copy(deep=not _COPY_ON_WRITE)


def _positions(values, n_rows, what):
    """Validated row positions as a sorted int array: integers, in range, no repeats."""
    array = np.asarray(values)
    if array.ndim != 1:
        array = array.reshape(-1)
    if array.size == 0:
        return np.zeros(0, dtype=np.int64)
    if array.dtype == bool or not np.issubdtype(array.dtype, np.integer):
        if array.dtype == object and all(type(v) is int for v in array):
            array = array.astype(np.int64)
        else:
            raise ValueError("%s must hold integer row positions." % what)
    array = array.astype(np.int64)
    if array.min() < 0 or array.max() >= n_rows:
        raise ValueError("%s holds positions outside 0..%d." % (what, n_rows - 1))
    if np.unique(array).size != array.size:
        raise ValueError("%s holds repeated positions." % what)
    return np.sort(array)


def _immutable_values(series):
    """The immutable array behind a text column held by pyarrow, else None: while a frame's
    column is backed by the same one, its values are those it had."""
    return getattr(series.array, "_pa_array", None)


def _as_array(values):
    if values is None:
        return None
    return np.asarray(values, dtype=np.int64).reshape(-1)


def _to_matrix(frame):
    """float64 when every column is numeric (bool included), otherwise object."""
    numeric = all(pd.api.types.is_numeric_dtype(t) and not isinstance(t, pd.CategoricalDtype)
                  for t in frame.dtypes)
    if numeric:
        return frame.to_numpy(dtype=np.float64, na_value=np.nan)
    return frame.to_numpy(dtype=object)


def _to_numeric_matrix(frame):
    """float64 when every column converts to numbers, otherwise object (never a silent encoding)."""
    matrix = _to_matrix(frame)
    if matrix.dtype == object:
        try:
            return matrix.astype(np.float64)
        except (TypeError, ValueError):
            return matrix
    return matrix


def _converts_to_numbers(frame):
    """Whether `_to_numeric_matrix` of the frame's rows gives floats, found column by column."""
    for column in frame.columns:
        series = frame[column]
        if pd.api.types.is_numeric_dtype(series.dtype) and not isinstance(series.dtype, pd.CategoricalDtype):
            continue
        present = series.dropna()
        try:
            # text fails at its first value, before a Python string is made for every cell
            if len(present):
                np.asarray(present.iloc[:1].to_numpy(dtype=object)).astype(np.float64)
            series.to_numpy(dtype=object).astype(np.float64)
        except (TypeError, ValueError):
            return False
    return True


def _frame_to_document(frame):
    values = frame.astype(object).where(frame.notna(), None).values.tolist()
    return {"columns": [str(c) for c in frame.columns],
            "dtypes": {str(c): str(t) for c, t in frame.dtypes.items()},
            "n_rows": int(frame.shape[0]),
            "data": values}


def _damaged(name, file_name, reason):
    return ValueError("The registered dataset %s is damaged: its file %s %s."
                      % (name, file_name, reason))


def _document_to_frame(document, name="", file_name=_DATA_FILE):
    try:
        frame = pd.DataFrame(document["data"], columns=document["columns"], dtype=object)
    except (KeyError, TypeError, ValueError, AssertionError) as exc:
        raise _damaged(name, file_name, "holds no readable table (%s)" % exc)
    expected = document.get("n_rows")
    if expected is not None and frame.shape[0] != expected:
        raise _damaged(name, file_name, "holds %d rows where %d were registered"
                       % (frame.shape[0], expected))
    if frame.shape[1] == 0 and len(document["columns"]):
        frame = pd.DataFrame(columns=document["columns"])
    for column, dtype in document.get("dtypes", {}).items():
        if column not in frame.columns:
            continue
        frame[column] = _restore_dtype(frame[column], dtype)
    return frame


def _restore_dtype(series, dtype):
    # Best effort: a column whose stored values no longer fit its recorded type keeps the
    # values as read rather than failing the whole load.
    try:
        if dtype.startswith("datetime64"):
            target = pd.api.types.pandas_dtype(dtype)
            if isinstance(target, pd.DatetimeTZDtype):
                # dates of one zone carry several offsets (summer time): read them as
                # instants, then in the column's own zone
                return pd.to_datetime(series, utc=True, format="ISO8601").dt.tz_convert(
                    target.tz).astype(target)
            return pd.to_datetime(series, format="ISO8601").astype(target)
        if dtype == "category":
            return series.astype("category")
        if dtype == "object":
            return series
        if dtype in ("bool", "boolean"):
            return series.astype(dtype)
        if dtype.startswith(("int", "uint")) and series.isna().any():
            return pd.to_numeric(series)
        return series.astype(dtype)
    except (TypeError, ValueError):
        return series


def _store():
    # the tracking library loads slowly: only when a dataset first reaches the store
    from ..utils import mlflow as store

    return store


def _is_complete(run):
    """A registration whose files were all written (the description file comes last)."""
    if _PENDING_KEY in (run.data.tags or {}):
        return False
    try:
        return os.path.isfile(_store().run_file(run.info, _SCHEMA_FILE))
    except ValueError:
        return True  # a run leading outside the store: loading it says so


def _write_document(run_info, file_name, document):
    with _store().writing_run_file(run_info, file_name) as path:
        # one string, as the C encoder makes it: writing piecewise to the file goes through the
        # pure-Python encoder, several times slower on the long index lists of a dataset
        text = json.dumps(document, cls=NumpyEncoder)
        with open(path, "w", encoding="utf-8") as handle:
            handle.write(text)


def _read_document(run_info, file_name, name):
    try:
        path = _store().run_file(run_info, file_name)
    except ValueError as exc:
        raise ValueError("The registered dataset %s cannot be loaded: %s" % (name, exc))
    try:
        with open(path, "r", encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        raise _damaged(name, file_name, "is missing")
    except (UnicodeError, ValueError) as exc:
        raise _damaged(name, file_name, "cannot be read (%s)" % exc)


def _check_rows(name, n_rows, stored, data_splits, extras):
    """Refuse data whose rows do not match the splits registered with it."""
    for key in _INDEX_KEYS:
        idx = stored.get(key)
        if idx is not None and idx.size and (idx.min() < 0 or idx.max() >= n_rows):
            raise _damaged(name, _DATA_FILE, "holds %d rows, fewer than its stored %s needs"
                           % (n_rows, key))
    try:
        sizes = parse_literal(data_splits) if data_splits else {}
    except ValueError:
        sizes = {}
    if not isinstance(sizes, dict):
        return
    inactive = stored.get("inactive_sample_idx")
    n_inactive = 0 if inactive is None else int(np.unique(inactive).size)
    main = sizes.get("main")
    if isinstance(main, int) and main != n_rows - n_inactive:
        raise _damaged(name, _DATA_FILE, "holds %d rows where %d were registered"
                       % (n_rows, main + n_inactive))
    for extra_name, frame in extras.items():
        size = sizes.get(extra_name)
        if isinstance(size, int) and size != frame.shape[0]:
            raise _damaged(name, "of the extra data %s" % extra_name,
                           "holds %d rows where %d were registered" % (frame.shape[0], size))


class DataSetBase:
    """Data, splits, feature description, extra data and registry of a dataset.

    Parameters
    ----------
    name : str, default="dataset"
        The dataset name.
    experiment_name : str, default="default"
        The experiment name, kept as given.
    """

    @strict_args
    def __init__(self, name: str = "dataset", experiment_name: str = "default"):
        self.__name = name
        self.__experiment_name = experiment_name
        self.__raw_data = None
        self.__data = None
        self.__raw_schema = None
        self.__schema = None
        self.__raw_extra = {}
        self.__extra = {}
        self.__parents = {}
        self.__preprocessed = False
        self.__task_type_chosen = False
        # the codes that loading found for the text columns of the raw frame
        self.__codes = (None, {})
        self.mlflow_client = None

    # tracking store -----------------------------------------------------------------------------

    def _init_mlflow_settings(self):
        self.mlflow_client = _store().open_tracking_client()

    # names --------------------------------------------------------------------------------------

    @property
    def name(self):
        return self.__name

    @property
    def experiment_name(self):
        return self.__experiment_name

    # data ---------------------------------------------------------------------------------------

    @property
    def data(self):
        return self.__data

    @property
    def raw_data(self):
        return self.__raw_data

    @property
    def shape(self):
        if self.__data is None:
            return (0, 0)
        return self.__data.shape

    @plain_annotations
    def to_df(self, raw_data: bool = False):
        """A copy of the raw (``raw_data=True``) or current main data, all rows and columns."""
        frame = self.__raw_data if raw_data else self.__data
        if frame is None:
            return None
        return frame.copy()

    @property
    def raw_extra_data(self):
        return self.__raw_extra

    def get_extra_data_list(self):
        """Names of the extra data sets, in insertion order."""
        return list(self.__raw_extra.keys())

    def _set_data(self, data=None, feature_types=None, parents=None):
        """Without `data`: back to the raw data and schema. With `data`: install processed data.

        `feature_types` (a dict column -> type, or a list parallel to the columns) types the new
        columns; `parents` maps each new column to the raw column it came from, whose active
        flag it takes. Columns that keep a raw name keep that column's type, flag and role.
        """
        if data is None:
            self.__data = self.__raw_data
            self.__schema = self.__raw_schema
            self.__parents = {}
            self.__preprocessed = False
            return
        self._require_data()
        if not isinstance(data, pd.DataFrame):
            data = pd.DataFrame(data)
        if data.shape[0] != self.__raw_data.shape[0]:
            raise ValueError("The processed data must have %d rows, got %d."
                             % (self.__raw_data.shape[0], data.shape[0]))
        data = data.reset_index(drop=True)
        data.columns = [str(c) for c in data.columns]
        if isinstance(feature_types, (list, tuple)):
            feature_types = dict(zip(data.columns, feature_types))
        feature_types = dict(feature_types or {})
        parents = dict(parents or {})
        raw = self.__raw_schema
        raw_features = raw.features
        guessed = None
        features = {}
        for position, column in enumerate(data.columns):
            if column in raw_features:
                item = raw_features[column].to_dict()
                item["id"] = position
                if column in feature_types:  # a binned or encoded feature changes its type
                    item["type"] = feature_types[column]
                features[column] = item
                continue
            ftype = feature_types.get(column)
            if ftype is None:
                if guessed is None:
                    guessed = dict(zip(data.columns, check_type(data)[0]))
                ftype = guessed[column]
            parent = parents.get(column)
            active = raw_features[parent].is_active() if parent in raw_features else True
            features[column] = {"id": position, "name": column, "type": ftype,
                                "active": bool(active), "target": False,
                                "sample_weight": False, "prediction": False,
                                "prediction_proba": False}
        schema = DataFeatureSchema(
            name=raw.name, description=raw.description, features=features, tags=raw.tags,
            train_idx=raw.raw_train_idx, test_idx=raw.raw_test_idx,
            inactive_sample_idx=raw.inactive_sample_idx,
            inactive_sample_idx_train=raw.inactive_sample_idx_train,
            inactive_sample_idx_test=raw.inactive_sample_idx_test,
            task_type=raw.task_type, version=raw.version)
        self.__data = data
        self.__schema = schema
        self.__parents = {c: parents.get(c, c) for c in data.columns}
        self.__preprocessed = True

    @plain_annotations
    def _set_extra_data(self, name: str = None, data=None):
        """Without arguments: every raw extra data set becomes current again (a copy of each)."""
        if name is None and data is None:
            self.__extra = {k: v.copy() for k, v in self.__raw_extra.items()}
            return
        if name not in self.__raw_extra:
            raise ValueError("Unknown extra data '%s'." % name)
        if not isinstance(data, pd.DataFrame):
            data = pd.DataFrame(data)
        self.__extra[name] = data.reset_index(drop=True)

    # schema delegation --------------------------------------------------------------------------

    @property
    def feature_schema(self):
        return self.__schema

    @property
    def task_type(self):
        return None if self.__schema is None else self.__schema.task_type

    def _schema_list(self, member):
        if self.__schema is None:
            return []
        return list(getattr(self.__schema, member))

    def _schema_value(self, member):
        if self.__schema is None:
            return None
        return getattr(self.__schema, member)

    @property
    def all_feature_names(self):
        return self._schema_list("all_feature_names")

    @property
    def all_feature_types(self):
        return self._schema_list("all_feature_types")

    @property
    def feature_names(self):
        return self._schema_list("feature_names")

    @property
    def feature_types(self):
        return self._schema_list("feature_types")

    @property
    def feature_indices(self):
        return self._schema_list("feature_indices")

    @property
    def feature_names_numerical(self):
        return self._schema_list("feature_names_numerical")

    @property
    def feature_names_categorical(self):
        return self._schema_list("feature_names_categorical")

    @property
    def feature_names_mixed(self):
        return self._schema_list("feature_names_mixed")

    @property
    def n_features(self):
        return len(self.feature_names)

    @property
    def target_feature_name(self):
        return self._schema_value("target_feature_name")

    @property
    def target_feature_index(self):
        if self.target_feature_name is None:
            return None
        return self.__schema.target_feature_index

    @property
    def target_feature_type(self):
        if self.target_feature_name is None:
            return None
        return self.__schema.target_feature_type

    @property
    def sample_weight_name(self):
        return self._schema_value("sample_weight_name")

    @property
    def sample_weight_index(self):
        return self._schema_value("sample_weight_index")

    @property
    def prediction_name(self):
        return self._schema_value("prediction_name")

    @property
    def prediction_proba_name(self):
        return self._schema_value("prediction_proba_name")

    @property
    def protected_feature_names(self):
        # Every column: a group may be defined on a column that is no model input.
        return self.all_feature_names

    # rows of a split ----------------------------------------------------------------------------

    def _require_data(self):
        if self.__data is None:
            raise ValueError(_EMPTY)

    def _is_split(self):
        schema = self.__schema
        return (schema is not None and schema.raw_train_idx is not None
                and schema.raw_test_idx is not None)

    def _inactive(self):
        return _as_array(self.__schema.inactive_sample_idx)

    def _frame_and_rows(self, dataset, active_sample):
        """(frame, row positions) of a split or an extra data set."""
        self._require_data()
        if type(dataset) is not str:
            raise TypeError("Argument 'dataset' has incorrect type (expected str, got %s)"
                            % type(dataset).__name__)
        if dataset in self.__extra:
            frame = self.__extra[dataset]
            return frame, np.arange(frame.shape[0])
        if dataset == "main":
            rows = np.arange(self.__data.shape[0])
        elif dataset in ("train", "test"):
            if not self._is_split():
                raise ValueError(_NO_SPLIT)
            rows = _as_array(self.__schema.raw_train_idx if dataset == "train"
                             else self.__schema.raw_test_idx)
        else:
            raise ValueError("Unknown data split '%s'; available: %s."
                             % (dataset, ", ".join(self.get_data_list())))
        if active_sample:
            inactive = self._inactive()
            if inactive is not None and inactive.size:
                rows = rows[~np.isin(rows, inactive)]
        return self.__data, rows

    @plain_annotations
    def get_data(self, dataset: str = "main", active_sample: bool = False,
                 active_feature: bool = False):
        """The rows of a split (or extra data set) as a 2-D array.

        Parameters
        ----------
        dataset : str, default="main"
            "main", "train", "test" or the name of an extra data set.
        active_sample : bool, default=False
            Keep only the active rows (the rows `get_X_y_data` returns, in the same order).
        active_feature : bool, default=False
            Keep only the active columns; otherwise one column per `all_feature_names` entry.

        Returns
        -------
        numpy.ndarray
            float64 when every column is numeric, otherwise object.
        """
        frame, rows = self._frame_and_rows(dataset, active_sample)
        columns = self.all_feature_names
        if active_feature:
            features = self.__schema.features
            columns = [c for c in columns if features[c].is_active()]
        return _to_matrix(frame.iloc[rows][columns])

    @plain_annotations
    def get_X_y_data(self, dataset: str = "main"):
        """(X, y, w) of the active rows of a split, or of all rows of an extra data set.

        X has one column per `feature_names` entry (float64 when every column converts to
        numbers, otherwise object), y is an (n, 1) array of the target and w the 1-D float
        sample weights, or None without a sample-weight column.
        """
        frame, rows = self._frame_and_rows(dataset, True)
        target = self.target_feature_name
        if target is None:
            raise ValueError(_NO_TARGET)
        part = frame.iloc[rows]
        X = _to_numeric_matrix(part[self.feature_names])
        y = _to_numeric_matrix(part[[target]])
        weight = self.sample_weight_name
        w = None
        if weight is not None:
            w = part[weight].to_numpy(dtype=np.float64, na_value=np.nan)
        return X, y, w

    def _X_y_blocks(self, dataset, rows_per_block):
        """(X blocks, y, w) of `get_X_y_data(dataset)`, with X given as a generator of its row blocks of at
        most `rows_per_block` rows: each block equals those rows of that X, of the same dtype, and only
        one block is made at a time."""
        frame, rows = self._frame_and_rows(dataset, True)
        target = self.target_feature_name
        if target is None:
            raise ValueError(_NO_TARGET)
        features = frame[self.feature_names]
        y = _to_numeric_matrix(frame[[target]].iloc[rows])
        weight = self.sample_weight_name
        w = None
        if weight is not None:
            w = frame[weight].iloc[rows].to_numpy(dtype=np.float64, na_value=np.nan)
        step = max(1, int(rows_per_block))

        def blocks():
            to_matrix = _to_numeric_matrix if _converts_to_numbers(features) else _to_matrix
            for start in range(0, max(len(rows), 1), step):
                yield to_matrix(features.iloc[rows[start:start + step]])

        return blocks(), y, w

    @plain_annotations
    def get_protected_data(self, dataset: str = "main"):
        """Every column of the rows of `get_X_y_data(dataset)`, for group definitions."""
        return self.get_data(dataset=dataset, active_sample=True, active_feature=False)

    def get_data_list(self):
        """"main", then "train" and "test" when split, then the extra data sets."""
        if self.__data is None:
            return []
        names = ["main"]
        if self._is_split():
            names += ["train", "test"]
        return names + self.get_extra_data_list()

    @property
    def x(self):
        return self.get_X_y_data("main")[0]

    @property
    def y(self):
        return self.get_X_y_data("main")[1]

    @property
    def train_x(self):
        return self.get_X_y_data("train")[0]

    @property
    def train_y(self):
        return self.get_X_y_data("train")[1]

    @property
    def test_x(self):
        return self.get_X_y_data("test")[0]

    @property
    def test_y(self):
        return self.get_X_y_data("test")[1]

    # loading ------------------------------------------------------------------------------------

    def _reset_recorded_steps(self):
        # Steps fitted on earlier data must not be replayed on new data.
        getter = getattr(self, "get_preprocessor", None)
        if getter is not None:
            getter().reset()

    def _install(self, frame, schema, extras):
        self.__codes = (None, {})
        self.__raw_data = frame
        self.__data = frame
        self.__raw_schema = schema
        self.__schema = schema
        self.__raw_extra = dict(extras)
        self.__extra = {k: v.copy() for k, v in extras.items()}
        self.__parents = {}
        self.__preprocessed = False
        self.__task_type_chosen = False
        self._reset_recorded_steps()

    def load_dataframe(self, data):
        """Make the dataset from a data frame; the last column becomes the target.

        Feature types are inferred, the task type follows the target's type, there is no
        split, every row is active and there are no extra data sets.
        """
        if not isinstance(data, pd.DataFrame):
            raise TypeError("load_dataframe expects a pandas DataFrame, got %s."
                            % type(data).__name__)
        if data.shape[0] == 0 or data.shape[1] == 0:
            raise ValueError("The data frame must have at least one row and one column.")
        labels = [str(c) for c in data.columns]
        if len(set(labels)) != len(labels):
            raise ValueError("Column labels must be unique: %s."
                             % ", ".join(sorted({c for c in labels if labels.count(c) > 1})))
        check_cell_kinds(data)
        frame = _private_copy(data)
        frame.columns = labels
        frame = frame.reset_index(drop=True)
        types, _, hashed = infer_types(frame)
        schema = DataFeatureSchema(name=self.__name, feature_names=list(labels),
                                   feature_types=types)
        self._install(frame, schema, {})
        kept = {}
        for column, (codes, uniques) in hashed.items():
            values = _immutable_values(frame[column])
            if values is not None:
                kept[column] = (codes, uniques, values)
        self.__codes = (frame, kept)

    def _column_codes(self, frame, column):
        """(codes, distinct values) of a text column of `frame` that loading factorised, or None
        when loading found none for it or the column changed since."""
        kept_frame, kept = self.__codes
        entry = kept.get(column) if kept_frame is frame else None
        if entry is None or _immutable_values(frame[column]) is not entry[2]:
            return None
        return entry[0], entry[1]

    @strict_args
    def load(self, name: str):
        """Load a built-in sample ("BikeSharing", "TaiwanCredit", "SimuCredit",
        "CaliforniaHousing"); the dataset takes the sample's name. No split is made."""
        frame = load_builtin_data(name)
        self.load_dataframe(frame)
        self.__name = name
        self.__schema.set_name(name)

    # extra data ---------------------------------------------------------------------------------

    @strict_args
    def set_raw_extra_data(self, data, name: str):
        """Add a data frame with the raw main data's columns as the extra data set `name`."""
        self._require_data()
        if name in _SPLITS or name in self.__raw_extra:
            raise ValueError("The name '%s' is already used by a data split or extra data."
                             % name)
        if not isinstance(data, pd.DataFrame):
            raise TypeError("Extra data must be a pandas DataFrame, got %s."
                            % type(data).__name__)
        check_cell_kinds(data, "The extra data")
        frame = _private_copy(data)
        frame.columns = [str(c) for c in frame.columns]
        expected = list(self.__raw_data.columns)
        if sorted(frame.columns) != sorted(expected) or len(frame.columns) != len(expected):
            raise ValueError("Extra data must have the columns of the raw data: %s."
                             % ", ".join(expected))
        frame = frame[expected].reset_index(drop=True)
        current = frame.copy()
        if self.__preprocessed and hasattr(self, "transform"):
            current = self.transform(frame).reset_index(drop=True)
        self.__raw_extra[name] = frame
        self.__extra[name] = current

    @strict_args
    def delete_extra_data(self, name: str):
        """Remove the extra data set `name`; the data splits cannot be deleted."""
        if name in _SPLITS:
            raise ValueError("Only extra data can be deleted; '%s' is a data split." % name)
        if name not in self.__raw_extra:
            raise ValueError("Unknown extra data '%s'." % name)
        del self.__raw_extra[name]
        self.__extra.pop(name, None)

    # description setters ------------------------------------------------------------------------

    def _require_schema(self):
        if self.__schema is None:
            raise ValueError(_EMPTY)

    def _raw_twin(self):
        """The raw schema when it differs from the current one (preprocessed state)."""
        if self.__raw_schema is not None and self.__raw_schema is not self.__schema:
            return self.__raw_schema
        return None

    @strict_args
    def set_feature_type(self, feature: str, feature_type: str):
        """Change the type of one feature (numerical, categorical or mixed)."""
        self._require_schema()
        self.__schema.set_feature_type(feature, feature_type)
        raw = self._raw_twin()
        if raw is not None and feature in raw.features:
            raw.set_feature_type(feature, feature_type)

    @strict_args
    def set_active_features(self, features: list):
        """The listed features become active, every other one inactive (roles are kept)."""
        self._require_schema()
        self.__schema.set_active_features(features)
        raw = self._raw_twin()
        if raw is not None:
            # a raw column stays active when any column derived from it is listed
            wanted = set(c for c in features if c in raw.features)
            for column, parent in self.__parents.items():
                if column in features and parent in raw.features:
                    wanted.add(parent)
            raw.set_active_features([c for c in raw.all_feature_names if c in wanted])

    def set_inactive_features(self, features):
        """The listed features become inactive, every other one active."""
        self._require_schema()
        self.__schema.set_inactive_features(features)
        raw = self._raw_twin()
        if raw is not None:
            raw.set_inactive_features([c for c in features if c in raw.features])

    @strict_args
    def set_task_type(self, task: str):
        """Set the task type, "Regression" or "Classification"; a later `set_target` keeps it."""
        self._require_schema()
        if task not in (REGRESSION, CLASSIFICATION):
            raise ValueError("Invalid task type, must be %s or %s." % (REGRESSION, CLASSIFICATION))
        self.__schema.set_task_type(task)
        raw = self._raw_twin()
        if raw is not None:
            raw.set_task_type(task)
        self.__task_type_chosen = True
        self._warn_many_classes()

    def _warn_many_classes(self):
        # told when the task is set up, not first by a test that refuses it
        target = self.target_feature_name
        if self.task_type != CLASSIFICATION or target is None or self.data is None:
            return
        classes = self.data[target].nunique(dropna=True)
        if classes > 2:
            warnings.warn("The target %r has %d classes, but classification here is two-class only: the "
                          "tests and the system's own classifiers will not run on it (a wrapped estimator "
                          "may still fit). Encode the target with two classes, or choose the task type "
                          "Regression for a numeric one."
                          % (target, classes), UserWarning, stacklevel=1)

    def _move_role(self, mover, feature):
        self._require_schema()
        schema = self.__schema
        raw = self._raw_twin()
        if raw is not None and feature is not None and feature in raw.features:
            # check the raw twin first so that a refusal there changes nothing at all
            kept = raw.task_type
            getattr(raw, mover)(feature)
            if self.__task_type_chosen:
                raw.set_task_type(kept)
        elif raw is not None and feature is None:
            getattr(raw, mover)(None)
        kept = schema.task_type
        getattr(schema, mover)(feature)
        if self.__task_type_chosen and kept is not None:
            schema.set_task_type(kept)

    @strict_args
    def set_target(self, feature: str = None):
        """Move the target role (None: no target). The task type follows the target's type
        unless it was chosen with `set_task_type` since the last load."""
        self._move_role("set_target_feature", feature)
        self._warn_many_classes()

    @strict_args
    def set_sample_weight(self, feature: str = None):
        """Move the sample-weight role (None: no sample weight)."""
        self._move_role("set_sample_weight", feature)

    @strict_args
    def set_prediction(self, feature: str = None):
        """Mark the column of stored predictions (None: none)."""
        self._move_role("set_prediction", feature)

    @strict_args
    def set_prediction_proba(self, feature: str = None):
        """Mark the column of stored class-1 probabilities (None: none)."""
        self._move_role("set_prediction_proba", feature)

    # samples and split --------------------------------------------------------------------------

    def _schemas(self):
        out = [self.__schema]
        raw = self._raw_twin()
        if raw is not None:
            out.append(raw)
        return out

    def _store_samples(self, train, test, inactive):
        for schema in self._schemas():
            schema.set_train_idx(train)
            schema.set_test_idx(test)
            schema.set_inactive_sample_idx(inactive)
            if inactive is None:
                schema.set_inactive_sample_idx_train(None)
                schema.set_inactive_sample_idx_test(None)
            else:
                schema.set_inactive_sample_idx_train(
                    None if train is None else np.intersect1d(train, inactive))
                schema.set_inactive_sample_idx_test(
                    None if test is None else np.intersect1d(test, inactive))

    def set_active_samples(self, sample_idx=None):
        """Keep only the rows at positions `sample_idx` of the main data active (None: all)."""
        self._require_data()
        schema = self.__schema
        train = _as_array(schema.raw_train_idx)
        test = _as_array(schema.raw_test_idx)
        if sample_idx is None:
            self._store_samples(train, test, None)
            return
        n_rows = self.__data.shape[0]
        active = _positions(sample_idx, n_rows, "sample_idx")
        inactive = np.setdiff1d(np.arange(n_rows), active)
        self._store_samples(train, test, inactive)

    @strict_args
    def set_random_split(self, test_ratio: float = 0.2, random_state: int = 0):
        """Split the currently active rows of the main data into train and test at random."""
        from sklearn.model_selection import train_test_split

        test_ratio = float(test_ratio)
        self._require_data()
        rows = np.arange(self.__data.shape[0])
        inactive = self._inactive()
        if inactive is not None and inactive.size:
            rows = rows[~np.isin(rows, inactive)]
        train, test = train_test_split(rows, test_size=test_ratio, shuffle=True,
                                       random_state=random_state)
        self._store_samples(np.sort(train), np.sort(test), inactive)

    def _set_split_part(self, values, part):
        self._require_data()
        schema = self.__schema
        n_rows = self.__data.shape[0]
        positions = None if values is None else _positions(values, n_rows, part)
        train = _as_array(schema.raw_train_idx)
        test = _as_array(schema.raw_test_idx)
        other = test if part == "train_idx" else train
        if positions is not None and other is not None and np.intersect1d(positions, other).size:
            raise ValueError("Train and test positions must not overlap.")
        if part == "train_idx":
            train = positions
        else:
            test = positions
        self._store_samples(train, test, self._inactive())

    def set_train_idx(self, train_idx):
        """Give the train rows as positions of the main data (None removes the split)."""
        self._set_split_part(train_idx, "train_idx")

    def set_test_idx(self, test_idx):
        """Give the test rows as positions of the main data (None removes the split)."""
        self._set_split_part(test_idx, "test_idx")

    # registry -----------------------------------------------------------------------------------

    def _client(self):
        if self.mlflow_client is None:
            self._init_mlflow_settings()
        return self.mlflow_client

    def _registry_experiment_id(self, create):
        client = self._client()
        experiment = client.get_experiment_by_name(PLOVIX_DATASET_TAG)
        if experiment is None:
            if not create:
                return None
            # runs of this experiment keep the layout of every store made so far: one
            # folder per run directly in the artifact folder
            store = _store()
            return client.create_experiment(
                PLOVIX_DATASET_TAG,
                artifact_location=store._artifact_root_uri(store.get_mlflow_config()[2]))
        if experiment.lifecycle_stage == "deleted":
            if not create:
                return None
            client.restore_experiment(experiment.experiment_id)
        return experiment.experiment_id

    def _all_registered_runs(self, name=None):
        """Every dataset run of `name` (or of every name), newest first, complete or not."""
        experiment_id = self._registry_experiment_id(create=False)
        if experiment_id is None:
            return []
        client = self._client()
        runs = []
        token = None
        while True:
            page = client.search_runs(
                [experiment_id], filter_string="tags.%s = '%s'" % (_MARKER_KEY, PLOVIX_DATASET_TAG),
                max_results=1000, order_by=["attributes.start_time DESC"], page_token=token)
            runs.extend(page)
            token = page.token
            if not token:
                break
        if name is not None:
            # exact comparison here rather than inside a filter built from user text
            runs = [r for r in runs if r.data.tags.get(_NAME_KEY) == name]
        return runs

    def _registered_runs(self, name=None):
        """The complete registrations: runs whose files were all written."""
        return [run for run in self._all_registered_runs(name) if _is_complete(run)]

    def _data_splits(self):
        sizes = {}
        for split in self.get_data_list():
            frame, rows = self._frame_and_rows(split, True)
            sizes[split] = int(len(rows))
        return repr(sizes)

    @strict_args
    def register(self, name: str = None, tags: dict = None, override: bool = False):
        """Store the current data, extra data and schema in the dataset registry.

        The registration is one step for other processes: the name check and the new entry
        are made under the store's lock, and the entry counts only once all its files are
        written; an interrupted registration leaves nothing behind and keeps an earlier
        registration of the name as it was.

        Parameters
        ----------
        name : str, default=None
            The registered name; None means the dataset's own name. The dataset takes it.
        tags : dict, default=None
            Stored as the schema's tags (may be nested); None keeps the current tags.
        override : bool, default=False
            Replace an earlier registration of the same name; otherwise a taken name is
            refused and nothing changes.
        """
        self._require_data()
        if name is None:
            name = self.__name
        if not name.strip():
            raise ValueError("A dataset cannot be registered under a blank name.")
        client = self._client()
        with _store().store_lock():
            runs = self._all_registered_runs(name)
            old_runs = [run for run in runs if _is_complete(run)]
            if old_runs and not override:
                raise ValueError(_TAKEN)
            kept = [(schema, schema.name, schema.tags) for schema in self._schemas()]
            kept_name = self.__name
            if tags is not None:
                for schema in self._schemas():
                    schema.set_tags(tags)
            for schema in self._schemas():
                schema.set_name(name)
            self.__name = name
            try:
                experiment_id = self._registry_experiment_id(create=True)
                self._write_registration(client, experiment_id, name)
            except BaseException:
                for schema, old_name, old_tags in kept:
                    schema.set_name(old_name)
                    if isinstance(old_tags, dict):
                        schema.set_tags(old_tags)
                self.__name = kept_name
                raise
            # Earlier registrations of the name, and runs that a process ended before they
            # were complete (under the lock no other registration is under way), go last.
            for old in runs:
                self._delete_run(old)

    def _write_registration(self, client, experiment_id, name):
        run_tags = {_MARKER_KEY: PLOVIX_DATASET_TAG, _NAME_KEY: name, _PENDING_KEY: "true",
                    "splitted": str(self._is_split()), "data_splits": self._data_splits()}
        run = client.create_run(experiment_id, run_name=name, tags=run_tags)
        try:
            extra_files = []
            for i, (extra_name, frame) in enumerate(self.__extra.items()):
                file_name = "extra_%d.json" % i
                extra_files.append([extra_name, file_name])
                _write_document(run.info, file_name, _frame_to_document(frame))
            _write_document(run.info, _DATA_FILE, _frame_to_document(self.__data))
            document = {"schema": self.__schema.to_dict(), "extra_data": extra_files}
            # the description file is the last file: a run without it is no registration
            _write_document(run.info, _SCHEMA_FILE, document)
            client.set_terminated(run.info.run_id)
            client.delete_tag(run.info.run_id, _PENDING_KEY)
        except BaseException:
            self._delete_run(run)
            raise

    def _delete_run(self, run):
        try:
            _store().remove_run_folder(run.info)
        finally:
            self._client().delete_run(run.info.run_id)

    @strict_args
    def list_registered_data(self, name: str = None):
        """The registered datasets: columns "Name", "Updated Time" and "Tags" (one dict per row)."""
        rows = []
        for run in self._registered_runs(name):
            run_tags = {k: v for k, v in run.data.tags.items()
                        if not k.startswith("mlflow.") and k not in _OWN_TAGS}
            rows.append({"Name": run.data.tags.get(_NAME_KEY),
                         "Updated Time": convert_timestamp_to_datetime(run.info.start_time),
                         "Tags": run_tags})
        return pd.DataFrame(rows, columns=_LISTING_COLUMNS)

    @strict_args
    def load_registered_data(self, name: str):
        """Load the registered dataset `name` (data, schema, split, extra data) into this object.

        A registration whose files are damaged (cut short, rows missing against its stored
        splits, leading outside the store) is refused with a ValueError that says so; this
        object is then left as it was.
        """
        runs = self._registered_runs(name)
        if not runs:
            raise ValueError("Cannot find registered dataset %s." % name)
        run = runs[0]
        document = _read_document(run.info, _SCHEMA_FILE, name)
        frame = _document_to_frame(_read_document(run.info, _DATA_FILE, name), name, _DATA_FILE)
        extras = {}
        for extra_name, file_name in document.get("extra_data", []):
            file_name = os.path.basename(file_name)
            extras[extra_name] = _document_to_frame(_read_document(run.info, file_name, name),
                                                    name, file_name)
        stored = document["schema"]
        for key in _INDEX_KEYS:
            if stored.get(key) is not None:
                stored[key] = np.asarray(stored[key], dtype=np.int64)
        _check_rows(name, frame.shape[0], stored, run.data.tags.get("data_splits"), extras)
        schema = DataFeatureSchema(**stored)
        schema.set_name(name)
        self._install(frame.reset_index(drop=True), schema, extras)
        self.__name = name

    @strict_args
    def delete_registered_data(self, name: str):
        """Remove the dataset `name` from the registry."""
        runs = self._registered_runs(name)
        if not runs:
            raise ValueError("Cannot find registered dataset %s." % name)
        with _store().store_lock():
            for run in self._all_registered_runs(name):
                self._delete_run(run)
