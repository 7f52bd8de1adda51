# cython: annotation_typing=False
"""Bin edges for slicing features, and the row-to-bin assignment and per-bin
aggregates that the slicing tests and the binning step share."""

from typing import Dict, Union

import numpy as np
import pandas as pd

from libc.stdint cimport int64_t

from pvx_binning cimport MISSING_BIN as _MISSING_BIN
from pvx_binning cimport assign_bins as _k_assign_bins
from pvx_binning cimport bin_aggregate as _k_bin_aggregate
from pvx_binning cimport bin_counts as _k_bin_counts
from pvx_binning cimport table_assign_bins as _k_table_assign_bins
from pvx_binning cimport table_quantile_edges as _k_table_quantile_edges
from pvx_binning cimport table_uniform_edges as _k_table_uniform_edges

from ...utils.constants import CATEGORICAL, NUMERICAL
from ...utils.helper import HashedDict, strict_args
from ...utils.threads import kernel_threads

BINNING_METHODS = ("uniform", "quantile", "precompute", "auto-xgb1")

MISSING_BIN = _MISSING_BIN


# ---------------------------------------------------------------- columns

def _float_or_none(values):
    """The values as a 1-D float64 array, or None when they are not numeric."""
    try:
        return np.asarray(values, dtype=np.float64).reshape(-1)
    except (TypeError, ValueError):
        pass
    try:
        # pandas' own missing markers (pd.NA, NaT) refuse a plain float cast
        return pd.to_numeric(pd.Series(np.asarray(values, dtype=object).reshape(-1)),
                             errors="raise").astype(np.float64).to_numpy()
    except (TypeError, ValueError):
        return None


class _Columns:
    """Column-by-position access to a table, converted to float64 on demand."""

    def __init__(self, X):
        self._array = None
        self._frame = None
        if isinstance(X, pd.DataFrame):
            self._frame = X
            self.n_rows, self.n_cols = X.shape
            return
        arr = np.asarray(X)
        if arr.ndim == 1:
            arr = arr.reshape(-1, 1)
        if arr.ndim != 2:
            raise ValueError("X must be a two-dimensional table.")
        if arr.dtype.kind in "biuf":
            arr = np.asarray(arr, dtype=np.float64)  # no copy for a float table
        self._array = arr
        self.n_rows, self.n_cols = arr.shape

    def numeric(self, j):
        if self._frame is not None:
            return _float_or_none(self._frame.iloc[:, j].to_numpy())
        col = self._array[:, j]
        if col.dtype == np.float64:
            return col
        return _float_or_none(col)

    def table(self, positions, columns):
        """A float64 table holding the given columns, and where each one lies in it."""
        if self._array is not None and self._array.dtype == np.float64:
            return self._array, np.asarray(positions, dtype=np.int64)
        if not positions:
            return np.empty((self.n_rows, 0)), np.empty(0, dtype=np.int64)
        stacked = np.asfortranarray(np.column_stack([columns[j] for j in positions]))
        return stacked, np.arange(len(positions), dtype=np.int64)


def _table_edges(const double[:, :] table, const int64_t[::1] cols, str method, int64_t bins):
    """Edges of the listed columns of a float table, one array per column (None: no finite value)."""
    cdef int64_t n_cols = cols.shape[0]
    cdef int64_t n = table.shape[0]
    if n_cols == 0:
        return []
    if n == 0:
        return [None] * n_cols
    out = np.empty((n_cols, bins + 1), dtype=np.float64)
    counts = np.zeros(n_cols, dtype=np.int64)
    cdef double[:, ::1] o = out
    cdef int64_t[::1] k = counts
    cdef int64_t rs = table.strides[0] // sizeof(double)
    cdef int64_t cs = table.strides[1] // sizeof(double)
    cdef bint quantile = method == "quantile"
    cdef int64_t threads = kernel_threads()
    with nogil:
        if quantile:
            _k_table_quantile_edges(&table[0, 0], n, rs, cs, &cols[0], n_cols, bins, &o[0, 0], &k[0], threads)
        else:
            _k_table_uniform_edges(&table[0, 0], n, rs, cs, &cols[0], n_cols, bins, &o[0, 0], &k[0], threads)
    return [out[c, :counts[c]].copy() if counts[c] > 0 else None for c in range(n_cols)]


