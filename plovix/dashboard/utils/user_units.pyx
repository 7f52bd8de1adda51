# cython: annotation_typing=False
"""Numbers of a processed dataset in the user's own units, for display.

A model is trained and diagnosed on processed data; after a scaling step a segment, a cut point
or an effect of "age" reads in z-units ("age < 0.0047"). Where the steps on a feature can be
undone value by value (imputation, then a one-to-one monotone scaling), the dashboard shows the
user's units; elsewhere (binning, encoding, a scaling that folds values) the processed values
stay as they are.
"""

import re

import numpy as np
import pandas as pd

from ...data.preprocessing.gapfill import DataImputation
from ...data.preprocessing.scaling import NumericalScaling
from ..custom_widgets.table import format_number

def _shown(value):
    # four significant digits; a large number whole (29590, not 2.959e+04)
    if np.isfinite(value) and 1e4 <= abs(value) < 1e15:
        return "%d" % round(float(format_number(value)))
    return format_number(value)


_INTERVAL = re.compile(r"^\s*([\[(])\s*([^,]+?)\s*,\s*([^,]+?)\s*([\])])\s*$")


def _steps(ds):
    try:
        return list(ds.get_preprocessor().steps)
    except Exception:  # a dataset without a preprocessor has nothing to undo
        return []


def raw_dataset(experiment, ds):
    """The experiment's raw dataset when `ds` is another (a processed one), else None."""
    from ..panels.reads import read_dataset
    from .store_tags import RAW_DATASET

    try:
        name = dict(experiment.get_mlflow_experiment().tags).get(RAW_DATASET, "")
        if not name or name in ("{}", getattr(ds, "name", None)):
            return None
        return read_dataset(name)
    except Exception:  # no raw dataset to read: the processed values are shown
        return None


def _paired(ds, raw, feature):
    """Processed values mapped to raw ones by the rows both datasets hold, when the raw values
    are a monotone function of the processed ones (a registered dataset keeps no steps)."""
    if raw is None or raw.data is None or ds.data is None or feature not in list(raw.all_feature_names):
        return None
    if raw.data.shape[0] != ds.data.shape[0]:
        return None
    processed = pd.to_numeric(ds.to_df()[feature], errors="coerce").to_numpy(dtype=np.float64)
    original = pd.to_numeric(raw.to_df()[feature], errors="coerce").to_numpy(dtype=np.float64)
    present = np.isfinite(processed) & np.isfinite(original)
    if present.sum() < 2:
        return None
    order = np.lexsort((original[present], processed[present]))
    xs, ys = processed[present][order], original[present][order]
    # one raw value per processed value, rising with it: the scaling can be undone
    if np.any(np.diff(ys) < -1e-12 * max(1.0, float(np.abs(ys).max()))):
        return None
    xs, first = np.unique(xs, return_index=True)
    ys = ys[first]
    if xs.size < 2 or np.allclose(xs, ys):
        return None

    return _straight_between(xs, ys)


def _straight_between(xs, ys):
    """The map through the points (xs, ys), xs rising: straight between them, and beyond the
    ends along the end segments' slopes."""

    def through(values):
        values = np.asarray(values, dtype=np.float64).reshape(-1)
        inside = np.interp(values, xs, ys)
        low = ys[0] + (values - xs[0]) * (ys[1] - ys[0]) / (xs[1] - xs[0])
        high = ys[-1] + (values - xs[-1]) * (ys[-1] - ys[-2]) / (xs[-1] - xs[-2])
        return np.where(values < xs[0], low, np.where(values > xs[-1], high, inside))

    return through


def back_to_user_units(ds, feature, raw=None):
    """The function that maps processed values of `feature` to the user's units, or None when
    the steps on the feature cannot be undone value by value (or there are none to undo).

    A dataset that keeps its steps is undone by them; a registered one by the rows of the
    experiment's `raw` dataset."""
    if not _steps(ds):
        return _paired(ds, raw, feature)
    scalers = []
    for step in reversed(_steps(ds)):
        config = getattr(step, "config", None) or {}
        if feature not in config:
            continue
        entry = config[feature]
        outs = list(entry.get("feature_names_out") or [])
        if isinstance(step, DataImputation):
            continue
        if not isinstance(step, NumericalScaling) or outs != [feature]:
            return None
        scalers.append(entry["scaler"])
    if not scalers:
        return None

    def back(values):
        array = np.asarray(values, dtype=np.float64).reshape(-1)
        for scaler in scalers:
            array = np.asarray(scaler.inverse_transform(pd.DataFrame({feature: array})), dtype=np.float64).reshape(-1)
        return array

    # a scaling that folds values (a square) has no single value to show
    probe = np.linspace(-3.0, 3.0, 13)
    try:
        shown = back(probe)
    except Exception:  # a scaler that cannot invert these values: nothing is shown changed
        return None
    if not np.all(np.isfinite(shown)) or np.any(np.diff(shown) < 0):
        return None
    return back


def from_user_units(ds, feature, raw=None):
    """The inverse of `back_to_user_units`: a value in the user's units to the processed one, or
    None where the steps cannot be undone. Found on a grid of the processed values, between which
    the mapping is taken as straight."""
    back = back_to_user_units(ds, feature, raw)
    if back is None or ds is None or ds.data is None:
        return None
    processed = pd.to_numeric(ds.to_df()[feature], errors="coerce").to_numpy(dtype=np.float64)
    processed = np.unique(processed[np.isfinite(processed)])
    if processed.size < 2:
        return None
    shown = back(processed)
    if np.any(np.diff(shown) <= 0):
        return None

    return _straight_between(shown, processed)


def interval_in_user_units(ds, feature, label, raw=None):
    """A segment label "[a, b)" of `feature` in the user's units; the label unchanged when it is no
    interval or its feature's steps cannot be undone."""
    match = _INTERVAL.match(str(label))
    back = back_to_user_units(ds, feature, raw) if match else None
    if back is None:
        return label
    try:
        low, high = float(match.group(2)), float(match.group(3))
    except ValueError:
        return label
    low_shown, high_shown = back([low, high])
    return "%s%s, %s%s" % (match.group(1), _shown(low_shown), _shown(high_shown), match.group(4))


def value_in_user_units(ds, feature, value, raw=None):
    """One processed value of `feature` as text in the user's units (4 significant digits), or
    None when its steps cannot be undone."""
    back = back_to_user_units(ds, feature, raw)
    if back is None:
        return None
    return _shown(back([float(value)])[0])


def points_in_user_units(tree, ds, feature, raw=None):
    """Move the x coordinates of the [x, y] points of a rendered chart's scatter and line series of
    `feature` to the user's units; True when they were moved (their axis then reads as the user's)."""
    back = back_to_user_units(ds, feature, raw) if isinstance(feature, str) else None
    if back is None or not isinstance(tree, dict):
        return False
    moved = False
    for series in tree.get("series") or []:
        data = series.get("data") if series.get("type") in ("scatter", "line") else None
        if not data or not all(isinstance(point, list) and len(point) == 2 for point in data):
            continue
        xs = back([np.nan if point[0] is None else point[0] for point in data])
        series["data"] = [[None if not np.isfinite(x) else float(x), point[1]] for x, point in zip(xs, data)]
        moved = True
    if moved:
        for axis in tree.get("xAxis") or []:
            if isinstance(axis, dict):
                axis.pop("min", None)
                axis.pop("max", None)
    return moved
