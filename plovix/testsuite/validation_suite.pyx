# cython: annotation_typing=False
"""The test suite: one dataset bound to one model (or a list of models), every test reachable from it."""

import json
import os
import uuid
import warnings
from pathlib import Path
from typing import Tuple, List, Dict, Union, Any, Optional

import mlflow
import pandas as pd
from mlflow.entities import ViewType
from mlflow.exceptions import MlflowException

from .compare.accuracy import CompareAccuracyTable
from .compare.base import Comparer
from .compare.fairness import CompareFairness
from .compare.reliability import CompareReliability
from .compare.residual_groups import CompareResidualGroups
from .compare.resilience import CompareResilience
from .compare.robustness import CompareRobustness
from .compare.accuracy_by_slice import CompareAccuracyBySlice
from .compare.fairness_by_slice import CompareFairnessBySlice
from .compare.slicing_overfit import CompareSlicingOverfit
from .compare.reliability_by_slice import CompareReliabilityBySlice
from .compare.slicing_robustness import CompareSlicingRobustness
from .diagnose.accuracy import AccuracyTable
from .diagnose.base import Diagnoser
from .diagnose.fairness import FairnessTest
from .diagnose.rebin_for_fairness import RebinForFairness
from .diagnose.threshold_for_fairness import ThresholdForFairness
from .diagnose.reliability import ReliabilityTest
from .diagnose.residual import ResidualAnalysis
from .diagnose.residual_groups import ResidualGroupsTest
from .diagnose.residual_interpret import ResidualInterpret
from .diagnose.resilience import ResilienceTest
from .diagnose.robustness import RobustnessTest
from .diagnose.accuracy_by_slice import AccuracyBySlice
from .diagnose.fairness_by_slice import FairnessBySlice
from .diagnose.slicing_overfit import SlicingOverfit
from .diagnose.reliability_by_slice import ReliabilityBySlice
from .diagnose.slicing_robustness import SlicingRobustness
from .explain.ale import ALEExplainer
from .explain.base import Explainer
from .explain.hstatistic import HStatistics
from .explain.lime import LIMEExplainer
from .explain.pdp import PDPExplainer
from .explain.pfi import PFIExplainer
from .explain.shap import SHAPExplainer
from .interpret.orvane.base import InterpretReLUDNN
from .interpret.base import Interpreter
from .interpret.decision_tree import InterpretDecisionTree
from .interpret.fanova.base import InterpretFANOVA
from .interpret.fanova.global_imp import GlobalFeatureImportance
from .interpret.fanova.local_imp import LocalFeatureImportance
from .interpret.fanova.local_linear_fi import LocalLinearFeatureImportance
from .interpret.linear_model.base import InterpretLinearModel
from .interpret.moe import InterpretMoeFANOVA
from ..dashboard.report_layout import ReportLayout
from ..dashboard.utils.report import create_html_reprt
from ..data import dataset_store
from ..exceptions import EmptyDataset, EmptyModel, ComparisonNotEnable
from ..models import base
from ..utils.constants import PLOVIX_PENDING_TAG as PENDING_TAG, PLOVIX_TEST_TAG
from ..utils.helper import hash_list_dict, add_docs, convert_timestamp_to_datetime, NumpyEncoder, plain_annotations, strict_args
from ..utils.mlflow import (
    active_experiment_id,
    check_file_name,
    open_tracking_client,
    remove_run_folder,
    run_file,
    store_read_only,
    writing_run_file,
)
from ..utils.registry import list_registered_tests_
from ..utils.results import ValidationResult

# Stored column labels with several levels, and tuple keys of charts and values, are
# written as the text of each level joined by this marker and split at it when loaded.
_LEVELS = "_-_-_"
# Extra member of a result file: what kind of table was stored, so that a dictionary
# holding series or empty frames, or a list of tables, loads back as registered.
_TABLE_LAYOUT = "table_layout"


def _documentation(member):
    """The documentation text that a forwarding method carries; a missing one fails the import."""
    text = member.__doc__
    if not isinstance(text, str) or not text.strip():
        raise TypeError("%s has no documentation to carry." % getattr(member, "__qualname__", member))
    return text


# ------------------------------------------------------------------ result files

def _plain_key(key):
    # JSON object keys must be text: tuples are joined, NumPy scalars become numbers
    if isinstance(key, tuple):
        return _LEVELS.join(str(part) for part in key)
    if hasattr(key, "item") and not isinstance(key, (str, bytes)):
        try:
            return key.item()
        except (TypeError, ValueError):
            return key
    return key


def _encode_keys(value):
    if isinstance(value, dict):
        return {_plain_key(key): _encode_keys(item) for key, item in value.items()}
    if isinstance(value, (list, tuple)):
        return [_encode_keys(item) for item in value]
    return value


def _decode_keys(value):
    if isinstance(value, dict):
        return {(tuple(key.split(_LEVELS)) if isinstance(key, str) and _LEVELS in key else key):
                _decode_keys(item) for key, item in value.items()}
    if isinstance(value, list):
        return [_decode_keys(item) for item in value]
    return value


def _stored_columns(mapping):
    return {(_LEVELS.join(str(part) for part in key) if isinstance(key, tuple) else key): cells
            for key, cells in mapping.items()}


def _stored_table(table):
    """(stored form, layout) of a result's table; the layout is None for the plain forms."""
    if isinstance(table, pd.DataFrame):
        # a frame without columns would load as an empty dictionary
        return _stored_columns(table.to_dict()), (None if len(table.columns) else "frame")
    if isinstance(table, pd.Series):
        return _stored_columns(table.to_dict()), "series"
    if isinstance(table, dict):
        stored, kinds, plain = {}, {}, True
        for name, item in table.items():
            stored[name] = _stored_columns(item.to_dict())
            is_series = isinstance(item, pd.Series)
            kinds[_plain_key(name)] = "series" if is_series else "frame"
            # series and frames without columns cannot be told from columns by their depth
            plain = plain and not is_series and len(item.columns) > 0
        return stored, (None if plain else {"dict": kinds})
    if isinstance(table, (list, tuple)) and table and all(
            isinstance(item, (pd.DataFrame, pd.Series)) for item in table):
        return ([_stored_columns(item.to_dict()) for item in table],
                {"list": ["series" if isinstance(item, pd.Series) else "frame" for item in table]})
    return table, None


def _depth(value):
    if not isinstance(value, dict):
        return 0
    if not value:
        return 1
    return 1 + max(_depth(item) for item in value.values())


