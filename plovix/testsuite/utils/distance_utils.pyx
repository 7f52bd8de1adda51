"""Column-by-column distances between two samples, with their charts."""

import math
import warnings

import numpy as np
import pandas as pd

import vistana

from ...utils.constants import CATEGORICAL, DATE
from ...utils.helper import strict_args
from ...utils.threads import kernel_threads

from libc.stdint cimport int64_t
from libcpp.vector cimport vector
from pvx_distance cimport psi_counts
from pvx_drift cimport DRIFT_KS, DRIFT_PSI, DRIFT_WD1, drift_columns

DISTANCE_METRICS = ("PSI", "WD1", "KS")
PSI_METHODS = ("uniform", "quantile")

# Floor of a bin share in the PSI, so that an empty bin gives a large but
# finite term instead of an infinite one.
PSI_EPSILON = 1e-4

# Points of the grid on which density curves are drawn.
DENSITY_GRID_POINTS = 128

# Values that set the quartiles of a density bandwidth when no sorted copy exists.
BANDWIDTH_SUBSAMPLE = 20000

# Values of the numerical columns handled by one kernel call: bounds the memory of the columns
# converted to floats while the charts are drawn.
BLOCK_VALUES = 1 << 25

# Most PSI bins of a numerical column: the bins are allocated, and far more bins than rows
# only measure noise.
PSI_MAX_BINS = 100000

_BIGGEST = np.finfo(np.float64).max

# in seconds, so that the difference keeps the dates' own unit: no date pandas holds overflows
_EPOCH = pd.Timestamp(0, tz="UTC").as_unit("s")


def _looks_numeric(text):
    """Whether the first present value of a text array reads as a number."""
    present = text[~text.isna()]
    if len(present) == 0:
        return True
    try:
        float(present[0])
    except (TypeError, ValueError):
        return False
    return True


def _as_numbers(values, dates=False):
    """A column as floats (datetimes as nanosecond timestamps, durations in nanoseconds); None when it holds
    other values, such as text. A float64 column comes back as it is, strided or not.

    Date and duration objects, and with `dates` also text, are read as dates; a value that is no date is then
    missing.
    """
    if isinstance(values, pd.api.extensions.ExtensionArray) and isinstance(values.dtype, pd.StringDtype) \
            and not dates and not _looks_numeric(values):
        return None  # text, seen without a Python string per cell
    arr = np.asarray(values)
    if arr.dtype.kind in "Mm":
        missing = np.isnat(arr)
        unit = "datetime64[ns]" if arr.dtype.kind == "M" else "timedelta64[ns]"
        out = arr.astype(unit).astype(np.int64).astype(np.float64)
        out[missing] = np.nan
        return out
    if arr.dtype == np.float64:
        return arr
    try:
        return np.asarray(arr, dtype=np.float64)
    except (TypeError, ValueError):
        pass
    kind = pd.api.types.infer_dtype(arr, skipna=True)
    if kind in ("timedelta", "timedelta64") and not dates:
        spans = pd.to_timedelta(pd.Series(arr, dtype=object), errors="coerce")
        return (spans / pd.Timedelta(1, "ns")).to_numpy(dtype=np.float64, na_value=np.nan)
    if dates or kind in ("datetime", "datetime64", "date"):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            # as instants: dates of several zones, or with and without a zone, compare
            stamps = pd.to_datetime(pd.Series(arr, dtype=object), utc=True, errors="coerce")
        return np.ascontiguousarray(((stamps - _EPOCH) / pd.Timedelta(1, "ns")).to_numpy(
            dtype=np.float64, na_value=np.nan))
    return None


def _psi_from_counts(const int64_t[::1] ca, const int64_t[::1] cb):
    cdef double out
    cdef double eps = PSI_EPSILON
    if ca.shape[0] == 0:
        return math.nan
    with nogil:
        out = psi_counts(&ca[0], &cb[0], ca.shape[0], eps)
    return out


cdef class _Strided:
    """Start and step (in values) of a one-dimensional float64 array, for the kernel to read in place."""
    cdef const double* start
    cdef int64_t n
    cdef int64_t step
    cdef object keep

    def __init__(self, values):
        cdef const double[:] view
        if values.dtype != np.float64 or values.strides[0] % 8:
            values = np.ascontiguousarray(values, dtype=np.float64)
        self.keep = values
        view = values
        self.n = view.shape[0]
        self.start = &view[0] if self.n else NULL
        self.step = view.strides[0] // 8 if self.n else 1


