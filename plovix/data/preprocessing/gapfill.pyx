# cython: annotation_typing=False
"""Imputation of missing and special values, with indicator columns."""

import warnings
from typing import Tuple, Union

import numpy as np
import pandas as pd
from sklearn.base import BaseEstimator, TransformerMixin
from sklearn.utils.validation import check_is_fitted

from ...utils.constants import CATEGORICAL
from ...utils.helper import strict_args
from ...utils.results import ValidationResult
from .scaling import _fit_columns

_STRATEGIES = ("mean", "median", "most_frequent", "constant")


def _is_value(col, value):
    # membership in a one-element list: safe across mixed types, and NaN matches NaN
    return col.isin([value])


def _is_missing_marker(value):
    try:
        return bool(pd.isna(value))
    except (TypeError, ValueError):  # a list or array is no single marker
        return False


def _as_float(col):
    """The column as float64, or None when some value does not convert."""
    try:
        return col.astype(np.float64)
    except Exception:  # any failure means "not numeric"
        return None


class IndicatorImputer(BaseEstimator, TransformerMixin):
    """Custom imputer that fills missing and special values and optionally adds categorical indicators.

    Parameters
    ----------
    strategy : str, default="mean"
        How the fill value of a column is learnt:

        - "mean": the mean of the non-missing values (numeric data only);
        - "median": their median (numeric data only);
        - "most_frequent": the most frequent value, the smallest of equally
          frequent ones (numeric or text data);
        - "constant": ``fill_value`` (numeric or text data).
    fill_value : str or numerical value, default=None
        The fill value of the strategy "constant".
    add_indicators : bool, default=True
        Whether `transform` adds the indicator columns (``<column>_missing_<placeholder>``
        with 1 where a value was missing, ``<column>_special_<value>`` with True
        where a special value stood) and `get_feature_names_out` lists them.
    missing_values : int, float, str, np.nan, None or pandas.NA, default=np.nan
        A placeholder counted as missing, besides the data library's own
        missing markers.
    special_values : list or tuple, default=None
        Further values treated as missing, each with an indicator of its own.
    """

    def __init__(self, strategy="mean", fill_value=None, add_indicators=True, missing_values=np.nan,
                 special_values=None):
        self.strategy = strategy
        self.fill_value = fill_value
        self.add_indicators = add_indicators
        self.missing_values = missing_values
        self.special_values = [] if special_values is None else special_values

    def _missing_name(self, c):
        return "%s_missing_%s" % (c, self.missing_values)

    def _special_name(self, c, v):
        return "%s_special_%s" % (c, v)

    def _working(self, col):
        # the placeholder and the special values become NaN
        work = col.mask(_is_value(col, self.missing_values))
        for v in self.special_values:
            work = work.mask(_is_value(work, v))
        return work

    def fit(self, X, y=None):
        """Fit the imputer on the input data.

        Parameters
        ----------
        X : pandas.DataFrame or numpy.ndarray of shape (n_samples, n_features)
            The data; an array gets the column labels 0, 1, 2, ...
        y : ignored

        Returns
        -------
        self

        Raises
        ------
        TypeError
            For a non-numeric column when the strategy is not 'most_frequent'
            or 'constant'.
        ValueError
            For the strategy 'constant' without ``fill_value``, and for an
            unknown strategy.
        """
        if isinstance(X, np.ndarray):
            X = pd.DataFrame(X)
        self.imputation_values_ = {}
        self.indicator_columns_ = {}
        for c in X.columns:
            col = X[c]
            work = self._working(col)
            converted = _as_float(work)
            numeric = converted is not None
            if numeric:
                work = converted
            strategy = self.strategy
            if strategy == "constant":
                if self.fill_value is None:
                    raise ValueError("`fill_value` must be specified when `strategy='constant'`.")
                value = self.fill_value
            elif strategy == "most_frequent":
                modes = work.mode(dropna=True)
                value = modes.iloc[0] if len(modes) else np.nan
            elif not numeric:
                raise TypeError("Imputation strategy '%s' is not supported for non-numeric data types."
                                % (strategy,))
            elif strategy == "mean":
                value = work.mean()
            elif strategy == "median":
                value = work.median()
            else:
                raise ValueError("Imputation strategy '%s' is not supported; use one of %s."
                                 % (strategy, ", ".join("'%s'" % s for s in _STRATEGIES)))
            if strategy != "constant" and _is_missing_marker(value):
                warnings.warn("Column %r has no value to take the %s of: its missing values stay missing."
                              % (c, strategy.replace("_", " ")), RuntimeWarning, stacklevel=2)
            self.imputation_values_[c] = value

            missing = bool(col.isna().any() or _is_value(col, self.missing_values).any())
            specials = [v for v in self.special_values if _is_value(col, v).any()]
            if missing or specials:
                names = [self._missing_name(c)] if missing else []
                names.extend(self._special_name(c, v) for v in specials)
                self.indicator_columns_[c] = names
        # the labels themselves, without the index object: plain data that any steps file can hold
        self.feature_names_ = np.asarray(X.columns, dtype=object)
        return self

    def transform(self, X):
        """Transform the input data by adding missing and special value indicators and imputing missing values.

        Parameters
        ----------
        X : pandas.DataFrame or numpy.ndarray
            The data; the columns of an array are taken to be the fitted
            columns, in order.

        Returns
        -------
        pandas.DataFrame
            Every column of X, imputed where it was fitted, followed by the
            indicator columns. All columns are float64 when every one converts.
        """
        check_is_fitted(self, "imputation_values_")
        if isinstance(X, np.ndarray):
            X = pd.DataFrame(X, columns=self.feature_names_)
        out = X.copy()
        if self.add_indicators:
            for c, names in self.indicator_columns_.items():
                specials = {self._special_name(c, v): v for v in self.special_values}
                col = X[c]
                for name in names:
                    if name == self._missing_name(c):
                        out[name] = (col.isna() | _is_value(col, self.missing_values)).astype(np.int64)
                    else:
                        out[name] = _is_value(col, specials[name])
        for c in self.feature_names_:
            work = self._working(out[c])
            converted = _as_float(work)
            # a text column whose values fail the float cast takes any fill value as an object column
            work = converted if converted is not None else work.astype(object)
            out[c] = work.fillna(self.imputation_values_[c])
        converted = _as_float(out)
        return converted if converted is not None else out

    def get_feature_names_out(self, input_features=None):
        """Get the output feature names for the transformation.

        Parameters
        ----------
        input_features : array-like of str, default=None
            The input column names; None takes the fitted columns.

        Returns
        -------
        numpy.ndarray
            The input names followed, when indicators are added, by the
            indicator names of each input that has any.
        """
        check_is_fitted(self, "imputation_values_")
        names = list(self.feature_names_ if input_features is None else input_features)
        result = list(names)
        if self.add_indicators:
            for name in names:
                if name in self.indicator_columns_:
                    result.extend(self.indicator_columns_[name])
        return np.asarray(result, dtype=object)


