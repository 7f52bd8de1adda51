"""Prediction functions, never-failing metrics and the scorer table shared by the tests."""

import numpy as np
from sklearn.metrics import (accuracy_score, brier_score_loss, f1_score, log_loss,
                             mean_absolute_error, mean_squared_error, r2_score, roc_auc_score)

from ...utils.constants import CLASSIFICATION, REGRESSION
from ...utils.helper import safe_execute, strict_args

_NO_RESPONSE = "Model does not have function predict_proba or decision_function."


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
        return model.predict_proba(X)[:, 1]

    def get_decision_function(X):
        proba = np.clip(model.predict_proba(X)[:, 1], 1e-05, 0.99999)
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
        `predict`.
    """
    if score_name == "MSE":
        return -1, safe_mean_squared_error, estimator.predict
    if score_name == "MAE":
        return -1, safe_mean_absolute_error, estimator.predict
    if score_name == "R2":
        return 1, safe_r2_score, estimator.predict
    if score_name == "ACC":
        return 1, safe_accuracy_score, estimator.predict
    if score_name == "AUC":
        return 1, safe_roc_auc_score, get_predict_func(estimator, CLASSIFICATION, "predict_proba")
    if score_name == "F1":
        return 1, safe_f1_score, estimator.predict
    if score_name == "LogLoss":
        return -1, safe_log_loss, get_predict_func(estimator, CLASSIFICATION, "predict_proba")
    if score_name == "Brier":
        return -1, safe_brier_score_loss, get_predict_func(estimator, CLASSIFICATION,
                                                           "predict_proba")
    raise ValueError("Invalid metric name encountered.")
