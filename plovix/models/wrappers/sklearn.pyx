"""Wrappers that give scikit-learn style estimators the system's model interface."""

import inspect
import warnings

from sklearn.base import ClassifierMixin, RegressorMixin
from sklearn.utils.validation import check_is_fitted

from ..base import ModelBaseClassifier, ModelBaseRegressor, fit_naming_text
from ...utils.helper import strict_args


def _fit_accepts_sample_weight(fit):
    """True / False when the signature of `fit` tells, None when it cannot be read."""
    try:
        parameters = inspect.signature(fit).parameters.values()
    except (TypeError, ValueError):
        return None
    for p in parameters:
        if p.kind == p.VAR_KEYWORD:
            return True
        if p.name == "sample_weight" and p.kind != p.POSITIONAL_ONLY:
            return True
    return False

# Shared by the regressor and the classifier wrapper, which keep exactly the two
# bases of the model interface.

def _wrapper_getattr(self, attr):
    # Only reached when ordinary lookup fails. Dunder names (pickling and copy
    # hooks among them) are never forwarded, and nothing is forwarded before
    # `estimator` exists: while a wrapper is being restored its dictionary is
    # still empty, and asking for `estimator` here must not recurse.
    if attr.startswith("__") and attr.endswith("__"):
        raise AttributeError("'%s' object has no attribute '%s'" % (type(self).__name__, attr))
    try:
        estimator = self.__dict__["estimator"]
    except KeyError:
        raise AttributeError("'%s' object has no attribute '%s'" % (type(self).__name__, attr))
    return getattr(estimator, attr)


def _wrapper_is_fitted(self):
    try:
        check_is_fitted(self.__dict__["estimator"])
    except Exception:
        return False
    return True


def _wrapper_get_params(self, deep=True):
    """Get parameters for this estimator.

    Parameters
    ----------
    deep : bool, default=True
        Accepted for compatibility and ignored: the estimator's own parameters are
        not listed.

    Returns
    -------
    params : dict
        The keys "name" and "estimator" with the wrapper's current values.
    """
    return {"name": self.name, "estimator": self.estimator}


def _wrapper_set_params(self, **params):
    """Set the parameters of this estimator.

    "name" and "estimator" are set on the wrapper (a new estimator first); every
    other keyword goes to the estimator's own `set_params`, under the estimator's
    parameter names.

    Parameters
    ----------
    **params : dict
        Wrapper or estimator parameters.

    Returns
    -------
    self : object
        The wrapper.
    """
    if "name" in params:
        self.name = params.pop("name")
    if "estimator" in params:
        self.estimator = params.pop("estimator")
    self.estimator.set_params(**params)
    return self


def _wrapper_fit(self, X, y, sample_weight=None):
    """Fits the estimator to the provided data.

    The estimator is refitted in place. An estimator whose `fit` takes no
    `sample_weight` is fitted without weights, with a warning when weights were
    given; any other error of the estimator's `fit` reaches the caller.

    Parameters
    ----------
    X : array-like of shape (n_samples, n_features)
        Training features.
    y : array-like of shape (n_samples,)
        Training target.
    sample_weight : array-like of shape (n_samples,), default=None
        Per-row weights.

    Returns
    -------
    self : object
        The wrapper.
    """
    return fit_naming_text(X, lambda: _fit_estimator(self, X, y, sample_weight))


def _fit_estimator(self, X, y, sample_weight):
    estimator = self.estimator
    if sample_weight is None:
        # no weights to pass: estimators that route fit keywords (pipelines) refuse even None
        estimator.fit(X=X, y=y)
        return self
    accepts = _fit_accepts_sample_weight(estimator.fit)
    if accepts is False:
        _warn_dropped_weights(estimator, sample_weight)
        estimator.fit(X=X, y=y)
        return self
    try:
        estimator.fit(X=X, y=y, sample_weight=sample_weight)
    except TypeError as exc:
        # a signature we could not read: retry only when the keyword itself was refused
        if accepts is None and "sample_weight" in str(exc):
            _warn_dropped_weights(estimator, sample_weight)
            estimator.fit(X=X, y=y)
        else:
            raise
    return self


def _warn_dropped_weights(estimator, sample_weight):
    if sample_weight is not None:
        warnings.warn("%s.fit does not accept sample_weight; the model is fitted without "
                      "sample weights." % type(estimator).__name__, UserWarning, stacklevel=3)


# Shared by the tree-ensemble wrappers, which report the parameters of the
# estimator they build rather than their own.

def _estimator_params(self, deep=True):
    """Get parameters for this estimator.

    Parameters
    ----------
    deep : bool, default=True
        Passed to the estimator's own `get_params`.

    Returns
    -------
    params : dict
        The estimator's parameters (max_depth, n_estimators ...), without "name" or "estimator".
    """
    return self.estimator.get_params(deep=deep)


class PxSKLearnRegressor(RegressorMixin, ModelBaseRegressor):
    """A template wrapper for scikit-learn regressors.

    Parameters
    ----------
    estimator : object
        The scikit-learn regressor to wrap.
    name : str, optional
        The name of the model.
    """

    @strict_args
    def __init__(self, estimator, name: str = None):
        self.name = name
        self.estimator = estimator

    __getattr__ = _wrapper_getattr
    __sklearn_is_fitted__ = _wrapper_is_fitted
    get_params = _wrapper_get_params
    set_params = _wrapper_set_params
    fit = _wrapper_fit

    def _predict(self, X):
        """Makes predictions using the fitted model.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            Input features, passed to the estimator as received.

        Returns
        -------
        array-like of shape (n_samples,) or (n_samples, n_targets)
            The estimator's predictions, unchanged.
        """
        return self.estimator.predict(X)


class PxSKLearnClassifier(ClassifierMixin, ModelBaseClassifier):
    """A template wrapper for scikit-learn classifiers.

    Parameters
    ----------
    estimator : object
        The scikit-learn classifier to wrap.
    name : str, optional
        The name of the model.
    """

    @strict_args
    def __init__(self, estimator, name: str = None):
        self.name = name
        self.estimator = estimator

    __getattr__ = _wrapper_getattr
    __sklearn_is_fitted__ = _wrapper_is_fitted
    get_params = _wrapper_get_params
    set_params = _wrapper_set_params
    fit = _wrapper_fit

    def _predict_proba(self, X):
        """Predicts class probabilities for the given input data.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            Input features, passed to the estimator as received.

        Returns
        -------
        array-like of shape (n_samples, n_classes)
            The estimator's class probabilities, unchanged.
        """
        return self.estimator.predict_proba(X)