class DataImputation:

    def __init__(self, dataset):
        self.dataset = dataset
        self.key = "data_preprocess_imputing"
        self.fitted_ = False

    @strict_args
    def run(self, features: "Union[str, Tuple]" = None, dataset: str = "main", method: str = "mean",
            fill_value: "Union[int, float, str]" = None, missing_values: "Union[int, float, str]" = np.nan,
            special_values: "Union[int, float, str, list, tuple]" = None, add_indicators: "bool" = True):
        """Performs data imputation for missing values with optional indicator columns.

        Parameters
        ----------
        features : str or tuple, default=None
            Feature names to process. If None, all features in the dataset will be processed.
        dataset : {"main", "train", "test"}, default="main"
            The data to fit the imputer.
        method : str, default='mean'
            The imputation strategy; categorical features are imputed with
            "most_frequent" when "mean" or "median" is asked for.

            - "mean": replace missing values using the mean of each column; numeric data only.
            - "median": replace missing values using the median of each column; numeric data only.
            - "most_frequent": replace missing values using the most frequent value of each
              column; strings or numeric data. If there is more than one such value, the
              smallest is returned.
            - "constant": replace missing values with ``fill_value``; strings or numeric data.
        missing_values : int, float, str, np.nan, None or pandas.NA, default=np.nan
            The placeholder for the missing values. All occurrences of ``missing_values``
            will be imputed.
        fill_value : str or numerical value, default=None
            When method == "constant", ``fill_value`` is used to replace all occurrences of
            missing_values. For string or object data types, ``fill_value`` must be a string.
            The method "constant" needs a ``fill_value``.
        add_indicators : bool, default=True
            If True, adds columns indicating where missing and special values were imputed.
        special_values : list, optional, default=None
            A list of special values to be treated as missing, for example ["999", "888"].
            The values must be compatible with the data type of the columns.

        Returns
        -------
        ValidationResult
            A container object with the following components:

            - key: "data_preprocess_imputing"
            - data: Name of the dataset used
            - inputs: Input parameters used for imputation
            - value: Dictionary containing imputation configuration (<feature_name>, item)
              pairs, each item is a dictionary contains following:

              - "fidx": Feature index
              - "imputer": The fitted imputer
              - "feature_names_out": List of output feature names
        """
        inputs = {"add_indicators": add_indicators, "dataset": dataset, "features": features,
                  "fill_value": fill_value, "method": method, "missing_values": missing_values,
                  "special_values": special_values}
        ds = self.dataset
        all_names = ds.all_feature_names
        all_types = ds.all_feature_types
        if features is None:
            features = all_names
        elif isinstance(features, str):
            features = [features]

        data = ds.get_data(dataset=dataset)

        def fit_column(name, fidx):
            strategy = method
            if all_types[fidx] == CATEGORICAL and method in ("mean", "median"):
                strategy = "most_frequent"
            imputer = IndicatorImputer(strategy=strategy, fill_value=fill_value, missing_values=missing_values,
                                       special_values=special_values, add_indicators=add_indicators)
            column = data[:, [fidx]]
            try:
                column = column.astype(np.float64)
            except Exception:  # text values: imputed as they are
                pass
            imputer.fit(pd.DataFrame(column, columns=[name]))
            out = [str(n) for n in imputer.get_feature_names_out()]
            return {"fidx": fidx, "imputer": imputer, "feature_names_out": list(out)}

        return _fit_columns(self, list(all_names), features, fit_column, inputs)

    def _layout(self, data):
        names_out = self.all_feature_names_out_
        if isinstance(data, pd.DataFrame):
            return data.reindex(columns=names_out)
        data = np.asarray(data)
        if data.ndim == 2 and data.shape[1] != len(names_out) and data.shape[1] == len(self.all_feature_names_in_):
            # a table in the input layout: the indicator columns are not read anyway
            return pd.DataFrame(data, columns=self.all_feature_names_in_).reindex(columns=names_out)
        return pd.DataFrame(data, columns=names_out)

    def transform(self, data):
        """Impute a whole table.

        Parameters
        ----------
        data : pandas.DataFrame or numpy.ndarray
            A data frame (columns taken by name; missing columns are empty), or
            an array in the output layout ``all_feature_names_out_`` or the
            input layout ``all_feature_names_in_``.

        Returns
        -------
        dict
            Feature name to a data frame of its "feature_names_out" columns:
            the imputed feature, then its indicator columns.
        """
        table = self._layout(data)
        result = {}
        for name, entry in self.config.items():
            frame = entry["imputer"].transform(table[[name]])
            frame.columns = list(entry["feature_names_out"])
            result[name] = frame
        return result

    def inverse_transform(self, data):
        """Put the missing and special values back where the indicator columns mark them.

        Parameters
        ----------
        data : pandas.DataFrame or numpy.ndarray
            A table in the output layout ``all_feature_names_out_``.

        Returns
        -------
        dict
            Feature name to a one-column data frame: the imputed values, with
            the placeholder (missing indicator 1) or the special value (special
            indicator true) restored. Features imputed without indicator
            columns come back as they are.
        """
        table = self._layout(data)
        result = {}
        for name, entry in self.config.items():
            imputer = entry["imputer"]
            col = table[name].astype(object)
            present = set(entry["feature_names_out"])
            for indicator in entry["feature_names_out"][1:]:
                if indicator == imputer._missing_name(name):
                    marked = pd.to_numeric(table[indicator], errors="coerce").fillna(0).to_numpy() != 0
                    placeholder = imputer.missing_values
                    col[marked] = np.nan if _is_missing_marker(placeholder) else placeholder
            for v in imputer.special_values:
                indicator = imputer._special_name(name, v)
                if indicator in present:
                    marked = table[indicator].fillna(False).astype(bool).to_numpy()
                    col[marked] = v
            converted = _as_float(col)
            result[name] = pd.DataFrame({name: converted if converted is not None else col})
        return result
