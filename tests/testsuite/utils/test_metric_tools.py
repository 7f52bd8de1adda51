import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.svm import LinearSVC

from plovix.testsuite.utils import metric_tools as mt
from plovix.utils.constants import CLASSIFICATION, REGRESSION

NO_RESPONSE = "Model does not have function predict_proba or decision_function."


class Proba:
    """A classifier whose positive-class probability is the first feature."""

    def __init__(self, with_decision=True):
        if with_decision:
            self.decision_function = lambda X: np.zeros(len(X))

    def predict(self, X):
        return (np.asarray(X)[:, 0] > 0.5).astype(int)

    def predict_proba(self, X):
        p = np.asarray(X, dtype=float)[:, 0]
        return np.column_stack([1 - p, p])


class DecisionOnly:
    def predict(self, X):
        return np.zeros(len(X))

    def decision_function(self, X):
        return np.asarray(X, dtype=float)[:, 0] * 2


class PredictOnly:
    def predict(self, X):
        return np.zeros(len(X))


@pytest.fixture(scope="module")
def binary():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(80, 3))
    y = (X[:, 0] + 0.5 * rng.normal(size=80) > 0).astype(int)
    return X, y


@pytest.mark.parametrize("model, task, method, name", [
    (Proba(), REGRESSION, "predict_proba", "get_predict"),
    (Proba(), CLASSIFICATION, "auto", "get_predict_proba"),
    (Proba(), CLASSIFICATION, "predict_proba", "get_predict_proba"),
    (Proba(), CLASSIFICATION, "decision_function", "get_decision_function"),
    (PredictOnly(), CLASSIFICATION, "predict_proba", "get_predict_proba"),
    (DecisionOnly(), CLASSIFICATION, "auto", "get_decision_function"),
])
def test_predict_func_choice(model, task, method, name):
    assert mt.get_predict_func(model, task, response_method=method).__name__ == name


@pytest.mark.parametrize("model, method", [
    (PredictOnly(), "auto"), (Proba(), "predict"), (Proba(), "PREDICT_PROBA")])
def test_predict_func_refused(model, method):
    with pytest.raises(ValueError) as info:
        mt.get_predict_func(model, CLASSIFICATION, method)
    assert str(info.value) == NO_RESPONSE


def test_predict_func_argument_and_task_errors():
    with pytest.raises(TypeError, match="Argument 'response_method' has incorrect type"):
        mt.get_predict_func(Proba(), CLASSIFICATION, None)
    with pytest.raises(ValueError):
        mt.get_predict_func(Proba(), "Ranking")


def test_prediction_values():
    X = np.array([[0.0], [0.5], [1.0], [0.25]])
    model = Proba()
    assert np.array_equal(mt.get_predict_func(model, CLASSIFICATION)(X), X[:, 0])
    assert np.array_equal(mt.get_predict_func(model, REGRESSION)(X=X), model.predict(X))
    logit = mt.get_predict_func(model, CLASSIFICATION, "decision_function")(X)
    assert logit[0] == pytest.approx(-11.5129, abs=1e-4)
    assert logit[1] == 0 and logit[2] == pytest.approx(11.5129, abs=1e-4)
    assert logit[3] == pytest.approx(np.log(1 / 3))


def test_auto_uses_the_models_own_decision_function(binary):
    X, y = binary
    assert mt.get_predict_func(DecisionOnly(), CLASSIFICATION)(X[:4]) == pytest.approx(X[:4, 0] * 2)
    svc = LinearSVC().fit(X, y)
    scores = mt.get_predict_func(svc, CLASSIFICATION)(X)
    assert np.allclose(scores, svc.decision_function(X))
    assert mt.safe_roc_auc_score(y=y, prediction=scores) > 0.8


def test_predict_func_reads_the_model_at_call_time():
    model = Proba()
    func = mt.get_predict_func(model, CLASSIFICATION, "predict_proba")
    model.predict_proba = lambda X: np.tile([0.0, 0.3], (len(X), 1))
    assert np.allclose(func(np.zeros((2, 1))), 0.3)


