"""Cell tables of the tree unwrappers: cut points, cell lookup, cell filling and refinement.

An effect over one feature is held as K + 1 ascending cut points (-inf first, +inf
last) and one value (or one row of values) per cell between two neighbouring cut
points; an effect over two features as a K1 x K2 grid of such cells. Inputs are
assumed finite.
"""

import numpy as np

from libc.stdint cimport int64_t

from pvx_fanova cimport fill_cells_1d as _k_fill_1d
from pvx_fanova cimport fill_cells_2d as _k_fill_2d
from pvx_fanova cimport purify_2d as _k_purify

_INF = float("inf")


def cut_points(bounds):
    """Ascending distinct bounds with -inf and +inf always present."""
    values = np.asarray(bounds, dtype=np.float64).ravel()
    return np.unique(np.concatenate([values, [-_INF, _INF]]))


def cell_index(splits, x, right_include=True, float32=False):
    """Cell of each value: (c_k, c_{k+1}] when `right_include`, else [c_k, c_{k+1}).

    With `float32` the values are rounded to 32-bit floats first, as libraries that
    route on 32-bit inputs do.
    """
    x = np.asarray(x, dtype=np.float64)
    if float32:
        x = x.astype(np.float32).astype(np.float64)
    side = "left" if right_include else "right"
    k = np.searchsorted(splits, x, side=side) - 1
    return np.clip(k, 0, len(splits) - 2).astype(np.int64)


def bound_positions(splits, values):
    """Positions of `values` among the cut points (each value is one of them)."""
    return np.searchsorted(splits, np.asarray(values, dtype=np.float64)).astype(np.int64)


def fill_cells(lb, ub, vals, int64_t K):
    """Sum of box values per cell: box i adds `vals[i]` (a row of channels) to cells [lb[i], ub[i])."""
    cdef const int64_t[::1] a = np.ascontiguousarray(lb, dtype=np.int64)
    cdef const int64_t[::1] b = np.ascontiguousarray(ub, dtype=np.int64)
    v_arr = np.ascontiguousarray(vals, dtype=np.float64)
    if v_arr.ndim == 1:
        v_arr = v_arr.reshape(-1, 1)
    cdef const double[:, ::1] v = v_arr
    cdef int64_t n = a.shape[0]
    cdef int64_t ch = v_arr.shape[1]
    out = np.zeros((K, ch), dtype=np.float64)
    cdef double[:, ::1] o = out
    if n > 0 and K > 0:
        _k_fill_1d(&a[0], &b[0], &v[0, 0], n, ch, K, &o[0, 0])
    return out


def fill_cells_2d(lb1, ub1, lb2, ub2, vals, int64_t K1, int64_t K2):
    """Sum of box values per cell of a K1 x K2 grid; returns K1 x K2 x channels."""
    cdef const int64_t[::1] a0 = np.ascontiguousarray(lb1, dtype=np.int64)
    cdef const int64_t[::1] a1 = np.ascontiguousarray(ub1, dtype=np.int64)
    cdef const int64_t[::1] b0 = np.ascontiguousarray(lb2, dtype=np.int64)
    cdef const int64_t[::1] b1 = np.ascontiguousarray(ub2, dtype=np.int64)
    v_arr = np.ascontiguousarray(vals, dtype=np.float64)
    if v_arr.ndim == 1:
        v_arr = v_arr.reshape(-1, 1)
    cdef const double[:, ::1] v = v_arr
    cdef int64_t n = a0.shape[0]
    cdef int64_t ch = v_arr.shape[1]
    out = np.zeros((K1, K2, ch), dtype=np.float64)
    cdef double[:, :, ::1] o = out
    if n > 0 and K1 > 0 and K2 > 0:
        _k_fill_2d(&a0[0], &a1[0], &b0[0], &b1[0], &v[0, 0], n, ch, K1, K2, &o[0, 0, 0])
    return out


def refine(splits, values, new_splits):
    """Values of a cell table re-expressed on finer cut points that contain `splits`.

    `values` has one entry (or one row) per cell of `splits`; each cell of
    `new_splits` lies inside one of them and takes its value.
    """
    new_splits = np.asarray(new_splits, dtype=np.float64)
    owner = np.searchsorted(splits, new_splits[1:], side="left") - 1
    owner = np.clip(owner, 0, len(splits) - 2)
    return np.asarray(values)[owner]


def purification_rows(X, sample_size):
    """Rows used to weigh cells when purifying: all of X, or `sample_size` of them drawn
    without replacement by a generator of its own seeded 0 (the process-wide one is left alone)."""
    X = np.asarray(X, dtype=np.float64)
    n = X.shape[0]
    if n <= sample_size:
        return X
    idx = np.random.RandomState(0).choice(n, sample_size, replace=False)
    return X[idx]


def effect_key(fidx):
    """`fidx` of a call as a tuple of ints: an int is a main effect, a sequence as given."""
    if isinstance(fidx, (list, tuple, np.ndarray)):
        return tuple(int(i) for i in fidx)
    return (int(fidx),)


