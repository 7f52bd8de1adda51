"""Descriptive statistics of one feature, or of a whole table, as plain records.

The records hold plain Python numbers, strings, lists and None so that they go
into JSON artifacts and widget tables unchanged. Key order is part of the
contract: the summary tables take their columns from it.
"""

import math
import warnings

import numpy as np
import pandas as pd

from libc.stdint cimport int64_t
from libcpp.vector cimport vector
from pvx_profile cimport PROFILE_SLOTS
from pvx_profile cimport duplicate_rows as _k_duplicate_rows
from pvx_profile cimport numeric_profiles as _k_numeric_profiles

from ...utils.constants import CATEGORICAL, DATE, MIXED, NUMERICAL
from ...utils.helper import strict_args
from ...utils.threads import kernel_threads

_NUMERIC_KEYS = ("mean", "std", "min", "25%", "median", "75%", "max")
# the kernel's slots of a column profile, in order
_SLOTS = ("missing", "-inf", "+inf", "unique") + _NUMERIC_KEYS


def _plain(value):
    """A NumPy or pandas scalar as the matching Python value."""
    if isinstance(value, np.generic):
        return value.item()
    return value


def _series(data):
    if isinstance(data, pd.Series):
        return pd.Series(data.to_numpy(dtype=object), dtype=object)
    return pd.Series(np.asarray(data, dtype=object).reshape(-1), dtype=object)


def _numbers(series):
    # text that is not a number becomes NaN; numbers and numeric text convert
    return pd.to_numeric(series, errors="coerce").to_numpy(dtype=np.float64, na_value=np.nan)


def numeric_profiles(columns, rows=None):
    """One profile per float64 column over the row positions `rows` (None: every row).

    A profile is a dict of "missing" (NaN), "-inf", "+inf", "unique" (distinct present
    values) and the moments and linear quartiles of the finite values ("std" with ddof 1;
    NaN without finite values). All columns run at once, one column per thread; the sums
    run over the sorted values scaled by a power of two, so that columns near the ends of
    the double range keep finite, exact-to-round-off moments.
    """
    arrays = [np.ascontiguousarray(c, dtype=np.float64).reshape(-1) for c in columns]
    if not arrays:
        return []
    n_rows = arrays[0].shape[0]
    if any(a.shape[0] != n_rows for a in arrays):
        raise ValueError("The columns must have the same length.")
    cdef const int64_t[::1] r
    cdef const int64_t* rp = NULL
    cdef int64_t n = n_rows
    if rows is not None:
        picked = np.ascontiguousarray(rows, dtype=np.int64).reshape(-1)
        if picked.size and (picked.min() < 0 or picked.max() >= n_rows):
            raise ValueError("Row positions outside 0..%d." % (n_rows - 1))
        r = picked
        n = picked.shape[0]
        if n:
            rp = &r[0]
    cdef vector[const double*] pointers
    cdef const double[::1] view
    for a in arrays:
        view = a
        pointers.push_back(&view[0] if view.shape[0] else NULL)
    out = np.empty((len(arrays), PROFILE_SLOTS), dtype=np.float64)
    cdef double[:, ::1] o = out
    cdef int64_t k = len(arrays)
    cdef int64_t threads = kernel_threads()
    with nogil:
        _k_numeric_profiles(pointers.data(), k, rp, n, &o[0, 0], threads)
    return [dict(zip(_SLOTS, row)) for row in out.tolist()]


def _numeric_stats(values):
    """missing-free float values (inf allowed) -> inf count, unique count and the moments."""
    return _stats_of_profile(numeric_profiles([values])[0])


def _stats_of_profile(profile):
    out = {"inf": int(profile["-inf"] + profile["+inf"]), "unique": int(profile["unique"])}
    for key in _NUMERIC_KEYS:
        out[key] = profile[key]
    return out


def factorized(data):
    """(codes, distinct values) of a column by pandas' hashing: codes index the values, -1 marks missing."""
    codes, uniques = pd.factorize(data if isinstance(data, pd.Series) else _series(data), use_na_sentinel=True)
    return np.asarray(codes, dtype=np.int64), list(uniques)


def _ranked_counts(values):
    """(value, count) of the distinct values, most frequent first, ties by ascending value."""
    codes, uniques = factorized(_series(values))
    return _ranked_codes(codes, uniques)[0]


def _ranked_codes(codes, uniques):
    """((value, count) of the values present, ranked as `_ranked_counts` ranks them, missing count)."""
    tally = np.bincount(codes + 1, minlength=len(uniques) + 1)
    counts = tally[1:].tolist()
    items = [(_plain(v), c) for v, c in zip(uniques, counts) if c > 0]
    return _ranked(items), int(tally[0])


