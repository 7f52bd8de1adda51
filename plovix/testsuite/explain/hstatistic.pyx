# cython: annotation_typing=False
"""`HStatistics`: Friedman's H-statistic of every pair of the chosen features.

Partial dependence is computed here by brute force on the grids that scikit-learn's
`partial_dependence` would use, but with one prediction function for the centring and
for every curve, and with many grid points predicted per call: the rows of a chunk of
grid points are stacked into one reused buffer in which only the explained columns
change.
"""

import time
from collections.abc import Iterable

import numpy as np
import pandas as pd
import vistana as mc
from scipy.stats.mstats import mquantiles

from ...data.utils.preprocess import sample_rows
from ...utils.constants import CLASSIFICATION, REGRESSION
from ...utils.helper import strict_args
from ...utils.results import ValidationResult
from ..base import TestBase
from ..utils.metric_tools import get_predict_func

# rows predicted per call: large enough to amortise the per-call cost of a model,
# small enough that the buffer stays in the last cache levels
_CHUNK_ROWS = 1 << 16


def check_grid_arguments(percentiles, grid_resolution):
    """Refuse percentiles and grid sizes that give no grid, with scikit-learn's messages."""
    if not isinstance(percentiles, Iterable) or len(percentiles) != 2:
        raise ValueError("'percentiles' must be a sequence of 2 elements.")
    if not all(0 <= x <= 1 for x in percentiles):
        raise ValueError("'percentiles' values must be in [0, 1].")
    if percentiles[0] >= percentiles[1]:
        raise ValueError("percentiles[0] must be strictly less than percentiles[1].")
    if grid_resolution <= 1:
        raise ValueError("'grid_resolution' must be strictly greater than 1.")


def feature_grid(column, percentiles, grid_resolution):
    """The grid of one feature: its distinct values when fewer than `grid_resolution`,
    else evenly spaced points between the two percentiles."""
    uniques = np.unique(column)
    if uniques.shape[0] < grid_resolution:
        return uniques
    bounds = mquantiles(column, prob=percentiles, axis=0)
    if np.allclose(bounds[0], bounds[1]):
        raise ValueError("percentiles are too close to each other, unable to build the grid. "
                         "Please choose percentiles that are further apart.")
    return np.linspace(bounds[0], bounds[1], num=grid_resolution, endpoint=True)


