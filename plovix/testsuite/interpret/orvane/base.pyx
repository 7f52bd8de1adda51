# cython: annotation_typing=False
"""`InterpretReLUDNN`: composed interpreter of a ReLU network through its local linear models."""

import vistana as mc
import numpy as np
import pandas as pd
from sklearn.metrics import roc_auc_score

from libc.stdint cimport int64_t, uint8_t

from pvx_llm cimport group_patterns as _k_group_patterns

from ....utils.constants import CLASSIFICATION
from ....utils.helper import strict_args
from ....utils.results import ValidationResult
from ..fanova.base import predict_row, shares
from ..fanova.global_imp import GlobalFeatureImportance
from ..fanova.local_linear_fi import LocalLinearFeatureImportance
from .llm_digest import LLMDigest
from .llm_spread import LLMSpread
from .llm_trace import LLMTrace

# local linear models listed by the digest and drawn by the parallel coordinates
_TOP_LLMS = 10
# matrix entries held at once while the local linear models are derived
_LLM_CELLS = 4000000


def group_by_pattern(pattern):
    """(group of every row, first row of every group) of a 0/1 activation matrix, groups by first occurrence."""
    cdef uint8_t[:, ::1] pat = np.ascontiguousarray(pattern, dtype=np.uint8)
    cdef int64_t n = pat.shape[0]
    cdef int64_t h = pat.shape[1]
    groups = np.empty(n, dtype=np.int64)
    first = np.empty(max(n, 1), dtype=np.int64)
    cdef int64_t[::1] g = groups
    cdef int64_t[::1] f = first
    cdef int64_t n_groups = 0
    cdef uint8_t dummy = 0
    cdef const uint8_t* ptr = &pat[0, 0] if n > 0 and h > 0 else &dummy
    if n > 0:
        with nogil:
            n_groups = _k_group_patterns(ptr, n, h, &g[0], &f[0])
    return groups, first[:n_groups]


def network_of(model):
    """(weights, biases) of the model's network, one pair per layer, checked for one output."""
    coefs = [np.asarray(w, dtype=float) for w in model.coefs_]
    intercepts = [np.asarray(b, dtype=float) for b in model.intercepts_]
    if coefs[-1].shape[1] != 1:
        raise ValueError("Only networks with one output (regression or binary classification) are supported.")
    return coefs, intercepts


def activation_pattern(coefs, intercepts, X):
    """n x (hidden units) 0/1 matrix: which ReLU units are on for every row."""
    a = np.asarray(X, dtype=float)
    blocks = []
    for w, b in zip(coefs[:-1], intercepts[:-1]):
        z = a @ w + b
        on = z > 0
        blocks.append(on)
        a = np.where(on, z, 0.0)
    if not blocks:
        return np.zeros((len(a), 0), dtype=np.uint8)
    return np.hstack(blocks).astype(np.uint8)


