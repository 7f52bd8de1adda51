# cython: annotation_typing=False
"""`AccuracyBySlice`: model performance per slice of one or two features; weak slices are flagged."""

import numpy as np

from ...utils.arg_checks import validate_features
from ...utils.constants import CLASSIFICATION, REGRESSION
from ...utils.helper import HashedDict, strict_args, unhash_list_dict
from ...utils.results import ValidationResult
from ..utils.metric_tools import as_positive, get_scorer_funcs, positive_proba
from ..utils.single_tools import (as_vector, default_metric, model_name, residual_predict_func,
                                  sorted_inputs)
from ..utils.slicing_base import SlicingTestBase, assemble_batch, normalize_features
from ..utils.slicing_utils import get_slicing_bins


def check_features(dataset, features, method):
    """Validate `features` and return (batch, requests)."""
    names = dataset.feature_names if method == "auto-xgb1" else dataset.all_feature_names
    validate_features(features, list(names))
    return normalize_features(features, list(dataset.feature_names))


def slicing_bins(dataset, data, X, residuals, sample_weight, method, bins, n_estimators):
    """Item 0 of `get_slicing_bins` for a split: all features of `data`, or the
    active features of `X` for "auto-xgb1"."""
    if isinstance(bins, HashedDict):
        bins = unhash_list_dict(bins)
    return split_bins(dataset, data, X, residuals, sample_weight, method, bins, n_estimators)


def split_bins(dataset, data, X, residuals, sample_weight, method, bins, n_estimators):
    """`slicing_bins` with `bins` handed to `get_slicing_bins` as they are."""
    if method == "auto-xgb1":
        return get_slicing_bins(X=X, residuals=residuals, sample_weight=sample_weight,
                                feature_names=list(dataset.feature_names),
                                feature_types=list(dataset.feature_types), method=method, bins=bins,
                                n_estimators=n_estimators)[0]
    return get_slicing_bins(X=data, residuals=residuals, sample_weight=sample_weight,
                            feature_names=list(dataset.all_feature_names),
                            feature_types=list(dataset.all_feature_types), method=method, bins=bins,
                            n_estimators=n_estimators)[0]


def slicing_split(test, split, method, bins, n_estimators):
    """The rows of `split` and their bins cut on the model's residuals: (data, X, y, w, bins_dict)."""
    data = test.dataset.get_data(dataset=split, active_sample=True, active_feature=False)
    X, y, w = test.dataset.get_X_y_data(dataset=split)
    y = as_vector(y)
    residuals = y - as_vector(residual_predict_func(test.model, test.dataset.task_type)(X))
    return data, X, y, w, slicing_bins(test.dataset, data, X, residuals, w, method, bins, n_estimators)


def fitted_residuals(model, task_type, X, y):
    """y minus the prediction (regression) or the class-1 probability (classification)."""
    if task_type == REGRESSION:
        output = model.predict(X)
    elif task_type == CLASSIFICATION:
        return as_positive(model, y) - positive_proba(model, X)
    else:
        raise ValueError("Unsupported task type %r: the test serves regression and classification."
                         % (task_type,))
    return as_vector(y) - as_vector(output)


def run_slicings(test, batch, requests, metric_key, score_sign, threshold, dataset, X, bins_dict, score_func,
                 name, score_kwargs, finish=None, columns=None):
    """Run `_run` once per request and assemble the result parts.

    `finish(records)` may rewrite each slicing's records; `columns` are the
    scalar columns of the tables then.
    """
    runs = []
    for features in requests:
        records, table, chart = test._run(X=X, dataset=dataset, features=features, bins_dict=bins_dict,
                                          metric=metric_key, threshold=threshold, score_sign=score_sign,
                                          score_func=score_func, name=name, **score_kwargs)
        if finish is not None:
            records, table = finish(records, table, len(features))
        runs.append((features[0], records, table, chart))
    if not batch:
        return runs[0][1], runs[0][2], runs[0][3]
    return assemble_batch(runs, metric_key, score_sign, columns)


def _segment_score(score_func):
    def _score_func(sample_idx, y, prediction, sample_weight):
        w = None if sample_weight is None else sample_weight[sample_idx]
        return score_func(y=y[sample_idx], prediction=prediction[sample_idx], sample_weight=w)
    return _score_func


class AccuracyBySlice(SlicingTestBase):
    """Model performance per slice of one or two features; weak slices are flagged

    Parameters
    ----------
    dataset : DatasetStore
        The dataset whose splits are used.
    model : ModelBase
        The fitted model tested.
    """

    def __init__(self, dataset, model):
        SlicingTestBase.__init__(self, dataset, model)
        self.key = "diagnose_accuracy_by_slice"
        self.name = "Accuracy By Slice Test"

    @strict_args
    def run(self, features: "Union[str, Tuple]" = None, dataset: str = "test", metric: str = None,
            method: str = "uniform", bins: "Union[int, Dict]" = 10, n_estimators: int = 1000,
            threshold: "Union[float, int]" = None):
        """Model performance per slice of one or two features; weak slices are flagged.

        Parameters
        ----------
        features : str or Tuple, default=None
            Feature name(s) to analyse: a name or a tuple of one or two names
            (one slicing), a tuple of one-name tuples (one slicing per
            feature), or None for every active feature one by one.
        dataset : {"main", "train", "test"}, default="test"
            Data split to use: "main", "train" or "test".
        metric : str, default=None
            Metric name; None uses the task type's default.
        method : str, default="uniform"
            Binning method of the slices: "uniform", "quantile", "auto-xgb1" or "precompute".
        bins : int or Dict, default=10
            Number of bins per feature, or a dict of precomputed bin edges per feature.
        n_estimators : int, default=1000
            Number of trees of the "auto-xgb1" binning model.
        threshold : float or int, default=None
            Metric value that marks a slice as weak (below it for metrics where
            higher is better, above it otherwise); None uses the whole-split value.

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "diagnose_accuracy_by_slice"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value : list of the segment records ("Feature", "Segment",
              "Size", the metric, "Threshold", "Weak", "Sample_ID",
              "Sample_Dataset", "Segment_Info"; two-feature records also
              "Feature1", "Segment1", "Feature2", "Segment2")
            - table : pandas.DataFrame of the segments, worst first
            - options : the chart of the slicing, or {feature: chart} when
              several features are sliced one by one
        """
        inputs = sorted_inputs(features=features, dataset=dataset, metric=metric, method=method, bins=bins,
                               n_estimators=n_estimators, threshold=threshold)
        batch, requests = check_features(self.dataset, features, method)
        metric = default_metric(self.dataset, metric)
        sign, score_func, predict_func = get_scorer_funcs(self.model, metric)
        data, X, y, w, bins_dict = slicing_split(self, dataset, method, bins, n_estimators)
        prediction = as_vector(predict_func(X))
        segment_score = _segment_score(score_func)
        kwargs = {"y": y, "prediction": prediction, "sample_weight": w}
        if threshold is None:
            threshold = self._evaluate_segment(score_func=segment_score, sample_idx=np.arange(y.size),
                                               **kwargs)[1]
        value, table, options = run_slicings(self, batch, requests, metric, sign, threshold, dataset, data,
                                             bins_dict, segment_score, self.name, kwargs)
        return ValidationResult(key=self.key, data=self.dataset.name, model=model_name(self.model),
                                inputs=inputs, value=value, table=table, options=options)