# ---------------------------------------------------------------- edges

def _category_edges(col):
    """One bin per distinct value: the edges are the outer values and the midpoints between neighbours."""
    values = np.unique(col[np.isfinite(col)])
    if values.size == 0:
        return None
    if values.size == 1:
        return np.array([values[0], values[0]], dtype=np.float64)
    return np.concatenate(([values[0]], values[:-1] / 2.0 + values[1:] / 2.0, [values[-1]]))


def _outer_edges(col, thresholds):
    finite = col[np.isfinite(col)]
    if finite.size == 0:
        return None
    lo, hi = float(finite.min()), float(finite.max())
    inner = np.unique(np.asarray(thresholds, dtype=np.float64))
    inner = inner[(inner > lo) & (inner < hi)]
    return np.concatenate(([lo], inner, [hi]))


def _given_edges(name, value):
    """User edges as an increasing float array; an array already in that form is returned as it is."""
    if (isinstance(value, np.ndarray) and value.dtype == np.float64 and value.ndim == 1
            and value.size >= 2 and (value.size == 2 and value[0] == value[1] or np.all(np.diff(value) > 0))):
        return value
    try:
        raw = np.asarray(value, dtype=np.float64).reshape(-1)
    except (TypeError, ValueError):
        raise ValueError("Bin edges of feature '%s' must be numeric." % (name,))
    if np.isnan(raw).any():
        raise ValueError("Bin edges of feature '%s' must not be NaN." % (name,))
    if raw.size < 2:
        raise ValueError("Bin edges of feature '%s' need at least two values." % (name,))
    edges = np.unique(raw)
    if edges.size == 1:
        edges = np.array([edges[0], edges[0]], dtype=np.float64)
    return edges


def _xgb_thresholds(matrix, residuals, sample_weight, bins, n_estimators):
    """Split thresholds per column of a depth-1 boosted model of the residuals."""
    import xgboost

    model = xgboost.XGBRegressor(max_depth=1, n_estimators=n_estimators, max_bin=bins,
                                 tree_method="hist", random_state=0)
    model.fit(matrix, np.asarray(residuals, dtype=np.float64).reshape(-1), sample_weight=sample_weight)
    trees = model.get_booster().trees_to_dataframe()
    splits = trees[trees["Feature"] != "Leaf"]
    found = {}
    for feature, value in zip(splits["Feature"], splits["Split"]):
        found.setdefault(int(str(feature)[1:]), []).append(value)
    return {feature: _routed_edges(values) for feature, values in found.items()}


def _routed_edges(splits):
    """The smallest double that XGBoost sends right of each split.

    XGBoost sends a row left when float32(x) < split. Every double from half-way
    between the split and the float32 value below it (that point included where it
    rounds to the split) rounds up to the split, so the edge lies there, not at the
    split: a value at or above an edge then opens the bin that XGBoost's right branch is."""
    split = np.asarray(splits, dtype=np.float32)
    below = np.nextafter(split, np.float32(-np.inf)).astype(np.float64)
    middle = (below + split.astype(np.float64)) / 2.0
    return np.where(middle.astype(np.float32) == split, middle, np.nextafter(middle, np.inf))


