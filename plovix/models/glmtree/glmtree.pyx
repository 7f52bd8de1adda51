# cython: annotation_typing=False
"""`PxGLMTreeRegressor`: one regression tree whose nodes hold ridge-regularised linear models.

The tree is grown by the C++ kernel `pvx_glmtree.hpp`; this module checks the
settings and inputs, hands the rows to the kernel and predicts with the grown
tree in vectorised NumPy.
"""

import numbers
import os

import numpy as np
from sklearn.base import RegressorMixin
from sklearn.utils import check_array
from sklearn.utils.validation import _check_sample_weight, check_consistent_length, check_is_fitted, column_or_1d


cimport cython
from libc.math cimport INFINITY, NAN
from libc.stdint cimport int64_t
from libc.string cimport memcpy

from libcpp cimport bool as cbool

from pvx_glmtree cimport (GlmTreeCache, GlmTreeConfig, GlmTreeOut, glmtree_column_range, glmtree_fit,
                          glmtree_fit_deferred, glmtree_predict, glmtree_take_rows,
                          glmtree_update_rows)

from ..base import ModelBaseRegressor
from ...utils.helper import strict_args


def _available_cores():
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except (AttributeError, OSError):
        return max(1, os.cpu_count() or 1)


def resolve_n_threads(n_jobs):
    """Number of threads for a setting `n_jobs`.

    None: every available core, but no more than OMP_NUM_THREADS when that is set,
    so a process that limits its threads limits the trees too. A negative value
    counts back from the cores (-1: all of them); a positive one is capped at the
    available cores, as more threads than cores only wait on each other.
    """
    cores = _available_cores()
    if n_jobs is None:
        text = os.environ.get("OMP_NUM_THREADS", "").split(",")[0].strip()
        try:
            limit = int(text)
        except ValueError:
            limit = 0
        return min(cores, limit) if limit > 0 else cores
    if n_jobs < 0:
        return max(1, cores + 1 + n_jobs)
    return min(int(n_jobs), cores)


def _is_int(value):
    return isinstance(value, numbers.Integral) and not isinstance(value, (bool, np.bool_))


def _is_real(value):
    return isinstance(value, numbers.Real) and not isinstance(value, (bool, np.bool_))


# the kernel's settings are 64-bit integers; a tree grows by recursion, one level a call
_INT_LIMIT = 2 ** 31 - 1
MAX_DEPTH_LIMIT = 1000
MAX_CUSTOM_POINTS = 65534

# Magnitude of X and y the kernel's sums of squares and products survive over
# many rows without overflow (1e100 squared is far from the float64 limit).
VALUE_LIMIT = 1e100


def _check_int(name, value, low, high=_INT_LIMIT):
    if not _is_int(value) or value < low:
        raise ValueError("%s must be an integer of at least %d, got %r." % (name, low, value))
    if value > high:
        raise ValueError("%s must be at most %d, got %r." % (name, high, value))
    return int(value)


def _is_c_matrix(X):
    """Whether X is a C-ordered 2-D float64 NumPy array, as the kernels read it in place."""
    return type(X) is np.ndarray and X.dtype == np.float64 and X.ndim == 2 and X.flags.c_contiguous


def column_label(names, j):
    """How an error names column j: its name when known, else its position."""
    if names is not None and j < len(names):
        return "column %r (position %d)" % (str(names[j]), j)
    return "column %d" % j


def _column_range(X):
    """(lowest, highest, zero) per column of the C-ordered 2-D float64 array X (a row at least),
    zero NaN where the column holds NaN or infinity, from one pass over X."""
    cdef const double[:, ::1] Xv = X
    cdef int64_t n = Xv.shape[0], p = Xv.shape[1]
    low, high, zero = np.empty(p), np.empty(p), np.empty(p)
    cdef double[::1] lo = low, hi = high, z = zero
    if p > 0:
        with nogil:
            glmtree_column_range(&Xv[0, 0], n, p, &lo[0], &hi[0], &z[0])
    return low, high, zero


def check_columns_finite(X, names=None, limit=None, what="X"):
    """Refuse NaN or infinity in the 2-D float array X, naming the first bad column,
    and, with `limit`, values of magnitude above it."""
    if X.shape[0] == 0:
        return
    if X.dtype == np.float64 and X.flags.c_contiguous:
        low, high, zero = _column_range(X)
        bad = ~np.isfinite(zero)
    else:
        # column extremes: NaN propagates through max and min, so two sweeps find every fault
        high = X.max(axis=0)
        low = X.min(axis=0)
        bad = ~(np.isfinite(high) & np.isfinite(low))
    if np.any(bad):
        j = int(np.flatnonzero(bad)[0])
        raise ValueError("%s contains NaN or infinity in %s." % (what, column_label(names, j)))
    if limit is not None:
        bad = (high > limit) | (low < -limit)
        if np.any(bad):
            j = int(np.flatnonzero(bad)[0])
            raise ValueError("%s holds values of magnitude above %g in %s (largest %g); the tree's "
                             "least-squares sums would overflow: rescale that column."
                             % (what, limit, column_label(names, j), max(abs(high[j]), abs(low[j]))))


