import pickle

import numpy as np
import pytest
from sklearn.base import ClassifierMixin, RegressorMixin, clone, is_classifier, is_regressor
from sklearn.exceptions import NotFittedError
from sklearn.inspection import partial_dependence, permutation_importance
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.metrics import make_scorer, roc_auc_score
from sklearn.model_selection import GridSearchCV
from sklearn.svm import SVC
from sklearn.utils.validation import check_is_fitted

from plovix.models.base import ModelBase, ModelBaseClassifier, ModelBaseRegressor
from plovix.models.wrappers.arbitrary import PxClassifier, PxRegressor
from plovix.models.wrappers.sklearn import PxSKLearnClassifier, PxSKLearnRegressor

RNG = np.random.default_rng(0)
X = RNG.normal(size=(80, 3))
Y = X @ np.array([1.0, 2.0, -1.0])
YC = (Y > 0).astype(int)


class _Linear:
    """A picklable fitted-by-callable regressor body."""

    coef = None

    def fit(self, X, y, sample_weight=None):
        type(self).coef = np.linalg.lstsq(X, y, rcond=None)[0]

    def predict(self, X):
        return np.asarray(X) @ type(self).coef


def _noop_fit(X, y, sample_weight, **hyperparameters):
    pass


def _proba(X):
    p = 1 / (1 + np.exp(-np.asarray(X)[:, 0]))
    return np.column_stack([1 - p, p])


class ProbaModel(ClassifierMixin, ModelBaseClassifier):
    """A classifier of fixed probabilities, for the base's label logic."""

    def __init__(self, proba=None, classes=None):
        self.proba = proba
        self.classes = classes
        if classes is not None:
            self.classes_ = classes

    def _predict_proba(self, X):
        return self.proba


class ListRegressor(RegressorMixin, ModelBaseRegressor):
    def __init__(self, value=None):
        self.value = value

    def _predict(self, X):
        return self.value


def _models():
    body = _Linear()
    return [
        ("sk-reg", lambda: PxSKLearnRegressor(LinearRegression(), name="lr"), "reg"),
        ("sk-clf", lambda: PxSKLearnClassifier(LogisticRegression(), name="lg"), "clf"),
        ("fn-reg", lambda: PxRegressor(body.predict, body.fit, name="fn"), "reg"),
        ("fn-clf", lambda: PxClassifier(_proba, _noop_fit, name="fc"), "clf"),
    ]


@pytest.mark.parametrize("make,kind", [m[1:] for m in _models()], ids=[m[0] for m in _models()])
def test_models_work_with_sklearn_routines(make, kind):
    model = make()
    assert isinstance(model, ModelBase)
    assert is_regressor(model) == (kind == "reg") and is_classifier(model) == (kind == "clf")
    if not isinstance(model, PxClassifier):  # the function classifier is fitted from the start
        with pytest.raises(NotFittedError):
            check_is_fitted(model)
    y = Y if kind == "reg" else YC
    model.fit(X, y)
    check_is_fitted(model)
    copy = clone(model)
    assert type(copy) is type(model) and copy.get_params().keys() == model.get_params().keys()
    assert partial_dependence(model, X, [0])["average"].shape[-1] > 1
    assert permutation_importance(model, X, y, n_repeats=2, random_state=0).importances_mean.shape == (3,)
    pred = model.predict(X)
    assert isinstance(pred, np.ndarray) and pred.shape == (80,)
    if kind == "clf":
        tr, va = np.arange(60), np.arange(60, 80)
        scoring = {"AUC": make_scorer(roc_auc_score, response_method="predict_proba")}
        grid = {"C": [0.1, 1.0]} if isinstance(model, PxSKLearnClassifier) else {"temperature": [1, 2]}
        search = GridSearchCV(model, grid, cv=[(tr, va)], refit=False, scoring=scoring).fit(X, y)
        assert np.all(np.isfinite(search.cv_results_["mean_test_AUC"]))


@pytest.mark.parametrize(
    "proba,classes,expected",
    [
        ([[0.2, 0.8], [0.9, 0.1]], np.array(["no", "yes"]), ["yes", "no"]),
        ([[0.2, 0.8], [0.9, 0.1]], [1, 2], [2, 1]),
        ([[0.5, 0.5]], [0, 1], [0]),  # a tie goes to the first column
        ([[0.3, 0.7], [0.6, 0.4]], None, [1, 0]),  # no classes: column positions
    ],
)
def test_classifier_labels_follow_classes(proba, classes, expected):
    model = ProbaModel(np.array(proba), classes)
    assert list(model.predict(X[: len(proba)])) == expected


