"""Factories that wrap a user's model or functions as a model of the system."""

from .arbitrary import PxClassifier, PxRegressor
from .sklearn import PxSKLearnClassifier, PxSKLearnRegressor
from ...utils.helper import strict_args


@strict_args
def plovix_sklearn_regressor(estimator, name: str = None):
    """Wrap a scikit-learn style regressor as a `PxSKLearnRegressor`."""
    return PxSKLearnRegressor(estimator=estimator, name=name)


@strict_args
def plovix_sklearn_classifier(estimator, name: str = None):
    """Wrap a scikit-learn style classifier as a `PxSKLearnClassifier`."""
    return PxSKLearnClassifier(estimator=estimator, name=name)


@strict_args
def plovix_arbitrary_regressor(predict_function, fit_function=None, name: str = None, **kwargs):
    """Build a `PxRegressor` from a prediction function (and optionally a fitting
    function); further keywords become its hyper-parameters."""
    return PxRegressor(predict_function, fit_function, name, **kwargs)


@strict_args
def plovix_arbitrary_classifier(predict_proba_function, fit_function=None, name: str = None, **kwargs):
    """Build a `PxClassifier` from a class-probability function (and optionally a
    fitting function); further keywords become its hyper-parameters."""
    return PxClassifier(predict_proba_function, fit_function, name, **kwargs)