def _check_real(name, value):
    if not _is_real(value) or not np.isfinite(value) or value < 0:
        raise ValueError("%s must be a non-negative finite number, got %r." % (name, value))
    return float(value)


def _custom_points(split_custom, n_features):
    """Offsets (n_features + 1) and the concatenated sorted candidate points of every feature."""
    offsets = np.zeros(n_features + 1, dtype=np.int64)
    if split_custom is None:
        return offsets, np.zeros(0, dtype=np.float64)
    if not isinstance(split_custom, dict):
        raise ValueError("split_custom must be a dict from feature index to a list of split points.")
    per_feature = {}
    for key, points in split_custom.items():
        if not _is_int(key) or not 0 <= key < n_features:
            raise ValueError("split_custom keys must be feature indices from 0 to %d, got %r."
                             % (n_features - 1, key))
        try:
            values = np.asarray(points, dtype=np.float64).ravel()
        except (TypeError, ValueError):
            raise ValueError("split_custom[%r] must be a list of numbers." % (key,))
        if values.size == 0 or not np.all(np.isfinite(values)):
            raise ValueError("split_custom[%r] must hold at least one finite split point." % (key,))
        values = np.unique(values)
        if values.size > MAX_CUSTOM_POINTS:
            # the search codes a row's bin in 16 bits
            raise ValueError("split_custom[%r] holds %d distinct split points; at most %d are supported."
                             % (key, values.size, MAX_CUSTOM_POINTS))
        per_feature[int(key)] = values
    chunks = []
    for j in range(n_features):
        values = per_feature.get(j)
        count = 0 if values is None else values.size
        offsets[j + 1] = offsets[j] + count
        if count:
            chunks.append(values)
    values = np.concatenate(chunks) if chunks else np.zeros(0, dtype=np.float64)
    return offsets, np.ascontiguousarray(values, dtype=np.float64)


cdef class GlmFitCache:
    """What the trees of one boosting run share: the checked rows, weights and custom
    split points, and the sums of the kernel that do not involve the response.

    With `same_weights` False every fit brings its own weights (`sample_weight` is
    then ignored), and only what depends on the rows alone is shared. `fitted` holds
    the latest fit's prediction of every cached row (what its `predict` gives there),
    from each row's leaf as the fit found it, so a booster need not route its training
    rows again.

    `set_logit` makes it serve a two-class logistic booster instead (see there)."""

    cdef GlmTreeCache* ptr
    cdef readonly object X, weights, offsets, values, fitted
    cdef readonly bint same_weights
    # a logistic booster's arrays, kept alive while the kernel holds their addresses
    cdef readonly object logit

    def __cinit__(self, X, sample_weight=None, split_custom=None, feature_names=None, same_weights=True,
                  checked=False):
        self.ptr = new GlmTreeCache()
        self.same_weights = bool(same_weights)
        self.ptr.same_weights = self.same_weights
        if checked:
            # a booster's own copy of rows it checked: finite, within the value limit
            if not (_is_c_matrix(X) and X.shape[1] > 0):
                raise ValueError("A checked X must be a C-ordered 2-D float64 array with a feature.")
            self.X = X
        else:
            self.X = _checked_matrix(X, feature_names)
        self.weights = _checked_weights(self.X, sample_weight if self.same_weights else None)
        self.offsets, self.values = _custom_points(split_custom, self.X.shape[1])
        self.fitted = np.full(self.X.shape[0], np.nan)

    def __dealloc__(self):
        del self.ptr

    def set_logit(self, label, sample_weight, double[::1] raw, double[::1] prob, double[::1] hess,
                  double[::1] weights, double[::1] response, X_val=None, double[::1] raw_val=None,
                  double[::1] prob_val=None, label_val=None, sample_weight_val=None):
        """Serve a two-class logistic booster on the cached rows (every array C-ordered
        float64, one entry per row; the cache keeps them). A fit given `logit_rate` takes
        `weights` and `response` as its own and then, in one pass over the rows, adds the
        rate times its prediction to the scores `raw` and writes the probabilities `prob`,
        the hessians p (1 - p) sample_weight into `hess`, and the next fit's weights (the
        hessians over their total, at least twice the machine epsilon) and working response
        (1 / p for a non-zero label, -1 / (1 - p) otherwise, within [-8, 8]) in place.

        With `X_val` (checked rows, C-ordered float64, the cached rows' features) the same
        pass moves their scores `raw_val` by the rate times the tree's prediction of them
        (clipped as the tree clips) and writes their probabilities into `prob_val`; with their
        labels `label_val` (and weights `sample_weight_val`, or None) it leaves their log loss,
        as the booster's `_get_loss` gives it, in `logit_loss`."""
        if self.same_weights:
            raise ValueError("A logistic booster's weights change from fit to fit: make the cache with "
                             "same_weights=False.")
        cdef const double[::1] lab = np.ascontiguousarray(label, dtype=np.float64)
        cdef const double[::1] sw = np.ascontiguousarray(sample_weight, dtype=np.float64)
        cdef const double[:, ::1] xv = None
        cdef const double[::1] lab_val = None
        cdef const double[::1] sw_val = None
        cdef Py_ssize_t n = self.X.shape[0]
        if not (lab.shape[0] == sw.shape[0] == raw.shape[0] == prob.shape[0] == hess.shape[0] == weights.shape[0]
                == response.shape[0] == n):
            raise ValueError("A logistic booster's arrays hold one entry per cached row.")
        if X_val is not None:
            if not (_is_c_matrix(X_val) and X_val.shape[1] == self.X.shape[1]):
                raise ValueError("X_val must be a C-ordered 2-D float64 array with the cached rows' features.")
            xv = X_val
            if raw_val is None or prob_val is None or not (raw_val.shape[0] == prob_val.shape[0] == xv.shape[0]):
                raise ValueError("raw_val and prob_val must hold one entry per row of X_val.")
            if label_val is not None:
                lab_val = np.ascontiguousarray(label_val, dtype=np.float64)
                if sample_weight_val is not None:
                    sw_val = np.ascontiguousarray(sample_weight_val, dtype=np.float64)
                if lab_val.shape[0] != xv.shape[0] or (sw_val is not None and sw_val.shape[0] != xv.shape[0]):
                    raise ValueError("label_val and sample_weight_val must hold one entry per row of X_val.")
        self.ptr.logit.val_X = NULL
        self.ptr.logit.val_n = 0
        self.ptr.logit.val_label = NULL
        self.ptr.logit.val_sw = NULL
        self.logit = (lab, sw, raw, prob, hess, weights, response, xv, raw_val, prob_val, lab_val, sw_val)
        if n == 0:
            return
        self.ptr.logit.label = &lab[0]
        self.ptr.logit.sw = &sw[0]
        self.ptr.logit.raw = &raw[0]
        self.ptr.logit.prob = &prob[0]
        self.ptr.logit.hess = &hess[0]
        self.ptr.logit.w = &weights[0]
        self.ptr.logit.z = &response[0]
        self.ptr.logit.root_ready = False
        self.ptr.logit.range_ready = False
        self.ptr.logit.val_loss = NAN
        if xv is not None and xv.shape[0] > 0:
            self.ptr.logit.val_X = &xv[0, 0]
            self.ptr.logit.val_n = xv.shape[0]
            self.ptr.logit.val_raw = &raw_val[0]
            self.ptr.logit.val_prob = &prob_val[0]
            if lab_val is not None:
                self.ptr.logit.val_label = &lab_val[0]
            if sw_val is not None:
                self.ptr.logit.val_sw = &sw_val[0]

    @property
    def logit_loss(self):
        """The validation rows' log loss after the latest logistic fit (see `set_logit`), NaN
        before the first or without their labels."""
        return float(self.ptr.logit.val_loss)


