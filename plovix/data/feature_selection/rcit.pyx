"""Feature selection by randomized conditional independence tests (RCIT) and the FBEDk search."""

import copy
import math

import momentchi2.utilities
import numpy as np
import pandas as pd
from momentchi2 import hbe, lpb4
from scipy.spatial import distance_matrix

import vistana

from ...utils.helper import strict_args
from ...utils.results import ValidationResult



class _NumpyWithMath:
    """NumPy as momentchi2 expects it: its moment code still calls `np.math.factorial`, which NumPy 2 removed."""

    math = math

    def __getattr__(self, name):
        return getattr(np, name)


# Without this every lpb4 call fails on NumPy 2 and each p-value silently
# falls back to the coarser hbe approximation. Only momentchi2's own
# reference to NumPy is replaced; NumPy itself is left untouched.
if not hasattr(np, "math") and getattr(momentchi2.utilities, "np", None) is np:
    momentchi2.utilities.np = _NumpyWithMath()

# Rows (the first ones) that set the kernel bandwidths.
BANDWIDTH_ROWS = 500
# Ridge on the covariance of the conditioning features before its pseudo-inverse.
CZZ_RIDGE = 1e-10


def _one_column(v):
    return np.asarray(v).reshape(-1, 1)


def _median_distance(v, r1):
    """Median Euclidean distance over the distinct pairs of the first r1 rows."""
    head = v[:r1]
    dist = distance_matrix(head, head)
    return float(np.median(dist[np.tril_indices(r1, -1)]))


def _cross_cov(a, b):
    """Sample covariance block between the columns of a (rows) and of b (columns)."""
    return np.cov(np.hstack([a, b]), rowvar=False)[:a.shape[1], a.shape[1]:]


def _pvalue(res_x, res_y, r, stat):
    """P-value of the statistic under the weighted chi-square null of the feature products."""
    p = res_x.shape[1]
    q = res_y.shape[1]
    # column j * p + i holds res_x[:, i] * res_y[:, j]
    res = (res_y[:, :, None] * res_x[:, None, :]).reshape(r, q * p)
    cov = (res.T @ res) / r
    eig_val = np.linalg.eigh(cov)[0][::-1]
    eig_val = eig_val[eig_val > 0]
    try:
        pval = 1 - lpb4(eig_val, stat)
    except Exception:
        pval = 1 - hbe(eig_val, stat)
    pval = float(pval)
    if pval < 0:
        pval = 0
    return pval


def _kernel_features(v, n_fourier, r1, random_state):
    """Standardised random Fourier features of `v`, the kernel bandwidth its median pair distance."""
    four = FeatureSelectRCIT.random_fourier_features(v, n_fourier=n_fourier, sigma=_median_distance(v, r1),
                                                     random_state=random_state)
    return FeatureSelectRCIT.normalize(four)