class BatchedDependence:
    """Average prediction over fixed rows with some columns set to grid values.

    The copies of the rows live in one reused buffer in which only the explained
    columns change. Column writes are cheapest in a column-major buffer, and some
    models predict faster from one layout than from the other: the first two chunks
    are predicted from one layout each and the faster one is kept.

    Parameters
    ----------
    X : array of shape (n, p)
        The rows averaged over.
    predict_func : callable
        One prediction per row of a 2-D array.
    chunk_rows : int
        Rows predicted per call (at least one copy of X).
    """

    def __init__(self, X, predict_func, chunk_rows=_CHUNK_ROWS):
        self.X = np.ascontiguousarray(X, dtype=np.float64)
        self.n = self.X.shape[0]
        self.predict_func = predict_func
        self.copies = max(1, int(chunk_rows) // max(self.n, 1))
        self.buffers = {"C": np.tile(self.X, (self.copies, 1))}
        self.buffers["F"] = np.asfortranarray(self.buffers["C"])
        self.timings = {}
        self.order = None

    @property
    def buffer(self):
        return self.buffers[self.order or "C"]

    def mean_prediction(self):
        return float(np.mean(np.asarray(self.predict_func(self.X), dtype=np.float64)))

    def _set_column(self, order, c, col, values):
        buf = self.buffers[order]
        if order == "F":
            buf[:c * self.n, col].reshape(c, self.n)[:] = values[:, None]
        else:
            buf[:c * self.n].reshape(c, self.n, -1)[:, :, col] = values[:, None]

    def _next_order(self):
        if self.order is not None:
            return self.order
        return "C" if "C" not in self.timings else "F"

    def average(self, cols, points):
        """Mean prediction at each row of `points` (shape (m, len(cols)))."""
        points = np.asarray(points, dtype=np.float64).reshape(-1, len(cols))
        m = points.shape[0]
        n = self.n
        out = np.empty(m)
        used = set()
        try:
            for start in range(0, m, self.copies):
                c = min(self.copies, m - start)
                order = self._next_order()
                used.add(order)
                for t, col in enumerate(cols):
                    self._set_column(order, c, col, points[start:start + c, t])
                began = time.perf_counter()
                pred = np.asarray(self.predict_func(self.buffers[order][:c * n]), dtype=np.float64)
                if self.order is None:
                    self.timings[order] = (time.perf_counter() - began) / c
                    if len(self.timings) == 2:
                        self.order = min(self.timings, key=self.timings.get)
                        del self.buffers["F" if self.order == "C" else "C"]
                out[start:start + c] = pred.reshape(c, n).mean(axis=1)
        finally:
            for order in used:
                if order in self.buffers:
                    for col in cols:
                        buf = self.buffers[order]
                        if order == "F":
                            buf[:, col].reshape(self.copies, n)[:] = self.X[None, :, col]
                        else:
                            buf.reshape(self.copies, n, -1)[:, :, col] = self.X[None, :, col]
        return out

    def curve(self, col, grid):
        return self.average([col], grid.reshape(-1, 1))

    def surface(self, col1, grid1, col2, grid2):
        g1, g2 = np.meshgrid(grid1, grid2, indexing="ij")
        points = np.column_stack([g1.ravel(), g2.ravel()])
        return self.average([col1, col2], points).reshape(grid1.shape[0], grid2.shape[0])


class HStatistics(TestBase):
    """Friedman's H-statistic of every pair of the chosen features.

    Parameters
    ----------
    dataset : DatasetStore
        The dataset whose splits are used.
    model : ModelBase
        The fitted model tested.
    """

    def __init__(self, dataset, model):
        TestBase.__init__(self, dataset, model)
        self.key = "explain_hstatistic"

    @staticmethod
    def _visualize(feature_names, feature_importance):
        chart = mc.barplot(x=feature_names, y=feature_importance, orient="horizontal")
        chart.set_title("H-statistic")
        chart.set_tooltip(precision=4)
        return chart.render()

    @strict_args
    def run(self, features: "Union[Tuple, List]" = None, dataset: str = "test", sample_size: "Optional[int]" = 5000,
            percentiles: tuple = (0, 1), grid_resolution: int = 10, response_method: str = "auto",
            random_state: int = 0):
        """Calculate H-statistics for all feature pairs to measure feature interactions.

        For each pair the statistic compares the joint partial dependence of the two
        features with the sum of their one-way partial dependences, on a grid of each
        feature; the value is the share of the joint dependence's variation that the
        interaction carries (the squared H-statistic).

        How to read the values: 0 means that the two features act independently of each
        other; values close to 1 mean a strong interaction; values above 1 can occur when
        the interaction part varies more than the joint partial dependence. Values are
        hard to compare across pairs, because each pair has its own denominator, and
        weak main effects can make a value misleadingly high.

        Parameters
        ----------
        features : Tuple or List, default=None
            Feature names to analyse; None means every active feature.
        dataset : {"main", "train", "test"}, default="test"
            Data split to use.
        sample_size : int, default=5000
            Largest number of rows used; a larger split is subsampled without
            replacement. None means all rows.
        percentiles : tuple, default=(0, 1)
            Lower and upper percentiles bounding each grid, in [0, 1].
        grid_resolution : int, default=10
            Number of grid points per feature.
        response_method : {"auto", "predict_proba", "decision_function"}, default="auto"
            For binary classifiers, the response explained: the positive-class
            probability or its log-odds; "auto" takes the probability when the model
            has one. Regressors accept only "auto".
        random_state : int, default=0
            Seed of the row sample.

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "explain_hstatistic"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value : dict {feature: {feature: H-statistic}}, NaN on the diagonal
            - table : pandas.DataFrame, the symmetric matrix of pairwise values
            - options : a heat map of the matrix
        """
        inputs = {"dataset": dataset, "features": features, "grid_resolution": grid_resolution,
                  "percentiles": percentiles, "random_state": random_state,
                  "response_method": response_method, "sample_size": sample_size}
        names = list(self.dataset.feature_names)
        if features is None:
            features = names
        features = list(features)
        features_idx = [names.index(name) for name in features]
        X, y, _ = self.dataset.get_X_y_data(dataset=dataset)
        subidx = sample_rows(X.shape[0], sample_size, random_state)
        sample = X[subidx]

        task_type = self.dataset.task_type
        if task_type == REGRESSION:
            if response_method != "auto":
                raise ValueError("The response_method parameter is ignored for regressors and must be 'auto'.")
            predict_func = self.model.predict
        elif task_type == CLASSIFICATION:
            # works on the prediction function only: the model is never changed
            predict_func = get_predict_func(model=self.model, task_type=CLASSIFICATION,
                                            response_method=response_method)
        else:
            raise ValueError("Task type must be Regression or Classification, got %r." % (task_type,))
        check_grid_arguments(percentiles, grid_resolution)

        engine = BatchedDependence(sample, predict_func)
        prediction_mu = engine.mean_prediction()
        grids = {}
        pdp_values = {}
        for name, idx in zip(features, features_idx):
            grids[name] = feature_grid(engine.X[:, idx], percentiles, grid_resolution)
            pdp_values[name] = engine.curve(idx, grids[name]) - prediction_mu

        n = len(features)
        res_table = np.nan * np.zeros((n, n))
        for i in range(n):
            for j in range(i + 1, n):
                name1, name2 = features[i], features[j]
                pdp_value = engine.surface(features_idx[i], grids[name1], features_idx[j],
                                           grids[name2]) - prediction_mu
                purified = pdp_value - pdp_values[name1].reshape(-1, 1) - pdp_values[name2].reshape(1, -1)
                with np.errstate(divide="ignore", invalid="ignore"):
                    h_value = np.sum(purified ** 2) / np.sum(pdp_value ** 2)
                res_table[i, j] = h_value
                res_table[j, i] = h_value

        chart = mc.heatmap(data=res_table)
        chart.set_xaxis(data=features)
        chart.set_yaxis(data=features)
        chart.set_tooltip(precision=4)
        chart.set_title("H-statistic")
        options = chart.render()
        table = pd.DataFrame(res_table, index=features, columns=features)
        return ValidationResult(key=self.key, data=self.dataset.name, model=self.model.name, inputs=inputs,
                                value=table.to_dict(), table=table, options=options)
