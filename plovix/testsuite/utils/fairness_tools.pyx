"""Fairness groups from a group configuration, and the fairness metrics AIR, SMD, PR and RR."""

import copy
import warnings

import numpy as np
import pandas as pd
from sklearn.metrics import precision_score, recall_score

from ...utils.helper import strict_args

_MARGIN = 1e-07


def create_grouping_variable(data, config, feature_name):
    """Label and 0/1 weights of the rows of `data` that one group definition selects.

    Parameters
    ----------
    data : pandas.DataFrame
        The data.
    config : str, int, float or dict
        A category value, or a range {"lower", "upper", "lower_inclusive",
        "upper_inclusive"}; a missing bound is the column's minimum or maximum
        (widened by 1e-07). The range given is never changed.
    feature_name : str
        The column to test.

    Returns
    -------
    (str, pandas.Series)
        The group label and the float weights (1.0 for a member, 0.0 otherwise).
    """
    label = "%s: " % (feature_name,)
    if isinstance(config, (str, int, float)):
        label += str(config)
        weights = data[feature_name] == config
        return label, weights.astype(float)
    if "lower" not in config and "upper" not in config:
        raise ValueError("group_config is not properly specified regarding lower and upper "
                         "bounds of features.")
    # bounds derived from this data stay local, so the configuration can be reused on other data
    config = copy.copy(config)
    column = data[feature_name]
    if "lower" not in config:
        config["lower"] = column.min() - _MARGIN
    if "upper" not in config:
        config["upper"] = column.max() + _MARGIN
    lower = config["lower"]
    upper = config["upper"]
    if "lower_inclusive" in config and config["lower_inclusive"]:
        label += "[%0.4f, " % lower
        weights = column >= lower
    else:
        label += "(%0.4f, " % lower
        weights = column > lower
    if "upper_inclusive" in config and config["upper_inclusive"]:
        label += "%0.4f]" % upper
        weights = weights & (column <= upper)
    else:
        label += "%0.4f)" % upper
        weights = weights & (column < upper)
    return label, weights.astype(float)


def parse_group_config(data, feature_names, group_config):
    """Turn a group configuration into protected and reference weights per group.

    Parameters
    ----------
    data : numpy.ndarray or pandas.DataFrame
        The columns that the configuration names.
    feature_names : list
        The column names of `data`.
    group_config : dict
        Group name to {"feature", "protected", "reference"} (category values or
        ranges of the column "feature"), or to {"by_weights": True, "protected",
        "reference"} naming columns of group weights. It is not changed.

    Returns
    -------
    dict
        Group name to {"by_weights", "protected", "reference"}, the last two
        being NumPy arrays of row weights.
    """
    if isinstance(data, pd.DataFrame):
        frame = data.set_axis(list(feature_names), axis=1)
    else:
        frame = pd.DataFrame(data, columns=feature_names)
    parsed = {}
    for group, entry in group_config.items():
        protected = entry["protected"]
        reference = entry["reference"]
        by_weights = entry.get("by_weights")
        if by_weights:
            protected_weights = frame[protected].to_numpy()
            reference_weights = frame[reference].to_numpy()
        else:
            feature = entry.get("feature")
            _, protected_weights = create_grouping_variable(frame, protected, feature)
            _, reference_weights = create_grouping_variable(frame, reference, feature)
            protected_weights = protected_weights.to_numpy()
            reference_weights = reference_weights.to_numpy()
        parsed[group] = {"by_weights": by_weights, "protected": protected_weights,
                         "reference": reference_weights}
    return parsed


def _oriented(prediction, favorable_label):
    prediction = np.asarray(prediction)
    return 1 - prediction if favorable_label == 0 else prediction


def _ratio(pro, ref):
    return float(np.divide(pro, ref)) if ref > 0 else np.nan


def _weighted(groups, sample_weight):
    """Group weights times the rows' sample weights (None: every row weighs 1)."""
    groups = [np.asarray(g, dtype=np.float64) for g in groups]
    if sample_weight is None:
        return groups
    w = np.asarray(sample_weight, dtype=np.float64).reshape(-1)
    return [g * w for g in groups]


@strict_args
def calculate_air(prediction, protected, reference, favorable_label: int = 1, *, sample_weight=None):
    """Adverse impact ratio: mean favourable outcome of the protected over the reference group.

    Parameters
    ----------
    prediction : array-like
        Predicted labels or probabilities of class 1.
    protected, reference : array-like
        Group weight per row.
    favorable_label : int, default=1
        0 makes the outcome 0 favourable.
    sample_weight : array-like, default=None
        Weight of each row, multiplying the group weights.

    Returns
    -------
    float
        The ratio, or NaN when the reference mean is not positive.
    """
    pro = ref = np.nan
    prediction = _oriented(prediction, favorable_label)
    protected, reference = _weighted((protected, reference), sample_weight)
    if protected.sum() > 0:
        pro = np.sum(protected * prediction) / np.sum(protected)
    if reference.sum() > 0:
        ref = np.sum(reference * prediction) / np.sum(reference)
    return _ratio(pro, ref)


