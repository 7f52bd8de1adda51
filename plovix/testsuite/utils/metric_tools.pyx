"""Prediction functions, never-failing metrics and the scorer table shared by the tests."""

import numpy as np
from sklearn.metrics import (accuracy_score, brier_score_loss, f1_score, log_loss,
                             mean_absolute_error, mean_squared_error, r2_score, roc_auc_score)

from ...utils.constants import CLASSIFICATION, REGRESSION
from ...utils.helper import safe_execute, strict_args

_NO_RESPONSE = "Model does not have function predict_proba or decision_function."
_ONE_CLASS = "The target has one class (%s): this test needs a binary target with two classes."
# a constant whole-number target is typed as a class (it may be one); a regression user is told how
_ONE_NUMBER = (" A target of one number is typed as a class; for a regression, set the dataset's task type: "
               "ds.set_task_type(\"Regression\").")
_NOT_BINARY = ("This test is for binary classification only: the target has %d classes (%s). "
               "Encode the target with two classes first.")


def _label_text(value):
    value = value.item() if hasattr(value, "item") else value
    if isinstance(value, float) and value.is_integer():
        value = int(value)  # the target arrives as floats: 1.0 reads 1
    return repr(value)


def _label_list(labels, limit=6):
    shown = ", ".join(_label_text(v) for v in list(labels)[:limit])
    return shown + (", ..." if len(labels) > limit else "")


def check_binary_labels(labels):
    """Refuse class labels that are not exactly two, with one clear message."""
    labels = list(labels)
    if len(labels) == 1:
        number = isinstance(labels[0], (int, float, np.number)) and not isinstance(labels[0], (bool, np.bool_))
        raise ValueError(_ONE_CLASS % _label_list(labels) + (_ONE_NUMBER if number else ""))
    if len(labels) != 2:
        raise ValueError(_NOT_BINARY % (len(labels), _label_list(labels)))


def check_binary_target(y):
    """Refuse a classification target that does not hold exactly two classes (missing labels aside)."""
    values = np.asarray(y).reshape(-1)
    if values.dtype.kind == "f":
        values = values[~np.isnan(values)]
    check_binary_labels(np.unique(values))


def positive_class(model):
    """The label of the positive class: the model's second class (`classes_[1]`), 1 without `classes_`."""
    try:
        classes = getattr(model, "classes_", None)
    except Exception:
        classes = None
    if classes is None:
        return 1
    classes = np.asarray(classes).reshape(-1)
    check_binary_labels(classes)
    return classes[1]


def class_labels(model):
    """(negative, positive) labels of a binary model: `classes_`, or (0, 1) without it."""
    positive = positive_class(model)
    classes = getattr(model, "classes_", None)
    if classes is None:
        return 0, positive
    return np.asarray(classes).reshape(-1)[0], positive


def as_positive(model, labels):
    """1.0 where a label is the model's positive class, else 0.0; missing labels stay NaN."""
    values = np.asarray(labels).reshape(-1)
    positive = positive_class(model)
    out = (values == positive).astype(np.float64)
    if values.dtype.kind == "f":
        out[np.isnan(values)] = np.nan
    return out


def positive_proba(model, X):
    """The probability of the positive class (the second column of `predict_proba`)."""
    proba = np.asarray(model.predict_proba(X))
    if proba.ndim == 2 and proba.shape[1] == 2:
        return proba[:, 1]
    if proba.ndim == 2 and proba.shape[1] == 1:
        raise ValueError(_ONE_CLASS % _label_list(getattr(model, "classes_", ["?"])))
    if proba.ndim == 2:
        raise ValueError(_NOT_BINARY % (proba.shape[1], _label_list(getattr(model, "classes_", range(proba.shape[1])))))
    return proba.reshape(-1)


def _has(model, attribute):
    # any failure of the lookup counts as absent
    try:
        getattr(model, attribute)
    except Exception:
        return False
    return True


def _own_decision_function(model):
    # a model without probabilities: its own scores stand in for the log-odds
    def get_decision_function(X):
        scores = np.asarray(model.decision_function(X))
        return scores[:, 1] if scores.ndim == 2 else scores
    return get_decision_function


@strict_args
def get_predict_func(model, task_type, response_method: str = "auto"):
    """Return a function of `X` that gives one prediction per row of `X`.

    Parameters
    ----------
    model : object
        A fitted model.
    task_type : str
        "Regression": the model's `predict`. "Classification": the probability
        of the positive class (the second column of `predict_proba`) or its
        clipped log-odds, as `response_method` chooses.
    response_method : str, default="auto"
        For classification: "predict_proba", "decision_function" (log-odds of
        the positive-class probability) or "auto" (the probability when the
        model has `predict_proba`, else the model's own `decision_function`).
    """
    if task_type == REGRESSION:
        def get_predict(X):
            return model.predict(X)
        return get_predict

    if task_type != CLASSIFICATION:
        raise ValueError("Task type must be Regression or Classification, got %r." % (task_type,))

    def get_predict_proba(X):
        return positive_proba(model, X)

    def get_decision_function(X):
        proba = np.clip(positive_proba(model, X), 1e-05, 0.99999)
        return np.log(proba / (1 - proba))

    if response_method == "auto":
        if _has(model, "predict_proba"):
            return get_predict_proba
        if _has(model, "decision_function"):
            return _own_decision_function(model)
        raise ValueError(_NO_RESPONSE)
    if response_method == "decision_function":
        return get_decision_function
    if response_method == "predict_proba":
        return get_predict_proba
    raise ValueError(_NO_RESPONSE)


