# cython: annotation_typing=False
"""`PFIExplainer`: permutation feature importance of the model on one split.

For models scored by scikit-learn's own regressor or classifier `score` (R² or
accuracy of `predict`), the permutations are those of `permutation_importance`
(same seeds, same cumulative shuffles). A histogram gradient-boosting regressor is
predicted by a kernel that reads the permuted values from the data, with no copies
of it, and takes a row on with each repeat's value only below the splits on the
permuted feature. Other models are predicted from reused buffers that stack the
repeats of one feature while the data is small, models of scikit-learn on worker
threads for different features. Any other `score` goes through
`permutation_importance` itself.
"""

import threading
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pandas as pd
import vistana as mc
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin
from sklearn.inspection import permutation_importance
from sklearn.utils import check_random_state
from threadpoolctl import ThreadpoolController

from ...utils.helper import strict_args
from ...utils.results import ValidationResult
from ...utils.threads import kernel_threads
from ..base import TestBase

from libc.stdint cimport int32_t, int64_t, uint8_t
from pvx_forest cimport Forest, ForestNode, forest_permuted

# A prediction call stacks repeats of one feature up to this many bytes of rows; data larger than
# that goes one repeat a call, so that a buffer never holds more than one copy of the data.
_CHUNK_BYTES = 1 << 20
# Rows a call of a worker thread stacks repeats towards: the Python part of a model's call holds the
# interpreter lock, and calls of a few thousand rows on many workers queue for it.
_CALL_ROWS = 25000
# The buffers of all worker threads together stay within this, or within one copy of the data when
# that is larger: memory then caps the workers, and the model's own threads take the rest.
_THREAD_BYTES = 32 << 20


def _sample_rows(n, sample_size, random_state):
    # a local generator seeded by random_state: the draws of a seeded global one,
    # without touching the process-wide generator
    if sample_size is not None and n > sample_size:
        return check_random_state(random_state).choice(n, sample_size, replace=False)
    return np.arange(n)


def _r2_rows(y, pred):
    # R² of each row of pred against y, as r2_score computes it (finite when y is constant)
    num = ((y[None, :] - pred) ** 2).sum(axis=1)
    den = ((y - np.average(y)) ** 2).sum()
    if den == 0:
        return np.where(num == 0, 1.0, 0.0)
    return 1.0 - num / den


def _accuracy_rows(y, pred):
    return (pred == y[None, :]).mean(axis=1)


def _mixin_metric(model):
    """The metric of the model's `score` when it is scikit-learn's mix-in's own, else None."""
    score = getattr(type(model), "score", None)
    if score is RegressorMixin.score:
        return _r2_rows
    if score is ClassifierMixin.score:
        return _accuracy_rows
    return None


def _is_valid_repeats(n_repeats):
    return isinstance(n_repeats, (int, np.integer)) and not isinstance(n_repeats, bool) and n_repeats >= 1


def _from_sklearn(obj):
    return type(obj).__module__.split(".")[0] == "sklearn"


def _predicting_estimator(model, regressor_only=False):
    """What predicts for the model: the estimator inside the system's scikit-learn wrappers when the
    wrapper's class keeps their predictions unchanged, None when it changes them, else the model."""
    from ...models.wrappers.sklearn import PxSKLearnClassifier, PxSKLearnRegressor

    wrappers = [(PxSKLearnRegressor, ("predict", "_predict"))]
    if not regressor_only:
        wrappers.append((PxSKLearnClassifier, ("predict", "predict_proba", "_predict_proba")))
    for base, methods in wrappers:
        if isinstance(model, base):
            if all(getattr(type(model), m, None) is getattr(base, m) for m in methods):
                return model.__dict__.get("estimator")
            return None
    if regressor_only and isinstance(model, PxSKLearnClassifier):
        return None
    return model


def _predicts_concurrently(model):
    """True when calls of `predict` may run at once on several threads: the model is a fitted
    scikit-learn estimator, bare or in the system's scikit-learn wrappers, and every estimator
    it holds is scikit-learn's too. Any other model is predicted on the caller's thread."""
    est = _predicting_estimator(model)
    if not (isinstance(est, BaseEstimator) and _from_sklearn(est)):
        return False
    try:
        params = est.get_params(deep=True)
    except Exception:
        return False
    # the steps of a pipeline or the base of an ensemble may be anyone's
    return all(_from_sklearn(v) for v in params.values()
               if not isinstance(v, type) and (hasattr(v, "predict") or hasattr(v, "transform") or callable(v)))


