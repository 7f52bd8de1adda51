import numpy as np
import pytest
from sklearn.base import clone

from plovix.models.wrappers.arbitrary import PxClassifier, PxRegressor

X = np.arange(12, dtype=float).reshape(4, 3)


class Calls:
    def __init__(self):
        self.log = []

    def predict(self, X, **kw):
        self.log.append(("predict", kw))
        return X[:, 0] * kw.get("scale", 1)

    def proba(self, X, **kw):
        self.log.append(("proba", kw))
        return np.column_stack([np.full(len(X), 0.4), np.full(len(X), 0.6)])

    def fit(self, X, y, w, **kw):
        self.log.append(("fit", w, kw))


def test_regressor_fitted_state_and_calls():
    calls = Calls()
    assert PxRegressor(calls.predict).is_fitted_ is True
    model = PxRegressor(calls.predict, calls.fit, "r", scale=2)
    assert not hasattr(model, "is_fitted_")
    assert list(model.get_params()) == ["predict_function", "fit_function", "name", "scale"]
    assert model.fit(X, [1, 2, 3, 4]) is model and model.is_fitted_ is True
    assert model.predict(X).tolist() == [0.0, 6.0, 12.0, 18.0]
    assert calls.log == [("fit", None, {"scale": 2}), ("predict", {"scale": 2})]


def test_classifier_passes_hyperparameters_to_fit_only():
    calls = Calls()
    model = PxClassifier(calls.proba, calls.fit, "c", depth=3)
    assert model.is_fitted_ is True and model.classes_ == [0, 1]
    model.fit(X, [1, 2, 3, 3], sample_weight=np.ones(4))
    assert list(model.classes_) == [1, 2, 3]
    model.classes_ = [0, 1]
    assert model.predict_proba(X).shape == (4, 2) and model.predict(X).tolist() == [1, 1, 1, 1]
    assert calls.log[0][2] == {"depth": 3} and calls.log[1] == ("proba", {})


def test_set_params_and_rebuild_from_params():
    calls = Calls()
    model = PxClassifier(calls.proba, name="c")
    assert model.set_params(name="d", predict_function=calls.predict, depth=1) is model
    assert model.name == "d" and model.predict_proba_function == calls.proba
    assert model.hyperparameters == {"predict_function": calls.predict, "depth": 1}
    again = PxClassifier(**model.get_params())
    assert again.get_params() == model.get_params()
    assert clone(PxRegressor(calls.predict, scale=2)).hyperparameters == {"scale": 2}


@pytest.mark.parametrize(
    "model,call,message",
    [
        (PxRegressor(None), "predict", "The provided predict function is not callable."),
        (PxClassifier(3), "predict_proba", "The provided predict proba function is not callable."),
        (PxRegressor(np.sum), "fit", "The provided fit function is not callable."),
        (PxClassifier(np.sum), "fit", "The provided fit function is not callable."),
    ],
)
def test_not_callable_is_refused_when_needed(model, call, message):
    args = (X, [0, 1, 0, 1]) if call == "fit" else (X,)
    with pytest.raises(ValueError, match=message):
        getattr(model, call)(*args)


def test_failed_fit_keeps_state():
    def boom(X, y, w):
        raise RuntimeError("user error")

    model = PxClassifier(np.sum, boom)
    with pytest.raises(RuntimeError, match="user error"):
        model.fit(X, [5, 6, 5, 6])
    assert model.classes_ == [0, 1]
    replaced = PxRegressor(np.sum).set_params(predict_function="not callable")
    assert replaced.is_fitted_ is True
    with pytest.raises(ValueError, match="not callable"):
        replaced.predict(X)
