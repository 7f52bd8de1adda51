"""Models of the system built from plain prediction and fitting callables."""

import numpy as np
from sklearn.base import ClassifierMixin, RegressorMixin

from ..base import ModelBaseClassifier, ModelBaseRegressor


# Shared by both wrappers: their own parameters are named in `_own_params`, the
# rest of what they are given is kept as hyper-parameters.

def _own_and_hyper_params(self):
    params = {key: getattr(self, key) for key in self._own_params}
    params.update(self.hyperparameters)
    return params


def _set_params(self, **params):
    """Set the parameters of this estimator.

    The three own parameters are set as attributes, every other key is stored as
    a hyper-parameter.

    Returns
    -------
    self : object
    """
    for key, value in params.items():
        if key in self._own_params:
            setattr(self, key, value)
        else:
            self.hyperparameters[key] = value
    return self


def _call_fit_function(self, X, y, sample_weight):
    if not callable(self.fit_function):
        raise ValueError("The provided fit function is not callable.")
    self.fit_function(X, y, sample_weight, **self.hyperparameters)
    self.is_fitted_ = True


class PxRegressor(RegressorMixin, ModelBaseRegressor):
    """A model wrapper for arbitrary regression models with predict and fit functions.

    Parameters
    ----------
    predict_function : callable
        Callable function for making predictions. It takes 2D numpy array as inputs and outputs 1D numpy array.
    fit_function : callable, default=None
        Callable function for fitting the model. It takes X, y, sample_weights, and hyperparameters as inputs and trains the model.
    name : str, default=None
        Optional name for the model.
    **kwargs : dict
        Hyperparameters to store as attributes for compatibility with scikit-learn hyperparameter tuning.
    """

    _own_params = ("predict_function", "fit_function", "name")

    def __init__(self, predict_function, fit_function=None, name=None, **kwargs):
        self.name = name
        self.predict_function = predict_function
        self.fit_function = fit_function
        self.hyperparameters = dict(kwargs)
        if fit_function is None:
            self.is_fitted_ = True

    def get_params(self, deep=True):
        """Get parameters for this estimator.

        Parameters
        ----------
        deep : bool, default=True
            Accepted and ignored.

        Returns
        -------
        params : dict
            "predict_function", "fit_function", "name", then every hyper-parameter.
        """
        return _own_and_hyper_params(self)

    set_params = _set_params

    def fit(self, X, y, sample_weight=None):
        """Fits the model using the provided data.

        Calls `fit_function(X, y, sample_weight, **hyperparameters)`.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
        y : array-like of shape (n_samples,)
        sample_weight : array-like of shape (n_samples,), default=None

        Returns
        -------
        self : object
        """
        _call_fit_function(self, X, y, sample_weight)
        return self

    def _predict(self, X):
        """Makes predictions using the fitted model.

        Calls `predict_function(X, **hyperparameters)` and returns its result.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)

        Returns
        -------
        array-like of shape (n_samples,)
        """
        if not callable(self.predict_function):
            raise ValueError("The provided predict function is not callable.")
        return self.predict_function(X, **self.hyperparameters)


class PxClassifier(ClassifierMixin, ModelBaseClassifier):
    """A model wrapper for arbitrary classification models with predict, predict_proba, and fit functions.

    Parameters
    ----------
    predict_proba_function : callable
        Callable function for predicting probabilities. It takes 2D numpy array as inputs and outputs 2D numpy array.
    fit_function : callable, default=None
        Callable function for fitting the model. It takes X, y, sample_weights, and hyperparameters as inputs and trains the model.
    name : str, default=None
        Optional name for the model.
    **kwargs : dict
        Hyperparameters to store as attributes for compatibility with scikit-learn hyperparameter tuning.
    """

    _own_params = ("predict_proba_function", "fit_function", "name")

    def __init__(self, predict_proba_function, fit_function=None, name=None, **kwargs):
        self.name = name
        self.predict_proba_function = predict_proba_function
        self.fit_function = fit_function
        self.hyperparameters = dict(kwargs)
        self.is_fitted_ = True
        self.classes_ = [0, 1]

    def get_params(self, deep=True):
        """Get parameters for this estimator.

        Parameters
        ----------
        deep : bool, default=True
            Accepted and ignored.

        Returns
        -------
        params : dict
            "predict_proba_function", "fit_function", "name", then every hyper-parameter.
        """
        return _own_and_hyper_params(self)

    set_params = _set_params

    def fit(self, X, y, sample_weight=None):
        """Fits the model using the provided data.

        Calls `fit_function(X, y, sample_weight, **hyperparameters)` and records the
        sorted distinct labels of `y` as `classes_`.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
        y : array-like of shape (n_samples,)
        sample_weight : array-like of shape (n_samples,), default=None

        Returns
        -------
        self : object
        """
        _call_fit_function(self, X, y, sample_weight)
        self.classes_ = np.unique(y)
        return self

    def _predict_proba(self, X):
        """Predicts class probabilities for the input features.

        Calls `predict_proba_function(X)`; the hyper-parameters are not passed.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)

        Returns
        -------
        array-like of shape (n_samples, n_classes)
        """
        if not callable(self.predict_proba_function):
            raise ValueError("The provided predict proba function is not callable.")
        return self.predict_proba_function(X)