def _cumulative_shuffles(seed, n):
    """The row order of each repeat, without end: repeat r moves a column through shuffles 1..r of one
    fresh generator, as `permutation_importance` does for every column."""
    rng = np.random.RandomState(seed)
    shuffling_idx = np.arange(n)
    composed = np.arange(n)
    while True:
        rng.shuffle(shuffling_idx)
        composed = composed[shuffling_idx]
        yield composed


class _Worker:
    """One buffer of `per_call` stacked copies of X, permuted one column at a time; it keeps the
    unpermuted values of that column, so that X itself is no longer needed."""

    def __init__(self, X, per_call, seed):
        self.n = X.shape[0]
        self.seed = seed
        # rows contiguous whatever the order of X: a model reads its input row by row
        self.block = np.empty((per_call * X.shape[0], X.shape[1]), dtype=X.dtype)
        self.copies = self.block.reshape(per_call, X.shape[0], X.shape[1])
        self.copies[:] = X
        self.col, self.column = None, None
        self.shuffles, self.drawn = None, 0

    def _shuffles_from(self, start):
        # every column sees the same shuffles: a worker going on with the next repeats of a
        # column keeps its generator, any other task draws again from the seed
        if self.shuffles is None or start < self.drawn:
            self.shuffles, self.drawn = _cumulative_shuffles(self.seed, self.n), 0
        while self.drawn < start:
            next(self.shuffles)
            self.drawn += 1
        return self.shuffles

    def permuted(self, col, start, count):
        n = self.n
        if self.col != col:
            if self.col is not None:
                self.copies[:, :, self.col] = self.column
            self.col, self.column = col, self.block[:n, col].copy()
        shuffles = self._shuffles_from(start)
        rows = self.block[:count * n]
        for k in range(count):
            rows[k * n:(k + 1) * n, col] = self.column[next(shuffles)]
        self.drawn += count
        return rows


# the kernel's packed node (`ForestNode`)
_NODE = np.dtype([("threshold", np.float64), ("offset", np.int64), ("left", np.int32), ("right", np.int32),
                  ("missing_left", np.int32), ("unused", np.int32)])


def _forest_arrays(trees, p, cs):
    """The trees' nodes as the arrays of the forest kernel, for rows of p columns `cs` elements apart;
    ValueError for trees the kernel does not route (a categorical split, a child not after its parent in
    its tree, a column not among the p)."""
    nodes = [tree.nodes for tree in trees]
    sizes = np.array([len(nd) for nd in nodes], dtype=np.int64)
    if not len(nodes) or not sizes.all():
        raise ValueError("no nodes")
    flat = np.concatenate(nodes)
    del nodes
    if flat["is_categorical"].any() or flat.shape[0] >= 2 ** 31:
        raise ValueError("not a forest the kernel routes")
    leaf = flat["is_leaf"] != 0
    split = ~leaf
    start = np.concatenate([[0], np.cumsum(sizes)]).astype(np.int64)
    base = np.repeat(start[:-1], sizes)
    local = np.arange(flat.shape[0], dtype=np.int64) - base
    left, right = flat["left"].astype(np.int64), flat["right"].astype(np.int64)
    feature = flat["feature_idx"].astype(np.int64)
    size_of = np.repeat(sizes, sizes)
    if ((left[split] <= local[split]).any() or (right[split] <= local[split]).any()
            or (left[split] >= size_of[split]).any() or (right[split] >= size_of[split]).any()
            or (feature[split] < 0).any() or (feature[split] >= p).any()):
        raise ValueError("a tree the kernel does not route")
    packed = np.zeros(flat.shape[0], dtype=_NODE)
    packed["threshold"] = flat["num_threshold"]
    packed["offset"] = np.where(leaf, 0, feature) * cs
    # a leaf leads to itself
    packed["left"] = np.where(leaf, local, left) + base
    packed["right"] = np.where(leaf, local, right) + base
    packed["missing_left"] = flat["missing_go_to_left"] != 0
    # the trees' own depths, checked against the links: the kernel's steps down a tree follow them
    depth = flat["depth"].astype(np.int32)
    if ((depth[start[:-1]] != 0).any() or (depth[packed["left"][split]] != depth[split] + 1).any()
            or (depth[packed["right"][split]] != depth[split] + 1).any()):
        raise ValueError("a tree the kernel does not route")
    return {"start": start, "nodes": packed, "is_leaf": leaf.astype(np.uint8), "depth": depth,
            "value": flat["value"].astype(np.float64)}