def _drift_block(pairs, distance_metric, psi_method, int64_t psi_bins, int64_t n_grid):
    """(scores, grids, curves) of the numerical columns `pairs` ((x, y) float arrays, any stride, non-finite
    values left out): grids[c] = (start, step) of the density grid of column c, curves[2c] and
    curves[2c + 1] the densities of x and y on it."""
    cdef int64_t m = len(pairs)
    cdef int metric = {"PSI": DRIFT_PSI, "WD1": DRIFT_WD1, "KS": DRIFT_KS}[distance_metric]
    cdef vector[const double*] xp, yp
    cdef vector[int64_t] nx, ny, sx, sy
    cdef _Strided col
    columns = []
    for x, y in pairs:
        col = _Strided(x)
        columns.append(col)
        xp.push_back(col.start)
        nx.push_back(col.n)
        sx.push_back(col.step)
        col = _Strided(y)
        columns.append(col)
        yp.push_back(col.start)
        ny.push_back(col.n)
        sy.push_back(col.step)
    scores = np.empty(m, dtype=np.float64)
    grids = np.empty((m, 2), dtype=np.float64)
    curves = np.empty((2 * m, n_grid), dtype=np.float64)
    cdef double[::1] sview = scores
    cdef double[:, ::1] gview = grids
    cdef double[:, ::1] cview = curves
    cdef bint quantile = psi_method == "quantile"
    cdef double eps = PSI_EPSILON
    cdef int64_t sub = BANDWIDTH_SUBSAMPLE
    cdef int64_t threads = kernel_threads()
    if m:
        with nogil:
            drift_columns(xp.data(), nx.data(), sx.data(), yp.data(), ny.data(), sy.data(), m, metric, quantile,
                          psi_bins, eps, sub, n_grid, &sview[0], &gview[0, 0], &cview[0, 0], threads)
    return scores, grids, curves


def _categories(x, y):
    """Category labels of the union and the count of each in x and in y (missing values left out)."""
    if isinstance(x, pd.api.extensions.ExtensionArray) or isinstance(y, pd.api.extensions.ExtensionArray):
        # text kept in its compact arrays: no Python string per cell
        pooled = pd.concat([pd.Series(x), pd.Series(y)], ignore_index=True)
    else:
        pooled = pd.Series(np.concatenate([np.asarray(x, dtype=object), np.asarray(y, dtype=object)]))
    try:
        codes, labels = pd.factorize(pooled, sort=True)
    except TypeError:  # categories of mixed, unorderable types
        codes, labels = pd.factorize(pooled, sort=False)
    k = len(labels)
    cx = codes[:len(x)]
    cy = codes[len(x):]
    count_x = np.bincount(cx[cx >= 0], minlength=k).astype(np.int64)
    count_y = np.bincount(cy[cy >= 0], minlength=k).astype(np.int64)
    return list(labels), count_x, count_y


def _shares(counts):
    total = counts.sum()
    if total == 0:
        return np.full(len(counts), np.nan)
    return counts / total


def _categorical_score(count_x, count_y, distance_metric):
    if count_x.sum() == 0 or count_y.sum() == 0:
        return math.nan
    if distance_metric == "PSI":
        return _psi_from_counts(count_x, count_y)
    # Total variation distance of the category shares: it is the KS statistic
    # and the W1 distance under the discrete metric, with no order of
    # categories assumed.
    return 0.5 * float(np.abs(_shares(count_x) - _shares(count_y)).sum())


def _chart_values(values):
    # NaN is no valid chart value: draw it as a gap.
    return [None if (v is None or (isinstance(v, float) and math.isnan(v))) else float(v) for v in values]


def _finish_density(chart, column, x_name, y_name):
    chart.set_title(str(column))
    chart.set_tooltip(precision=4)
    tree = chart.render()
    legend = tree.get("legend")
    if not isinstance(legend, dict):
        legend = {}
        tree["legend"] = legend
    legend["data"] = [x_name, y_name]
    return tree


