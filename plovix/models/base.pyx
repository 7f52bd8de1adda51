"""Base classes of every model of the system.

A model class takes scikit-learn's `RegressorMixin` or `ClassifierMixin` first and
`ModelBaseRegressor` or `ModelBaseClassifier` second, and implements only the private
prediction methods (`_predict`, `_predict_proba`, optionally `_decision_function`).
The public `predict`, `predict_proba` and `decision_function` live here.

The classes derive from scikit-learn's `BaseEstimator`, which gives them tags, cloning,
`get_params`/`set_params` and class-level pickling hooks. On purpose they define no
fitted attributes (`classes_`, `is_fitted_`, `n_features_in_` ...) and no
interpretation methods: wrappers read those from their estimator and mixins later in
the method order supply the others.

This module imports only NumPy and scikit-learn, so every model module (and the test
suite) can import it without cycles.
"""

import pickle

import numpy as np
from sklearn.base import BaseEstimator
from sklearn.utils.metaestimators import available_if
from sklearn.utils.validation import (
    _check_sample_weight,
    check_array,
    check_consistent_length,
    column_or_1d,
)


def text_columns(X, names=None, skip=()):
    """Labels of the columns of `X` holding text that is no number, in column order.

    A column is labelled by its name in `names`, else a data frame's column name, else
    "column <position>" (counting from 0); positions in `skip` are passed over (features a model
    encodes itself). Empty when every other column converts to numbers.
    """
    if hasattr(X, "columns") and hasattr(X, "dtypes"):
        own = [str(c) for c in X.columns]
        columns = [(j, X.iloc[:, j]) for j, kind in enumerate(X.dtypes) if getattr(kind, "kind", "O") in "OSU"]
    else:
        try:
            values = np.asarray(X)
        except (TypeError, ValueError):
            return []
        if values.ndim != 2 or values.dtype.kind not in "OSU":
            return []
        own = ["column %d (counting from 0)" % j for j in range(values.shape[1])]
        columns = [(j, values[:, j]) for j in range(values.shape[1])]
    found = []
    for j, column in columns:
        if j in skip:
            continue
        try:
            np.asarray(column, dtype=np.float64)
        except (TypeError, ValueError):
            found.append(str(names[j]) if names is not None and j < len(names) else own[j])
    return found


def text_columns_message(labels):
    """What to tell a user whose features `labels` hold text the models cannot take."""
    return ("The features hold text in %s: the models take numbers. Encode them with "
            "DatasetStore.encode_categorical(features=...) (then preprocess()), or type them as "
            "categorical (set_feature_type) for a model that encodes categorical features itself "
            "(PxElasticNet, PxLogisticRegression)." % ", ".join(labels))


def refuse_text(X, names=None):
    """Raise a ValueError naming the columns of `X` that hold text, before anything is fitted."""
    labels = text_columns(X, names)
    if labels:
        raise ValueError(text_columns_message(labels))


def fit_naming_text(X, fit, names=None, skip=()):
    """`fit()`, whose failure on text in `X` becomes a ValueError naming the columns that hold it.

    For estimators that may take text themselves (a pipeline with an encoder): they are given X
    as it is, and only one that refused it is told which columns hold text.
    """
    try:
        return fit()
    except Exception as exc:
        labels = text_columns(X, names, skip)
        if labels:
            raise ValueError(text_columns_message(labels)) from exc
        raise


