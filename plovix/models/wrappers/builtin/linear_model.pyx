# cython: annotation_typing=False
"""Penalised linear models that one-hot encode their categorical features themselves."""

import copy
from collections import Counter

import numpy as np
import pandas as pd
from sklearn.linear_model import ElasticNet, LogisticRegression
from sklearn.preprocessing import OneHotEncoder

from ..sklearn import PxSKLearnClassifier, PxSKLearnRegressor, _wrapper_set_params
from ...base import fit_naming_text
from ....testsuite.interpret.linear_model.base import InterpretLinearModel
from ....utils.constants import CATEGORICAL, NUMERICAL
from ....utils.helper import strict_args


def _encode_block(entry, data):
    """The encoded columns of one feature of `data`, as a data frame."""
    column = data[:, [entry["fidx"]]]
    names = entry["feature_names_out"]
    encoder = entry["encoder"]
    if encoder is None:
        return pd.DataFrame(column, columns=names)
    # the encoder was fitted on a named column: give it the same name back
    encoded = encoder.transform(pd.DataFrame(column, columns=list(encoder.feature_names_in_)))
    encoded = encoded.toarray() if hasattr(encoded, "toarray") else np.asarray(encoded, dtype=np.float64)
    encoded[:, 0] = 0  # the first category is the reference level
    return pd.DataFrame(encoded, columns=names)


def wrapper_func(encoders):
    """The encoding function of a fitted encoder table.

    Parameters
    ----------
    encoders : dict
        Feature name -> {"fidx", "encoder", "feature_names_out"}, in feature order.

    Returns
    -------
    callable
        `transform(data)`: the encoded data frame of a two-dimensional array whose
        columns stand at the positions recorded under "fidx".
    """

    def transform(data):
        blocks = [_encode_block(entry, data) for entry in encoders.values()]
        return pd.concat(blocks, axis=1)

    return transform