def _ranked(items):
    try:
        items.sort(key=lambda kv: (-kv[1], kv[0]))
    except TypeError:
        # values of kinds that do not compare (numbers next to text): order by their text
        items.sort(key=lambda kv: (-kv[1], str(kv[0])))
    return items


def _category_block(items, total):
    return {
        "categories": [v for v, _ in items],
        "counts": [int(c) for _, c in items],
        "percentage": [100.0 * c / total for _, c in items] if total else [],
    }


def _durations(array):
    # nanoseconds, as the drift test compares durations; NaT is missing
    spans = pd.to_timedelta(pd.Series(array.reshape(-1), dtype=array.dtype if array.dtype.kind == "m" else object),
                            errors="coerce")
    return (spans / pd.Timedelta(1, "ns")).to_numpy(dtype=np.float64, na_value=np.nan)


def numeric_values(data):
    """A feature's values as float64: numbers as they are, durations in nanoseconds, other text NaN."""
    # a column stored as numbers converts directly, without a Python object per cell
    array = data.to_numpy() if isinstance(data, pd.Series) else np.asarray(data)
    if array.dtype.kind in "fiub":
        return array.reshape(-1).astype(np.float64)
    if array.dtype.kind == "m" or pd.api.types.infer_dtype(array.reshape(-1), skipna=True) in ("timedelta",
                                                                                               "timedelta64"):
        return _durations(array)
    return _numbers(_series(data))


@strict_args
def analyze_numerical(name: str = None, data=None):
    """Record of a numerical feature: missing and infinite counts, distinct values and moments.

    Durations count as their nanoseconds. "missing" counts NaN/None/NaT (and text that is not a number), "inf" counts
    +-inf, "unique" the distinct present values; the moments use the finite
    values ("std" with ddof 1, linear percentiles). No finite value gives NaN moments.
    """
    return numerical_record(name, numeric_profiles([numeric_values(data)])[0])


def numerical_record(name, profile):
    """The record of a numerical feature from its column profile (see `numeric_profiles`)."""
    stats = _stats_of_profile(profile)
    record = {"name": name, "type": NUMERICAL, "missing": int(profile["missing"])}
    record["inf"] = stats["inf"]
    record["unique"] = stats["unique"]
    for key in _NUMERIC_KEYS:
        record[key] = stats[key]
    return record


@strict_args
def analyze_categorical(name: str = None, data=None):
    """Record of a categorical feature: counts of missing and distinct values, the three most frequent.

    "categories" lists every present value, most frequent first (ties by
    ascending value), with "counts" and "percentage" (share of the present
    values, 0 to 100). A top entry beyond the number of categories is None.
    """
    codes, uniques = factorized(_series(data))
    return categorical_record(name, codes, uniques)


def categorical_record(name, codes, uniques):
    """The record of a categorical feature from its codes and distinct values (see `factorized`)."""
    items, missing = _ranked_codes(codes, uniques)
    present = int(codes.shape[0] - missing)
    record = {"name": name, "type": CATEGORICAL, "missing": missing, "unique": len(items)}
    for rank in range(3):
        value, count = items[rank] if rank < len(items) else (None, None)
        record["top%d" % (rank + 1)] = value
        record["top%d-counts" % (rank + 1)] = None if count is None else int(count)
    record.update(_category_block(items, present))
    return record


@strict_args
def analyze_mixed(name: str = None, data=None):
    """Record of a mixed feature: numeric statistics of the values that are numbers, categories of the rest.

    "unique" counts every distinct present value, numbers and texts alike;
    "percentage" is the share of each text category among all present values.
    """
    series = _series(data)
    missing = series.isna().to_numpy()
    values = _numbers(series)
    numeric = ~np.isnan(values) & ~missing
    textual = ~numeric & ~missing
    stats = _numeric_stats(values[numeric])
    items = _ranked_counts(series[textual])
    record = {"name": name, "type": MIXED, "missing": int(missing.sum())}
    record["inf"] = stats["inf"]
    record["unique"] = stats["unique"] + len(items)
    for key in _NUMERIC_KEYS:
        record[key] = stats[key]
    record.update(_category_block(items, int((~missing).sum())))
    return record


def _parse_dates(series):
    with warnings.catch_warnings():
        # the per-value fallback is wanted here, not worth a warning
        warnings.simplefilter("ignore", UserWarning)
        parsed = pd.to_datetime(series, errors="coerce")
    # values in another layout than the first one seen get a second, per-value try
    retry = parsed.isna() & series.notna()
    if retry.any():
        parsed = parsed.astype(object)
        again = pd.to_datetime(series[retry], errors="coerce", format="mixed")
        parsed[retry] = again
        parsed = pd.to_datetime(parsed, errors="coerce")
    return parsed