@strict_args
def get_slicing_bins(X, residuals=None, sample_weight=None, feature_names: list = None,
                     feature_types: list = None, method: str = "uniform", bins: "Union[int, Dict]" = 10,
                     n_estimators: int = 1000):
    """Bin edges of the features of a table, for slicing.

    Parameters
    ----------
    X : array-like or pandas.DataFrame of shape (n_samples, n_features)
        The table; column j holds the feature ``feature_names[j]``. Numeric
        columns are used as floats; a column that holds text gets no edges.
    residuals : array-like of shape (n_samples,), default=None
        Residual of each row (target minus prediction); needed by "auto-xgb1".
    sample_weight : array-like of shape (n_samples,), default=None
        Row weights for "auto-xgb1".
    feature_names : list, default=None
        Names of the columns of X; None takes the columns of a data frame, or
        the column positions.
    feature_types : list, default=None
        "numerical" or "categorical" per column; None treats every column as
        numerical.
    method : {"uniform", "quantile", "auto-xgb1", "precompute"}, default="uniform"
        "uniform": equal-width bins between the minimum and maximum;
        "quantile": equal-frequency bins, fewer where values tie;
        "auto-xgb1": the split points of a depth-1 XGBoost model of the
        residuals on each numerical feature, placed where the model routes rows:
        XGBoost compares values in single precision, so each edge is the smallest
        value it sends right of the split, up to half a float32 step below the
        split; "precompute": the edges given in ``bins``.
    bins : int or dict, default=10
        The number of bins (the maximum for "quantile", XGBoost's ``max_bin``
        for "auto-xgb1"), or with "precompute" a dict {feature name: edges}.
        No edges may be given for categorical features: they always get one
        bin per category.
    n_estimators : int, default=1000
        Number of trees of the "auto-xgb1" model.

    Returns
    -------
    tuple
        (bins_dict, info). bins_dict maps each feature that has at least one
        finite value to its increasing float edges, both outer ends included
        (k bins have k + 1 edges; a constant feature gets [v, v]).
        Categorical features get one bin per distinct value, the edges lying
        half-way between neighbouring values. info is {"method": method,
        "n_bins": {feature: number of bins}}.
    """
    if method not in BINNING_METHODS:
        raise ValueError("Unsupported binning method: '%s'." % (method,))
    if isinstance(bins, HashedDict):
        bins = dict(bins)
    if method == "precompute":
        if not isinstance(bins, dict):
            raise ValueError("bins must be a dict of bin edges when method is 'precompute'.")
    elif isinstance(bins, dict):
        raise ValueError("bins may be a dict of bin edges only when method is 'precompute'.")
    elif type(bins) is bool or not isinstance(bins, (int, np.integer)) or bins < 1:
        raise ValueError("bins must be a positive integer when method is '%s'." % (method,))
    if method == "auto-xgb1" and residuals is None:
        raise ValueError("Method 'auto-xgb1' needs residuals.")

    columns = _Columns(X)
    if feature_names is None:
        feature_names = (list(X.columns) if isinstance(X, pd.DataFrame)
                         else list(range(columns.n_cols)))
    if feature_types is None:
        feature_types = [NUMERICAL] * len(feature_names)
    if len(feature_names) != columns.n_cols or len(feature_types) != columns.n_cols:
        raise ValueError("feature_names and feature_types must name every column of X.")

    result = {}
    numeric_cols = {}
    for j, name in enumerate(feature_names):
        col = columns.numeric(j)
        if col is None:
            continue
        if feature_types[j] == CATEGORICAL:
            edges = _category_edges(col)
            if edges is not None:
                if method == "precompute":
                    # given edges are not used for categories; hand back the caller's
                    # object when it says the same, so that a round trip is an identity
                    mine = bins.get(name)
                    if isinstance(mine, np.ndarray) and np.array_equal(mine, edges):
                        edges = mine
                result[name] = edges
            continue
        numeric_cols[j] = col

    if method in ("uniform", "quantile"):
        positions = list(numeric_cols)
        table, cols = columns.table(positions, numeric_cols)
        for j, edges in zip(positions, _table_edges(table, cols, method, int(bins))):
            if edges is not None:
                result[feature_names[j]] = edges
        result = {name: result[name] for name in feature_names if name in result}

    elif method == "precompute":
        given = dict(bins)
        names = set(feature_names)
        for j, col in numeric_cols.items():
            name = feature_names[j]
            if name in given:
                result[name] = _given_edges(name, given[name])
        ordered = {name: result[name] for name in feature_names if name in result}
        for name, value in given.items():
            if name not in names:
                ordered[name] = _given_edges(name, value)
        result = ordered
    elif method == "auto-xgb1":
        usable = [j for j, col in numeric_cols.items() if np.isfinite(col).any()]
        thresholds = {}
        if usable:
            matrix = np.column_stack([numeric_cols[j] for j in usable])
            # infinite values do not fit the histogram; the edges ignore them anyway
            matrix[np.isinf(matrix)] = np.nan
            found = _xgb_thresholds(matrix, residuals, sample_weight, int(bins), n_estimators)
            thresholds = {usable[k]: v for k, v in found.items()}
        for j in usable:
            result[feature_names[j]] = _outer_edges(numeric_cols[j], thresholds.get(j, ()))
        result = {name: result[name] for name in feature_names if name in result}

    info = {"method": method, "n_bins": {name: len(edges) - 1 for name, edges in result.items()}}
    return result, info