def _numerical_density(column, lo, step, dx, dy, x_name, y_name):
    n_grid = DENSITY_GRID_POINTS
    # a grid near the ends of the doubles' range stays finite
    with np.errstate(over="ignore"):
        grid = np.clip(lo + step * np.arange(n_grid), -_BIGGEST, _BIGGEST)
    xs = [float("%.6g" % v) for v in grid]
    chart = vistana.lineplot(xs + xs, _chart_values(np.concatenate([dx, dy])),
                             label=[x_name] * n_grid + [y_name] * n_grid)
    chart.set_xaxis(axis_name=str(column))
    chart.set_yaxis(axis_name="Density")
    tree = _finish_density(chart, column, x_name, y_name)
    for series in tree.get("series", []) or []:
        if isinstance(series, dict):
            series.setdefault("areaStyle", {"opacity": 0.3})
            series["showSymbol"] = False
    return tree


def _numerical_block(block, distance_metric, psi_method, psi_bins, x_name, y_name):
    """Scores and density charts of the numerical columns `block` ((name, x, y) float samples),
    every column's distance and curves computed at once by the kernel."""
    scores, grids, curves = _drift_block([(x, y) for _, x, y in block], distance_metric, psi_method, psi_bins,
                                         DENSITY_GRID_POINTS)
    charts = [_numerical_density(name, grids[i, 0], grids[i, 1], curves[2 * i], curves[2 * i + 1], x_name, y_name)
              for i, (name, _, _) in enumerate(block)]
    return [float(v) for v in scores], charts


def _category_name(value):
    # numeric codes read as "2", not "2.0"
    if isinstance(value, (float, np.floating)) and float(value).is_integer():
        return str(int(value))
    return str(value)


def _categorical_density(column, labels, count_x, count_y, x_name, y_name):
    names = [_category_name(v) for v in labels]
    k = len(names)
    chart = vistana.barplot(x=names + names,
                            y=_chart_values(np.concatenate([_shares(count_x), _shares(count_y)])),
                            label=[x_name] * k + [y_name] * k)
    chart.set_xaxis(axis_name=str(column))
    chart.set_yaxis(axis_name="Share")
    return _finish_density(chart, column, x_name, y_name)


def _summary_chart(scores, distance_metric):
    names = [str(v) for v in scores.keys()][::-1]
    values = _chart_values(list(scores.values())[::-1])
    # Horizontal bars run bottom-up: hand them over reversed so that the
    # largest distance is drawn on top.
    chart = vistana.barplot(x=names, y=values, orient="horizontal")
    chart.set_xaxis(axis_name=distance_metric)
    chart.set_title("Distance by Feature (%s)" % distance_metric)
    chart.set_tooltip(precision=4)
    return chart.render()


def _column(data, j):
    if isinstance(data, pd.DataFrame):
        series = data.iloc[:, j]
        if isinstance(series.dtype, pd.StringDtype):
            return series.array
        return series.to_numpy()
    return data[:, j]


def _as_table(data, name):
    if isinstance(data, pd.DataFrame):
        return data
    arr = np.asarray(data)
    if arr.ndim == 1 and arr.shape[0] == 0:
        arr = arr.reshape(0, 0)
    if arr.ndim != 2:
        raise ValueError("%s must be a two-dimensional table." % name)
    return arr


