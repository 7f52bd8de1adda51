# cython: annotation_typing=False
"""Pieces the comparison tests share: model names, the joined table, the
shared slicing bins of the reference model and the sliced comparison loop."""

import numpy as np
import pandas as pd

from ...utils.constants import CATEGORICAL, CLASSIFICATION, DATE, NUMERICAL, REGRESSION
from ..utils.metric_tools import as_positive, positive_proba
from ..utils.slicing_utils import get_slicing_bins


def model_names(models):
    """The `name` of every model, in list order, duplicates kept."""
    return [m.name for m in models]


def require_models(models):
    """The models as a list; an empty list is refused before any work."""
    models = list(models)
    if len(models) == 0:
        raise ValueError("No model to compare.")
    return models


def join_tables(tables):
    """The per-model tables side by side, the model names as the first column level.

    Each table is sorted by its own model's metric, so rows are matched on the
    segment ("Feature" and "Segment"), in the order of the first table; a
    segment missing from a table gets an empty row there. Tables without
    segments are placed by row position.
    """
    frames = list(tables.values())
    keys = [c for c in ("Feature", "Segment") if frames and all(c in f.columns for f in frames)]
    if "Segment" in keys:
        labels = [pd.MultiIndex.from_frame(f[keys].astype(str)) for f in frames]
        if not any(index.has_duplicates for index in labels):
            order = labels[0]
            for index in labels[1:]:
                order = order.append(index.difference(order, sort=False))
            frames = [f.set_axis(index).reindex(order).reset_index(drop=True) for f, index in zip(frames, labels)]
    return pd.concat(frames, axis=1, keys=list(tables))


def drop_flags(table):
    """The table without its "Weak" and "Threshold" columns; a table that
    loses one of them is renumbered from 0."""
    if table is None:
        return table
    for column in ("Weak", "Threshold"):
        if column in table.columns:
            table = table.drop(columns=column).reset_index(drop=True)
    return table


def slicing_feature_type(dataset, feature):
    """The type of the slicing feature; a feature that has no comparison chart
    (neither numerical, categorical nor a date) is refused up front."""
    names = list(dataset.all_feature_names)
    position = names.index(feature)
    kind = list(dataset.all_feature_types)[position]
    if kind not in (CATEGORICAL, NUMERICAL, DATE):
        raise ValueError("Feature '%s' has an unsupported type for slicing." % (feature,))
    return kind


def reference_residuals(dataset, model, X, y):
    """y minus the reference model's prediction (class-1 probability for classification)."""
    if dataset.task_type == CLASSIFICATION:
        return as_positive(model, y) - positive_proba(model, X)
    prediction = model.predict(X)
    return np.asarray(y).ravel() - np.asarray(prediction).ravel()


def shared_bins(dataset, model, split, method, bins, n_estimators):
    """The bins dictionary every model of a sliced comparison is scored on,
    decided by the residuals of `model` (the reference) on `split`."""
    data = dataset.get_data(dataset=split, active_sample=True, active_feature=False)
    X, y, sample_weight = dataset.get_X_y_data(dataset=split)
    residuals = reference_residuals(dataset, model, X, y)
    if method == "auto-xgb1":
        return get_slicing_bins(X=X, residuals=residuals, sample_weight=sample_weight,
                                feature_names=list(dataset.feature_names),
                                feature_types=list(dataset.feature_types), method=method, bins=bins,
                                n_estimators=n_estimators)[0]
    # an unknown method is refused by the binning itself, before any model is tested
    return get_slicing_bins(X=data, residuals=residuals, sample_weight=sample_weight,
                            feature_names=list(dataset.all_feature_names),
                            feature_types=list(dataset.all_feature_types), method=method, bins=bins,
                            n_estimators=n_estimators)[0]


def segment_arrays(records, score_key, size_keys=("Size",)):
    """(scores, counts, ticks) of a list of segment records, in segment order."""
    scores = np.array([r[score_key] for r in records], dtype=float)
    counts = np.array([sum(r[k] for k in size_keys) for r in records])
    ticks = np.array([r["Segment"] for r in records], dtype=object)
    return scores, counts, ticks


def comparison_chart(test, kind, scores, ticks, counts, labels, threshold, feature, metric, title=None):
    """The one chart of a sliced comparison: every model over the same segments."""
    name = test.name if title is None else title
    if kind == CATEGORICAL:
        return test._visualize_1D_categorical_multi(scores=scores, ticks=np.array([str(t) for t in ticks]),
                                                    counts=counts, labels=labels, threshold=threshold,
                                                    feature_name=feature, name=name, metric=metric)
    return test._visualize_1D_numerical_multi(scores=scores, ticks=ticks, counts=counts, labels=labels,
                                              threshold=threshold, feature_name=feature, name=name,
                                              metric=metric)


def compare_slices(test, models, run_one, score_key, size_keys=("Size",)):
    """Run the single-model sliced test of every model and collect its segments.

    `run_one(model)` returns the model's result on the shared bins. Returns
    (values, tables, scores, labels, counts, ticks): four dicts keyed by model
    name, and the counts and ticks of the last model tested.
    """
    values, tables, scores, labels = {}, {}, {}, {}
    counts = ticks = None
    for model in models:
        name = model.name
        result = run_one(model)
        s, counts, ticks = segment_arrays(result.value, score_key, size_keys)
        values[name] = result.value
        tables[name] = drop_flags(result.table)
        scores[name] = s
        labels[name] = np.array([name] * len(s), dtype=object)
    return values, tables, scores, labels, counts, ticks


def task_metric(test, metric):
    """`metric`, or the task's default metric; None for another task type."""
    if metric is not None:
        return metric
    task = test.dataset.task_type
    if task == REGRESSION:
        return test.REGRESSION_METRIC_DEFAULT
    if task == CLASSIFICATION:
        return test.CLASSIFICATION_METRIC_DEFAULT
    return None