# ---------------------------------------------------------------- assignment

def _codes(const double[:] col, const double[::1] inner):
    cdef int64_t n = col.shape[0]
    codes = np.empty(n, dtype=np.int64)
    cdef int64_t[::1] c = codes
    cdef int64_t stride = col.strides[0] // sizeof(double) if n > 0 else 1
    cdef double dummy = 0.0
    cdef const double* e = &inner[0] if inner.shape[0] > 0 else &dummy
    if n > 0:
        with nogil:
            _k_assign_bins(&col[0], n, stride, e, inner.shape[0], &c[0])
    return codes


def assign_bins(values, edges):
    """Bin number of each value for the edges e0 < e1 < ... < ek (k bins).

    A value gets the number of inner edges (e1 .. e(k-1)) less than or equal to
    it, so an edge belongs to the bin it opens and values beyond the outer
    edges fall into the outer bins: every number lies in 0 .. k-1. Missing
    values (NaN) get ``MISSING_BIN`` (-1): they belong to no bin.

    Returns a 1-D int64 array.
    """
    col = _float_or_none(values)
    if col is None:
        raise ValueError("Only numeric values can be assigned to bins.")
    e = _checked_edges(edges)
    return _codes(col, np.ascontiguousarray(e[1:-1]))


def _checked_edges(edges):
    """Edges as a float array; the kernels search them, so they must be ordered numbers."""
    e = np.ascontiguousarray(np.asarray(edges, dtype=np.float64).reshape(-1))
    if e.size < 2:
        raise ValueError("Bin edges need at least two values.")
    if np.isnan(e).any() or (np.diff(e) < 0).any():
        raise ValueError("Bin edges must be numbers in increasing order.")
    return e


def _as_codes(codes):
    return np.ascontiguousarray(np.asarray(codes).reshape(-1), dtype=np.int64)


@strict_args
def bin_counts(codes, n_bins: int):
    """Number of rows per bin 0 .. n_bins-1; rows with other codes (missing) are not counted."""
    if n_bins < 0:
        raise ValueError("n_bins must not be negative.")
    cdef int64_t[::1] c = _as_codes(codes)
    counts = np.zeros(n_bins, dtype=np.int64)
    cdef int64_t[::1] out = counts
    cdef int64_t nb = n_bins
    if c.shape[0] > 0 and nb > 0:
        with nogil:
            _k_bin_counts(&c[0], c.shape[0], nb, &out[0])
    return counts