@strict_args
def analyze_date(name: str = None, data=None):
    """Record of a date feature: values that do not parse count as missing; range in days.

    "min" and "max" are ISO texts (None without any date), "range_days" the
    span in days as a float (NaN without any date).
    """
    series = _series(data)
    parsed = _parse_dates(series)
    ok = parsed.notna().to_numpy()
    dates = parsed[ok]
    record = {"name": name, "type": DATE, "missing": int((~ok).sum()), "unique": int(dates.nunique())}
    if ok.any():
        lo, hi = dates.min(), dates.max()
        record["min"] = lo.isoformat()
        record["max"] = hi.isoformat()
        record["range_days"] = float((hi - lo) / pd.Timedelta(days=1))
    else:
        record["min"] = None
        record["max"] = None
        record["range_days"] = math.nan
    return record


def row_keys(series, codes=None):
    """(array, kind) that the repeated-row count compares for a column: float64 values (kind 0,
    NaN equal to NaN and -0 to +0), or int64 values or pandas' factorising codes (kind 1).

    `codes` are the column's codes from `factorized` when they are known already.
    """
    dtype = series.dtype
    if isinstance(dtype, np.dtype):
        if dtype.kind == "f":
            return np.ascontiguousarray(series.to_numpy(), dtype=np.float64), 0
        if dtype.kind in "iub":
            # unsigned values beyond the int64 range wrap, one to one
            return np.ascontiguousarray(series.to_numpy().astype(np.int64, copy=False)), 1
        if dtype.kind in "mM":
            return np.ascontiguousarray(series.to_numpy().view(np.int64)), 1
    if codes is None:
        codes = factorized(series)[0]
    return np.ascontiguousarray(codes, dtype=np.int64), 1


def duplicate_rows(keys, rows=None):
    """The number of rows equal to an earlier row in every column; `keys` are the columns'
    `row_keys`, `rows` the row positions to compare (None: every row)."""
    if not keys:
        return 0
    cdef vector[const void*] pointers
    cdef vector[int] kinds
    cdef const double[::1] dview
    cdef const int64_t[::1] iview
    n_rows = keys[0][0].shape[0]
    for array, kind in keys:
        if array.shape[0] != n_rows:
            raise ValueError("The columns must have the same length.")
        if n_rows == 0:
            return 0
        if kind == 0:
            dview = array
            pointers.push_back(<const void*>&dview[0])
        else:
            iview = array
            pointers.push_back(<const void*>&iview[0])
        kinds.push_back(kind)
    cdef const int64_t[::1] r
    cdef const int64_t* rp = NULL
    cdef int64_t n = n_rows
    if rows is not None:
        picked = np.ascontiguousarray(rows, dtype=np.int64).reshape(-1)
        if picked.size == 0:
            return 0
        r = picked
        rp = &r[0]
        n = picked.shape[0]
    cdef int64_t k = len(keys)
    cdef int64_t threads = kernel_threads()
    cdef int64_t found
    with nogil:
        found = _k_duplicate_rows(pointers.data(), kinds.data(), k, rp, n, threads)
    return int(found)


def _duplicate_rows(frame):
    """The number of rows equal to an earlier row (missing values equal to each other)."""
    return duplicate_rows([row_keys(frame.iloc[:, j]) for j in range(frame.shape[1])])


def overview_record(n_rows, n_cols, feature_types, missing_cells, duplicates):
    """The overview record of a table from its counts (see `analyze_overview`)."""
    types = list(feature_types) if feature_types is not None else []
    cells = n_rows * n_cols
    return {
        "samples": int(n_rows),
        "features": int(n_cols),
        "numerical": types.count(NUMERICAL),
        "categorical": types.count(CATEGORICAL),
        "mixed": types.count(MIXED),
        "date": types.count(DATE),
        "missing_cells": int(missing_cells),
        "missing_cells (%)": 100.0 * missing_cells / cells if cells else 0.0,
        "duplicate_rows": int(duplicates),
        "duplicate_rows (%)": 100.0 * duplicates / n_rows if n_rows else 0.0,
    }


@strict_args
def analyze_overview(data, feature_types: list = None):
    """Record of a whole table: its size, the number of features per type, missing cells, duplicate rows.

    Features of a type other than the four known ones are counted in
    "features" only. Percentages are of all cells and of all rows (0 to 100).
    """
    frame = data if isinstance(data, pd.DataFrame) else pd.DataFrame(np.asarray(data, dtype=object))
    n_rows, n_cols = frame.shape
    missing_cells = sum(int(frame.iloc[:, j].isna().sum()) for j in range(n_cols))
    duplicates = _duplicate_rows(frame) if n_rows else 0
    return overview_record(n_rows, n_cols, feature_types, missing_cells, duplicates)
