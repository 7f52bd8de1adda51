# cython: annotation_typing=False
"""Scaling of numerical features."""

import copy
from typing import Optional, Tuple, Union

import numpy as np
import pandas as pd
from sklearn.preprocessing import FunctionTransformer, MinMaxScaler, QuantileTransformer, StandardScaler

from ...utils.constants import NUMERICAL
from ...utils.helper import strict_args
from ...utils.results import ValidationResult

_METHODS = ("standardize", "minmax", "quantile", "log1p", "square")


def _model_numerical_features(dataset):
    """Numerical features that the model uses, in the dataset's column order.

    The target, sample-weight and prediction columns are not model features,
    so a default run leaves them as they are.
    """
    model_features = set(dataset.feature_names)
    return [name for name, kind in zip(dataset.all_feature_names, dataset.all_feature_types)
            if kind == NUMERICAL and name in model_features]


def _is_number(value):
    try:
        float(value)
    except (TypeError, ValueError):
        return False
    return True


def _fit_columns(step, names_in, features, fit_column, inputs):
    """Fits every selected column with `fit_column(name, fidx)`, which returns its configuration entry.

    Unselected columns pass through under their own name. The step's state is set
    only once every column is fitted, so a failing run leaves the previous
    configuration in place.
    """
    names_out = []
    config = {}
    for name in names_in:
        if name not in features:
            names_out.append(name)
            continue
        entry = fit_column(name, names_in.index(name))
        names_out.extend(entry["feature_names_out"])
        config[name] = entry

    step.config = config
    step.all_feature_names_in_ = names_in
    step.all_feature_names_out_ = names_out
    step.fitted_ = True
    return ValidationResult(key=step.key, data=step.dataset.name, inputs=inputs, value=config)


def _wrap_table(data, names):
    if isinstance(data, pd.DataFrame):
        return data.reindex(columns=names)
    return pd.DataFrame(np.asarray(data), columns=names)


class NumericalScaling:

    def __init__(self, dataset):
        self.dataset = dataset
        self.key = "data_preprocess_scaling"
        self.fitted_ = False

    @staticmethod
    def _trans_feature_names_out(transformer, input_features):
        return [name for name in input_features]

    def _make_scaler(self, method, minmax_range, n_quantiles):
        if method == "standardize":
            return StandardScaler()
        if method == "minmax":
            return MinMaxScaler(feature_range=minmax_range)
        if method == "quantile":
            return QuantileTransformer(n_quantiles=n_quantiles, random_state=0)
        if method == "log1p":
            return FunctionTransformer(func=np.log1p, inverse_func=np.expm1,
                                       feature_names_out=self._trans_feature_names_out)
        return FunctionTransformer(func=np.square, inverse_func=np.sqrt,
                                   feature_names_out=self._trans_feature_names_out)

    @strict_args
    def run(self, features: "Union[str, Tuple]" = None, dataset: str = "main", method: str = "minmax",
            minmax_range: "Optional[tuple]" = (0, 1), n_quantiles: int = 1000):
        """Scales numerical features using various scaling methods.

        Applies the specified scaling transformation to selected numerical features in the dataset. The scaling parameters
        are computed based on the specified dataset and can be used to transform new data consistently.

        Parameters
        ----------
        features : str or tuple, default=None
            Features to be scaled. If None, all numerical features in the dataset will be scaled.
            The target, sample-weight and prediction columns are left out of this default.
        dataset : {"main", "train", "test"}, default="main"
            Dataset used to compute scaling parameters (e.g., mean, std, min, max).
        method : {"standardize", "minmax", "quantile", "log1p", "square"}, default="minmax"
            Scaling method to apply:

            - "standardize": Centers data to zero mean and unit variance
            - "minmax": Scales data to a specific range
            - "quantile": Transforms using quantile information for robust scaling
            - "log1p": Applies natural logarithm plus one transformation
            - "square": Applies square transformation
        minmax_range : tuple, default=(0, 1)
            Target range for minmax scaling, specified as (min, max).
        n_quantiles : int, default=1000
            Number of quantiles for quantile transformation. Limited by sample size.

        Returns
        -------
        ValidationResult
            A container object with the following components:

            - key: "data_preprocess_scaling"
            - data: Name of the dataset used
            - inputs: Input parameters used for scaling
            - value: Dictionary containing scaling configuration (<feature_name>, item) pairs, each item is a dictionary contains following:

              - "fidx": Feature index
              - "scaler": Function for scaling
              - "feature_names_out": List of output feature names

        Examples
        --------
        .. seealso:: :ref:`Feature engineering examples <feature_engineering_examples>`
        """
        inputs = {"dataset": dataset, "features": features, "method": method,
                  "minmax_range": minmax_range, "n_quantiles": n_quantiles}
        if method not in _METHODS:
            raise ValueError("Unsupported scaling method: '%s'; use one of %s."
                             % (method, ", ".join("'%s'" % m for m in _METHODS)))
        ds = self.dataset
        all_names = ds.all_feature_names
        if features is None:
            features = _model_numerical_features(ds)
        elif isinstance(features, str):
            features = [features]

        data = ds.get_data(dataset=dataset)

        def fit_column(name, fidx):
            column = data[:, fidx]
            try:
                values = np.asarray(column, dtype=np.float64)
            except (TypeError, ValueError):
                # a text column: name it and the ways out rather than the first value that fails
                text = next((v for v in column if not isinstance(v, (int, float)) and not _is_number(v)), None)
                raise ValueError("The feature %r holds text (%r) and cannot be scaled: scale numerical "
                                 "features only, or leave it out of the scaling." % (name, text))
            scaler = self._make_scaler(method, minmax_range, n_quantiles)
            scaler.fit(pd.DataFrame({name: values}))
            out = [str(n) for n in scaler.get_feature_names_out()]
            return {"fidx": fidx, "scaler": scaler, "feature_names_out": list(out)}

        return _fit_columns(self, copy.copy(all_names), features, fit_column, inputs)

    _wrap = staticmethod(_wrap_table)

    def transform(self, data):
        """Scale a whole table.

        Parameters
        ----------
        data : numpy.ndarray or pandas.DataFrame
            Columns in the order of ``all_feature_names_in_`` (an array), or a
            data frame holding those columns.

        Returns
        -------
        dict
            Feature name to a data frame of its scaled values, with the
            feature's "feature_names_out" as columns; unscaled features are
            not in it.
        """
        table = self._wrap(data, self.all_feature_names_in_)
        result = {}
        for name, entry in self.config.items():
            # float first: a table with text columns arrives as objects
            values = entry["scaler"].transform(table[[name]].astype(np.float64))
            result[name] = pd.DataFrame(np.asarray(values), columns=entry["feature_names_out"])
        return result

    def inverse_transform(self, transformed_data):
        """Map a scaled table back to the unscaled values.

        Parameters
        ----------
        transformed_data : numpy.ndarray or pandas.DataFrame
            Columns in the order of ``all_feature_names_out_`` (an array), or
            a data frame holding those columns.

        Returns
        -------
        dict
            Feature name to a one-column data frame of its unscaled values.
        """
        table = self._wrap(transformed_data, self.all_feature_names_out_)
        result = {}
        for name, entry in self.config.items():
            values = entry["scaler"].inverse_transform(table[entry["feature_names_out"]].astype(np.float64))
            result[name] = pd.DataFrame(np.asarray(values), columns=[name])
        return result