@strict_args
def bin_aggregates(codes, n_bins: int, values, sample_weight=None):
    """Per-bin aggregates of a value array.

    Rows whose code is outside 0 .. n_bins-1 or whose value is NaN are left
    out. Returns a dict of arrays of length n_bins: "count" (rows), "weight"
    (sum of weights, equal to the rows without weights), "sum" (weighted sum),
    "mean" (weighted mean, NaN for an empty bin) and "var" (weighted
    population variance, NaN for an empty bin).
    """
    if n_bins < 0:
        raise ValueError("n_bins must not be negative.")
    cdef int64_t[::1] c = _as_codes(codes)
    cdef const double[:] v = np.asarray(values, dtype=np.float64).reshape(-1)
    cdef int64_t n = c.shape[0]
    if v.shape[0] != n:
        raise ValueError("codes and values must have the same length.")
    cdef const double[:] w
    cdef const double* wp = NULL
    cdef int64_t w_stride = 0
    if sample_weight is not None:
        w = np.asarray(sample_weight, dtype=np.float64).reshape(-1)
        if w.shape[0] != n:
            raise ValueError("codes and sample_weight must have the same length.")
        if n > 0:
            wp = &w[0]
            w_stride = w.strides[0] // sizeof(double)
    valid = np.asarray(v, dtype=np.float64)
    kept = np.where(np.isnan(valid), -1, np.asarray(c))
    counts = bin_counts(kept, n_bins)
    wsum = np.zeros(n_bins, dtype=np.float64)
    sums = np.zeros(n_bins, dtype=np.float64)
    sumsq = np.zeros(n_bins, dtype=np.float64)
    cdef double[::1] a = wsum
    cdef double[::1] s = sums
    cdef double[::1] q = sumsq
    cdef int64_t v_stride = v.strides[0] // sizeof(double) if n > 0 else 1
    cdef int64_t nb = n_bins
    if n > 0 and nb > 0:
        with nogil:
            _k_bin_aggregate(&c[0], &v[0], v_stride, wp, w_stride, n, nb, &a[0], &s[0], &q[0])
    with np.errstate(invalid="ignore", divide="ignore"):
        mean = np.where(wsum != 0, sums / wsum, np.nan)
        var = np.where(wsum != 0, np.maximum(sumsq / wsum - mean * mean, 0.0), np.nan)
    return {"count": counts, "weight": wsum, "sum": sums, "mean": mean, "var": var}


def assign_table_bins(X, edges):
    """Bin numbers of every column of a numeric table at once.

    ``edges`` holds one edge array per column of X; the rule per column is that
    of `assign_bins`. Returns an int64 array of the shape of X (missing values
    get ``MISSING_BIN``).
    """
    X_arr = np.asarray(X, dtype=np.float64)
    if X_arr.ndim != 2:
        raise ValueError("X must be a two-dimensional table.")
    cdef const double[:, :] table = X_arr
    cdef int64_t n = table.shape[0]
    cdef int64_t p = table.shape[1]
    cdef int64_t threads = kernel_threads()
    if len(edges) != p:
        raise ValueError("edges must hold one edge array per column of X.")
    inner = [_checked_edges(e)[1:-1] for e in edges]
    offsets_arr = np.zeros(p + 1, dtype=np.int64)
    offsets_arr[1:] = np.cumsum([len(e) for e in inner])
    flat_arr = np.ascontiguousarray(np.concatenate(inner + [np.zeros(1)]))
    cols_arr = np.arange(p, dtype=np.int64)
    codes = np.empty((n, p), dtype=np.int64)
    cdef const double[::1] flat = flat_arr
    cdef int64_t[::1] offsets = offsets_arr
    cdef int64_t[::1] cols = cols_arr
    cdef int64_t[:, ::1] out = codes
    cdef int64_t rs, cs
    if n > 0 and p > 0:
        rs = table.strides[0] // sizeof(double)
        cs = table.strides[1] // sizeof(double)
        with nogil:
            _k_table_assign_bins(&table[0, 0], n, rs, cs, &cols[0], p, &flat[0], &offsets[0], &out[0, 0],
                                 threads)
    return codes