def local_linear_models(coefs, intercepts, patterns):
    """(biases, weights) of the network restricted to the active units of each row of `patterns`.

    Row k of `patterns` is one activation pattern (hidden units of all layers side
    by side); the result has one bias and one row of p weights per pattern.
    """
    p = coefs[0].shape[0]
    widest = max([p] + [w.shape[1] for w in coefs])
    n = len(patterns)
    biases = np.zeros(n)
    weights = np.zeros((n, p))
    step = max(1, _LLM_CELLS // (p * widest))
    for start in range(0, n, step):
        on = patterns[start:start + step].astype(bool)
        A = np.repeat(np.eye(p)[None, :, :], len(on), axis=0)
        bias = np.zeros((len(on), p))
        offset = 0
        for w, b in zip(coefs[:-1], intercepts[:-1]):
            width = w.shape[1]
            mask = on[:, offset:offset + width]
            offset += width
            A = (A @ w) * mask[:, None, :]
            bias = (bias @ w + b) * mask
        weights[start:start + len(on)] = (A @ coefs[-1])[:, :, 0]
        biases[start:start + len(on)] = (bias @ coefs[-1])[:, 0] + intercepts[-1][0]
    return biases, weights


class InterpretReLUDNN(LLMTrace, LLMSpread, LLMDigest, GlobalFeatureImportance, LocalLinearFeatureImportance):
    """Composed interpreter of a ReLU network through its local linear models (LLMs)

    The rows whose hidden ReLU units switch on in the same pattern share one linear
    model: the network with the inactive units removed (of the logit for a
    classifier). The LLMs are ranked by the number of rows they cover, largest
    first (ties: first seen). A feature's importance is the variance over the rows
    of its local contribution (weight times value), as a share of the sum.

    Parameters
    ----------
    model : PxReLUDNNRegressor or PxReLUDNNClassifier
        The fitted network.
    dataset : DatasetStore
        The dataset whose splits are interpreted.
    """

    def __init__(self, model, dataset):
        self.model = model
        self.dataset = dataset
        self._all_bias_weight = None

    def _llms(self, X):
        """(row group ranks, all_bias_weight, sample_idx_by_llms, counts) on the rows of X, top LLM first."""
        coefs, intercepts = network_of(self.model)
        X = np.asarray(X, dtype=float)
        pattern = activation_pattern(coefs, intercepts, X)
        groups, first = group_by_pattern(pattern)
        counts = np.bincount(groups, minlength=len(first))
        # stable: ties keep their first-seen order
        ranking = np.argsort(-counts, kind="stable")
        rank_of = np.empty(len(first), dtype=np.int64)
        rank_of[ranking] = np.arange(len(first))
        biases, weights = local_linear_models(coefs, intercepts, pattern[first[ranking]])
        all_bias_weight = np.column_stack([biases, weights])
        ranks = rank_of[groups]
        order = np.argsort(ranks, kind="stable")
        sample_idx_by_llms = np.split(order, np.cumsum(counts[ranking])[:-1]) if len(first) else []
        return ranks, all_bias_weight, sample_idx_by_llms, counts[ranking]

    def get_llm_statistics(self, X, y):
        y = np.asarray(y, dtype=float).ravel()
        ranks, all_bias_weight, sample_idx_by_llms, count_llms = self._llms(X)
        ymean = np.array([y[idx].mean() for idx in sample_idx_by_llms])
        ystd = np.array([y[idx].std() for idx in sample_idx_by_llms])
        self._all_bias_weight = all_bias_weight
        return len(count_llms), all_bias_weight, sample_idx_by_llms, count_llms, ymean, ystd

    def get_all_bias_weight(self):
        if self._all_bias_weight is None:
            self._all_bias_weight = self._llms(self.dataset.train_x)[1]
        return self._all_bias_weight

    def _row_weights(self, X):
        ranks, all_bias_weight, _, _ = self._llms(X)
        return all_bias_weight[ranks, 0], all_bias_weight[ranks, 1:]

    def calculate_fi(self, X):
        X = np.asarray(X, dtype=float)
        _, weights = self._row_weights(X)
        return list(self.dataset.feature_names), shares((weights * X).var(axis=0))

    def calculate_local_linear_fi(self, X, sample_index, centered):
        X = np.asarray(X, dtype=float)
        row = X[[sample_index]]
        _, weights = self._row_weights(row)
        values = row[0]
        scores = weights[0] * ((values - X.mean(axis=0)) if centered else values)
        return list(self.dataset.feature_names), scores, values, predict_row(self.model, self.dataset, row)

    def summarize(self, X, y, sample_weight):
        X = np.asarray(X, dtype=float)
        y = np.asarray(y, dtype=float).ravel()
        w = None if sample_weight is None else np.asarray(sample_weight, dtype=float).ravel()
        ranks, all_bias_weight, sample_idx_by_llms, count_llms = self._llms(X)
        classification = self.dataset.task_type == CLASSIFICATION
        metric = "AUC" if classification else "MSE"

        def score(idx, pred):
            weights = None if w is None else w[idx]
            if classification:
                if len(np.unique(y[idx])) < 2:
                    return np.nan
                return roc_auc_score(y[idx], pred, sample_weight=weights)
            return float(np.average((y[idx] - pred) ** 2, weights=weights))

        rows = []
        everyone = np.arange(len(y))
        for k, idx in enumerate(sample_idx_by_llms[:_TOP_LLMS]):
            bias, weights = all_bias_weight[k, 0], all_bias_weight[k, 1:]
            rows.append({"Count": int(count_llms[k]), "Response Mean": float(y[idx].mean()),
                         "Response Std": float(y[idx].std()),
                         "Local " + metric: score(idx, X[idx] @ weights + bias),
                         "Global " + metric: score(everyone, X @ weights + bias)})
        columns = ["Count", "Response Mean", "Response Std", "Local " + metric, "Global " + metric]
        return pd.DataFrame(rows, columns=columns)

    @strict_args
    def run_llm_pc(self, dataset: str = "test"):
        """Parallel coordinates of the weights of the top local linear models.

        Parameters
        ----------
        dataset : {"main", "train", "test"}, default="test"
            Data split to use: "main", "train" or "test".

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "llm_pc"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value : dict with "feature_names", "all_bias_weight" (bias and weights
              of the top models) and "count_llms"
            - options : parallel-coordinates chart, one axis per feature
        """
        inputs = {"dataset": dataset}
        X, y, _ = self.dataset.get_X_y_data(dataset=dataset)
        n_llms, all_bias_weight, _, count_llms, _, _ = self.get_llm_statistics(X, y)
        feature_names = list(self.dataset.feature_names)
        top = all_bias_weight[:_TOP_LLMS]
        chart = mc.parallelplot(data=top[:, 1:], columns=feature_names,
                                label=[str(k) for k in range(len(top))])
        chart.set_title("Weights of the Top Local Linear Models")
        value = {"feature_names": feature_names, "all_bias_weight": top, "count_llms": count_llms[:_TOP_LLMS]}
        return ValidationResult(key="llm_pc", data=self.dataset.name, model=self.model.name, inputs=inputs,
                                value=value, options=chart.render())