class PxLinearModelBase:

    def __init__(self, feature_names=None, feature_types=None):
        self.feature_names = feature_names
        self.feature_types = feature_types

    def _check_description(self, n_columns):
        # a short list would fit on fewer columns than X has, a long one fail deep inside
        for key, what in (("feature_names", "names"), ("feature_types", "types")):
            given = getattr(self, key)
            if given is not None and len(given) != n_columns:
                raise ValueError("%s has %d %s but X has %d columns: give one per column."
                                 % (key, len(given), what, n_columns))

    def _encode_categorical(self, X):
        if self.feature_names is None:
            self.feature_names_ = ["X" + str(i) for i in range(self.n_features_in_)]
        else:
            self.feature_names_ = copy.deepcopy(self.feature_names)
        if self.feature_types is None:
            self.feature_types_ = [NUMERICAL] * self.n_features_in_
        else:
            self.feature_types_ = copy.deepcopy(self.feature_types)
        # one name would share one entry of the encoder and effect tables between two features
        repeated = [name for name, count in Counter(self.feature_names_).items() if count > 1]
        if repeated:
            raise ValueError("Feature names must be unique; repeated: %s." % ", ".join(map(str, repeated)))
        encoders = {}
        categories_list = []
        feature_names_out_list = []
        for fidx, (name, ftype) in enumerate(zip(self.feature_names_, self.feature_types_)):
            if ftype == CATEGORICAL:
                encoder = OneHotEncoder(handle_unknown="ignore")
                encoder.fit(pd.DataFrame(X[:, [fidx]], columns=[name]))
                names_out = list(encoder.get_feature_names_out())
                categories = list(encoder.categories_[0])
            else:
                encoder = None
                names_out = [name]
                categories = None
            encoders[name] = {"fidx": fidx, "encoder": encoder, "feature_names_out": names_out}
            categories_list.append(categories)
            feature_names_out_list.append(names_out)
        return encoders, feature_names_out_list, categories_list

    def _feature_blocks(self):
        """(name, encoder entry, first coefficient position, number of coefficients) of every feature."""
        start = 0
        for name, entry in self.encoders_.items():
            size = len(entry["feature_names_out"])
            yield name, entry, start, size
            start += size

    def _single_block(self):
        n_encoded = sum(len(names) for names in self.feature_names_out_list_)
        if len(self.coef_) != n_encoded:
            raise ValueError("Effects need one coefficient per encoded column (%d); the model has %d "
                             "coefficients, one block per class or target." % (n_encoded, len(self.coef_)))

    def predict_effect(self, fidx, X):
        """The linear contribution of the feature at column `fidx` for every row of `X`.

        Computed from that feature's own encoded columns and coefficients, so no
        other feature's coefficients enter it; not centred.

        Parameters
        ----------
        fidx : int
            Column position of the feature.
        X : np.ndarray of shape (n_samples, n_features)
            The rows.

        Returns
        -------
        np.ndarray of shape (n_samples,)
        """
        self._single_block()
        for _, entry, start, size in self._feature_blocks():
            if entry["fidx"] == fidx:
                block = _encode_block(entry, X).to_numpy(dtype=np.float64)
                return block @ np.asarray(self.coef_[start:start + size], dtype=np.float64)
        return np.zeros(len(X), dtype=np.float64)

    def extract_model_info(self, X):
        """Compute the per-feature effect table and the mean contribution of every feature.

        Parameters
        ----------
        X : np.ndarray of shape (n_samples, n_features)
            The rows over which the contributions are averaged.
        """
        self._single_block()
        idx = 0
        main_effects = {}
        self.main_effect_mean_ = np.zeros(X.shape[1])
        # only the features that the encoding walked (the shorter of names and types)
        for fidx, name in enumerate(self.feature_names_[:len(self.feature_names_out_list_)]):
            n = len(self.feature_names_out_list_[fidx])
            main_effects[name] = {
                "fidx": [fidx],
                "type": self.feature_types_[fidx],
                "categories": self.categories_list_[fidx],
                "coefs": self.coef_[idx:idx + n],
                "feature_names_out": self.feature_names_out_list_[fidx],
            }
            idx += n
            self.main_effect_mean_[fidx] = np.mean(self.predict_effect(fidx, X))
        self.plovix_effects_ = {"main_effect": main_effects}

    def interpret(self, dataset):
        """Interpret the linear model on a dataset.

        Parameters
        ----------
        dataset : DatasetStore
            The dataset whose training rows (`train_x`) are used.

        Returns
        -------
        InterpretLinearModel
            The interpreter built on this model and `dataset`.
        """
        self.extract_model_info(X=dataset.train_x)
        return InterpretLinearModel(model=self, dataset=dataset)


# Shared by both wrappers: the feature description is a parameter of the model,
# so that a clone (and a tuned copy) keeps the categorical encoding.

def _linear_get_params(self, deep=True):
    """Get parameters for this estimator.

    Parameters
    ----------
    deep : bool, default=True
        Passed to the estimator's own `get_params`.

    Returns
    -------
    params : dict
        "feature_names" and "feature_types", then the estimator's parameters.
    """
    params = {"feature_names": self.feature_names, "feature_types": self.feature_types}
    params.update(self.estimator.get_params(deep=deep))
    return params


def _linear_set_params(self, **params):
    """Set the parameters of this estimator.

    "feature_names" and "feature_types" are set on the model, "name" and
    "estimator" on the wrapper; every other keyword goes to the estimator.

    Parameters
    ----------
    **params : dict
        Model or estimator parameters.

    Returns
    -------
    self : object
        The model.
    """
    for key in ("feature_names", "feature_types"):
        if key in params:
            setattr(self, key, params.pop(key))
    return _wrapper_set_params(self, **params)