@safe_execute(np.nan)
def safe_mean_absolute_error(y, prediction, sample_weight=None):
    """Mean absolute error; NaN when it cannot be computed."""
    return mean_absolute_error(y_true=y.astype(float), y_pred=prediction.astype(float),
                               sample_weight=sample_weight)


@safe_execute(np.nan)
def safe_mean_squared_error(y, prediction, sample_weight=None):
    """Mean squared error; NaN when it cannot be computed."""
    return mean_squared_error(y_true=y.astype(float), y_pred=prediction.astype(float),
                              sample_weight=sample_weight)


@safe_execute(np.nan)
def safe_accuracy_score(y, prediction, sample_weight=None):
    """Accuracy; NaN when it cannot be computed."""
    return accuracy_score(y_true=y.astype(float), y_pred=prediction.astype(float),
                          sample_weight=sample_weight)


@safe_execute(np.nan)
def safe_r2_score(y, prediction, sample_weight=None):
    """Coefficient of determination; NaN when it cannot be computed."""
    return r2_score(y_true=y.astype(float), y_pred=prediction.astype(float),
                    sample_weight=sample_weight)


@safe_execute(np.nan)
def safe_f1_score(y, prediction, sample_weight=None):
    """F1 score of class 1; NaN when it cannot be computed."""
    return f1_score(y_true=y.astype(float), y_pred=prediction.astype(float),
                    sample_weight=sample_weight)


@safe_execute(np.nan)
def safe_roc_auc_score(y, prediction, sample_weight=None):
    """Area under the ROC curve of the positive-class scores; NaN when it cannot be computed."""
    return roc_auc_score(y_true=y.astype(float), y_score=prediction.astype(float),
                         sample_weight=sample_weight)


@safe_execute(np.nan)
def safe_log_loss(y, prediction, sample_weight=None):
    """Log loss of the positive-class probabilities; NaN when it cannot be computed."""
    return log_loss(y.astype(float), prediction.astype(float), sample_weight=sample_weight,
                    labels=[0, 1])


@safe_execute(np.nan)
def safe_brier_score_loss(y, prediction, sample_weight=None):
    """Brier score of the positive-class probabilities; NaN when it cannot be computed."""
    # by position: the keyword for the probabilities differs between releases
    return brier_score_loss(y.astype(float), prediction.astype(float),
                            sample_weight=sample_weight)


def _on_positive(score, estimator, labels_too):
    """`score` fed 0/1 labels of the estimator's positive class (and 0/1 predicted labels when `labels_too`)."""
    negative, positive = class_labels(estimator)
    try:
        plain = float(negative) == 0.0 and float(positive) == 1.0
    except (TypeError, ValueError):
        plain = False
    if plain:
        # labels 0/1 already: the metric as it is
        return score

    def scorer(y, prediction, sample_weight=None):
        try:
            truth = as_positive(estimator, y)
            predicted = as_positive(estimator, prediction) if labels_too else np.asarray(prediction).reshape(-1)
        except (TypeError, ValueError):
            return np.nan
        return score(truth, predicted, sample_weight=sample_weight)
    return scorer


def get_scorer_funcs(estimator, score_name):
    """Return (sign, metric function, prediction function) for a metric name.

    Parameters
    ----------
    estimator : object
        A fitted model.
    score_name : str
        One of "MSE", "MAE", "R2", "ACC", "AUC", "F1", "LogLoss", "Brier".
        The sign is -1 where a lower value is better. AUC, LogLoss and Brier
        are fed the positive-class probability, the others the model's
        `predict`. The positive class is the model's `classes_[1]`, whatever
        the labels are ({0, 1}, {1, 2}, {"no", "yes"} ...).
    """
    if score_name == "MSE":
        return -1, safe_mean_squared_error, estimator.predict
    if score_name == "MAE":
        return -1, safe_mean_absolute_error, estimator.predict
    if score_name == "R2":
        return 1, safe_r2_score, estimator.predict
    if score_name == "ACC":
        return 1, _on_positive(safe_accuracy_score, estimator, True), estimator.predict
    if score_name == "AUC":
        return 1, _on_positive(safe_roc_auc_score, estimator, False), get_predict_func(estimator, CLASSIFICATION,
                                                                                       "predict_proba")
    if score_name == "F1":
        return 1, _on_positive(safe_f1_score, estimator, True), estimator.predict
    if score_name == "LogLoss":
        return -1, _on_positive(safe_log_loss, estimator, False), get_predict_func(estimator, CLASSIFICATION,
                                                                                    "predict_proba")
    if score_name == "Brier":
        return -1, _on_positive(safe_brier_score_loss, estimator, False), get_predict_func(
            estimator, CLASSIFICATION, "predict_proba")
    raise ValueError("Invalid metric name encountered.")