# the most features a GLM tree is fitted on (see check_feature_count)
MAX_FEATURES = 2000


def _checked_matrix(X, feature_names=None):
    # a booster's many fits on one matrix check it once, through its fit cache
    if feature_names is None and hasattr(X, "columns"):
        feature_names = [str(c) for c in X.columns]
    X = check_array(X, dtype=np.float64, order="C", ensure_all_finite=False)
    if X.shape[1] == 0:
        raise ValueError("X must have at least one feature.")
    check_feature_count(X.shape[1])
    check_columns_finite(X, feature_names, VALUE_LIMIT)
    return X


def check_feature_count(p):
    """Refuse more features than a tree can fit in reasonable memory and time.

    Every node solves a p x p linear system and the split search keeps several of them,
    so memory grows with p squared and time with p cubed: 2,000 features take about half
    a gigabyte and seconds a tree, 10,000 about 5.5 GB and a quarter of an hour.
    """
    if p > MAX_FEATURES:
        raise ValueError("X has %d features, more than the %d a GLM tree fits: every node solves a "
                         "%d x %d linear system (about %.1f GB of memory). Choose a subset of the "
                         "features." % (p, MAX_FEATURES, p, p, 7 * 8.0 * p * p / 1e9))


@cython.boundscheck(False)
@cython.wraparound(False)
def _response_range(const double[::1] y):
    """(all finite, lowest, highest) of y in one pass: a booster checks every tree's response."""
    cdef Py_ssize_t i
    cdef double v, lo = INFINITY, hi = -INFINITY
    cdef bint finite = True
    with nogil:
        for i in range(y.shape[0]):
            v = y[i]
            # NaN and the infinities give NaN here
            finite &= (v - v) == 0.0
            if v < lo:
                lo = v
            if v > hi:
                hi = v
    return finite, lo, hi


def _checked_response(y):
    """The lowest and highest value of the float64 response y, once it is checked."""
    finite, lo, hi = _response_range(y)
    if not finite:
        raise ValueError("Input y contains NaN or infinity.")
    return _checked_range(lo, hi, y.size)


def _checked_range(lo, hi, size):
    if size and max(-lo, hi) > VALUE_LIMIT:
        raise ValueError("y holds values of magnitude above %g; the tree's least-squares sums would overflow: "
                         "rescale it." % VALUE_LIMIT)
    return lo, hi


