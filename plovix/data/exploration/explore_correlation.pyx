"""Correlation matrix of chosen features, drawn as a heat map."""

import warnings
from typing import List, Tuple, Union

import numpy as np
import pandas as pd

import vistana

from ..utils.correlation import calculate_corr
from ..utils.preprocess import clean_nan_inf, sample_rows
from ...utils.constants import CATEGORICAL, NUMERICAL
from ...utils.helper import strict_args
from ...utils.results import ValidationResult


def _has_value(column):
    values = pd.to_numeric(pd.Series(column, dtype=object), errors="coerce").to_numpy(dtype=np.float64)
    present = np.isfinite(values)
    # text categories count as values too
    return bool(present.any() or pd.Series(column, dtype=object).map(lambda v: isinstance(v, str)).any())


class ExploreCorrelation:
    """Pairwise correlation of numerical and categorical features, tabled and drawn as a heat map."""

    def __init__(self, dataset):
        self.dataset = dataset
        self.key = "data_explore_correlation"

    @strict_args
    def run(self, features: "Union[Tuple, List]" = None, dataset: str = "main", method: str = "pearson",
            sample_size: int = None, random_state: int = 0):
        """Computes the correlation matrix of features and draws it as a heat map.

        Two numerical features are compared by `method`, two categorical features by the
        symmetric Theil's U (uncertainty coefficient, 0 to 1), a numerical and a categorical
        feature by the correlation ratio (0 to 1). Mixed and date features are left out of the
        matrix. Rows with a missing or infinite value in any requested feature are left out.

        Parameters
        ----------
        features : tuple or list of str, default=None
            The features to correlate, in the order of the matrix; None uses every feature.

        dataset : {"main", "train", "test"}, default="main"
            The data split to use.

        method : {"pearson", "spearman", "kendall", "xicor"}, default="pearson"
            The measure of two numerical features: Pearson's linear correlation, Spearman's
            rank correlation, Kendall's tau (all from -1 to 1), or Chatterjee's xi coefficient,
            which detects linear and nonlinear dependence (near 0 for none, up to 1; entry
            [i, j] tells how far feature j is a function of feature i).

        sample_size : int, default=None
            The largest number of rows drawn at random; None uses every row.

        random_state : int, default=0
            The seed of the row sample.

        Returns
        -------
        ValidationResult
            key "data_explore_correlation", data (the dataset name), inputs (the call's
            arguments), table (the correlation matrix) and options (the heat map).
        """
        inputs = {"dataset": dataset, "features": features, "method": method, "random_state": random_state,
                  "sample_size": sample_size}
        names = self.dataset.all_feature_names
        types = self.dataset.all_feature_types
        if features is None:
            features = names
        features = list(features)
        features_idx = [names.index(f) for f in features]
        kept = [names[i] for i in features_idx if types[i] in (CATEGORICAL, NUMERICAL)]
        data = self.dataset.get_data(dataset=dataset)
        rows = sample_rows(data.shape[0], sample_size, random_state)
        data = data[rows]
        # a column without any value would drop every row: it is left out of the row filter
        empty = [i for i in features_idx if not _has_value(data[:, i])]
        if empty:
            warnings.warn("No value in the '%s' data for %s: the correlations of such a feature are NaN, "
                          "and it drops no rows." % (dataset, ", ".join("'%s'" % names[i] for i in empty)),
                          RuntimeWarning, stacklevel=2)
        data = clean_nan_inf(data, clean_features=[i for i in features_idx if i not in empty])
        res_table = calculate_corr(data=data, features=kept, feature_names=names, feature_types=types,
                                   method=method)
        chart = vistana.heatmap(res_table.values, row_names=kept, col_names=kept)
        chart.set_xaxis(axis_label_rotate=90)
        chart.set_tooltip(precision=4)
        chart.set_title("Correlation Heatmap")
        return ValidationResult(key=self.key, data=self.dataset.name, inputs=inputs, table=res_table,
                                options=chart.render())