@strict_args
def get_data_distance(X, Y, x_name: str = "X", y_name: str = "Y", feature_names: list = None,
                      feature_types: list = None, distance_metric: str = "PSI",
                      psi_method: str = "uniform", psi_bins: int = 10):
    """Distance of each column between two samples, with a summary chart and one density chart per column.

    Parameters
    ----------
    X, Y : two-dimensional arrays or data frames with the same columns
        The first (reference) and the second sample.
    x_name, y_name : str, default "X" and "Y"
        Labels of the two samples in the charts.
    feature_names : list of str, default None
        Names of the columns; None names them "X0", "X1", ...
    feature_types : list, default None
        Feature type of each column; CATEGORICAL columns are compared by their category shares, every
        other type as numbers (datetimes as their timestamps), unless a column holds values that are no
        numbers (text such as month names), which are compared as categories too. None treats every
        column as numerical.
    distance_metric : {"PSI", "WD1", "KS"}, default "PSI"
        "PSI": population stability index, sum of (p - q) ln(p / q) over bins, shares floored at 1e-4;
        "WD1": first Wasserstein distance; "KS": two-sample Kolmogorov-Smirnov statistic.
        For categorical columns "PSI" uses one bin per category of either sample, while "WD1" and "KS" give
        the total variation distance of the category shares.
    psi_method : {"uniform", "quantile"}, default "uniform"
        PSI bins of numerical columns: equal width over the finite values of both samples, or equal frequency
        over the first sample (tied quantiles collapse bins; values beyond them fall in the outer bins).
    psi_bins : int, default 10
        Number of PSI bins of numerical columns, at most 100000; more bins than the rows of the smaller sample
        give a warning.

    Returns
    -------
    scores : dict
        Column name to distance (a float), largest first and NaN last; ties keep the column order. Only finite
        values take part; a column without a finite value (or category) in one sample scores NaN.
    options : dict
        {"summary": horizontal bar chart of the scores, "density": {column: chart comparing the samples}}.
    """
    if distance_metric not in DISTANCE_METRICS:
        raise ValueError("distance_metric must be one of %s, got %r." % (", ".join(DISTANCE_METRICS), distance_metric))
    if psi_method not in PSI_METHODS:
        raise ValueError("psi_method must be one of %s, got %r." % (", ".join(PSI_METHODS), psi_method))
    if psi_bins < 1:
        raise ValueError("psi_bins must be a positive integer, got %d." % psi_bins)
    if psi_bins > PSI_MAX_BINS:
        raise ValueError("psi_bins must be at most %d, got %d." % (PSI_MAX_BINS, psi_bins))
    X = _as_table(X, "X")
    Y = _as_table(Y, "Y")
    fewest = min(X.shape[0], Y.shape[0])
    if distance_metric == "PSI" and psi_bins > fewest > 0:
        warnings.warn("psi_bins=%d is more than the %d rows of the smaller sample: most bins are empty "
                      "and the PSI measures little but their floor." % (psi_bins, fewest),
                      UserWarning, stacklevel=2)
    n_cols = X.shape[1]
    if Y.shape[1] != n_cols and not (Y.shape[0] == 0 and Y.shape[1] == 0):
        raise ValueError("X and Y must have the same number of columns (%d and %d)." % (n_cols, Y.shape[1]))
    if X.shape[0] == 0 and X.shape[1] == 0 and Y.shape[1]:
        n_cols = Y.shape[1]
    if feature_names is None:
        feature_names = ["X%d" % j for j in range(n_cols)]
    if feature_types is None:
        feature_types = [None] * len(feature_names)
    if len(feature_names) != n_cols or len(feature_types) != n_cols:
        raise ValueError("feature_names and feature_types must name each of the %d columns." % n_cols)

    def column_of(data, j):
        if data.shape[1] == 0:
            return np.empty(0)
        return _column(data, j)

    raw_scores = [math.nan] * n_cols
    density = {}
    block = []  # numerical columns waiting for the kernels: (position, name, x, y)
    block_values = 0

    def flush():
        nonlocal block, block_values
        if block:
            scores, charts = _numerical_block([b[1:] for b in block], distance_metric, psi_method, psi_bins,
                                              x_name, y_name)
            for (j, name, _, _), score, chart in zip(block, scores, charts):
                raw_scores[j] = score
                density[name] = chart
        block, block_values = [], 0

    for j, (name, ftype) in enumerate(zip(feature_names, feature_types)):
        xcol = column_of(X, j)
        ycol = column_of(Y, j)
        xnum = ynum = None
        if ftype != CATEGORICAL:
            xnum = _as_numbers(xcol, ftype == DATE)
            ynum = _as_numbers(ycol, ftype == DATE)
        if xnum is None or ynum is None:
            labels, count_x, count_y = _categories(xcol, ycol)
            raw_scores[j] = float(_categorical_score(count_x, count_y, distance_metric))
            density[name] = _categorical_density(name, labels, count_x, count_y, x_name, y_name)
            continue
        block.append((j, name, xnum, ynum))
        block_values += xnum.shape[0] + ynum.shape[0]
        if block_values >= BLOCK_VALUES:
            flush()
    flush()

    order = sorted(range(len(raw_scores)),
                   key=lambda i: (math.isnan(raw_scores[i]), -raw_scores[i] if not math.isnan(raw_scores[i]) else 0.0))
    scores = {feature_names[i]: raw_scores[i] for i in order}
    options = {"summary": _summary_chart(scores, distance_metric),
               "density": {feature_names[i]: density[feature_names[i]] for i in order}}
    return scores, options