def _checked_weights(X, sample_weight):
    if (type(sample_weight) is np.ndarray and sample_weight.dtype == np.float64 and sample_weight.ndim == 1
            and sample_weight.shape[0] == X.shape[0]):
        # a booster's weights of every fit: nothing to convert, only the checks below
        weights = np.ascontiguousarray(sample_weight)
    else:
        weights = np.ascontiguousarray(_check_sample_weight(sample_weight, X, dtype=np.float64))
    if not np.all(np.isfinite(weights)) or np.any(weights < 0):
        raise ValueError("Sample weights must be finite and non-negative.")
    if not weights.sum() > 0:
        raise ValueError("Sample weights must have a positive sum.")
    return weights


cdef object _copied(const void* data, size_t n, dtype):
    """A new NumPy array of n entries of `dtype` copied from data (a kernel's vector)."""
    a = np.empty(n, dtype=dtype)
    cdef unsigned char[::1] raw = a.view(np.uint8)
    if n:
        memcpy(&raw[0], data, raw.shape[0])
    return a


def _grow(const double[:, ::1] X, const double[::1] y, const double[::1] w, const int64_t[::1] offsets,
          const double[::1] values,
          dict settings, GlmFitCache cache=None, double[::1] fitted=None, double[::1] y_update=None,
          double rate=0.0, tuple logit=None, tuple validation=None):
    """Run the kernel; returns the node arrays. `fitted` (one entry per row, or None)
    receives the tree's unclipped prediction of every row of X. With `y_update` (y
    itself, writable) the fit is deferred: y is first updated by the cache's pending
    tree, and this tree is left pending with `rate`; with `validation` (X, z, w, terms
    as `_update_rows` takes them) the booster's validation rows are updated by this tree
    too, in the same call. With `logit` (rate, clip, lo, hi) the fit is a logistic
    booster's (see GlmFitCache.set_logit)."""
    cdef GlmTreeConfig cfg
    cdef GlmTreeOut out
    cdef GlmTreeCache* shared = NULL
    if cache is not None:
        shared = cache.ptr
    cdef int64_t n = X.shape[0]
    cdef int64_t p = X.shape[1]
    cdef const double* custom_values = NULL
    cdef const int64_t* custom_offsets = NULL
    cdef double* fitted_ptr = NULL
    if fitted is not None:
        if fitted.shape[0] != X.shape[0]:
            raise ValueError("fitted must hold one entry per row of X.")
        if X.shape[0] > 0:
            fitted_ptr = &fitted[0]
    cfg.max_depth = settings["max_depth"]
    cfg.min_samples_leaf = settings["min_samples_leaf"]
    cfg.min_impurity_decrease = settings["min_impurity_decrease"]
    cfg.n_screen_grid = settings["n_screen_grid"]
    cfg.n_feature_search = settings["n_feature_search"]
    cfg.n_split_grid = settings["n_split_grid"]
    cfg.reg_lambda = settings["reg_lambda"]
    cfg.simplified = settings["simplified"]
    cfg.n_threads = settings["n_threads"]
    if values.shape[0] > 0:
        custom_offsets = &offsets[0]
        custom_values = &values[0]
    cdef const double[:, ::1] Xv
    cdef const double[::1] wv
    cdef double[::1] zv, tv
    cdef int64_t nv = 0
    if y_update is not None:
        if shared == NULL or y_update.shape[0] != n:
            raise ValueError("A deferred fit needs its cache and one response value per row.")
        if validation is not None:
            Xv, zv, wv, tv = validation
            nv = Xv.shape[0]
            if zv.shape[0] != nv or wv.shape[0] != nv or tv.shape[0] != nv or Xv.shape[1] != p:
                raise ValueError("z, w and terms must hold one entry per row of X, with the tree's features.")
        with nogil:
            glmtree_fit_deferred(&X[0, 0], &y_update[0], &w[0], n, p, cfg, custom_offsets, custom_values, out,
                                 shared[0], rate)
            if nv > 0:
                # a deferred tree is not clipped
                glmtree_update_rows(&Xv[0, 0], nv, p, out.children_left.data(), out.children_right.data(),
                                    out.feature.data(), out.threshold.data(), out.coef.data(), out.intercept.data(),
                                    rate, False, 0.0, 0.0, &wv[0], &zv[0], &tv[0], shared[0], cfg.n_threads)
    elif logit is not None:
        if shared == NULL:
            raise ValueError("A logistic fit needs its booster's cache.")
        shared.logit.rate = logit[0]
        shared.logit.clip = logit[1]
        shared.logit.lo = logit[2]
        shared.logit.hi = logit[3]
        shared.logit.active = True
        try:
            with nogil:
                glmtree_fit(&X[0, 0], &y[0], &w[0], n, p, cfg, custom_offsets, custom_values, out, shared, NULL)
        finally:
            shared.logit.active = False
    else:
        with nogil:
            glmtree_fit(&X[0, 0], &y[0], &w[0], n, p, cfg, custom_offsets, custom_values, out, shared, fitted_ptr)
    n_nodes = out.feature.size()
    arrays = {
        "children_left": _copied(out.children_left.data(), out.children_left.size(), np.int64),
        "children_right": _copied(out.children_right.data(), out.children_right.size(), np.int64),
        "feature": _copied(out.feature.data(), out.feature.size(), np.int64),
        "threshold": _copied(out.threshold.data(), out.threshold.size(), np.float64),
        "intercept": _copied(out.intercept.data(), out.intercept.size(), np.float64),
        "coef": _copied(out.coef.data(), out.coef.size(), np.float64).reshape(n_nodes, p),
        "n_node_samples": _copied(out.n_node_samples.data(), out.n_node_samples.size(), np.int64),
        "weighted_n_node_samples": _copied(out.weighted_n_node_samples.data(), out.weighted_n_node_samples.size(),
                                           np.float64),
        "impurity": _copied(out.impurity.data(), out.impurity.size(), np.float64),
        "response_range": (out.response_low, out.response_high),
    }
    return arrays