def _permuted(dict a, X, double baseline, int64_t col, perm, raw, int64_t n_threads):
    cdef const int64_t[::1] start = a["start"]
    cdef const unsigned char[::1] nodes = a["nodes"].view(np.uint8)
    cdef const uint8_t[::1] is_leaf = a["is_leaf"]
    cdef const int32_t[::1] depth = a["depth"]
    cdef const double[::1] value = a["value"]
    cdef const double[:, :] xv = X
    cdef const int64_t[:, ::1] pv = perm
    cdef double[:, ::1] out = raw
    cdef Forest f
    f.start = &start[0]
    f.n_trees = start.shape[0] - 1
    f.nodes = <const ForestNode*>&nodes[0]
    f.is_leaf = &is_leaf[0]
    f.depth = &depth[0]
    f.value = &value[0]
    cdef int64_t n = xv.shape[0]
    cdef int64_t rs = xv.strides[0] // 8
    cdef int64_t col_offset = col * (xv.strides[1] // 8)
    cdef int64_t count = pv.shape[0]
    if pv.shape[1] != n or out.shape[0] != count or out.shape[1] != n or not 0 <= col < xv.shape[1]:
        raise ValueError("permutations, predictions and rows disagree")
    with nogil:
        forest_permuted(&xv[0, 0], n, rs, f, baseline, col_offset, &pv[0, 0], count, &out[0, 0], n_threads)


class _TreeSkipping:
    """Predictions of a histogram gradient-boosting regressor on its data with one column permuted, from
    the data itself: a kernel takes each row down each tree once, as far as the tree's first split on
    that column, and from there each repeat with the permuted value, read from its row. The trees'
    outputs are added in the model's own order, so that the predictions are the model's own to the
    last bit."""

    def __init__(self, est, X, n_threads):
        Xv = est._preprocess_X(X, reset=False)
        base = np.asarray(est._baseline_prediction)
        # the kernel tells columns apart by their offsets in a row
        if (Xv.dtype != np.float64 or Xv.ndim != 2 or 0 in Xv.shape or any(s % 8 for s in Xv.strides)
                or (Xv.shape[1] > 1 and Xv.strides[1] == 0) or base.dtype != np.float64 or base.size != 1):
            raise ValueError("data or model the kernel does not take")
        self.X = Xv
        self.n = Xv.shape[0]
        self.n_threads = max(1, int(n_threads))
        self.link = est._loss.link
        self.baseline = float(base.ravel()[0])
        self.arrays = _forest_arrays([iteration[0] for iteration in est._predictors], Xv.shape[1],
                                     Xv.strides[1] // 8)
        # the data itself, for the caller to check against the model's predictions
        self.first = self(0, np.arange(self.n, dtype=np.int64)[None, :], np.empty((1, self.n)))[0]

    def __call__(self, col, perm, raw):
        """The predictions of each row of `perm` (the permuted rows of column `col`, one repeat a row),
        their raw values in `raw` of the same shape."""
        _permuted(self.arrays, self.X, self.baseline, col, perm, raw, self.n_threads)
        return [self.link.inverse(raw[k]) for k in range(raw.shape[0])]


def _tree_skipping(model, X, baseline_pred, n_threads):
    """A `_TreeSkipping` of the model when it is scikit-learn's histogram gradient-boosting regressor on
    numerical features (bare or in the system's regressor wrapper) and it reproduces the model's
    predictions of X exactly; else None."""
    from sklearn.ensemble import HistGradientBoostingRegressor

    est = _predicting_estimator(model, regressor_only=True)
    if type(est) is not HistGradientBoostingRegressor or X.dtype != np.float64:
        return None
    try:
        if est._preprocessor is not None or est.n_trees_per_iteration_ != 1 or getattr(est, "_in_fit", False):
            return None
        skipping = _TreeSkipping(est, X, n_threads)
    except (AttributeError, KeyError, TypeError, ValueError, IndexError):
        # internals of another version of scikit-learn: the model's predict serves
        return None
    same = np.array_equal(skipping.first, baseline_pred)
    skipping.first = None
    return skipping if same else None


def _skipped_importances(model, skipping, X, y, n_repeats, seed, metric, baseline, chunk_bytes, importances):
    """Fill `importances` from `skipping`, True; False, with nothing filled, when its first permuted rows
    differ from the model's own predictions of them."""
    n, p = X.shape
    # the first permuted rows both ways, on a quarter of the rows so that no whole copy of X is made (the
    # kernel's predictions of all of X are the model's already): any difference and the model's predict
    # serves every call
    perm = next(_cumulative_shuffles(seed, n))
    pred = skipping(0, perm[None, :], np.empty((1, n)))[0]
    m = max(1, -(-n // 4))
    rows = X[:m].copy()
    rows[:, 0] = X[perm[:m], 0]
    same = np.array_equal(pred[:m], np.asarray(model.predict(rows)))
    del perm, pred, rows
    if not same:
        return False
    # the repeats of a call take 16 bytes a row (their row numbers, their predictions) within half a
    # copy of X; every column reads the same permutations
    per_call = max(1, min(n_repeats, min(int(chunk_bytes), X.nbytes // 2) // (16 * n)))
    perm = np.empty((per_call, n), dtype=np.int64)
    raw = np.empty((per_call, n))
    shuffles = _cumulative_shuffles(seed, n)
    for start in range(0, n_repeats, per_call):
        count = min(per_call, n_repeats - start)
        for k in range(count):
            perm[k] = next(shuffles)
        for col in range(p):
            preds = skipping(col, perm[:count], raw[:count])
            for k in range(count):
                importances[col, start + k] = baseline - metric(y, preds[k].reshape(1, n))[0]
    return True


def batched_permutation_importance(model, X, y, n_repeats, random_state, metric, chunk_bytes=_CHUNK_BYTES,
                                   n_threads=1):
    """Mean decrease of `metric(y, model.predict(X))` over `n_repeats` permutations of each
    column, drawing the permutations as `permutation_importance` does.

    A histogram gradient-boosting regressor on numerical features (`_TreeSkipping`) is predicted without
    copies of X: a kernel on `n_threads` threads reads each permuted value from its row of X. It holds
    the row numbers and predictions of the repeats of a call, 16 bytes a row each, all within
    max(16 bytes a row, min(half a copy of X, `chunk_bytes`)), its trees' nodes, and, for the check of
    its first permuted rows against the model's own predict, a copy of a quarter of X.

    Any other model gets its permuted rows in reused buffers; the repeats of one column in a buffer go to
    the model in one call. On one thread the buffer holds at most max(one copy of X, `chunk_bytes`). With
    `n_threads` above one, up to that many workers predict different columns at once, their buffers
    together within max(one copy of X, `_THREAD_BYTES`), each call stacking repeats towards `_CALL_ROWS`
    rows, and the model's own threads shared among them. The values do not depend on `n_threads`.
    """
    return _permutation_importance(model, [X], y, n_repeats, random_state, metric, chunk_bytes, n_threads)


def _permutation_importance(model, holder, y, n_repeats, random_state, metric, chunk_bytes, n_threads):
    # X comes in a one-item list that this empties: once the buffers hold copies of X, a caller that
    # kept no other reference lets it go
    X = np.asarray(holder.pop())
    n, p = X.shape
    n_threads = max(1, int(n_threads))
    seed = check_random_state(random_state).randint(np.iinfo(np.int32).max + 1)
    y = np.asarray(y)
    if metric is _r2_rows:
        y = y.astype(np.float64)
    first = np.asarray(model.predict(X))
    baseline = metric(y, first.reshape(1, n))[0]
    importances = np.empty((p, n_repeats))
    if n_repeats == 0 or p == 0:
        return importances.mean(axis=1)
    skipping = _tree_skipping(model, X, first, n_threads)
    del first
    if skipping is not None:
        done = _skipped_importances(model, skipping, X, y, n_repeats, seed, metric, baseline, chunk_bytes,
                                    importances)
        skipping = None
        if done:
            return importances.mean(axis=1)
    copy_bytes = max(X.nbytes, 1)
    workers, per_call = 1, max(1, min(n_repeats, int(chunk_bytes) // copy_bytes))
    if n_threads > 1:
        # memory caps the workers before the stacks shrink
        stack = min(n_repeats, max(1, _CALL_ROWS // max(n, 1)))
        workers = max(1, min(n_threads, p * n_repeats, _THREAD_BYTES // (copy_bytes * stack)))
    if workers > 1:
        # enough tasks for every worker
        per_call = max(1, min(stack, (p * n_repeats) // workers))
    tasks = [(col, start, min(per_call, n_repeats - start))
             for col in range(p) for start in range(0, n_repeats, per_call)]
    buffers = [_Worker(X, per_call, seed) for _ in range(workers)]
    del X

    def run(worker, task):
        col, start, count = task
        rows = worker.permuted(col, start, count)
        pred = np.asarray(model.predict(rows))
        importances[col, start:start + count] = baseline - metric(y, pred.reshape(count, n))

    run(buffers[0], tasks[0])
    if workers == 1:
        for task in tasks[1:]:
            run(buffers[0], task)
        return importances.mean(axis=1)

    inner = max(1, n_threads // workers)
    controller = ThreadpoolController()
    queue = iter(tasks[1:])
    lock = threading.Lock()
    failed = threading.Event()

    def loop(worker):
        # OpenMP's thread count is each thread's own: set it in the worker
        with controller.limit(limits=inner, user_api="openmp"):
            while not failed.is_set():
                with lock:
                    task = next(queue, None)
                if task is None:
                    return
                try:
                    run(worker, task)
                except BaseException:
                    failed.set()
                    raise

    with controller.limit(limits=inner, user_api="blas"), ThreadPoolExecutor(workers) as pool:
        futures = [pool.submit(loop, worker) for worker in buffers]
        for future in futures:
            future.result()
    return importances.mean(axis=1)


class PFIExplainer(TestBase):
    """Permutation feature importance of the model on one split.

    Parameters
    ----------
    dataset : DatasetStore
        The dataset whose splits are used.
    model : ModelBase
        The fitted model tested.
    """

    def __init__(self, dataset, model):
        TestBase.__init__(self, dataset, model)
        self.key = "explain_pfi"

    @staticmethod
    def _visualize(feature_names, feature_importance):
        chart = mc.barplot(x=feature_names, y=feature_importance, orient="horizontal")
        chart.set_title("Permutation Feature Importance")
        chart.set_tooltip(precision=4)
        return chart.render()

    @strict_args
    def run(self, dataset: str = "test", sample_size: "Optional[int]" = 5000, n_repeats=10, random_state=0):
        """Calculate Permutation Feature Importance (PFI) for model features.

        The importance of a feature is the mean decrease of the model's score (R² for
        regressors, accuracy for classifiers) when the feature's column is shuffled,
        over `n_repeats` shuffles; negative means are shown as 0.

        Parameters
        ----------
        dataset : {"main", "train", "test"}, default="test"
            Data split to use.
        sample_size : int, default=5000
            Largest number of rows used; a larger split is subsampled without
            replacement. None means all rows.
        n_repeats : int, default=10
            Number of shuffles per feature.
        random_state : int, default=0
            Seed of the row sample and of the shuffles.

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "explain_pfi"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value : dict with "Name" (the feature names) and "Importance" (their
              importances), in the dataset's feature order
            - table : pandas.DataFrame with the columns "Name" and "Importance"
            - options : a horizontal bar chart with the importance on the value axis
              and the feature names on the category axis, in ascending order
        """
        inputs = {"dataset": dataset, "n_repeats": n_repeats, "random_state": random_state,
                  "sample_size": sample_size}
        X, y, _ = self.dataset.get_X_y_data(dataset=dataset)
        subidx = _sample_rows(X.shape[0], sample_size, random_state)
        if sample_size is not None and X.shape[0] > sample_size:  # all rows in order need no copy
            X = X[subidx]
            y = np.asarray(y)[subidx]
        y = np.asarray(y).ravel()
        metric = _mixin_metric(self.model)
        if metric is not None and _is_valid_repeats(n_repeats) and X.shape[0] > 0:
            threads = kernel_threads() if _predicts_concurrently(self.model) else 1
            holder = [X]
            del X
            importance = _permutation_importance(self.model, holder, y, int(n_repeats), random_state, metric,
                                                 _CHUNK_BYTES, threads)
        else:
            importance = permutation_importance(estimator=self.model, X=X, y=y, n_repeats=n_repeats,
                                                random_state=random_state).importances_mean
        feature_names = np.asarray(self.dataset.feature_names)
        feature_importance = np.clip(np.asarray(importance, dtype=np.float64), 0, None)
        sort_idx = np.argsort(feature_importance)
        options = self._visualize(feature_names[sort_idx], feature_importance[sort_idx])
        value = {"Name": feature_names, "Importance": feature_importance}
        return ValidationResult(key=self.key, data=self.dataset.name, model=self.model.name, inputs=inputs,
                                value=value, table=pd.DataFrame(value), options=options)