def purify_table(values, weights, double tol, int64_t max_iter=100):
    """Moves the weighted row and column means of a K1 x K2 table of constants out of it,
    round after round, until the largest mean moved is below `tol`. Returns the purified
    table, the total moved per row and the total moved per column."""
    table = np.array(values, dtype=np.float64, order="C", copy=True)
    cdef int64_t K1 = table.shape[0]
    cdef int64_t K2 = table.shape[1]
    cdef double[:, ::1] v = table
    cdef const double[:, ::1] w = np.ascontiguousarray(weights, dtype=np.float64)
    rows = np.zeros(K1)
    cols = np.zeros(K2)
    cdef double[::1] r = rows
    cdef double[::1] c = cols
    if K1 > 0 and K2 > 0:
        _k_purify(&v[0, 0], &w[0, 0], K1, K2, tol, max_iter, &r[0], &c[0])
    return table, rows, cols


def box_bounds(records, key):
    """Lower and upper bounds of the leaf boxes along one split key, as two arrays."""
    lo = np.array([r["splits"][key]["lower"] for r in records], dtype=np.float64)
    up = np.array([r["splits"][key]["upper"] for r in records], dtype=np.float64)
    return lo, up


def split_bounds(bounds, key, double t):
    """The boxes of the two children of a split on `key` at `t`: the left one ends at t,
    the right one starts there. Each child gets copies of its own."""
    old = bounds.get(key, {"upper": _INF, "lower": -_INF})
    left = {k: dict(v) for k, v in bounds.items()}
    left[key] = {"upper": min(old["upper"], t), "lower": old["lower"]}
    right = {k: dict(v) for k, v in bounds.items()}
    right[key] = {"upper": old["upper"], "lower": max(old["lower"], t)}
    return left, right


class EffectTables:
    """What both tree unwrapper bases share: the training matrix check, the two effect
    tables, the cell of a value, and the prediction of one effect or of all of them
    through the subclass's `_entry_value(item, X)`.

    The cells follow the routing of the model's library: `RIGHT_INCLUDE` and `FLOAT32`
    as for `cell_index`, and values within `ZERO_THRESHOLD` of zero read as zero."""

    RIGHT_INCLUDE = True
    FLOAT32 = False
    ZERO_THRESHOLD = 0.0

    def _cells(self, splits, x):
        x = np.asarray(x, dtype=np.float64)
        if self.ZERO_THRESHOLD > 0:
            x = np.where(np.abs(x) <= self.ZERO_THRESHOLD, 0.0, x)
        return cell_index(splits, x, self.RIGHT_INCLUDE, self.FLOAT32)

    def _start_fit(self, X):
        from .constants import EFFECT_NAME

        X = np.asarray(X, dtype=np.float64)
        if X.ndim != 2:
            raise ValueError("X must be a two-dimensional matrix.")
        self.n_features_in_ = X.shape[1]
        self.effects_ = {EFFECT_NAME[1]: {}, EFFECT_NAME[2]: {}}
        return X

    def _effect_columns(self):
        """Column positions that some effect reads."""
        return sorted({int(j) for table in self.effects_.values() for item in table.values()
                       for j in np.ravel(item["fidx"])})

    def _require_finite(self, X, columns):
        """Refuses rows whose value in one of `columns` is missing or infinite: the tables
        place such a value in an end cell, where the model's own routing of it is not kept."""
        for j in columns:
            bad = ~np.isfinite(X[:, j])
            if bad.any():
                names = self.feature_names
                name = names[j] if names is not None and j < len(names) else "column %d" % j
                raise ValueError("Feature %r holds %d missing or infinite values (first at row %d); the "
                                 "unwrapped effects reproduce the model for finite values only."
                                 % (str(name), int(bad.sum()), int(np.argmax(bad))))

    def _predict_effect(self, fidx, X):
        """Contribution of one effect for every row of `X`: `fidx` an int (or [j]) for a
        main effect, two ascending column indices for an interaction; zeros when the
        model has no such effect."""
        X = np.asarray(X, dtype=np.float64)
        item = self._find_effect(fidx)
        if item is None:
            return np.zeros(X.shape[0])
        self._require_finite(X, [int(j) for j in item["fidx"]])
        return self._entry_value(item, X)

    def _find_effect(self, fidx):
        key = effect_key(fidx)
        for table in self.effects_.values():
            for item in table.values():
                if tuple(int(i) for i in item["fidx"]) == key:
                    return item
        return None

    def _predict_raw_effects(self, X):
        """Output of the whole unwrapped model: `intercept_` plus every effect."""
        X = np.asarray(X, dtype=np.float64)
        self._require_finite(X, self._effect_columns())
        out = np.full(X.shape[0], self.intercept_, dtype=np.float64)
        for table in self.effects_.values():
            for item in table.values():
                out += self._entry_value(item, X)
        return out