def take_rows(X, rows):
    """X[rows] as a new C-ordered float64 array; a C-ordered float64 X is copied on the
    threads (see `resolve_n_threads`)."""
    rows = np.ascontiguousarray(rows, dtype=np.int64)
    if not _is_c_matrix(X):
        return np.ascontiguousarray(X[rows], dtype=np.float64)
    if rows.size and not (0 <= rows.min() and rows.max() < X.shape[0]):
        raise IndexError("row index out of range for %d rows" % X.shape[0])
    out = np.empty((rows.shape[0], X.shape[1]), dtype=np.float64)
    _take_rows(X, rows, out, resolve_n_threads(None))
    return out


def _take_rows(const double[:, ::1] X, const int64_t[::1] rows, double[:, ::1] out, int64_t n_threads):
    cdef int64_t m = rows.shape[0]
    cdef int64_t p = X.shape[1]
    if m == 0 or p == 0:
        return
    with nogil:
        glmtree_take_rows(&X[0, 0], p, &rows[0], m, &out[0, 0], n_threads)


cdef struct _Nodes:
    const int64_t* left
    const int64_t* right
    const int64_t* feature
    const double* threshold
    const double* coef
    const double* intercept


cdef _Nodes _node_pointers(tree) except *:
    """The grown tree's node arrays as the kernels take them; they stay valid while the
    tree holds its arrays."""
    cdef const int64_t[::1] left = tree.children_left_
    cdef const int64_t[::1] right = tree.children_right_
    cdef const int64_t[::1] feature = tree.feature_
    cdef const double[::1] threshold = tree.threshold_
    cdef const double[:, ::1] coef = tree.node_coef_
    cdef const double[::1] intercept = tree.node_intercept_
    cdef _Nodes t
    t.left, t.right, t.feature = &left[0], &right[0], &feature[0]
    t.threshold, t.coef, t.intercept = &threshold[0], &coef[0, 0], &intercept[0]
    return t


def _route(tree, const double[:, ::1] X, int64_t[::1] leaf, double[::1] pred, int64_t n_threads):
    """Leaf and prediction of every row by the grown `tree`, in one pass; False when a
    prediction is not finite."""
    cdef int64_t n = X.shape[0]
    cdef int64_t p = X.shape[1]
    cdef cbool finite = True
    if n == 0:
        return True
    cdef _Nodes t = _node_pointers(tree)
    with nogil:
        finite = glmtree_predict(&X[0, 0], n, p, t.left, t.right, t.feature, t.threshold, t.coef, t.intercept,
                                 &leaf[0], &pred[0], n_threads)
    return finite


