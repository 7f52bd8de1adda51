"""Descriptive statistics of one feature, or of a whole table, as plain records.

The records hold plain Python numbers, strings, lists and None so that they go
into JSON artifacts and widget tables unchanged. Key order is part of the
contract: the summary tables take their columns from it.
"""

import math
import warnings

import numpy as np
import pandas as pd

from ...utils.constants import CATEGORICAL, DATE, MIXED, NUMERICAL
from ...utils.helper import strict_args

_NUMERIC_KEYS = ("mean", "std", "min", "25%", "median", "75%", "max")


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


def _numeric_stats(values):
    """missing-free float values (inf allowed) -> inf count, unique count and the moments."""
    inf_mask = np.isinf(values)
    finite = values[~inf_mask]
    out = {"inf": int(inf_mask.sum()), "unique": int(np.unique(values).size)}
    if finite.size:
        q25, q50, q75 = np.percentile(finite, [25, 50, 75])
        out.update({
            "mean": float(np.mean(finite)),
            "std": float(np.std(finite, ddof=1)) if finite.size > 1 else math.nan,
            "min": float(np.min(finite)),
            "25%": float(q25),
            "median": float(q50),
            "75%": float(q75),
            "max": float(np.max(finite)),
        })
    else:
        out.update({key: math.nan for key in _NUMERIC_KEYS})
    return out


def _ranked_counts(values):
    """(value, count) of the distinct values, most frequent first, ties by ascending value."""
    counts = {}
    for v in values:
        v = _plain(v)
        counts[v] = counts.get(v, 0) + 1
    items = list(counts.items())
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


def _numeric_values(data):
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
    values = _numeric_values(data)
    missing = np.isnan(values)
    stats = _numeric_stats(values[~missing])
    record = {"name": name, "type": NUMERICAL, "missing": int(missing.sum())}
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
    series = _series(data)
    missing = series.isna().to_numpy()
    items = _ranked_counts(series[~missing])
    present = int((~missing).sum())
    record = {"name": name, "type": CATEGORICAL, "missing": int(missing.sum()), "unique": len(items)}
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


def _duplicate_rows(frame):
    """The number of rows equal to an earlier row (missing values equal to each other).

    The rows are numbered column by column, so that only one column's codes are held at a
    time besides the running row numbers.
    """
    n_rows = frame.shape[0]
    if frame.shape[1] == 0:
        return 0
    ids = None
    n_ids = 1
    for j in range(frame.shape[1]):
        codes, uniques = pd.factorize(frame.iloc[:, j], use_na_sentinel=False)
        width = max(len(uniques), 1)
        if ids is None:
            ids, n_ids = codes.astype(np.int64), width
            continue
        if n_ids > np.iinfo(np.int64).max // width:
            # renumber the distinct rows so far before they would overflow
            ids, uniques_so_far = pd.factorize(ids)
            n_ids = max(len(uniques_so_far), 1)
        ids = ids * width + codes
        n_ids *= width
    return int(n_rows - pd.unique(ids).size)


@strict_args
def analyze_overview(data, feature_types: list = None):
    """Record of a whole table: its size, the number of features per type, missing cells, duplicate rows.

    Features of a type other than the four known ones are counted in
    "features" only. Percentages are of all cells and of all rows (0 to 100).
    """
    frame = data if isinstance(data, pd.DataFrame) else pd.DataFrame(np.asarray(data, dtype=object))
    n_rows, n_cols = frame.shape
    types = list(feature_types) if feature_types is not None else []
    cells = n_rows * n_cols
    missing_cells = sum(int(frame.iloc[:, j].isna().sum()) for j in range(n_cols))
    duplicates = _duplicate_rows(frame) if n_rows else 0
    return {
        "samples": int(n_rows),
        "features": int(n_cols),
        "numerical": types.count(NUMERICAL),
        "categorical": types.count(CATEGORICAL),
        "mixed": types.count(MIXED),
        "date": types.count(DATE),
        "missing_cells": missing_cells,
        "missing_cells (%)": 100.0 * missing_cells / cells if cells else 0.0,
        "duplicate_rows": duplicates,
        "duplicate_rows (%)": 100.0 * duplicates / n_rows if n_rows else 0.0,
    }