def test_metrics_compute_on_valid_input(binary):
    X, y = binary
    model = LogisticRegression().fit(X, y)
    proba = model.predict_proba(X)[:, 1]
    label = model.predict(X)
    weights = np.linspace(1, 2, len(y))
    values = {
        "ACC": mt.safe_accuracy_score(y=y, prediction=label),
        "F1": mt.safe_f1_score(y=y, prediction=label, sample_weight=weights),
        "AUC": mt.safe_roc_auc_score(y=y, prediction=proba),
        "LogLoss": mt.safe_log_loss(y=y, prediction=proba),
        "Brier": mt.safe_brier_score_loss(y=y, prediction=proba, sample_weight=weights),
        "MSE": mt.safe_mean_squared_error(y=y, prediction=proba),
        "MAE": mt.safe_mean_absolute_error(y, proba),
        "R2": mt.safe_r2_score(y, proba),
    }
    assert all(np.isfinite(v) for v in values.values()), values
    assert values["Brier"] == pytest.approx(np.average((proba - y) ** 2, weights=weights))
    assert values["MSE"] == pytest.approx(np.mean((proba - y) ** 2))
    # log loss with one class present still knows both labels
    assert np.isfinite(mt.safe_log_loss(y=np.ones(3), prediction=np.array([0.9, 0.8, 0.7])))


@pytest.mark.parametrize("func, y, prediction", [
    (mt.safe_accuracy_score, [0, 1], [0, 1]),  # lists have no astype
    (mt.safe_accuracy_score, np.array(["yes", "no"]), np.array(["yes", "no"])),
    (mt.safe_f1_score, pd.Series(["yes", "no"]), pd.Series(["yes", "no"])),
    (mt.safe_roc_auc_score, np.ones(4), np.linspace(0, 1, 4)),  # one class only
    (mt.safe_mean_squared_error, np.zeros(3), np.zeros(4)),
])
def test_metrics_fail_to_nan(func, y, prediction):
    assert np.isnan(func(y=y, prediction=prediction))


def test_metric_on_series():
    assert mt.safe_accuracy_score(y=pd.Series([0, 1]), prediction=np.array([0, 1])) == 1.0


@pytest.mark.parametrize("name, sign, func, kind", [
    ("MSE", -1, mt.safe_mean_squared_error, "predict"),
    ("MAE", -1, mt.safe_mean_absolute_error, "predict"),
    ("R2", 1, mt.safe_r2_score, "predict"),
    ("ACC", 1, mt.safe_accuracy_score, "predict"),
    ("AUC", 1, mt.safe_roc_auc_score, "proba"),
    ("F1", 1, mt.safe_f1_score, "predict"),
    ("LogLoss", -1, mt.safe_log_loss, "proba"),
    ("Brier", -1, mt.safe_brier_score_loss, "proba"),
])
def test_scorer_table(name, sign, func, kind):
    model = Proba()
    got_sign, got_func, predict = mt.get_scorer_funcs(model, name)
    assert got_sign == sign and type(got_sign) is int and got_func is func
    if kind == "predict":
        assert predict == model.predict
    else:
        assert predict.__name__ == "get_predict_proba"
        assert np.array_equal(predict(np.array([[0.2], [0.7]])), [0.2, 0.7])


def test_scorer_errors():
    for name in ["mse", "Accuracy", None]:
        with pytest.raises(ValueError, match=r"^Invalid metric name encountered\.$"):
            mt.get_scorer_funcs(Proba(), name)
    with pytest.raises(AttributeError):
        mt.get_scorer_funcs(object(), "MSE")
    mt.get_scorer_funcs(object(), "AUC")  # probability functions look at the model only when called


def test_regression_scorer_end_to_end():
    X = np.arange(20, dtype=float).reshape(-1, 1)
    y = 3 * X[:, 0] + 1
    model = LinearRegression().fit(X, y)
    sign, func, predict = mt.get_scorer_funcs(model, "R2")
    assert func(y=y, prediction=predict(X)) == pytest.approx(1.0)