def _split_key(key):
    return tuple(key.split(_LEVELS)) if isinstance(key, str) and _LEVELS in key else key


def _frame_from(stored):
    columns = {_split_key(key): cells for key, cells in stored.items()}
    return pd.DataFrame(columns) if columns else pd.DataFrame()


def _series_from(stored):
    return pd.Series({_split_key(key): cell for key, cell in stored.items()}, dtype=object).infer_objects()


def _rebuild(stored, kind):
    return _series_from(stored) if kind == "series" else _frame_from(stored)


def _loaded_table(stored, layout):
    if stored is None:
        return None
    if layout == "frame" or layout == "series":
        return _rebuild(stored, layout)
    if isinstance(layout, dict) and "dict" in layout:
        kinds = layout["dict"]
        return {name: _rebuild(item, kinds.get(str(name), "frame")) for name, item in stored.items()}
    if isinstance(layout, dict) and "list" in layout:
        return [_rebuild(item, kind) for item, kind in zip(stored, layout["list"])]
    # a file without a layout: one frame, or a dictionary of frames, told apart by depth
    table, columns = {}, {}
    for key, value in stored.items():
        if _depth(value) == 2:
            table[key] = _frame_from(value)
        else:
            columns[_split_key(key)] = value
    if columns:
        table = pd.DataFrame(columns)
    return table


def _file_name(name):
    """The result file name of a register name; a name that is no single file name is refused."""
    return check_file_name(name, ".json", "register name")


def _literal(value):
    """A quoted literal of the tracking store's filter syntax that the value cannot end."""
    value = str(value)
    if "'" not in value:
        return "'" + value + "'"
    if '"' not in value:
        return '"' + value + '"'
    raise ValueError("A name or run id holding both quote characters cannot be searched: %r." % value)


def _searchable(value):
    return "'" not in value or '"' not in value


def _run_filter(name, run_id):
    text = "attributes.run_name = " + _literal(name)
    if run_id is not None:
        text += " and attributes.run_id = " + _literal(run_id)
    return text


def _note_entry(name, reason):
    """A report entry that says why a registered result is left out."""
    note = {"index": [0], "columns": ["Note"],
            "data": [["This registered result could not be read and is left out: %s" % reason]]}
    return {"name": name, "data": _report_json(None), "model": _report_json(None),
            "inputs": _report_json(None), "tables": _report_json([note]), "plots": _report_json([])}


# what a report shows of a stored result: a file without all of them holds no result
_REPORT_MEMBERS = ("data", "model", "inputs", "table", "options")


def _checked_result(result):
    """The loaded result, or a value error that says what the file lacks of a test result."""
    if result is not None and not isinstance(result, dict):
        raise ValueError("the file holds no test result (it holds %s)" % type(result).__name__)
    missing = [member for member in _REPORT_MEMBERS if result is not None and member not in result]
    if missing:
        raise ValueError("the file holds no test result (no %s)" % ", ".join(repr(m) for m in missing))
    return result


def _json_text(value, cls=None):
    return json.dumps(value, cls=cls, ensure_ascii=True, separators=(", ", ": "), allow_nan=True)


# ------------------------------------------------------------------ report entries

def _finite(value):
    """A copy in which every non-finite number is None (null in the report's JSON)."""
    if isinstance(value, dict):
        return {key: _finite(item) for key, item in value.items()}
    if isinstance(value, (list, tuple)):
        return [_finite(item) for item in value]
    if isinstance(value, float) or (hasattr(value, "dtype") and getattr(value, "ndim", 1) == 0):
        try:
            number = float(value)
        except (TypeError, ValueError):
            return value
        if number != number or number in (float("inf"), float("-inf")):
            return None
        return value
    return value


def _fixed_name_gap(value):
    # an automatic axis-name gap is written as the fixed 40 pixels the report uses
    if isinstance(value, dict):
        return {key: (40 if key == "nameGap" and item == "auto" else _fixed_name_gap(item))
                for key, item in value.items()}
    if isinstance(value, list):
        return [_fixed_name_gap(item) for item in value]
    return value


def _report_charts(options):
    if not options:
        return []
    holder = ValidationResult(key="report", options=options)
    return [chart for path, chart in holder._flatten_options(options) if chart is not None]


def _report_frames(table):
    if table is None:
        return []
    if isinstance(table, dict):
        items = list(table.values())
    elif isinstance(table, (list, tuple)):
        items = list(table)
    else:
        items = [table]
    frames = []
    for item in items:
        if isinstance(item, pd.Series):
            item = item.to_frame()
        frames.append(item)
    return frames


def _split_form(frame):
    split = frame.round(6).to_dict(orient="split")
    return {"index": split["index"], "columns": split["columns"], "data": split["data"]}


def _report_json(value):
    return _json_text(_finite(json.loads(_json_text(value, NumpyEncoder))))


def _refuse_unencoded_text(dataset, models):
    """Tell here, naming them, that the dataset's features hold text a model cannot predict from,
    rather than in each test. A model that takes text (a pipeline with an encoder) passes, and so
    does one not fitted yet."""
    from sklearn.exceptions import NotFittedError
    from sklearn.utils.validation import check_is_fitted

    frame = getattr(dataset, "data", None)
    if frame is None or not models:
        return
    features = frame[list(dataset.feature_names)]
    labels = base.text_columns(features)
    if not labels:
        return
    rows = features.head(5).to_numpy(dtype=object)
    for model in models:
        if model is None:
            continue
        try:
            check_is_fitted(model)
        except NotFittedError:
            continue
        except TypeError:  # no estimator of scikit-learn's kind: its predict tells
            pass
        try:
            model.predict(rows)
        except Exception as exc:
            raise ValueError(base.text_columns_message(labels)) from exc