def _score_ratio(score, y, prediction, protected, reference, favorable_label, sample_weight):
    pro = ref = np.nan
    # with favourable label 0 the scores are those of class 0: both sides turn
    y = _oriented(np.asarray(y).astype(float), favorable_label)
    prediction = _oriented(prediction, favorable_label).astype(float)
    protected, reference = _weighted((protected, reference), sample_weight)
    if protected.sum() > 0:
        pro = score(y, prediction, sample_weight=protected)
    if reference.sum() > 0:
        ref = score(y, prediction, sample_weight=reference)
    return _ratio(pro, ref)


@strict_args
def calculate_precision_ratio(y, prediction, protected, reference, favorable_label: int = 1, *, sample_weight=None):
    """Precision of the protected group over that of the reference group.

    Parameters
    ----------
    y : array-like
        True labels 0/1.
    prediction : array-like
        Predicted labels 0/1.
    protected, reference : array-like
        Group weight per row, used as sample weights.
    favorable_label : int, default=1
        The class whose precision is compared: 0 turns both the labels and
        the predictions.
    sample_weight : array-like, default=None
        Weight of each row, multiplying the group weights.

    Returns
    -------
    float
        The ratio, or NaN when the reference precision is not positive.
    """
    return _score_ratio(precision_score, y, prediction, protected, reference, favorable_label, sample_weight)


@strict_args
def calculate_recall_ratio(y, prediction, protected, reference, favorable_label: int = 1, *, sample_weight=None):
    """Recall of the protected group over that of the reference group.

    Parameters
    ----------
    y : array-like
        True labels 0/1.
    prediction : array-like
        Predicted labels 0/1.
    protected, reference : array-like
        Group weight per row, used as sample weights.
    favorable_label : int, default=1
        The class whose recall is compared: 0 turns both the labels and the
        predictions.
    sample_weight : array-like, default=None
        Weight of each row, multiplying the group weights.

    Returns
    -------
    float
        The ratio, or NaN when the reference recall is not positive.
    """
    return _score_ratio(recall_score, y, prediction, protected, reference, favorable_label, sample_weight)


@strict_args
def calculate_smd(prediction, protected, reference, favorable_label: int = 1, *, sample_weight=None):
    """Standardized mean difference of the predictions, in percent.

    Parameters
    ----------
    prediction : array-like
        Numeric predictions.
    protected, reference : array-like
        Group weight per row.
    favorable_label : int, default=1
        0 makes smaller predictions favourable (the sign turns).
    sample_weight : array-like, default=None
        Weight of each row: it multiplies the group weights, and the deviation
        is the weighted one (equal to the sample deviation for equal weights).

    Returns
    -------
    float
        (protected mean - reference mean) / standard deviation of all
        predictions x 100, or NaN when the deviation is not positive.
    """
    pro = ref = np.nan
    prediction = np.asarray(prediction).astype(float)
    if favorable_label == 0:
        prediction = -prediction
    with warnings.catch_warnings():
        # one row has no sample deviation: NaN, as documented
        warnings.simplefilter("ignore", RuntimeWarning)
        spread = _deviation(prediction, sample_weight)
    protected, reference = _weighted((protected, reference), sample_weight)
    if protected.sum() > 0:
        pro = np.sum(protected * prediction) / np.sum(protected)
    if reference.sum() > 0:
        ref = np.sum(reference * prediction) / np.sum(reference)
    if spread > 0:
        return float(np.divide(pro - ref, spread) * 100)
    return np.nan


def _deviation(values, sample_weight):
    if sample_weight is None:
        return np.std(values, ddof=1)
    w = np.asarray(sample_weight, dtype=np.float64).reshape(-1)
    n = values.size
    total = w.sum()
    if n < 2 or not total > 0:
        return np.nan
    mean = np.sum(w * values) / total
    # the n / (n - 1) correction of the unweighted sample deviation
    return float(np.sqrt(np.sum(w * (values - mean) ** 2) / total * n / (n - 1)))


def metric_axis_name(metric):
    """The axis title of a fairness metric: SMD is a percentage, the ratios have no unit."""
    return "SMD (%)" if metric == "SMD" else metric


@strict_args
def calculate_metric(metric, y, prediction, protected, reference, favorable_label: int = 1, *, sample_weight=None):
    """Compute the fairness metric named by `metric`: "AIR", "SMD", "PR" or "RR".

    Parameters
    ----------
    metric : str
        The metric name (case-sensitive).
    y : array-like
        True labels; read by PR and RR only.
    prediction, protected, reference, favorable_label, sample_weight
        As for the metric functions.

    Raises
    ------
    ValueError
        For any other metric name.
    """
    if metric == "AIR":
        return calculate_air(prediction=prediction, protected=protected, reference=reference,
                             favorable_label=favorable_label, sample_weight=sample_weight)
    if metric == "SMD":
        return calculate_smd(prediction=prediction, protected=protected, reference=reference,
                             favorable_label=favorable_label, sample_weight=sample_weight)
    if metric == "PR":
        return calculate_precision_ratio(y=y, prediction=prediction, protected=protected,
                                         reference=reference, favorable_label=favorable_label,
                                         sample_weight=sample_weight)
    if metric == "RR":
        return calculate_recall_ratio(y=y, prediction=prediction, protected=protected,
                                      reference=reference, favorable_label=favorable_label,
                                      sample_weight=sample_weight)
    raise ValueError("Invalid fairness metric %r; choose one of 'AIR', 'SMD', 'PR', 'RR'."
                     % (metric,))