def test_classifier_refuses_mismatched_classes():
    model = ProbaModel(np.array([[0.2, 0.8]]), [0, 1, 2])
    with pytest.raises(ValueError, match="predict_proba returned 2 columns but the model has 3 classes."):
        model.predict(X[:1])


def test_predict_passes_values_through():
    assert np.array_equal(ProbaModel(np.array([[1.3, -0.3]]), [0, 1]).predict_proba(X[:1]), [[1.3, -0.3]])
    out = ListRegressor([1.0, 2.0]).predict(X[:2])
    assert isinstance(out, np.ndarray) and out.tolist() == [1.0, 2.0]
    two = PxSKLearnRegressor(LinearRegression()).fit(X, np.column_stack([Y, -Y]))
    assert two.predict(X[:5]).shape == (5, 2)


def test_optional_methods_follow_the_model():
    assert not hasattr(PxClassifier(_proba), "decision_function")
    assert not hasattr(PxSKLearnRegressor(LinearRegression()), "predict_proba")
    svc = PxSKLearnClassifier(SVC()).fit(X, YC)
    assert np.allclose(svc.decision_function(X[:3]), svc.estimator.decision_function(X[:3]))

    class Scored(ProbaModel):
        def _decision_function(self, X):
            return [0.5]

    assert Scored(np.array([[0.5, 0.5]])).decision_function(X[:1]).tolist() == [0.5]


def test_default_fit():
    fitted = ListRegressor([1.0])
    fitted.is_fitted_ = True
    assert fitted.fit(X, Y) is fitted
    with pytest.raises(NotImplementedError, match="ListRegressor does not implement fit."):
        ListRegressor().fit(X, Y)


def test_default_params_of_a_model_without_its_own():
    model = ListRegressor([1.0])
    assert model.get_params() == {"value": [1.0]}
    assert model.set_params(value=[2.0]) is model and model.value == [2.0]
    with pytest.raises(ValueError, match="Invalid parameter"):
        model.set_params(other=1)


class _Unwrapper:
    def __init__(self, model):
        self.model = model

    def effect(self, fidx, X):
        return np.full(len(X), fidx, dtype=float)


def test_save_round_trip(tmp_path):
    wrapper = PxSKLearnRegressor(LinearRegression(), name="lr").fit(X, Y)
    # a bound method of an object that refers back to the model: a reference cycle
    wrapper.predict_effect = _Unwrapper(wrapper).effect
    path = str(tmp_path / "m.pkl")
    assert wrapper.save(path) is None
    with open(path, "rb") as f:
        loaded = pickle.load(f)
    assert loaded.name == "lr" and np.allclose(loaded.coef_, wrapper.coef_)
    assert np.allclose(loaded.predict(X), wrapper.predict(X))
    assert loaded.predict_effect(fidx=2, X=X[:3]).tolist() == [2.0, 2.0, 2.0]
    assert loaded.predict_effect.__self__.model is loaded


def test_save_refuses_unpicklable_callables(tmp_path):
    with pytest.raises(Exception, match="(?i)pickle|lambda"):
        PxRegressor(lambda X: X[:, 0]).save(str(tmp_path / "m.pkl"))


@pytest.mark.parametrize("kind", ["reg", "clf"])
def test_validate_fit_inputs(kind):
    model = ListRegressor() if kind == "reg" else ProbaModel()
    y = Y if kind == "reg" else np.where(YC == 1, "yes", "no")
    Xv, yv, w = model._validate_fit_inputs(X.tolist(), list(y), None)
    assert Xv.shape == (80, 3) and yv.shape == (80,) and np.array_equal(w, np.ones(80))
    assert model.n_features_in_ == 3
    if kind == "clf":
        assert list(model.classes_) == ["no", "yes"]
        assert np.array_equal(yv, YC.astype(float))
    with pytest.raises(ValueError):
        model._validate_fit_inputs(X, y, np.ones(5))


@pytest.mark.parametrize("y", [np.ones(80), np.arange(80) % 3])
def test_validate_fit_inputs_binary_only(y):
    with pytest.raises(ValueError, match="Only binary classification is supported"):
        ProbaModel()._validate_fit_inputs(X, y, None)


def test_base_defines_no_fitted_or_interpretation_names():
    for cls in (ModelBaseRegressor, ModelBaseClassifier):
        for attr in ("classes_", "is_fitted_", "n_features_in_", "name", "estimator", "interpret",
                     "extract_model_info", "predict_effect", "feature_names", "__sklearn_is_fitted__"):
            assert not hasattr(cls, attr), (cls.__name__, attr)