class ValidationSuite:
    """A model evaluation and analysis toolkit bound to one dataset and one or several models.

    The suite explains, diagnoses, compares and interprets machine-learning models:
    every explain_*, diagnose_*, compare_* and interpret_* method runs one test on the
    suite's dataset and model (or list of models) and returns its ValidationResult.
    Results can be registered in the local tracking store, listed, loaded, deleted,
    shown as a report page and exported as one HTML report.

    Parameters
    ----------
    dataset : DatasetStore, default=None
        The dataset object the tests run on.
    model : ModelBase, default=None
        The primary model, tested by the explain, diagnose and interpret methods.
    models : list of ModelBase, default=None
        The models compared by the compare methods; the first is the reference.
    name : str, default="testsuite"
        Name of the suite, also the name of its tracking experiment.

    Examples
    --------
    >>> ts = ValidationSuite(dataset=ds, model=model)
    >>> result = ts.diagnose_accuracy_table()

    >>> ts = ValidationSuite(dataset=ds, models=[model1, model2])
    >>> result = ts.compare_accuracy_table()
    """

    @strict_args
    def __init__(self, dataset: "dataset_store.DatasetStore" = None, model: "base.ModelBase" = None,
                 models: "List[base.ModelBase]" = None, name: str = "testsuite"):
        self.name = name
        self.__dataset = dataset
        self.__model = model
        self.__models = models
        self._setup()
        self.experiment_name = name
        self._init_mlflow()

    def _setup(self):
        if self.__dataset is not None:
            _refuse_unencoded_text(self.__dataset, [self.__model] + list(self.__models or ()))
        if self.__dataset is not None and self.__model is not None:
            self.__explainer = Explainer(self.__dataset, self.__model)
            self.__diagnoser = Diagnoser(self.__dataset, self.__model)
            self.__interpreter = Interpreter(self.__dataset, self.__model)
        if self.__dataset is not None and self.__models is not None:
            self.__comparer = Comparer(self.__dataset, self.__models)

    def _validate(self):
        if self.__dataset is None:
            raise EmptyDataset("Dataset cannot be empty. Set the dataset using set_dataset or load "
                               "registered dataset using load_dataset.")
        if self.__model is None:
            raise EmptyModel("Model cannot be empty. Set the model using set_model or load registered "
                             "model using load_model.")

    def get_dataset(self):
        """Return the dataset object."""
        return self.__dataset

    @plain_annotations
    def set_dataset(self, dataset: "dataset_store.DatasetStore"):
        """Set dataset for test suite.

        Parameters
        ----------
        dataset : DatasetStore
            The dataset object.
        """
        self.__dataset = dataset
        self._setup()

    def get_model(self):
        """Return the model object."""
        return self.__model

    @plain_annotations
    def set_model(self, model: "base.ModelBase"):
        """Set model for test suite.

        Parameters
        ----------
        model : ModelBase
            A built-in model of the package, or an external model that implements ModelBase.
        """
        self.__model = model
        self._setup()


    @add_docs(_documentation(PFIExplainer.run))
    @strict_args
    def explain_pfi(self, dataset: str = "test", sample_size: int = 5000, n_repeats: int = 10,
                    random_state: int = 0):
        self._validate()
        return self.__explainer.explain_pfi(dataset=dataset, n_repeats=n_repeats, random_state=random_state,
                                            sample_size=sample_size)

    @add_docs(_documentation(HStatistics.run))
    @strict_args
    def explain_hstatistic(self, features: "Union[Tuple, List]" = None, dataset: str = "test",
                           sample_size: int = 5000, percentiles: "Tuple" = (0, 1), grid_resolution: int = 10,
                           response_method: str = "auto", random_state: int = 0):
        self._validate()
        return self.__explainer.explain_hstatistic(dataset=dataset, features=features,
                                                   grid_resolution=grid_resolution, percentiles=percentiles,
                                                   random_state=random_state, response_method=response_method,
                                                   sample_size=sample_size)

    @add_docs(_documentation(PDPExplainer.run))
    @strict_args
    def explain_pdp(self, features: "Union[str, Tuple[str]]" = None, dataset: str = "test",
                    sample_size: int = 5000, percentiles: "Tuple" = (0, 1), grid_resolution: int = 20,
                    response_method: str = "auto", random_state: int = 0):
        self._validate()
        return self.__explainer.explain_pdp(dataset=dataset, features=features,
                                            grid_resolution=grid_resolution, percentiles=percentiles,
                                            random_state=random_state, response_method=response_method,
                                            sample_size=sample_size)

    @add_docs(_documentation(ALEExplainer.run))
    @strict_args
    def explain_ale(self, features: "Union[str, Tuple[str]]" = None, dataset: str = "test",
                    sample_size: int = 5000, grid_resolution: int = 20, response_method: str = "auto",
                    random_state: int = 0):
        self._validate()
        return self.__explainer.explain_ale(dataset=dataset, features=features,
                                            grid_resolution=grid_resolution, random_state=random_state,
                                            response_method=response_method, sample_size=sample_size)

    @add_docs(_documentation(LIMEExplainer.run))
    @strict_args
    def explain_lime(self, dataset: str = "test", sample_index: int = 0, centered: bool = True,
                     random_state: int = 0):
        self._validate()
        return self.__explainer.explain_lime(centered=centered, dataset=dataset, random_state=random_state,
                                             sample_index=sample_index)

    @add_docs(_documentation(SHAPExplainer.run))
    @strict_args
    def explain_shap(self, dataset: str = "test", sample_index: int = 0, baseline_dataset: str = "train",
                     baseline_sample_index: int = None, baseline_sample_size: int = 500,
                     random_state: int = 0):
        self._validate()
        return self.__explainer.explain_shap(baseline_dataset=baseline_dataset,
                                             baseline_sample_index=baseline_sample_index,
                                             baseline_sample_size=baseline_sample_size, dataset=dataset,
                                             random_state=random_state, sample_index=sample_index)

    @add_docs(_documentation(AccuracyTable.run))
    @strict_args
    def diagnose_accuracy_table(self, train_dataset: str = "train", test_dataset: str = "test",
                                metric: "Union[str, Tuple]" = None):
        self._validate()
        return self.__diagnoser.diagnose_accuracy_table(metric=metric, test_dataset=test_dataset,
                                                        train_dataset=train_dataset)

    @add_docs(_documentation(ResidualAnalysis.run))
    @strict_args
    def diagnose_residual_analysis(self, features: str = None, use_prediction: bool = False,
                                   dataset: str = "test", sample_size: int = 2000, random_state: int = 0):
        self._validate()
        return self.__diagnoser.diagnose_residual_analysis(dataset=dataset, features=features,
                                                           random_state=random_state, sample_size=sample_size,
                                                           use_prediction=use_prediction)

    @add_docs(_documentation(ResidualInterpret.run))
    @strict_args
    def diagnose_residual_interpret(self, dataset: str = "test", n_estimators: int = 100, max_depth: int = 2,
                                    **xgb_kwargs):
        self._validate()
        xgb_kwargs = hash_list_dict(xgb_kwargs)
        return self.__diagnoser.diagnose_residual_interpret(dataset=dataset, max_depth=max_depth,
                                                            n_estimators=n_estimators, xgb_kwargs=xgb_kwargs)

    @add_docs(_documentation(ResidualGroupsTest.run))
    @strict_args
    def diagnose_residual_groups(self, dataset: str = "test", response_type: str = "abs_residual",
                                 metric: str = None, n_clusters: int = 10, cluster_method: str = "pam",
                                 sample_size: int = 2000, rf_n_estimators: int = 100, rf_max_depth: int = 5,
                                 random_state: int = 0, n_repeats: int = 10,
                                 perturb_features: "Union[str, Tuple]" = None, perturb_method: str = "normal",
                                 noise_level: "Union[float, int]" = 0.1, alpha: float = 0.1):
        alpha = float(alpha)
        self._validate()
        return self.__diagnoser.diagnose_residual_groups(alpha=alpha, cluster_method=cluster_method,
                                                         dataset=dataset, metric=metric,
                                                         n_clusters=n_clusters, n_repeats=n_repeats,
                                                         noise_level=noise_level,
                                                         perturb_features=perturb_features,
                                                         perturb_method=perturb_method,
                                                         random_state=random_state,
                                                         response_type=response_type,
                                                         rf_max_depth=rf_max_depth,
                                                         rf_n_estimators=rf_n_estimators,
                                                         sample_size=sample_size)

    @add_docs(_documentation(AccuracyBySlice.run))
    @strict_args
    def diagnose_accuracy_by_slice(self, features: "Union[str, Tuple]" = None, dataset: str = "test",
                                   metric: str = None, method: str = "uniform", bins: "Union[int, Dict]" = 10,
                                   n_estimators: int = 1000, threshold: "Union[float, int]" = None):
        self._validate()
        features = hash_list_dict(features)
        bins = hash_list_dict(bins)
        return self.__diagnoser.diagnose_accuracy_by_slice(bins=bins, dataset=dataset, features=features,
                                                           method=method, metric=metric,
                                                           n_estimators=n_estimators, threshold=threshold)

    @add_docs(_documentation(SlicingOverfit.run))
    @strict_args
    def diagnose_slicing_overfit(self, features: "Union[str, Tuple]" = None, train_dataset: str = "train",
                                 test_dataset: str = "test", metric: str = None, method: str = "uniform",
                                 bins: "Union[int, Dict]" = 10, n_estimators: int = 1000,
                                 threshold: "Union[float, int]" = None):
        self._validate()
        features = hash_list_dict(features)
        bins = hash_list_dict(bins)
        return self.__diagnoser.diagnose_slicing_overfit(bins=bins, features=features, method=method,
                                                         metric=metric, n_estimators=n_estimators,
                                                         test_dataset=test_dataset, threshold=threshold,
                                                         train_dataset=train_dataset)

    @add_docs(_documentation(ReliabilityBySlice.run))
    @strict_args
    def diagnose_reliability_by_slice(self, features: "Union[str, Tuple]" = None, train_dataset: str = "test",
                                      test_dataset: str = "test", test_size: float = 0.5,
                                      method: str = "uniform", bins: "Union[int, Dict]" = 10,
                                      n_estimators: int = 1000, threshold: "Union[float, int]" = None,
                                      metric: str = "width", alpha: float = 0.1, max_depth: int = 5,
                                      random_state: int = 0):
        test_size = float(test_size)
        alpha = float(alpha)
        self._validate()
        features = hash_list_dict(features)
        bins = hash_list_dict(bins)
        return self.__diagnoser.diagnose_reliability_by_slice(alpha=alpha, bins=bins, features=features,
                                                              max_depth=max_depth, method=method,
                                                              metric=metric, n_estimators=n_estimators,
                                                              random_state=random_state,
                                                              test_dataset=test_dataset, test_size=test_size,
                                                              threshold=threshold,
                                                              train_dataset=train_dataset)

    @add_docs(_documentation(SlicingRobustness.run))
    @strict_args
    def diagnose_slicing_robustness(self, features: "Union[str, Tuple]" = None, dataset: str = "test",
                                    method: str = "uniform", bins: "Union[int, Dict]" = 10,
                                    metric: str = None, n_estimators: int = 1000,
                                    threshold: "Union[float, int]" = None, n_repeats: int = 10,
                                    perturb_features: "Union[str, Tuple]" = None,
                                    perturb_method: str = "normal", noise_levels: "Union[float, int]" = 0.1,
                                    random_state: int = 0):
        self._validate()
        features = hash_list_dict(features)
        bins = hash_list_dict(bins)
        perturb_features = hash_list_dict(perturb_features)
        noise_levels = hash_list_dict(noise_levels)
        return self.__diagnoser.diagnose_slicing_robustness(bins=bins, dataset=dataset, features=features,
                                                            method=method, metric=metric,
                                                            n_estimators=n_estimators, n_repeats=n_repeats,
                                                            noise_levels=noise_levels,
                                                            perturb_features=perturb_features,
                                                            perturb_method=perturb_method,
                                                            random_state=random_state, threshold=threshold)

    @add_docs(_documentation(FairnessBySlice.run))
    @strict_args
    def diagnose_fairness_by_slice(self, group_config, features: "Union[str, Tuple]" = None,
                                   favorable_label: int = 1, dataset: str = "test", metric: str = None,
                                   method: str = "uniform", bins: "Union[int, Dict]" = 10,
                                   n_estimators: int = 1000, threshold: "Union[float, int]" = None):
        self._validate()
        features = hash_list_dict(features)
        group_config = hash_list_dict(group_config)
        return self.__diagnoser.diagnose_fairness_by_slice(bins=bins, dataset=dataset,
                                                           favorable_label=favorable_label, features=features,
                                                           group_config=group_config, method=method,
                                                           metric=metric, n_estimators=n_estimators,
                                                           threshold=threshold)

    @add_docs(_documentation(RobustnessTest.run))
    @strict_args
    def diagnose_robustness(self, dataset: str = "test", threshold: float = 0.1, metric: str = None,
                            n_repeats: int = 10, perturb_features: "Union[str, Tuple]" = None,
                            perturb_method: str = "normal", noise_levels: "Union[float, int, Tuple]" = 0.1,
                            random_state: int = 0):
        threshold = float(threshold)
        self._validate()
        perturb_features = hash_list_dict(perturb_features)
        noise_levels = hash_list_dict(noise_levels)
        return self.__diagnoser.diagnose_robustness(dataset=dataset, metric=metric, n_repeats=n_repeats,
                                                    noise_levels=noise_levels,
                                                    perturb_features=perturb_features,
                                                    perturb_method=perturb_method, random_state=random_state,
                                                    threshold=threshold)

    @add_docs(_documentation(ReliabilityTest.run))
    @strict_args
    def diagnose_reliability(self, train_dataset: str = "test", test_dataset: str = "test",
                             test_size: float = 0.5, alpha: float = 0.1, max_depth: int = 5,
                             width_threshold: float = 0.1, random_state: int = 0):
        test_size = float(test_size)
        alpha = float(alpha)
        width_threshold = float(width_threshold)
        self._validate()
        return self.__diagnoser.diagnose_reliability(alpha=alpha, max_depth=max_depth,
                                                     random_state=random_state, test_dataset=test_dataset,
                                                     test_size=test_size, train_dataset=train_dataset,
                                                     width_threshold=width_threshold)

    @add_docs(_documentation(ResilienceTest.run))
    @strict_args
    def diagnose_resilience(self, dataset: str = "test", method: str = "worst-sample", metric: str = None,
                            alphas: tuple = None, n_clusters: int = 10, random_state: int = 0):
        self._validate()
        return self.__diagnoser.diagnose_resilience(alphas=alphas, dataset=dataset, method=method,
                                                    metric=metric, n_clusters=n_clusters,
                                                    random_state=random_state)

    @add_docs(_documentation(FairnessTest.run))
    @strict_args
    def diagnose_fairness(self, group_config, favorable_label: int = 1, dataset: str = "test",
                          metric: str = None, threshold: "Union[float, int]" = None):
        self._validate()
        group_config = hash_list_dict(group_config)
        return self.__diagnoser.diagnose_fairness(dataset=dataset, favorable_label=favorable_label,
                                                  group_config=group_config, metric=metric,
                                                  threshold=threshold)

    @add_docs(_documentation(ThresholdForFairness.run))
    @strict_args
    def diagnose_threshold_for_fairness(self, group_config, favorable_label: int = 1, dataset: str = "test",
                                        metric: str = None, performance_metric: str = None,
                                        proba_cutoff: "Union[int, Tuple]" = None):
        self._validate()
        group_config = hash_list_dict(group_config)
        proba_cutoff = hash_list_dict(proba_cutoff)
        return self.__diagnoser.diagnose_threshold_for_fairness(dataset=dataset,
                                                                favorable_label=favorable_label,
                                                                group_config=group_config, metric=metric,
                                                                performance_metric=performance_metric,
                                                                proba_cutoff=proba_cutoff)

    @add_docs(_documentation(RebinForFairness.run))
    @strict_args
    def diagnose_rebin_for_fairness(self, group_config, favorable_label: int = 1, dataset: str = "test",
                                    metric: str = None, performance_metric: str = None,
                                    binning_features: "Union[str, Tuple]" = None,
                                    binning_method: str = "uniform", bins: "Union[int, Dict]" = 10):
        self._validate()
        group_config = hash_list_dict(group_config)
        bins = hash_list_dict(bins)
        return self.__diagnoser.diagnose_rebin_for_fairness(binning_features=binning_features,
                                                            binning_method=binning_method, bins=bins,
                                                            dataset=dataset, favorable_label=favorable_label,
                                                            group_config=group_config, metric=metric,
                                                            performance_metric=performance_metric)

    def __check_compare(self):
        try:
            self.__comparer
        except Exception:
            raise ComparisonNotEnable("Please enable model comparison by running the compare_models function.")

    @add_docs(_documentation(CompareAccuracyTable.run))
    @strict_args
    def compare_accuracy_table(self, train_dataset: str = "train", test_dataset: str = "test",
                               metric: "Union[str, Tuple]" = None):
        self.__check_compare()
        metric = hash_list_dict(metric)
        return self.__comparer.compare_accuracy_table(metric=metric, test_dataset=test_dataset,
                                                      train_dataset=train_dataset)

    @add_docs(_documentation(CompareAccuracyBySlice.run))
    @strict_args
    def compare_accuracy_by_slice(self, features: str, dataset: str = "test", metric: str = None,
                                  method: str = "uniform", bins: "Union[int, Dict]" = 10,
                                  n_estimators: int = 1000, threshold: "Union[float, int]" = None):
        self.__check_compare()
        bins = hash_list_dict(bins)
        return self.__comparer.compare_accuracy_by_slice(bins=bins, dataset=dataset, features=features,
                                                         method=method, metric=metric,
                                                         n_estimators=n_estimators, threshold=threshold)

    @add_docs(_documentation(CompareSlicingOverfit.run))
    @strict_args
    def compare_slicing_overfit(self, features: str, train_dataset: str = "train", test_dataset: str = "test",
                                metric: str = None, method: str = "uniform", bins: "Union[int, Dict]" = 10,
                                n_estimators: int = 1000, threshold: "Union[float, int]" = None):
        self.__check_compare()
        bins = hash_list_dict(bins)
        return self.__comparer.compare_slicing_overfit(bins=bins, features=features, method=method,
                                                       metric=metric, n_estimators=n_estimators,
                                                       test_dataset=test_dataset, threshold=threshold,
                                                       train_dataset=train_dataset)

    @add_docs(_documentation(CompareReliabilityBySlice.run))
    @strict_args
    def compare_reliability_by_slice(self, features: str, train_dataset: str = "test",
                                     test_dataset: str = "test", test_size: float = 0.5,
                                     method: str = "uniform", bins: "Union[int, Dict]" = 10,
                                     n_estimators: int = 1000, threshold: "Union[float, int]" = None,
                                     metric: str = "width", alpha: float = 0.1, max_depth: int = 5,
                                     random_state: int = 0):
        test_size = float(test_size)
        alpha = float(alpha)
        self.__check_compare()
        bins = hash_list_dict(bins)
        return self.__comparer.compare_reliability_by_slice(alpha=alpha, bins=bins, features=features,
                                                            max_depth=max_depth, method=method, metric=metric,
                                                            n_estimators=n_estimators,
                                                            random_state=random_state,
                                                            test_dataset=test_dataset, test_size=test_size,
                                                            threshold=threshold, train_dataset=train_dataset)

    @add_docs(_documentation(CompareSlicingRobustness.run))
    @strict_args
    def compare_slicing_robustness(self, features: str, dataset: str = "test", metric: str = None,
                                   method: str = "uniform", bins: "Union[int, Dict]" = 10,
                                   n_estimators: int = 1000, threshold: "Union[float, int]" = None,
                                   n_repeats: int = 10, perturb_features: "Union[str, Tuple]" = None,
                                   perturb_method: str = "normal", noise_levels: "Union[float, int]" = 0.1,
                                   random_state: int = 0):
        self.__check_compare()
        bins = hash_list_dict(bins)
        perturb_features = hash_list_dict(perturb_features)
        noise_levels = hash_list_dict(noise_levels)
        return self.__comparer.compare_slicing_robustness(bins=bins, dataset=dataset, features=features,
                                                          method=method, metric=metric,
                                                          n_estimators=n_estimators, n_repeats=n_repeats,
                                                          noise_levels=noise_levels,
                                                          perturb_features=perturb_features,
                                                          perturb_method=perturb_method,
                                                          random_state=random_state, threshold=threshold)

    @add_docs(_documentation(CompareFairnessBySlice.run))
    @strict_args
    def compare_fairness_by_slice(self, group_config, features: str, favorable_label: int = 1,
                                  dataset: str = "test", metric: str = None, method: str = "uniform",
                                  bins: "Union[int, Dict]" = 10, n_estimators: int = 1000,
                                  threshold: "Union[float, int]" = None):
        self.__check_compare()
        group_config = hash_list_dict(group_config)
        bins = hash_list_dict(bins)
        return self.__comparer.compare_fairness_by_slice(bins=bins, dataset=dataset,
                                                         favorable_label=favorable_label, features=features,
                                                         group_config=group_config, method=method,
                                                         metric=metric, n_estimators=n_estimators,
                                                         threshold=threshold)

    @add_docs(_documentation(CompareRobustness.run))
    @strict_args
    def compare_robustness(self, dataset: str = "test", metric: str = None, n_repeats: int = 10,
                           perturb_features: "Union[str, Tuple]" = None, perturb_method: str = "normal",
                           noise_levels: "Union[float, int, Tuple]" = 0.1, random_state: int = 0):
        self.__check_compare()
        perturb_features = hash_list_dict(perturb_features)
        noise_levels = hash_list_dict(noise_levels)
        return self.__comparer.compare_robustness(dataset=dataset, metric=metric, n_repeats=n_repeats,
                                                  noise_levels=noise_levels,
                                                  perturb_features=perturb_features,
                                                  perturb_method=perturb_method, random_state=random_state)

    @add_docs(_documentation(CompareReliability.run))
    @strict_args
    def compare_reliability(self, train_dataset: str = "test", test_dataset: str = "test",
                            test_size: float = 0.5, alpha: float = 0.1, max_depth: int = 5,
                            random_state: int = 0):
        test_size = float(test_size)
        alpha = float(alpha)
        self.__check_compare()
        return self.__comparer.compare_reliability(alpha=alpha, max_depth=max_depth,
                                                   random_state=random_state, test_dataset=test_dataset,
                                                   test_size=test_size, train_dataset=train_dataset)

    @add_docs(_documentation(CompareResilience.run))
    @strict_args
    def compare_resilience(self, dataset: str = "test", method: str = "worst-sample", metric: str = None,
                           alphas: tuple = None, n_clusters: int = 10, random_state: int = 0):
        self.__check_compare()
        return self.__comparer.compare_resilience(alphas=alphas, dataset=dataset, method=method,
                                                  metric=metric, n_clusters=n_clusters,
                                                  random_state=random_state)

    @add_docs(_documentation(CompareResidualGroups.run))
    @strict_args
    def compare_residual_groups(self, dataset: str = "test", response_type: str = "abs_residual",
                                metric: str = None, n_clusters: int = 10, cluster_method: str = "pam",
                                sample_size: int = 2000, rf_n_estimators: int = 100, rf_max_depth: int = 5,
                                random_state: int = 0, n_repeats: int = 10,
                                perturb_features: "Union[str, Tuple]" = None, perturb_method: str = "normal",
                                noise_level: "Union[float, int]" = 0.1, alpha: float = 0.1):
        alpha = float(alpha)
        self.__check_compare()
        return self.__comparer.compare_residual_groups(alpha=alpha, cluster_method=cluster_method,
                                                       dataset=dataset, metric=metric, n_clusters=n_clusters,
                                                       n_repeats=n_repeats, noise_level=noise_level,
                                                       perturb_features=perturb_features,
                                                       perturb_method=perturb_method,
                                                       random_state=random_state, response_type=response_type,
                                                       rf_max_depth=rf_max_depth,
                                                       rf_n_estimators=rf_n_estimators,
                                                       sample_size=sample_size)

    @add_docs(_documentation(CompareFairness.run))
    @strict_args
    def compare_fairness(self, group_config, favorable_label: int = 1, dataset: str = "test",
                         metric: str = None, threshold: "Union[float, int]" = None):
        self.__check_compare()
        group_config = hash_list_dict(group_config)
        return self.__comparer.compare_fairness(dataset=dataset, favorable_label=favorable_label,
                                                group_config=group_config, metric=metric, threshold=threshold)


    @add_docs(_documentation(InterpretFANOVA.get_main_effects))
    def get_main_effects(self):
        self._validate()
        return self.__interpreter.get_main_effects()

    @add_docs(_documentation(InterpretFANOVA.get_interactions))
    def get_interactions(self):
        self._validate()
        return self.__interpreter.get_interactions()

    @add_docs(_documentation(InterpretFANOVA.run_effects))
    @strict_args
    def interpret_effects(self, features: "Union[str, Tuple]" = None, dataset: str = "test",
                          grid_size: int = 200):
        self._validate()
        features = hash_list_dict(features)
        return self.__interpreter.interpret_effects(dataset=dataset, features=features, grid_size=grid_size)

    @add_docs(_documentation(InterpretFANOVA.run_ei))
    @strict_args
    def interpret_ei(self, dataset: str = "test"):
        self._validate()
        return self.__interpreter.interpret_ei(dataset=dataset)

    @add_docs(_documentation(InterpretFANOVA.run_local_effimp))
    @strict_args
    def interpret_local_effimp(self, dataset: str = "test", sample_index: int = 0):
        self._validate()
        return self.__interpreter.interpret_local_effimp(dataset=dataset, sample_index=sample_index)

    @add_docs(_documentation(InterpretLinearModel.run_coef))
    @strict_args
    def interpret_coef(self, features: "Union[str, Tuple[str]]" = None):
        self._validate()
        features = hash_list_dict(features)
        return self.__interpreter.interpret_coef(features=features)

    @add_docs(_documentation(GlobalFeatureImportance.run_fi))
    @strict_args
    def interpret_fi(self, dataset: str = "test"):
        self._validate()
        return self.__interpreter.interpret_fi(dataset=dataset)

    @add_docs(_documentation(LocalFeatureImportance.run_local_imp))
    @strict_args
    def interpret_local_imp(self, dataset: str = "test", sample_index: int = 0, centered: bool = True):
        self._validate()
        return self.__interpreter.interpret_local_imp(centered=centered, dataset=dataset,
                                                      sample_index=sample_index)

    @add_docs(_documentation(LocalLinearFeatureImportance.run_local_linear_fi))
    @strict_args
    def interpret_local_linear_fi(self, dataset: str = "test", sample_index: int = 0, centered: bool = True):
        self._validate()
        return self.__interpreter.interpret_local_linear_fi(centered=centered, dataset=dataset,
                                                            sample_index=sample_index)

    @add_docs(_documentation(InterpretReLUDNN.run_llm_digest))
    @strict_args
    def interpret_llm_digest(self, dataset: str = "test"):
        self._validate()
        return self.__interpreter.interpret_llm_digest(dataset=dataset)

    @add_docs(_documentation(InterpretReLUDNN.run_llm_pc))
    @strict_args
    def interpret_llm_pc(self, dataset: str = "test"):
        self._validate()
        return self.__interpreter.interpret_llm_pc(dataset=dataset)

    @add_docs(_documentation(InterpretReLUDNN.run_llm_trace))
    @strict_args
    def interpret_llm_trace(self, feature: str = None, dataset: str = "test"):
        self._validate()
        return self.__interpreter.interpret_llm_trace(dataset=dataset, feature=feature)

    @add_docs(_documentation(InterpretReLUDNN.run_llm_spread))
    @strict_args
    def interpret_llm_spread(self, feature: str = None, dataset: str = "test"):
        self._validate()
        return self.__interpreter.interpret_llm_spread(dataset=dataset, feature=feature)

    @add_docs(_documentation(InterpretDecisionTree.run_global_tree))
    def interpret_global_tree(self):
        self._validate()
        return self.__interpreter.interpret_global_tree()

    @add_docs(_documentation(InterpretDecisionTree.run_local_tree))
    @strict_args
    def interpret_local_tree(self, dataset: str = "test", sample_index: int = 0):
        self._validate()
        return self.__interpreter.interpret_local_tree(dataset=dataset, sample_index=sample_index)

    @add_docs(_documentation(InterpretMoeFANOVA.run_local_moe_weights))
    @strict_args
    def interpret_local_moe_weights(self, dataset: str = "test", sample_index: int = 0):
        self._validate()
        return self.__interpreter.interpret_local_moe_weights(dataset=dataset, sample_index=sample_index)

    @add_docs(_documentation(InterpretMoeFANOVA.run_effects_moe_average))
    @strict_args
    def interpret_effects_moe_average(self, features: "Union[str, Tuple]", dataset: str = "test",
                                      grid_size: int = 100, sample_size: "Optional[int]" = 5000,
                                      random_state: int = 0):
        self._validate()
        return self.__interpreter.interpret_effects_moe_average(dataset=dataset, features=features,
                                                                grid_size=grid_size,
                                                                random_state=random_state,
                                                                sample_size=sample_size)

    @add_docs(_documentation(InterpretMoeFANOVA.run_cluster_analysis))
    @strict_args
    def interpret_moe_cluster_analysis(self, dataset: str = "test", metric: str = None):
        self._validate()
        return self.__interpreter.interpret_moe_cluster_analysis(dataset=dataset, metric=metric)


    def _init_mlflow(self):
        self.mlflow_client = open_tracking_client()
        self.mlflow_tag = PLOVIX_TEST_TAG
        if store_read_only():
            # results are listed and loaded only; with no experiment there is nothing to list
            self.experiment_id = active_experiment_id(self.experiment_name)
            return
        try:
            # the store keeps tag values as text: the flag True is written as "True"
            self.experiment_id = mlflow.create_experiment(
                self.experiment_name, tags={"type": PLOVIX_TEST_TAG, "register_purpose": "True"})
        except MlflowException:
            # the name is taken: that experiment is the suite's, whoever created it
            mlflow.set_experiment(self.experiment_name)
            experiment = mlflow.get_experiment_by_name(self.experiment_name)
            self.experiment_id = dict(experiment)["experiment_id"]

    @classmethod
    def list(cls):
        """List all the experiments saved in database.

        Returns
        -------
        pandas.DataFrame
            A table showing the experiments details in database: one row per test-suite
            experiment, with the columns "Name" and "Creation Time".
        """
        experiments = mlflow.search_experiments(filter_string="tags.type = '" + PLOVIX_TEST_TAG + "'")
        rows = [[experiment.name, convert_timestamp_to_datetime(experiment.creation_time)]
                for experiment in experiments]
        return pd.DataFrame(rows, columns=["Name", "Creation Time"])

    @strict_args
    def _register_test(self, name: str, test_result: "ValidationResult", register_name: str = None,
                       description: str = None, tags: "Optional[Dict[str, Any]]" = None,
                       experiment_id: str = None, run_id: str = None):
        if register_name is None:
            register_name = name
        if tags is None:
            tags = {}
        file_name = _file_name(register_name)
        if not _searchable(register_name):
            raise ValueError("A register name cannot hold both quote characters: %r." % register_name)
        # Everything that can fail on the result itself happens before a run exists, so
        # that a failed registration leaves no empty run hiding older runs of that name.
        table, layout = _stored_table(test_result.table)
        record = {"key": test_result.key,
                  "inputs": _encode_keys(test_result.inputs),
                  "model": _encode_keys(test_result.model),
                  "data": _encode_keys(test_result.data),
                  "value": _encode_keys(test_result.value),
                  "options": _encode_keys(test_result.options),
                  "table": table}
        if layout is not None:
            record[_TABLE_LAYOUT] = layout
        text = _json_text(record, NumpyEncoder)
        client = self.mlflow_client
        created = None
        try:
            if run_id is None:
                # marked as being written until its file is in place: listings and loads
                # pass over a run that a process ended before that
                run_tags = dict(tags)
                run_tags[PENDING_TAG] = "true"
                run = client.create_run(self.experiment_id, run_name=register_name, tags=run_tags)
                created = run.info.run_id
            else:
                run = client.get_run(run_id)
            with writing_run_file(run.info, file_name) as path:
                with open(path, "w", encoding="ascii") as handle:
                    handle.write(text)
            if created is not None:
                client.delete_tag(created, PENDING_TAG)
        except BaseException:
            if created is not None:
                try:
                    remove_run_folder(run.info)
                finally:
                    client.delete_run(created)
            raise

    @strict_args
    def register(self, name: str, test_result: "ValidationResult", register_name: str = None,
                 description: str = None, tags: "Optional[Dict[str, Any]]" = None, run_id: str = None):
        """Register a test result in the suite's tracking experiment.

        Parameters
        ----------
        name : str
            The current name of the test.
        test_result : ValidationResult
            The result of the test.
        register_name : str, default=None
            The name under which the test is registered. If None, will be the same as name.
        description : str, default=None
            A description of the test (not stored).
        tags : dict, default=None
            Tags of the registered run.
        run_id : str, default=None
            The run in the tracking store to add the result to; None creates a new run.
        """
        if tags is None:
            tags = {}
        self._register_test(name=name, test_result=test_result, register_name=register_name,
                            description=description, tags=tags, experiment_id=self.experiment_id,
                            run_id=run_id)

    def _find_run(self, name, run_id):
        """The most recently started complete run named `name` (and with id `run_id`), or None."""
        if _searchable(name) and (run_id is None or _searchable(run_id)):
            runs = self.mlflow_client.search_runs([self.experiment_id],
                                                  filter_string=_run_filter(name, run_id))
        else:
            # a name no filter literal can hold is matched here instead
            runs = [run for run in self.mlflow_client.search_runs(
                        [self.experiment_id], run_view_type=ViewType.ACTIVE_ONLY, max_results=50000,
                        order_by=["attributes.start_time DESC"])
                    if run.info.run_name == name and (run_id is None or run.info.run_id == run_id)]
        for run in runs:
            if PENDING_TAG not in (run.data.tags or {}):
                return run
        return None

    @strict_args
    def delete_registed_test(self, name, run_id: str = None):
        """Delete a registered test: its run and the run's artifact folder.

        Parameters
        ----------
        name : str
            The register name of the test.
        run_id : str, default=None
            Only the run with this id (and that name); None takes the most recently
            started run of that name.
        """
        run = self._find_run(name, run_id)
        if run is None:
            return None
        # only the run's own folder inside the current store
        remove_run_folder(run.info)
        self.mlflow_client.delete_run(run.info.run_id)
        return None

    @strict_args
    def load_registered_test(self, name: str, run_id: str = None):
        """Load a registered test result.

        Parameters
        ----------
        name : str
            The register name of the test.
        run_id : str, default=None
            Only the run with this id (and that name); None takes the most recently
            started run of that name.

        Returns
        -------
        dict or None
            The stored "key", "inputs", "model", "data", "value", "options" and "table"
            (None, a data frame, a dictionary or a list of tables) and "name", the register
            name, a hyphen and the run's start time in milliseconds; None when no run
            matches. A result file that is missing or cannot be read raises a ValueError
            naming it.
        """
        file_name = _file_name(name)
        run = self._find_run(name, run_id)
        if run is None:
            return None
        # refused when a symbolic link leads it outside the store
        path = run_file(run.info, file_name)
        shown = "%s of the registered test %r (run %s)" % (file_name, name, run.info.run_id)
        try:
            with open(path, "rb") as handle:
                result = json.loads(handle.read())
        except FileNotFoundError:
            raise ValueError("The file %s is missing from the tracking store." % shown)
        except (OSError, ValueError) as exc:
            raise ValueError("The file %s cannot be read (%s: %s)." % (shown, type(exc).__name__, exc))
        if not isinstance(result, dict):
            raise ValueError("The file %s holds no test result." % shown)
        layout = result.pop(_TABLE_LAYOUT, None)
        for member in ("inputs", "value", "options"):
            if member in result:
                result[member] = _decode_keys(result[member])
        if result.get("table") is not None:
            result["table"] = _loaded_table(result["table"], layout)
        result["name"] = name + "-" + str(run.info.start_time)
        return result

    @strict_args
    def list_registered_tests(self, name: str = None):
        """List the registered tests of this suite.

        Parameters
        ----------
        name : str, default=None
            Only the tests registered under this name; None lists all.

        Returns
        -------
        pandas.DataFrame
            One row per registered test run, with the columns "Id", "Name", "Start Time"
            and "Tags".
        """
        return list_registered_tests_(mlflow_client=self.mlflow_client, name=name,
                                      experiment_id=self.experiment_id)

    @plain_annotations
    def display_test_results(self, testsuite_name, test_list: "list" = None):
        """Show the registered results of a test suite as a report page.

        Parameters
        ----------
        testsuite_name : str
            The name of the test suite to display.
        test_list : list, default=None
            Either a list of test names, or a list of dictionaries with the keys "name",
            "run_id", "display_table" and "display_plot" ("run_id" may be left out).
            None shows every registered test of that suite.

        Returns
        -------
        ipyvuetify widget
            The report page.
        """
        suite = ValidationSuite(name=testsuite_name)
        layout = ReportLayout(ts=suite)
        if test_list is None:
            test_list = list(dict.fromkeys(suite.list_registered_tests()["Name"]))
        return layout.show_panel(component_list=test_list)

    @strict_args
    def export_report(self, path: str = "report.html", static: bool = False):
        """Write every registered result of this suite into one self-contained HTML report.

        The page holds everything it shows (the chart runtime inline, once) and makes no outside
        request, so it opens offline.

        Parameters
        ----------
        path : str, default="report.html"
            The file written (UTF-8); missing folders on the way are created.
        static : bool, default=False
            True draws each chart as an SVG picture instead, and the page holds no script.
        """
        names = list(dict.fromkeys(self.list_registered_tests()["Name"]))
        entries = []
        for name in reversed(names):
            try:
                result = _checked_result(self.load_registered_test(name=name))
                if result is None:
                    raise ValueError("its run is gone")
                charts = _fixed_name_gap(_report_charts(result["options"]))
                tables = [_split_form(frame) for frame in _report_frames(result["table"])]
                entries.append({"name": name,
                                "data": _report_json(result["data"]),
                                "model": _report_json(result["model"]),
                                "inputs": _report_json(result["inputs"]),
                                "tables": _report_json(tables),
                                "plots": _report_json(charts)})
            except Exception as exc:
                # one unreadable result must not cost the report of all the others
                reason = "%s: %s" % (type(exc).__name__, exc)
                warnings.warn("The registered result %r is left out of the report: %s" % (name, reason),
                              UserWarning, stacklevel=3)
                entries.append(_note_entry(name, reason))
        page = create_html_reprt(self.name, entries, static=static)
        folder = os.path.dirname(path)
        if folder:
            os.makedirs(folder, exist_ok=True)
        with open(path, "w", encoding="utf-8") as handle:
            handle.write(page)
        return None