def _linear_fit(self, X, y, sample_weight=None):
    """Fit the model on one-hot encoded data.

    Parameters
    ----------
    X : np.ndarray of shape (n_samples, n_features)
        Training features, indexed by column position.
    y : np.ndarray of shape (n_samples,)
        The targets.
    sample_weight : np.ndarray of shape (n_samples,), default=None
        Optional per-sample weights.

    Returns
    -------
    self : object
        Fitted model instance.
    """
    self._check_description(X.shape[1])
    self.n_features_in_ = X.shape[1]
    typed = [j for j, kind in enumerate(self.feature_types or ()) if kind == CATEGORICAL]

    def fit():
        self.encoders_, self.feature_names_out_list_, self.categories_list_ = self._encode_categorical(X)
        self.estimator.fit(wrapper_func(self.encoders_)(X), y, sample_weight)

    # the features typed categorical are encoded here: text elsewhere is named when refused
    fit_naming_text(X, fit, self.feature_names, typed)
    self.coef_ = np.ravel(self.estimator.coef_)
    self.intercept_ = np.ravel(self.estimator.intercept_)
    return self


class PxElasticNet(PxSKLearnRegressor, PxLinearModelBase):
    """A lightweight wrapper of :class:`sklearn.linear_model.ElasticNet`.

    Note that categorical features are preprocessed by one-hot encoding in this wrapper.

    Parameters
    ----------
    name : str, default=None
        Identifier for the model instance.
    feature_names : list or None, default=None
        The list of feature names.
    feature_types : list or None, default=None
        The list of feature types. Available types include "numerical" and "categorical".
    *args
        Passed to the underlying estimator's constructor as positional arguments.
    **kwargs
        Passed to the underlying estimator's constructor as keyword arguments.
    """

    @strict_args
    def __init__(self, name: str = None, feature_names: list = None, feature_types: list = None, *args, **kwargs):
        PxLinearModelBase.__init__(self, feature_names=feature_names, feature_types=feature_types)
        PxSKLearnRegressor.__init__(self, name=name, estimator=ElasticNet(*args, **kwargs))

    get_params = _linear_get_params
    set_params = _linear_set_params
    fit = _linear_fit

    def _predict(self, X):
        """The estimator's predictions of the encoded `X`, one per row.

        Parameters
        ----------
        X : np.ndarray of shape (n_samples, n_features)
            The rows.

        Returns
        -------
        np.ndarray of shape (n_samples,)
        """
        return self.estimator.predict(wrapper_func(self.encoders_)(X))


class PxLogisticRegression(PxSKLearnClassifier, PxLinearModelBase):
    """A lightweight wrapper of :class:`sklearn.linear_model.LogisticRegression`.

    Note that categorical features are preprocessed by one-hot encoding in this wrapper.

    Parameters
    ----------
    name : str, default=None
        Identifier for the model instance.
    feature_names : list or None, default=None
        The list of feature names.
    feature_types : list or None, default=None
        The list of feature types. Available types include "numerical" and "categorical".
    *args
        Passed to the underlying estimator's constructor as positional arguments.
    **kwargs
        Passed to the underlying estimator's constructor as keyword arguments.
    """

    @strict_args
    def __init__(self, name: str = None, feature_names: list = None, feature_types: list = None, *args, **kwargs):
        PxLinearModelBase.__init__(self, feature_names=feature_names, feature_types=feature_types)
        PxSKLearnClassifier.__init__(self, name=name, estimator=LogisticRegression(*args, **kwargs))

    get_params = _linear_get_params
    set_params = _linear_set_params
    fit = _linear_fit

    def _decision_function(self, X):
        """The estimator's decision values of the encoded `X` (log-odds of the positive class).

        Parameters
        ----------
        X : np.ndarray of shape (n_samples, n_features)
            The rows.

        Returns
        -------
        np.ndarray of shape (n_samples,)
        """
        return self.estimator.decision_function(wrapper_func(self.encoders_)(X))

    def _predict_proba(self, X):
        """The estimator's class probabilities of the encoded `X`.

        Parameters
        ----------
        X : np.ndarray of shape (n_samples, n_features)
            The rows.

        Returns
        -------
        np.ndarray of shape (n_samples, n_classes)
        """
        return self.estimator.predict_proba(wrapper_func(self.encoders_)(X))