class ModelBase(BaseEstimator):
    """Common base of the system's regressors and classifiers."""
    def fit(self, X, y, sample_weight=None):
        """Default fit for models that are fitted from the start.

        Returns the model unchanged when it marks itself fitted (`is_fitted_` True);
        any other model must define its own `fit`.
        """
        if getattr(self, "is_fitted_", False) is True:
            return self
        raise NotImplementedError("%s does not implement fit." % type(self).__name__)

    def save(self, path):
        """Write the model to `path` as one pickle file (the path is used as given).

        Anything the model holds must be picklable: a lambda given as a callable makes
        this call fail with the pickling error.
        """
        with open(path, "wb") as f:
            pickle.dump(self, f, protocol=pickle.HIGHEST_PROTOCOL)

    def _check_common_fit_inputs(self, X, y, sample_weight):
        refuse_text(X)
        X = check_array(X)
        y = np.array(column_or_1d(y, warn=False), copy=True)
        check_consistent_length(X, y)
        sample_weight = _check_sample_weight(sample_weight, X)
        self.n_features_in_ = X.shape[1]
        return X, y, sample_weight


class ModelBaseRegressor(ModelBase):
    """Base of the system's regressors: `predict` over the class's `_predict`."""

    def predict(self, X):
        """Predict the target of the rows `X`.

        Returns an array with one value per row, or (rows, targets) for a
        multi-output model, as the model's `_predict` shaped it.
        """
        return np.asarray(self._predict(X))

    def _validate_fit_inputs(self, X, y, sample_weight):
        """Check and convert training inputs.

        Returns (X as a 2-D float array, y as a 1-D float64 copy, weights as a 1-D
        array with one weight per row, ones when `sample_weight` is None).
        """
        X, y, sample_weight = self._check_common_fit_inputs(X, y, sample_weight)
        try:
            y = y.astype(np.float64)
        except (TypeError, ValueError):
            raise ValueError("The target of a regressor must be numeric.")
        if not np.all(np.isfinite(y)):
            raise ValueError("Input y contains NaN or infinity.")
        return X, y, sample_weight


def _defines_decision_function(self):
    # looked up on the class: a wrapper must not count its estimator's method here,
    # so that its own attribute delegation reaches that method instead
    return callable(getattr(type(self), "_decision_function", None))


class ModelBaseClassifier(ModelBase):
    """Base of the system's classifiers: `predict_proba` over `_predict_proba`, and
    class labels derived from the probabilities and `classes_`."""

    def predict_proba(self, X):
        """Class probabilities of the rows `X`: one row per input row, one column per
        class in the order of `classes_`. Values are passed through unchanged."""
        return np.asarray(self._predict_proba(X))

    def predict(self, X):
        """Predict class labels of the rows `X`.

        The label of a row is the class of its largest probability (ties go to the
        first column), taken from `classes_`; a model without `classes_` gives the
        column positions.
        """
        proba = np.asarray(self.predict_proba(X))
        if proba.ndim == 1:
            proba = np.column_stack([1.0 - proba, proba])
        positions = np.argmax(proba, axis=1)
        classes = getattr(self, "classes_", None)
        if classes is None:
            return positions
        classes = np.asarray(classes)
        if classes.shape[0] != proba.shape[1]:
            raise ValueError("predict_proba returned %d columns but the model has %d classes."
                             % (proba.shape[1], classes.shape[0]))
        return classes[positions]

    @available_if(_defines_decision_function)
    def decision_function(self, X):
        """Raw scores of the rows `X`, from the model's `_decision_function`."""
        return np.asarray(self._decision_function(X))

    def _validate_fit_inputs(self, X, y, sample_weight):
        """Check and convert training inputs of a binary classifier.

        Records `classes_` (the sorted distinct labels) and returns (X as a 2-D float
        array, y encoded as the positions 0/1 in `classes_` as float64, weights as a
        1-D array with one weight per row, ones when `sample_weight` is None).
        """
        X, y, sample_weight = self._check_common_fit_inputs(X, y, sample_weight)
        if y.dtype.kind == "f" and not np.all(np.isfinite(y)):
            raise ValueError("Input y contains NaN or infinity.")
        classes, encoded = np.unique(y, return_inverse=True)
        if classes.shape[0] != 2:
            raise ValueError("Only binary classification is supported; the target has %d classes."
                             % classes.shape[0])
        self.classes_ = classes
        return X, encoded.astype(np.float64), sample_weight