class PxGLMTreeRegressor(RegressorMixin, ModelBaseRegressor):
    """Regression tree whose nodes hold ridge-regularised weighted linear models.

    Every node fits y ~ b0 + sum_j b_j x_j by weighted least squares with the ridge
    penalty ``reg_lambda * W * sum_j (s_j b_j)^2`` (W: the node's weight total, s_j:
    the weighted standard deviation of feature j over the training rows; the
    intercept is not penalised). A node is split on the feature and threshold that
    lower this penalised objective most (rows with ``x <= threshold`` go left): every
    feature is screened at `n_screen_grid` candidate thresholds, and the
    `n_feature_search` best are searched again at `n_split_grid` candidates.

    The candidates of a grid of size g lie at the node's quantile ranks
    ``k * m // (g + 1)``, k = 1..g, of its m rows. Each fit (each boosting run) first
    cuts every feature into at most ``B = min(65534, max(256, 4 * max(n_split_grid,
    n_screen_grid)))`` bins whose upper edges are values of the feature: those at the
    ranks ``(b + 1) * n // B - 1``, b = 0..B-1, of its n sorted values (of an evenly
    spaced sample of 65536 rows where the column is longer; every value where n <= B),
    and its largest value. The simplified search (the default) takes as candidate the
    upper edge of the bin that holds the node's value of that rank: the quantile itself
    where that value is an edge (every value is where a feature has few rows or few
    distinct values), else the first edge above it. The full criterion
    (``simplified=False``) takes the node's values of those ranks themselves (ranked
    within an evenly spaced sample of 8192 of the node's rows where it has more).
    Custom points replace the candidates of their feature in either search.

    Parameters
    ----------
    max_depth : int, default=1
        Greatest depth of the tree, from 0 (a single linear model) to 1000.
    min_samples_leaf : int, default=50
        Fewest rows on each side of a split.
    min_impurity_decrease : float, default=0
        A node is split only when the split lowers the weighted penalised squared
        error, divided by the training weight total, by at least this much.
    split_custom : dict, default=None
        Candidate split points per feature: feature column index -> list of
        thresholds (at most 65534 distinct ones), used in place of the quantile
        grids for that feature.
    n_screen_grid : int, default=1
        Number of candidate thresholds (near the node's quantiles, see above) at which
        every feature is screened.
    n_feature_search : int, default=5
        Number of best-screened features searched on the fine grid.
    n_split_grid : int, default=20
        Number of candidate thresholds of the fine search.
    reg_lambda : float, default=0.1
        Ridge penalty of the linear models (None counts as 0).
    clip_predict : bool, default=False
        Clip predictions to the range of the training response.
    simplified : bool, default=True
        Search splits with the cheaper partial-linear criterion: on the residuals of
        the node's full model, each side fits a line in the split feature only. The
        nodes' own models are full fits either way.
    random_state : int, default=0
        Kept for the interface of the boosting models; the growth is deterministic.
    n_jobs : int, default=None
        Threads of the split search. None: every available core, at most
        OMP_NUM_THREADS when set; -1: every core; k > 0: k threads, but never more
        than the cores available to the process. The result does not depend on it.

    Attributes
    ----------
    tree_ : dict
        Node number (from 1, root first, depth first with the left child first) ->
        {"is_leaf", "left_child_id", "right_child_id", "feature", "threshold",
        "coef", "intercept"}; the child ids, feature and threshold are None for a
        leaf; "coef" holds one slope per feature.
    children_left_, children_right_, feature_, threshold_ : ndarray
        The same tree as node arrays (positions from 0; -1 marks a leaf).
    node_coef_, node_intercept_ : ndarray
        The linear model of every node, (n_nodes, n_features) and (n_nodes,).
    """

    # not a parameter: the tests label their results with it, and a tree used alone has none
    name = None


    @strict_args
    def __init__(self, max_depth=1, min_samples_leaf=50, min_impurity_decrease=0, split_custom: dict = None,
                 n_screen_grid=1, n_feature_search=5, n_split_grid=20, reg_lambda=0.1, clip_predict=False,
                 simplified=True, random_state=0, n_jobs=None):
        self.max_depth = max_depth
        self.min_samples_leaf = min_samples_leaf
        self.min_impurity_decrease = min_impurity_decrease
        self.split_custom = split_custom
        self.n_screen_grid = n_screen_grid
        self.n_feature_search = n_feature_search
        self.n_split_grid = n_split_grid
        self.reg_lambda = reg_lambda
        self.clip_predict = clip_predict
        self.simplified = simplified
        self.random_state = random_state
        self.n_jobs = n_jobs

    def _settings(self):
        if self.n_jobs is not None and (not _is_int(self.n_jobs) or self.n_jobs == 0):
            raise ValueError("n_jobs must be None or a non-zero integer, got %r." % (self.n_jobs,))
        reg_lambda = 0.0 if self.reg_lambda is None else _check_real("reg_lambda", self.reg_lambda)
        return {
            "max_depth": _check_int("max_depth", self.max_depth, 0, MAX_DEPTH_LIMIT),
            "min_samples_leaf": _check_int("min_samples_leaf", self.min_samples_leaf, 1),
            "min_impurity_decrease": _check_real("min_impurity_decrease", self.min_impurity_decrease),
            "n_screen_grid": _check_int("n_screen_grid", self.n_screen_grid, 1),
            "n_feature_search": _check_int("n_feature_search", self.n_feature_search, 1),
            "n_split_grid": _check_int("n_split_grid", self.n_split_grid, 1),
            "reg_lambda": reg_lambda,
            "simplified": bool(self.simplified),
            "n_threads": resolve_n_threads(self.n_jobs),
        }

    def fit(self, X, y, sample_weight=None):
        """Grow the tree.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            Training features: finite numbers of magnitude at most 1e100.
        y : array-like of shape (n_samples,)
            Training response, finite, of magnitude at most 1e100.
        sample_weight : array-like of shape (n_samples,), default=None
            Non-negative row weights with a positive total; ones when None.

        Returns
        -------
        self : PxGLMTreeRegressor
            The fitted tree.
        """
        settings = self._settings()
        X = _checked_matrix(X)
        y = np.ascontiguousarray(column_or_1d(y, warn=False), dtype=np.float64)
        y_range = _checked_response(y)
        check_consistent_length(X, y)
        weights = _checked_weights(X, sample_weight)
        offsets, values = _custom_points(self.split_custom, X.shape[1])
        return self._keep(_grow(X, y, weights, offsets, values, settings), X.shape[1], y_range)

    def _fit_shared(self, GlmFitCache cache, y, sample_weight=None, checked=False, deferred_rate=None,
                    logit_rate=None, settings=None, validation=None):
        """Grow the tree on the rows and weights of `cache` with response `y`; the
        trees of one boosting run share the cache (same rows, weights and settings).
        A cache made with `same_weights` False takes this fit's `sample_weight`.
        With `checked`, `y` and `sample_weight` are float64 arrays that a booster
        made finite and in range itself (the kernel still refuses a non-finite one).
        The tree's prediction of the cached rows is left in `cache.fitted`.

        With `deferred_rate` (a booster of squared loss; y a writable float64 array), y
        is first lessened in place by the previous deferred tree's rate times its
        prediction of the rows, and that is the response this tree is fitted on; this
        tree's own prediction is not taken now but in the next deferred fit, with
        `deferred_rate`, so one sweep of X serves both. `cache.fitted` is not filled. With
        `validation` (X, z, w, terms: checked rows of the tree's features and the arrays
        `_update_rows` takes) their residuals are lessened by the rate times this tree's
        prediction in the same call, as `_update_rows` would.

        With `logit_rate` (a logistic booster's cache, see `GlmFitCache.set_logit`; y and
        `sample_weight` its response and weights arrays) the fit moves the booster's scores
        by the rate times the tree's prediction of the rows and leaves the next fit's
        response and weights in y and `sample_weight`. `cache.fitted` is not filled.

        `settings` (what `_settings` gives) spares a booster checking them again per tree."""
        if settings is None:
            settings = self._settings()
        if deferred_rate is not None:
            return self._fit_deferred(cache, y, float(deferred_rate), settings, validation)
        if logit_rate is not None:
            return self._fit_logit(cache, y, sample_weight, float(logit_rate), settings)
        y = np.ascontiguousarray(y, dtype=np.float64)
        if y.ndim != 1 or y.shape[0] != cache.X.shape[0]:
            raise ValueError("y must hold one value per row of the cached X.")
        y_range = _response_range(y)[1:] if checked else _checked_response(y)
        if cache.same_weights:
            if sample_weight is not None:
                raise ValueError("This fit cache holds its weights; make it with same_weights=False to give "
                                 "weights per fit.")
            weights = cache.weights
        elif checked:
            weights = np.ascontiguousarray(sample_weight, dtype=np.float64)
            if weights.ndim != 1 or weights.shape[0] != cache.X.shape[0]:
                raise ValueError("sample_weight must hold one value per row of the cached X.")
        else:
            weights = _checked_weights(cache.X, sample_weight)
        self._keep(_grow(cache.X, y, weights, cache.offsets, cache.values, settings, cache, cache.fitted),
                   cache.X.shape[1], y_range)
        if self.clip_predict:
            np.clip(cache.fitted, self.y_min_, self.y_max_, out=cache.fitted)
        return self

    def _fit_logit(self, GlmFitCache cache, y, sample_weight, double rate, dict settings):
        if cache.logit is None or y is not cache.logit[6].base or sample_weight is not cache.logit[5].base:
            raise ValueError("A logistic fit takes the response and weights arrays given to the cache's set_logit.")
        # the booster made them finite and within [-8, 8] (the kernel refuses a value not finite);
        # the fit before this one noted their range
        if cache.ptr.logit.range_ready:
            y_range = (cache.ptr.logit.z_lo, cache.ptr.logit.z_hi)
        else:
            y_range = _response_range(y)[1:]
        logit = (rate, bool(self.clip_predict), float(y_range[0]), float(y_range[1]))
        arrays = _grow(cache.X, y, sample_weight, cache.offsets, cache.values, settings, cache, None, None, 0.0, logit)
        return self._keep(arrays, cache.X.shape[1], y_range)

    def _update_rows(self, GlmFitCache cache, X, z, w, terms, double rate, int64_t n_threads):
        """For checked rows X (C-ordered float64, the tree's features) of a squared-loss
        booster: their residuals `z` lessened in place by the rate times this tree's
        prediction (clipped as the tree clips), and into `terms` each row's weight `w` times
        its new residual squared, on the cache's workers (`n_threads` of them)."""
        cdef const double[:, ::1] Xv = X
        cdef const double[::1] wv = w
        cdef double[::1] zv = z
        cdef double[::1] tv = terms
        cdef _Nodes t = _node_pointers(self)
        cdef int64_t n = Xv.shape[0], p = Xv.shape[1]
        cdef cbool clip = bool(self.clip_predict)
        cdef double lo = self.y_min_, hi = self.y_max_
        if zv.shape[0] != n or wv.shape[0] != n or tv.shape[0] != n or p != self.n_features_in_:
            raise ValueError("z, w and terms must hold one entry per row of X, with the tree's features.")
        if n == 0:
            return
        with nogil:
            glmtree_update_rows(&Xv[0, 0], n, p, t.left, t.right, t.feature, t.threshold, t.coef, t.intercept, rate,
                                clip, lo, hi, &wv[0], &zv[0], &tv[0], cache.ptr[0], n_threads)

    @staticmethod
    def _validation_loss(terms, total):
        """A booster's validation loss from the terms `_update_rows` leaves and the total of
        the rows' weights: their weighted mean squared residual, to the bit as `_get_loss`
        takes it."""
        return float(terms.sum() / total)

    def _fit_deferred(self, GlmFitCache cache, y, double rate, dict settings, tuple validation=None):
        if not (type(y) is np.ndarray and y.dtype == np.float64 and y.ndim == 1 and y.flags.c_contiguous
                and y.flags.writeable and y.shape[0] == cache.X.shape[0]):
            raise ValueError("A deferred fit updates y in place: give a writable float64 array of one value per "
                             "row of the cached X.")
        if self.clip_predict or not cache.same_weights:
            raise ValueError("A deferred fit takes unclipped trees on the cache's own weights.")
        if not cache.ptr.pending:
            _checked_response(y)
        arrays = _grow(cache.X, y, cache.weights, cache.offsets, cache.values, settings, cache, None, y, rate, None,
                       validation)
        # y is now the response this tree was fitted on; the fit checked it finite and took
        # its range, but for the first fit of a cache
        lo, hi = arrays["response_range"]
        y_range = _checked_response(y) if np.isnan(lo) else _checked_range(lo, hi, y.shape[0])
        return self._keep(arrays, cache.X.shape[1], y_range)

    def _keep(self, arrays, n_features, y_range):
        self.n_features_in_ = n_features
        self.children_left_ = arrays["children_left"]
        self.children_right_ = arrays["children_right"]
        self.feature_ = arrays["feature"]
        self.threshold_ = arrays["threshold"]
        self.node_coef_ = arrays["coef"]
        self.node_intercept_ = arrays["intercept"]
        self.n_node_samples_ = arrays["n_node_samples"]
        self.weighted_n_node_samples_ = arrays["weighted_n_node_samples"]
        self.impurity_ = arrays["impurity"]
        self.__dict__.pop("_tree_mapping", None)
        self.y_min_, self.y_max_ = float(y_range[0]), float(y_range[1])
        self.is_fitted_ = True
        return self

    @property
    def tree_(self):
        # made when first asked for: a booster grows many trees and reads the mapping of few
        mapping = self.__dict__.get("_tree_mapping")
        if mapping is None:
            if not hasattr(self, "children_left_"):
                raise AttributeError("This tree is not fitted yet.")
            mapping = self.__dict__["_tree_mapping"] = self._node_mapping()
        return mapping

    def _node_mapping(self):
        tree = {}
        # Python numbers once for all nodes: a booster maps every tree it grows
        lefts, rights = self.children_left_.tolist(), self.children_right_.tolist()
        features, thresholds = self.feature_.tolist(), self.threshold_.tolist()
        intercepts = self.node_intercept_.tolist()
        for k in range(len(lefts)):
            leaf = lefts[k] < 0
            tree[k + 1] = {
                "is_leaf": leaf,
                "left_child_id": None if leaf else lefts[k] + 1,
                "right_child_id": None if leaf else rights[k] + 1,
                "feature": None if leaf else features[k],
                "threshold": None if leaf else thresholds[k],
                "coef": self.node_coef_[k].copy(),
                "intercept": intercepts[k],
            }
        return tree

    def get_depth(self):
        """Depth of the grown tree (0 for a single leaf)."""
        check_is_fitted(self)
        depth = np.zeros(self.feature_.shape[0], dtype=np.int64)
        for k in range(self.feature_.shape[0]):
            if self.children_left_[k] >= 0:
                depth[self.children_left_[k]] = depth[k] + 1
                depth[self.children_right_[k]] = depth[k] + 1
        return int(depth.max()) if depth.size else 0

    def _checked_rows(self, X):
        check_is_fitted(self)
        X = check_array(X, dtype=np.float64, order="C", ensure_all_finite=False)
        if X.shape[1] != self.n_features_in_:
            raise ValueError("X has %d features, but the tree was fitted with %d features."
                             % (X.shape[1], self.n_features_in_))
        return X

    def apply(self, X):
        """Leaf position (in the node arrays) of every row of `X`."""
        X = self._checked_rows(X)
        leaf = np.empty(X.shape[0], dtype=np.int64)
        pred = np.empty(X.shape[0], dtype=np.float64)
        _route(self, X, leaf, pred, resolve_n_threads(self.n_jobs))
        return leaf

    def _predict(self, X):
        """Predictions for the rows of `X`, one per row."""
        X = self._checked_rows(X)
        leaf = np.empty(X.shape[0], dtype=np.int64)
        pred = np.empty(X.shape[0], dtype=np.float64)
        if not self._rows_output(X, leaf, pred):
            # a non-finite prediction: refuse non-finite input as every model does
            check_array(X)
        return pred

    def _rows_output(self, X, leaf, pred):
        """The predictions of checked rows (C-ordered float64, the tree's features) into
        `pred`, their leaves into `leaf`. False when a prediction is not finite."""
        finite = _route(self, X, leaf, pred, resolve_n_threads(self.n_jobs))
        if self.clip_predict:
            np.clip(pred, self.y_min_, self.y_max_, out=pred)
        return finite

    @staticmethod
    def _get_loss(label, pred, sample_weight=None):
        """Weighted mean squared error of `pred` against `label` (smaller is better)."""
        diff = np.asarray(label, dtype=np.float64) - np.asarray(pred, dtype=np.float64)
        return float(np.average(diff ** 2, axis=0, weights=sample_weight))
