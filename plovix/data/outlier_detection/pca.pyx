"""Outlier detection by principal components: Mahalanobis distance or reconstruction error."""

import numpy as np
import pandas as pd
from sklearn.decomposition import PCA, SparsePCA

import vistana

from ...models.wrappers.builtin.xgboost import PxXGBRegressor
from ...utils.helper import strict_args
from ...utils.results import ValidationResult
from ..utils.preprocess import preprocess_data

PCA_METHODS = ("mahalanobis", "reconst_error")

# Slack on the running sum of variance ratios, which rounding can leave just
# below 1 even when every component is counted.
CUMULATIVE_TOLERANCE = 1e-9

# Residual components whose variance is below this share of the largest one
# are numerical noise (the boosted trees predict in single precision), not
# structure; dividing by them would let that noise dominate the score.
RECON_RELATIVE_TOLERANCE = 1e-8


def _n_components(explained_variance, level):
    """Fewest leading components whose variance ratios add up to at least `level` (at least 1)."""
    total = float(np.sum(explained_variance))
    if not total > 0:
        return 1
    reach = np.nonzero(np.cumsum(explained_variance / total) >= level - CUMULATIVE_TOLERANCE)[0]
    return int(reach[0]) + 1 if reach.size else int(len(explained_variance))


def _safe_ratio(num, den):
    out = np.zeros_like(num, dtype=float)
    np.divide(num, den, out=out, where=den > 0)
    return out


def _outlier_chart(outlier_scores, cutoff):
    chart = vistana.histplot(outlier_scores)
    chart.set_xaxis(axis_name="Outlier Scores")
    chart.set_yaxis(axis_name="Counts")
    chart.add_vline(cutoff, line_type="dashed", color="red")
    chart.set_title("Score Distribution")
    chart.set_tooltip(precision=4)
    axis = chart.yAxis[0]
    if isinstance(axis, dict):
        axis["axisLine"] = {"show": False}
    else:
        axis.axisLine = {"show": False}
    return chart.render()


def _split_tables(X, mask, feature_names):
    X = np.asarray(X)
    return {"outliers": pd.DataFrame(X[mask], columns=feature_names, index=np.where(mask)[0]),
            "non-outliers": pd.DataFrame(X[~mask], columns=feature_names, index=np.where(~mask)[0])}


def _outlier_result(detector, X, outlier_scores, threshold, inputs, decision_function):
    """Rows scored above the `threshold` quantile are outliers: the split tables, the score chart and the result."""
    ds = detector.dataset
    cutoff = float(np.quantile(outlier_scores, q=threshold))
    mask = outlier_scores > cutoff
    options = _outlier_chart(outlier_scores, cutoff)
    table = _split_tables(X, mask, ds.feature_names)
    return ValidationResult(key=detector.key, data=ds.name, inputs=inputs, table=table,
                            func=decision_function, options=options)


class ODPCA:

    def __init__(self, dataset):
        self.dataset = dataset
        self.key = "data_outlier_pca"

    @staticmethod
    def _wrapper_func_mahalanobis(transform, model, explained_variance, n_selected_components):
        k = n_selected_components
        variance = np.asarray(explained_variance, dtype=float)[:k]

        def decision_function(data):
            z = model.transform(transform(data))[:, :k]
            return np.sum(_safe_ratio(z ** 2, variance), axis=1)

        return decision_function

    @staticmethod
    def _wrapper_func_reconst(transform, model, xgbmodel, model_recon, n_selected_components):
        k = n_selected_components
        lam = np.asarray(model_recon.explained_variance_, dtype=float)
        top = float(lam.max()) if lam.size else 0.0
        keep = lam > top * RECON_RELATIVE_TOLERANCE if top > 0 else np.zeros(lam.shape, dtype=bool)

        def decision_function(data):
            x = transform(data)
            z = model.transform(x)
            e = np.asarray(xgbmodel.predict(z[:, :k])).reshape(x.shape) - x
            u = model_recon.transform(e)[:, keep]
            return np.sum(u ** 2 / lam[keep], axis=1)

        return decision_function

    @strict_args
    def run(self, dataset: str = "main", threshold: float = 0.99, cumulative_variance_threshold: float = 0.9,
            method: str = "mahalanobis", sparse_pca=False, alpha: float = 1.0, random_state: int = 0):
        """Performs outlier detection using PCA-based methods.

        Every row of the split is scored from a principal component analysis of its encoded, standardised
        values; rows whose score lies above a quantile of all scores are outliers.

        Parameters
        ----------
        dataset : {"main", "train", "test"}, default="main"
            The split to analyse: the full dataset, the training set or the test set.
        threshold : float, default=0.99
            Quantile level of the scores above which rows are outliers, between 0 and 1.
        cumulative_variance_threshold : float, default=0.9
            Cumulative explained-variance level, between 0 and 1, that selects the number of principal
            components: the fewest leading components that reach it (1.0 keeps every component that carries
            variance).
        method : {"mahalanobis", "reconst_error"}, default="mahalanobis"
            - "mahalanobis": Mahalanobis distance in the space of the principal components.
            - "reconst_error": reconstruction error with the principal components.
        sparse_pca : bool, default=False
            Use Sparse PCA instead of standard PCA.
        alpha : float, default=1.0
            Sparsity parameter of Sparse PCA; only used when `sparse_pca` is true.
        random_state : int, default=0
            Random seed, for reproducibility.

        Returns
        -------
        ValidationResult
            - key : "data_outlier_pca"
            - data : Name of the dataset
            - inputs : Input parameters
            - table : Dictionary with
                - "outliers" : DataFrame of the detected outlier samples
                - "non-outliers" : DataFrame of the normal samples
            - func : Callable that computes outlier scores for new data
            - options : Histogram of the outlier scores (density on the y axis); run `results.plot()` to
              show it.
        """
        inputs = {"alpha": alpha, "cumulative_variance_threshold": cumulative_variance_threshold,
                  "dataset": dataset, "method": method, "random_state": random_state,
                  "sparse_pca": sparse_pca, "threshold": threshold}
        if method not in PCA_METHODS:
            raise ValueError("method must be one of %s, got %r." % (", ".join(PCA_METHODS), method))
        if not 0.0 <= cumulative_variance_threshold <= 1.0:
            raise ValueError("cumulative_variance_threshold must lie between 0 and 1, got %r."
                             % cumulative_variance_threshold)
        ds = self.dataset
        X = ds.get_X_y_data(dataset=dataset)[0]
        scaled_X, transform = preprocess_data(X, feature_types=ds.feature_types,
                                              feature_names=ds.feature_names)
        if sparse_pca:
            model = SparsePCA(alpha=alpha, random_state=random_state)
        else:
            model = PCA(random_state=random_state)
        pca_data = model.fit_transform(scaled_X)
        explained_variance = np.var(pca_data, axis=0)
        k = _n_components(explained_variance, cumulative_variance_threshold)

        if method == "mahalanobis":
            decision_function = self._wrapper_func_mahalanobis(transform, model, explained_variance, k)
        else:
            xgbmodel = PxXGBRegressor(max_depth=2, n_estimators=500)
            xgbmodel.fit(pca_data[:, :k], scaled_X)
            residuals = np.asarray(xgbmodel.predict(pca_data[:, :k])).reshape(scaled_X.shape) - scaled_X
            model_recon = PCA()
            model_recon.fit(residuals)
            decision_function = self._wrapper_func_reconst(transform, model, xgbmodel, model_recon, k)

        return _outlier_result(self, X, decision_function(X), threshold, inputs, decision_function)
