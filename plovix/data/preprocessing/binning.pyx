# cython: annotation_typing=False
"""Binning of numerical features into discrete bins."""

import copy
from typing import Dict, Tuple, Union

import numpy as np
import pandas as pd

from ...testsuite.utils.slicing_utils import assign_bins, get_slicing_bins
from ...utils.constants import NUMERICAL
from ...utils.helper import strict_args
from ...utils.results import ValidationResult
from .scaling import _fit_columns, _model_numerical_features, _wrap_table


class NumericalBinning:

    def __init__(self, dataset):
        self.dataset = dataset
        self.key = "data_preprocess_binning"
        self.fitted_ = False

    @strict_args
    def run(self, features: "Union[str, Tuple]" = None, dataset: str = "main", method: str = "uniform",
            bins: "Union[int, Dict]" = 10):
        """Performs binning transformation on numerical features by discretizing continuous values into discrete bins.

        The binning configuration is stored internally for forward and inverse
        transformations. Note that this preprocessing step can only be called once; subsequent calls will overwrite previous configurations.
        Missing values stay missing: they get no bin number.

        Parameters
        ----------
        features : str or tuple, default=None
            Names of the features to bin. If None, all numerical features of the
            dataset that the model uses (the target, sample-weight and
            prediction columns are left out).
        dataset : {"main", "train", "test"}, default="main"
            The data used to generate the bin boundaries.
        method : {"uniform", "quantile", "precompute"}, default="uniform"
            - "uniform": bins of equal width
            - "quantile": bins with an equal number of samples
            - "precompute": manually specified bin boundaries
        bins : int or dict, default=10
            - int: the number of bins (for "quantile", the maximum number of
              bins; for "auto-xgb1", the max_bin parameter of XGBoost)
            - dict: manual bin edges per feature, in the form
              {feature_name: array_of_bin_edges}, used only with "precompute",
              e.g. {"X0": [0.1, 0.5, 0.9]}. No bins may be given for
              categorical features.

        Returns
        -------
        ValidationResult
            A container object with the following components:

            - key: "data_preprocess_binning"
            - data: Name of the dataset used
            - inputs: Input parameters used for binning
            - value: Dictionary containing binning configuration (<feature_name>, item) pairs, each item is a dictionary contains following:

              - "fidx": Feature index
              - "bins": Bin boundaries
              - "feature_names_out": List of output feature names

        Examples
        --------
        .. seealso:: :ref:`Feature engineering examples <feature_engineering_examples>`
        """
        inputs = {"bins": bins, "dataset": dataset, "features": features, "method": method}
        ds = self.dataset
        all_names = ds.all_feature_names
        if features is None:
            features = _model_numerical_features(ds)
        elif isinstance(features, str):
            features = [features]
        data = ds.get_data(dataset=dataset)
        bin_map = get_slicing_bins(X=data, feature_names=all_names, feature_types=ds.all_feature_types,
                                   method=method, bins=bins)[0]


        def fit_column(name, fidx):
            if bin_map.get(name) is None and method == "precompute":
                raise ValueError("No bin edges were given for feature '%s'." % (name,))
            if bin_map.get(name) is None:
                raise ValueError("Feature '%s' has no finite value in the '%s' data: it cannot be binned."
                                 % (name, dataset))
            return {"fidx": fidx, "bins": bin_map[name], "feature_names_out": [name]}

        return _fit_columns(self, copy.copy(all_names), features, fit_column, inputs)

    _wrap = staticmethod(_wrap_table)

    def transform(self, data):
        """Bin numbers of a whole table.

        Parameters
        ----------
        data : numpy.ndarray or pandas.DataFrame
            Columns in the order of ``all_feature_names_in_`` (an array), or a
            data frame holding those columns.

        Returns
        -------
        dict
            Feature name to a one-column data frame (row index 0 .. n-1) of
            bin numbers 0 .. k-1: a value gets the number of inner edges less
            than or equal to it, so values beyond the outer edges fall into
            the outer bins. The column is integer; where values are missing
            it is float with NaN on those rows.
        """
        table = self._wrap(data, self.all_feature_names_in_)
        result = {}
        for name, entry in self.config.items():
            codes = assign_bins(table[name].to_numpy(), entry["bins"])
            missing = codes < 0
            if missing.any():
                column = codes.astype(np.float64)
                column[missing] = np.nan
            else:
                column = codes.astype(np.intp, copy=False)
            result[name] = pd.DataFrame({entry["feature_names_out"][0]: column})
        return result

    def inverse_transform(self, transformed_data):
        """Midpoints of the bins that a binned table designates.

        Parameters
        ----------
        transformed_data : numpy.ndarray or pandas.DataFrame
            Bin numbers, columns in the order of ``all_feature_names_out_``
            (an array), or a data frame holding those columns. Fractional
            numbers are truncated toward zero; missing numbers (NaN, or the
            missing-row code -1) stay missing.

        Returns
        -------
        dict
            Feature name to a one-column data frame (row index 0 .. n-1) of
            the midpoints (e(i) + e(i+1)) / 2 of the designated bins.
        """
        table = self._wrap(transformed_data, self.all_feature_names_out_)
        result = {}
        for name, entry in self.config.items():
            edges = np.asarray(entry["bins"], dtype=np.float64)
            # halves first: the sum of two edges near 1e308 overflows
            midpoints = edges[1:] / 2 + edges[:-1] / 2
            numbers = np.trunc(np.asarray(table[entry["feature_names_out"][0]].to_numpy(), dtype=np.float64))
            # NaN and the missing-row code (negative) stay missing
            missing = np.isnan(numbers) | (numbers < 0)
            if (numbers[~missing] >= midpoints.size).any():
                raise ValueError("Bin numbers of feature '%s' must lie in 0 .. %d."
                                 % (name, midpoints.size - 1))
            values = np.full(numbers.shape, np.nan)
            values[~missing] = midpoints[numbers[~missing].astype(np.intp)]
            result[name] = pd.DataFrame({name: values})
        return result
