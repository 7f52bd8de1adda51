# cython: annotation_typing=False
"""Helpers the single-model tests share: metric defaults, the residual
prediction, worst-share selection and the row record of the drift test."""

import math

import numpy as np

from ...utils.constants import (CLASSIFICATION, CLASSIFICATION_METRIC_DEFAULT, REGRESSION,
                                REGRESSION_METRIC_DEFAULT)
from .metric_tools import as_positive, positive_proba


def model_name(model):
    """The model's name, or its class name when it has none."""
    name = getattr(model, "name", None)
    return name if name is not None else type(model).__name__


def check_sample_index(index, n_rows, dataset, what="sample_index"):
    """Refuse a row position that the split `dataset` of `n_rows` rows does not hold
    (negative positions count from the end, as in indexing)."""
    if not -n_rows <= index < n_rows:
        raise ValueError("%s=%d is out of range: the %r data holds %d rows (positions 0 to %d)."
                         % (what, index, dataset, n_rows, n_rows - 1))
    return index


def default_metric(dataset, metric):
    """`metric`, or the task's default metric when it is None."""
    if metric is not None:
        return metric
    if dataset.task_type == CLASSIFICATION:
        return CLASSIFICATION_METRIC_DEFAULT
    return REGRESSION_METRIC_DEFAULT


def residual_predict_func(model, task_type):
    """The prediction residuals are taken against: `predict` for regression,
    the positive-class probability for classification."""
    if task_type == CLASSIFICATION:
        def predict_class1(X):
            return positive_proba(model, X)
        return predict_class1

    def predict(X):
        return np.asarray(model.predict(X)).reshape(-1)
    return predict


def as_vector(values):
    return np.asarray(values, dtype=np.float64).reshape(-1)


def target_vector(model, task_type, y):
    """The target as floats; for classification 1.0 where the label is the
    model's positive class (`classes_[1]`) and 0.0 elsewhere, so that residuals
    against the positive-class probability hold for any two labels."""
    if task_type == CLASSIFICATION:
        return as_positive(model, y)
    return as_vector(y)


def worst_count(ratio, n):
    """Rows flagged for the share `ratio` of n rows: ceil(ratio * n), kept within
    [1, n - 1] so that both compared samples hold rows."""
    if n < 2:
        return int(n)
    count = int(math.ceil(float(ratio) * n - 1e-9))
    return min(max(count, 1), n - 1)


def rank_desc(values):
    """Positions ordered by value, largest first; ties by ascending position, NaN last."""
    v = np.asarray(values, dtype=np.float64).reshape(-1)
    key = np.where(np.isnan(v), -np.inf, v)
    return np.argsort(-key, kind="stable")


def top_desc(values, k):
    """The positions of `rank_desc(values)[:k]`, ascending, found without sorting every value."""
    v = np.asarray(values, dtype=np.float64).reshape(-1)
    n = v.shape[0]
    k = max(0, min(int(k), n))
    if k == 0:
        return np.empty(0, dtype=np.int64)
    if k == n:
        return np.arange(n, dtype=np.int64)
    key = np.where(np.isnan(v), -np.inf, v)
    cut = np.partition(key, n - k)[n - k]  # the k-th largest
    above = np.flatnonzero(key > cut)
    # ties at the cut go by ascending position, as in the stable ranking
    tied = np.flatnonzero(key == cut)[:k - above.shape[0]]
    return np.sort(np.concatenate([above, tied]))


def data_info(dataset, flagged, n, name1, name2):
    """The record that the drift test takes: flagged positions against the other
    positions of the same split, both as ascending lists of int."""
    flagged = np.unique(np.asarray(flagged, dtype=np.int64))
    mask = np.zeros(n, dtype=bool)
    mask[flagged] = True
    return {"dataset1": dataset, "dataset2": dataset,
            "sample_idx1": flagged.tolist(),
            "sample_idx2": np.flatnonzero(~mask).tolist(),
            "name1": name1, "name2": name2}


def safe_score(score_func, y, prediction, sample_weight=None):
    """The metric as a float; NaN when it cannot be computed on these rows."""
    try:
        return float(score_func(y=y, prediction=prediction, sample_weight=sample_weight))
    except (ValueError, ZeroDivisionError, IndexError):
        return float("nan")


def subset_weight(sample_weight, idx):
    return None if sample_weight is None else np.asarray(sample_weight)[idx]


def sorted_inputs(**kwargs):
    """The call's arguments, keys in alphabetical order; values copied so that
    the result shares nothing with the caller."""
    import copy

    return {k: copy.deepcopy(kwargs[k]) for k in sorted(kwargs)}


def feature_space(X, feature_types):
    """The rows of X in a common numeric space: numerical columns standardised
    (missing values at the mean), categorical or text columns one-hot encoded."""
    import pandas as pd

    X = np.asarray(X)
    parts = []
    for j in range(X.shape[1]):
        col = X[:, j]
        numeric = None
        if feature_types[j] != "categorical":
            try:
                numeric = np.asarray(col, dtype=np.float64)
            except (TypeError, ValueError):
                numeric = None
        if numeric is not None:
            finite = numeric[np.isfinite(numeric)]
            mean = float(np.mean(finite)) if finite.size else 0.0
            sd = float(np.std(finite)) if finite.size else 0.0
            z = (numeric - mean) / sd if sd > 0 else numeric - mean
            parts.append(np.where(np.isfinite(z), z, 0.0).reshape(-1, 1))
        else:
            from ...data.utils.preprocess import check_onehot_cardinality

            text = pd.Series(col, dtype=object).astype(str)
            check_onehot_cardinality("column %d" % j, int(text.nunique()))
            dummies = pd.get_dummies(text).to_numpy(dtype=np.float64)
            parts.append(dummies)
    if not parts:
        return np.zeros((X.shape[0], 1))
    return np.hstack(parts)


def weighted_ks(a, b, wa=None, wb=None):
    """Two-sample Kolmogorov-Smirnov statistic of weighted empirical CDFs; NaN
    when a sample is empty."""
    a = np.asarray(a, dtype=np.float64).reshape(-1)
    b = np.asarray(b, dtype=np.float64).reshape(-1)
    wa = np.ones(a.size) if wa is None else np.asarray(wa, dtype=np.float64).reshape(-1)
    wb = np.ones(b.size) if wb is None else np.asarray(wb, dtype=np.float64).reshape(-1)
    if a.size == 0 or b.size == 0 or wa.sum() <= 0 or wb.sum() <= 0:
        return float("nan")
    values = np.concatenate([a, b])
    w1 = np.concatenate([wa / wa.sum(), np.zeros(b.size)])
    w2 = np.concatenate([np.zeros(a.size), wb / wb.sum()])
    order = np.argsort(values, kind="stable")
    v = values[order]
    c1 = np.cumsum(w1[order])
    c2 = np.cumsum(w2[order])
    # compare the CDFs after the last copy of each value
    last = np.r_[v[1:] != v[:-1], True]
    return float(np.max(np.abs(c1[last] - c2[last])))
