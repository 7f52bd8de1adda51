"""Correlation matrix of chosen features, drawn as a heat map."""

import copy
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


# the measure of two numerical features, by method; a numerical feature against a two-level
# categorical one takes the same measure on the 0/1 indicator of the higher level (for Pearson
# the point-biserial correlation), so its sign reads as the numerical pairs' does
SIGNED = {"pearson": "Pearson", "spearman": "Spearman", "kendall": "Kendall's tau"}
RATIO = "correlation ratio"
THEIL = "Theil's U"
UNSIGNED_TITLE = "Ratio / Theil's U"


def _level_key(value):
    try:
        return (0, float(value), "")
    except (TypeError, ValueError):
        return (1, 0.0, str(value))


def _numbers(column):
    return pd.to_numeric(pd.Series(column, dtype=object), errors="coerce").to_numpy(dtype=np.float64)


def cell_measures(data, kept, names, types, method):
    """The measure of each cell of the matrix of `kept` (a list of lists of names), and the signed
    values of numerical x two-level categorical cells ({(i, j): value})."""
    kinds = [types[names.index(name)] for name in kept]
    numeric = SIGNED.get(method, "Chatterjee's xi" if method == "xicor" else method)
    measures = [[numeric if (a == NUMERICAL and b == NUMERICAL)
                 else THEIL if (a == CATEGORICAL and b == CATEGORICAL) else RATIO
                 for b in kinds] for a in kinds]
    signed = {}
    if method not in SIGNED:
        return measures, signed
    for j, name in enumerate(kept):
        if kinds[j] != CATEGORICAL:
            continue
        column = pd.Series(data[:, names.index(name)], dtype=object)
        levels = sorted(column.dropna().unique(), key=_level_key)
        if len(levels) != 2:
            continue
        present = column.notna().to_numpy()
        indicator = np.where(present, (column == levels[1]).to_numpy(dtype=np.float64), np.nan)
        for i, other in enumerate(kept):
            if kinds[i] != NUMERICAL:
                continue
            values = _numbers(data[:, names.index(other)])
            both = np.isfinite(values) & np.isfinite(indicator)
            value = np.nan
            if both.sum() >= 2:
                value = float(pd.Series(values[both]).corr(pd.Series(indicator[both]), method=method))
            signed[(i, j)] = signed[(j, i)] = value
            measures[i][j] = measures[j][i] = numeric
    return measures, signed


def correlation_heatmap(values, kept, measures, method):
    """The heat map of a correlation matrix: the cells of the numerical measure (signed for
    Pearson, Spearman and Kendall, on one diverging -1..1 scale) in one series, the correlation
    ratio and Theil's U cells (0 to 1) in series of their own on a 0..1 scale, each series'
    tooltip naming its measure."""
    values = np.asarray(values, dtype=float).reshape(len(kept), len(kept))
    unsigned_measures = (RATIO, THEIL)
    mask = np.array([[cell not in unsigned_measures for cell in row] for row in measures],
                    dtype=bool).reshape(values.shape)
    first_measure = SIGNED.get(method, "Chatterjee's xi" if method == "xicor" else method)
    if method in SIGNED:
        chart = vistana.heatmap(np.where(mask, values, np.nan), row_names=kept, col_names=kept, vmin=-1, vmax=1,
                                colors=vistana.config.DIVERGING)
        chart.set_visualmap(title=first_measure, precision=0)
    else:
        chart = vistana.heatmap(np.where(mask, values, np.nan), row_names=kept, col_names=kept)
        chart.set_visualmap(title=first_measure, precision=2)

    def tooltip(measure):
        names = [list(kept), ["%s (%s)" % (name, measure) for name in kept]]
        return {"formatter_func": vistana.formatters.formatter("cell_tooltip", names, 4)}

    first = chart.series[0]
    first["tooltip"] = tooltip(first_measure)
    unsigned = []
    for measure in unsigned_measures:
        cells = [[i, j, vistana.core.plain(values[i, j])] for i in range(len(kept)) for j in range(len(kept))
                 if measures[i][j] == measure]
        if not cells:
            continue
        series = copy.deepcopy(first)
        series["data"] = cells
        series["tooltip"] = tooltip(measure)
        chart.series.append(series)
        unsigned.append(len(chart.series) - 1)
    if unsigned:
        own = chart.visualMap
        scale = copy.deepcopy(own)
        scale.update(min=0, max=1, seriesIndex=unsigned, title=UNSIGNED_TITLE, precision=0,
                     inRange={"color": list(vistana.config.SEQUENTIAL)}, bottom=24)
        # the signed scale at the top, the unsigned one at the bottom
        scale.pop("top", None)
        own["top"] = 56
        chart.visualMap = [own, scale]
        # room for the wider title of the second scale beside the matrix
        chart.set_grid(right=int(6.4 * len(UNSIGNED_TITLE)) + 12)
    return chart


def _has_value(column):
    values = pd.to_numeric(pd.Series(column, dtype=object), errors="coerce").to_numpy(dtype=np.float64)
    present = np.isfinite(values)
    # text categories count as values too
    return bool(present.any() or pd.Series(column, dtype=object).map(lambda v: isinstance(v, str)).any())


# The matrix, its table and its heat map grow with the square of the features: 1,000
# features make a million cells and a chart of about 33 MB, 2,000 features 130 MB.
MAX_FEATURES = 1000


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
        feature by the correlation ratio (0 to 1), except a categorical feature of two levels:
        with "pearson", "spearman" or "kendall" it takes that measure on the 0/1 indicator of
        its higher level (for Pearson the point-biserial correlation, signed). The heat map
        draws the signed cells on a -1 to 1 scale and the unsigned ones on a 0 to 1 scale of
        their own; each cell's tooltip names its measure. Mixed and date features are left
        out of the matrix. Rows with a missing or infinite value in any requested feature are
        left out.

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

        At most 1,000 numerical and categorical features are correlated at once; more are
        refused before anything is computed.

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
        if len(kept) > MAX_FEATURES:
            raise ValueError("The correlation of %d features would be a matrix of %d cells; at most %d "
                             "features are correlated at once. Choose a subset with features=[...]."
                             % (len(kept), len(kept) ** 2, MAX_FEATURES))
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
        measures, signed = cell_measures(data, kept, names, types, method)
        for (i, j), value in signed.items():
            res_table.iloc[i, j] = value
        chart = correlation_heatmap(res_table.values, kept, measures, method)
        chart.set_xaxis(axis_label_rotate=90)
        chart.set_tooltip(precision=4)
        chart.set_title("Correlation Heatmap")
        return ValidationResult(key=self.key, data=self.dataset.name, inputs=inputs, table=res_table,
                                options=chart.render())