class FeatureSelectRCIT:

    def __init__(self, dataset):
        self.dataset = dataset
        self.key = "data_fs_rcit"

    # ---- independence tests -------------------------------------------------

    @staticmethod
    def normalize(x):
        """Standardise every column to mean 0 and population standard deviation 1; constant columns become 0."""
        std_ = np.std(x, axis=0)
        std_[std_ == 0] = 1
        return (x - np.mean(x, axis=0)) / std_

    @staticmethod
    def random_fourier_features(x, n_fourier=25, sigma=1, random_state=None):
        """Random Fourier features sqrt(2) cos(x w' + b) of a Gaussian kernel with bandwidth `sigma`."""
        if sigma == 0:
            sigma = 1
        x = np.asarray(x)
        n_samples, n_features = x.shape
        rng = np.random.default_rng(random_state)
        w = (1 / sigma) * rng.normal(0, 1, size=(n_fourier, n_features))
        b = 2 * np.pi * rng.uniform(0, 1, size=(n_fourier,))
        return np.sqrt(2) * np.cos(x @ w.T + b)

    @staticmethod
    def rit(x, y, n_fourier2=5, random_state=0):
        """Unconditional independence test of x and y; returns (p-value, statistic)."""
        pval = 1
        stat = 0
        r = x.shape[0]
        r1 = r if r < BANDWIDTH_ROWS else BANDWIDTH_ROWS
        x = _one_column(x)
        y = _one_column(y)
        if not (np.var(x) > 0 and np.var(y) > 0):
            return pval, stat
        x = FeatureSelectRCIT.normalize(x)
        y = FeatureSelectRCIT.normalize(y)
        f_x = _kernel_features(x, n_fourier2, r1, random_state)
        f_y = _kernel_features(y, n_fourier2, r1, random_state)
        cxy = _cross_cov(f_x, f_y)
        stat = float(r * np.sum(cxy ** 2))
        res_x = f_x - f_x.mean(axis=0)
        res_y = f_y - f_y.mean(axis=0)
        pval = _pvalue(res_x, res_y, r, stat)
        return pval, stat

    @staticmethod
    def rcit(x, y, z=None, n_fourier=25, n_fourier2=5, random_state=0):
        """Conditional independence test of x and y given the columns of z; returns (p-value, statistic)."""
        pval = 1
        stat = 0
        r = x.shape[0]
        r1 = r if r < BANDWIDTH_ROWS else BANDWIDTH_ROWS
        x = _one_column(x)
        y = _one_column(y)
        if z is None:
            return FeatureSelectRCIT.rit(x, y, n_fourier2=n_fourier2, random_state=random_state)
        z = np.asarray(z)
        z = z[:, np.std(z, axis=0) > 0]
        if z.shape[1] == 0:
            return FeatureSelectRCIT.rit(x, y, n_fourier2=n_fourier2, random_state=random_state)
        if not (np.var(x) > 0 and np.var(y) > 0):
            return pval, stat
        x = FeatureSelectRCIT.normalize(x)
        y = FeatureSelectRCIT.normalize(y)
        z = FeatureSelectRCIT.normalize(z)
        y = np.hstack([y, z])
        # every draw is seeded on its own: the order of the blocks does not matter
        f_z = _kernel_features(z, n_fourier, r1, random_state)
        f_x = _kernel_features(x, n_fourier2, r1, random_state)
        f_y = _kernel_features(y, n_fourier2, r1, random_state)
        cxy = _cross_cov(f_x, f_y)
        czz = np.cov(f_z, rowvar=False)
        i_czz = np.linalg.pinv(czz + CZZ_RIDGE * np.eye(n_fourier))
        cxz = _cross_cov(f_x, f_z)
        czy = _cross_cov(f_z, f_y)
        z_i_czz = f_z @ i_czz
        e_x_z = z_i_czz @ cxz.T
        e_y_z = z_i_czz @ czy
        res_x = f_x - e_x_z
        res_y = f_y - e_y_z
        cxy_z = cxy - cxz @ (i_czz @ czy)
        stat = float(r * np.sum(cxy_z ** 2))
        pval = _pvalue(res_x, res_y, r, stat)
        return pval, stat

    # ---- FBEDk search -------------------------------------------------------

    @staticmethod
    def forward(x, y, selected, n_fourier=25, n_fourier2=5, threshold=0.01, random_state=0):
        """One forward pass with early dropping; extends `selected` in place and returns it with the step log."""
        logs = []
        p = x.shape[1]
        candidates = sorted(set(range(p)) - set(selected))
        while len(candidates) > 0:
            results = np.full((p, 3), np.nan)
            z = x[:, sorted(selected)]
            for j in candidates:
                pv, st = FeatureSelectRCIT.rcit(x=x[:, [j]], y=y, z=z, n_fourier=n_fourier,
                                                n_fourier2=n_fourier2, random_state=random_state)
                results[j] = (j, pv, st)
            pvalues = results[:, 1].copy()
            statistics = results[:, 2].copy()
            passed = results[results[:, 1] <= threshold]
            if passed.shape[0] == 0:
                break
            passed = passed[np.argsort(passed[:, 2])][::-1]
            selected.append(int(passed[0, 0]))
            logs.append({"selected": copy.copy(selected), "p-value": pvalues, "statistic": statistics})
            candidates = [int(v) for v in passed[1:, 0]]
        return selected, logs

    @staticmethod
    def forward_k(x, y, n_forwards=2, n_fourier=25, n_fourier2=5, threshold=0.01, random_state=0):
        """Up to `n_forwards` forward passes, each from all features not yet selected."""
        selected = []
        logs = []
        for _ in range(n_forwards):
            new_selected, pass_logs = FeatureSelectRCIT.forward(
                x=x, y=y, selected=copy.copy(selected), n_fourier=n_fourier, n_fourier2=n_fourier2,
                threshold=threshold, random_state=random_state)
            logs.extend(pass_logs)
            if len(new_selected) == len(selected):
                break
            selected = new_selected
        return selected, logs

    @staticmethod
    def backward(x, y, selected, n_fourier=25, n_fourier2=5, threshold=0.01, random_state=0):
        """One backward pass, last selected first; removes from `selected` in place and returns it with the log."""
        logs = []
        p = x.shape[1]
        for j in list(selected)[::-1]:
            others = sorted(set(selected) - {j})
            pv, st = FeatureSelectRCIT.rcit(x=x[:, [j]], y=y, z=x[:, others], n_fourier=n_fourier,
                                            n_fourier2=n_fourier2, random_state=random_state)
            if pv > threshold:
                pvalues = np.full(p, np.nan)
                statistics = np.full(p, np.nan)
                pvalues[j] = pv
                statistics[j] = st
                selected.remove(j)
                logs.append({"selected": copy.copy(selected), "p-value": pvalues, "statistic": statistics})
        return selected, logs

    @staticmethod
    def fbedk(x, y, n_forwards=2, n_fourier=25, n_fourier2=5, threshold=0.01, random_state=0):
        """Feature selection based on RCIT and FBEDk.

        Parameters
        ----------
        x : np.ndarray of shape (n_samples, n_features)
            The input data.
        y : np.ndarray of shape (n_samples, )
            The target feature.
        threshold : float, default=1e-2
            The threshold of accepting a feature.
        n_fourier : int, default=25
            The number of Random Fourier Features for conditioning set.
        n_fourier2 : int, default=5
            The number of Random Fourier Features for non-conditioning set.
        n_forwards : int, default=2
            The number of forward repetition in fbedk.
        random_state : int, default=0
            The random seed for controlling the randomness.

        Returns
        -------
        selected : list of int
            The selected Markov boundary feature indices.
        logs : list
            The information about the feature selection process.
        """
        selected, forward_logs = FeatureSelectRCIT.forward_k(
            x=x, y=y, n_forwards=n_forwards, n_fourier=n_fourier, n_fourier2=n_fourier2,
            threshold=threshold, random_state=random_state)
        selected, backward_logs = FeatureSelectRCIT.backward(
            x=x, y=y, selected=selected, n_fourier=n_fourier, n_fourier2=n_fourier2,
            threshold=threshold, random_state=random_state)
        return selected, forward_logs + backward_logs

    # ---- dataset tool -------------------------------------------------------

    @strict_args
    def run(self, dataset: str = "train", threshold: float = 1e-6, n_fourier: int = 25, n_fourier2: int = 5,
            n_forwards: int = 2, random_state: int = 0):
        """Performs feature selection using RCIT and FBEDk to identify important features based on conditional independence testing.

        The selection has two stages: a forward selection finds the potentially important features, then a
        backward elimination removes the redundant ones. The conditional independence tests are non-parametric:
        they use random Fourier features of the variables.

        Parameters
        ----------
        dataset : {"main", "train", "test"}, default="train"
            Dataset partition to use for feature selection.
        threshold : float, default=1e-6
            P-value threshold for feature significance; features with p-values below this are retained.
        n_fourier : int, default=25
            Number of random Fourier features for conditioning set in RCIT test.
        n_fourier2 : int, default=5
            Number of random Fourier features for non-conditioning set in RCIT test.
        n_forwards : int, default=2
            Number of forward selection iterations in FBEDk algorithm.
        random_state : int, default=0
            Seed for random number generation to ensure reproducibility.

        Returns
        -------
        ValidationResult
            - key : "data_fs_rcit"
            - data : Name of the dataset used
            - inputs : Dictionary of input parameters
            - value : Dictionary with
                - "step_logs" : List of selection step information
                - "selected" : List of selected feature names
            - table : DataFrame showing step-by-step feature selection status
            - options : Dictionary of visualizations configuration for a feature selection heatmap plot of
              feature importance. Run `results.plot()` to show this plot.
        """
        inputs = {"dataset": dataset, "n_forwards": n_forwards, "n_fourier": n_fourier,
                  "n_fourier2": n_fourier2, "random_state": random_state, "threshold": threshold}
        x, y, _ = self.dataset.get_X_y_data(dataset=dataset)
        selected, logs = self.fbedk(np.asarray(x, dtype=float), np.asarray(y, dtype=float),
                                    threshold=threshold, n_fourier=n_fourier, n_fourier2=n_fourier2,
                                    n_forwards=n_forwards, random_state=random_state)
        feature_names = self.dataset.feature_names
        value = {"step_logs": logs, "selected": [feature_names[i] for i in selected]}

        n_features = np.asarray(x).shape[1]
        cells = np.zeros((len(logs), n_features), dtype=object)
        cells[:] = 0.0
        for i, step in enumerate(logs):
            pv = np.asarray(step["p-value"], dtype=float)
            row = cells[i]
            row[pv <= threshold] = "Candidate"
            row[pv > threshold] = "Pruned"
            row[np.isnan(pv)] = "Pruned"
            row[list(step["selected"])] = "Selected"
        step_matrix = pd.DataFrame(cells, columns=list(feature_names))
        codes = {"Candidate": 0, "Selected": -1, "Pruned": 1}
        res_table_vis = pd.DataFrame(
            np.vectorize(lambda c: codes.get(c, c), otypes=[float])(cells) if cells.size
            else np.zeros(cells.shape), columns=list(feature_names))

        chart = vistana.heatmap(res_table_vis)
        chart.set_yaxis(data=feature_names)
        chart.set_xaxis("Steps")
        chart.set_tooltip(precision=4)
        chart.set_title("Feature Selection (RCIT)")
        options = chart.render()

        table = step_matrix.T
        table.index.name = "Names"
        table.columns.name = "Steps"
        return ValidationResult(key=self.key, data=self.dataset.name, inputs=inputs, table=table,
                                value=value, options=options)
