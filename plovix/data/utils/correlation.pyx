"""Association matrix between features of any mix of numerical and categorical types."""

import numpy as np
import pandas as pd

from libc.stdint cimport int64_t
from pvx_corr cimport association_matrix

from ...utils.constants import CATEGORICAL
from ...utils.helper import strict_args
from ...utils.threads import kernel_threads

_METHODS = {"pearson": 0, "spearman": 1, "kendall": 2, "xicor": 3}
_KIND_NUMERICAL = 0
_KIND_CATEGORICAL = 1


def _method_code(method):
    code = _METHODS.get(method) if isinstance(method, str) else None
    if code is None:
        raise ValueError("Unsupported correlation method: '%s'." % (method,))
    return code


@strict_args
def pairwise_association(cols, kinds, method: str = "pearson"):
    """Association of every pair of rows of `cols`.

    `cols` is a (p, n) array: row c is one column of a table, numerical values
    or, where `kinds[c]` is 1, category codes 0, 1, ... NaN and infinity mark
    missing cells; each pair uses the rows where both are present. Returns the
    (p, p) matrix; for "xicor" entry [i, j] is xi with x = column i and
    y = column j, the other measures are symmetric.
    """
    code = _method_code(method)
    cols_arr = np.asarray(cols)
    if cols_arr.ndim != 2:
        raise ValueError("cols must be a two-dimensional (columns, rows) array.")
    if cols_arr.dtype.kind not in "biuf":
        raise ValueError("cols must hold numbers, not %s." % (cols_arr.dtype,))
    kinds_arr = np.asarray(kinds).reshape(-1)
    if kinds_arr.shape[0] != cols_arr.shape[0]:
        raise ValueError("kinds must hold one entry per column (%d given for %d)"
                         % (kinds_arr.shape[0], cols_arr.shape[0]))
    if kinds_arr.dtype.kind not in "biuf" or not np.isin(kinds_arr, (_KIND_NUMERICAL, _KIND_CATEGORICAL)).all():
        raise ValueError("kinds must be 0 (numerical) or 1 (categorical) per column.")
    cdef double[:, ::1] c = np.ascontiguousarray(cols_arr, dtype=np.float64)
    cdef int[::1] k = np.ascontiguousarray(kinds_arr, dtype=np.intc)
    cdef int64_t p = c.shape[0]
    cdef int64_t n = c.shape[1]
    cdef int m = code
    cdef int64_t threads = kernel_threads()
    _check_codes(cols_arr, kinds_arr)
    out = np.full((p, p), np.nan)
    cdef double[:, ::1] o = out
    if p == 0 or n == 0:
        return out
    with nogil:
        association_matrix(&c[0, 0], p, n, &k[0], m, &o[0, 0], threads)
    return out


def _check_codes(cols, kinds):
    """Category codes must be whole numbers in 0 .. 2**31 - 2 (missing cells aside)."""
    for pos in np.flatnonzero(kinds == _KIND_CATEGORICAL):
        codes = np.asarray(cols[pos], dtype=np.float64)
        codes = codes[np.isfinite(codes)]
        if codes.size == 0:
            continue
        if (codes < 0).any() or (codes >= 2 ** 31 - 1).any() or (codes != np.floor(codes)).any():
            raise ValueError("Category codes of column %d must be whole numbers from 0 to 2**31 - 2." % (pos,))


def _column(data, pos):
    if isinstance(data, pd.DataFrame):
        return data.iloc[:, pos].to_numpy()
    return np.asarray(data)[:, pos]


def _as_codes(values):
    codes, uniques = pd.factorize(values, use_na_sentinel=True)
    codes = codes.astype(np.float64)
    codes[codes < 0] = np.nan
    # an infinite category counts as missing, as in numerical columns
    bad = [i for i, u in enumerate(uniques) if isinstance(u, (float, np.floating)) and np.isinf(u)]
    if bad:
        codes[np.isin(codes, bad)] = np.nan
    return codes


def _as_numbers(values):
    if values.dtype.kind in "fiub":
        return values.astype(np.float64)
    return pd.to_numeric(pd.Series(values, dtype=object), errors="coerce").to_numpy(dtype=np.float64, na_value=np.nan)


def calculate_corr(data, features, feature_names, feature_types, method: str = "pearson"):
    """Association matrix of `features`, a square data frame over the names in their order.

    Parameters
    ----------
    data : 2-D array or DataFrame
        Rows of a table whose columns are `feature_names`.
    features : list or tuple of str
        Names to correlate, in the order of the result; repeats are kept.
    feature_names : list of str
        Column names of `data`; a name is looked up at its first position.
    feature_types : list of str
        Feature type per column. CATEGORICAL columns are compared by value;
        any other type is read as numbers, text that is not a number being missing.
    method : str, default "pearson"
        Measure of two numerical features: "pearson", "spearman", "kendall"
        or "xicor" (Chatterjee's xi; entry [i, j] tells how far feature j is a
        function of feature i). Two categorical features use the symmetric
        uncertainty coefficient (Theil's U), a numerical and a categorical one
        the correlation ratio.

    Returns
    -------
    DataFrame
        Rows and columns named by `features`. A pair is computed over the rows
        where both values are present and finite; fewer than two such rows or a
        constant column give NaN. The diagonal is 1 except for constant columns.
    """
    _method_code(method)  # an unknown method is refused before any work
    features = list(features)
    if not features:
        return pd.DataFrame(np.empty((0, 0)), index=[], columns=[])
    distinct = list(dict.fromkeys(features))
    slot = {name: i for i, name in enumerate(distinct)}
    n_rows = data.shape[0]
    cols = np.empty((len(distinct), n_rows), dtype=np.float64)
    kinds = np.empty(len(distinct), dtype=np.intc)
    for i, name in enumerate(distinct):
        pos = feature_names.index(name)
        values = _column(data, pos)
        if feature_types[pos] == CATEGORICAL:
            cols[i] = _as_codes(values)
            kinds[i] = _KIND_CATEGORICAL
        else:
            cols[i] = _as_numbers(values)
            kinds[i] = _KIND_NUMERICAL
    matrix = pairwise_association(cols, kinds, method=method)
    take = np.array([slot[name] for name in features])
    return pd.DataFrame(matrix[np.ix_(take, take)], index=list(features), columns=list(features))
