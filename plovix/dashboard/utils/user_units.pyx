# cython: annotation_typing=False
"""Numbers of a processed dataset in the user's own units, for display.

A model is trained and diagnosed on processed data; after a scaling step a segment, a cut point
or an effect of "age" reads in z-units ("age < 0.0047"). Where the steps on a feature can be
undone value by value (imputation, then a one-to-one monotone scaling), the dashboard shows the
user's units, and an ordinally encoded category by its name; elsewhere (binning, one-hot or
target encoding, a scaling that folds values) the processed values stay as they are.
"""

import re

import numpy as np
import pandas as pd

from ...data.preprocessing.encoding import CategoricalEncoding
from ...data.preprocessing.gapfill import DataImputation
from ...data.preprocessing.scaling import NumericalScaling
from ..custom_widgets.table import format_number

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


def _same_rows(ds, raw, feature):
    return (raw is not None and raw.data is not None and ds is not None and ds.data is not None
            and feature in raw.data.columns and feature in ds.data.columns
            and raw.data.shape[0] == ds.data.shape[0])


def _paired(ds, raw, feature):
    """Processed values mapped to raw ones by the rows both datasets hold, when the raw values
    are a monotone function of the processed ones (a registered dataset keeps no steps)."""
    if not _same_rows(ds, raw, feature):
        return None
    processed = pd.to_numeric(ds.data[feature], errors="coerce").to_numpy(dtype=np.float64)
    original = pd.to_numeric(raw.data[feature], errors="coerce").to_numpy(dtype=np.float64)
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


def _paired_categories(ds, raw, feature):
    """The raw categories of a registered dataset's codes 0..k-1, by the rows both datasets hold:
    each code one category and each category one code, else None."""
    if not _same_rows(ds, raw, feature):
        return None
    original = raw.data[feature]
    if pd.to_numeric(original, errors="coerce").notna().sum() >= original.notna().sum():
        return None  # a numeric raw column: a scaling, not an encoding
    codes = pd.to_numeric(ds.data[feature], errors="coerce").to_numpy(dtype=np.float64)
    present = np.isfinite(codes) & original.notna().to_numpy()
    if not present.any() or np.any(codes[present] != np.round(codes[present])) or codes[present].min() < 0:
        return None
    pairs = pd.DataFrame({"code": codes[present].astype(np.int64),
                          "name": original[present].astype(str).to_numpy()}).drop_duplicates()
    if pairs["code"].duplicated().any() or pairs["name"].duplicated().any():
        return None
    # codes no row holds keep their number
    names = [str(code) for code in range(int(pairs["code"].max()) + 1)]
    for code, name in zip(pairs["code"], pairs["name"]):
        names[int(code)] = name
    return names


def categories_by_code(ds, feature, raw=None):
    """The categories of an ordinally encoded `feature`, at their codes, or None: by the dataset's
    own encoding step, or for a registered dataset by the rows of the experiment's `raw` one."""
    steps = _steps(ds)
    for step in steps:
        entry = (getattr(step, "config", None) or {}).get(feature) if isinstance(step, CategoricalEncoding) else None
        if entry is not None:
            if getattr(step, "method", None) == "ordinal" and list(entry.get("feature_names_out") or []) == [feature]:
                return [str(name) for name in entry["encoder"]]
            return None
    return None if steps else _paired_categories(ds, raw, feature)


def category_name(names, value):
    """The name of the category whose code `value` is (a whole number, or its text) among
    `names` (`categories_by_code`), else None."""
    try:
        code = float(value)
    except (TypeError, ValueError):
        return None
    if np.isfinite(code) and code == round(code) and 0 <= code < len(names):
        return names[int(code)]
    return None


def label_map(ds, feature, raw=None, grid=None):
    """A function from a chart or table label of `feature` (a value, a code, an interval
    "[a, b)") to its text in the user's units, or None where the steps cannot be undone.

    `grid` holds the exact values behind rounded labels, in the labels' order: the function then
    takes a label's position as its second argument."""
    names = categories_by_code(ds, feature, raw)
    if names is not None:
        def named(label, position=None):
            found = category_name(names, label)
            return label if found is None else found

        return named
    back = back_to_user_units(ds, feature, raw)
    if back is None:
        return None
    exact = None if grid is None else np.asarray(grid, dtype=np.float64).reshape(-1)

    def shown(label, position=None):
        match = _INTERVAL.match(str(label))
        try:
            if match:
                low, high = back([float(match.group(2)), float(match.group(3))])
                return "%s%s, %s%s" % (match.group(1), format_number(low), format_number(high), match.group(4))
            value = float(label)
            if exact is not None and position is not None and position < exact.size:
                value = float(exact[position])
            return format_number(back([value])[0])
        except (TypeError, ValueError):
            return label

    return shown


def _as_list(value):
    return value if isinstance(value, list) else [value] if isinstance(value, dict) else []


def _axes(tree):
    return [axis for key in ("xAxis", "yAxis") for axis in _as_list(tree.get(key)) if isinstance(axis, dict)]


def chart_in_user_units(tree, ds, features, raw=None, grids=None):
    """Move a rendered chart of `features` (a name, or the pair of an interaction) to the user's
    units: its line and scatter points, the labels of its category axes and of their series, a
    heat map's cell tooltips. `grids` are the exact values behind the category labels, one array
    per feature. True when something was moved."""
    if not isinstance(tree, dict):
        return False
    names = [features] if isinstance(features, str) else [
        name for name in (features if isinstance(features, (list, tuple)) else []) if isinstance(name, str)]
    if not names:
        return False
    single = names[0] if len(names) == 1 else None
    moved = bool(single) and points_in_user_units(tree, ds, single, raw)
    maps = {}
    for axis in _axes(tree):
        data = axis.get("data")
        # an axis of a feature by its name; in a chart of one feature its unnamed twins too
        feature = axis.get("name") if axis.get("name") in names else single
        if axis.get("type") != "category" or not isinstance(data, list) or feature is None:
            continue
        if feature not in maps:
            grid = None
            if grids is not None and len(grids) == len(names):
                grid = grids[names.index(feature)]
            maps[feature] = label_map(ds, feature, raw, grid)
        if maps[feature] is None:
            continue
        exact = grids is not None and len(np.ravel(grids[names.index(feature)])) == len(data)
        axis["data"] = [maps[feature](label, at if exact else None) for at, label in enumerate(data)]
        moved = True
    relabel = maps.get(single) if single else None
    if relabel is not None:
        for series in tree.get("series") or []:
            if isinstance(series.get("x_value"), list):
                series["x_value"] = [relabel(label) for label in series["x_value"]]
            if series.get("type") in ("line", "bar") and isinstance(series.get("data"), list):
                series["data"] = [[relabel(point[0])] + list(point[1:])
                                  if isinstance(point, list) and point and isinstance(point[0], str) else point
                                  for point in series["data"]]
    series = tree.get("series") or []
    tooltip = tree.get("tooltip")
    if (moved and len(names) == 2 and series and series[0].get("type") == "heatmap" and isinstance(tooltip, dict)
            and isinstance(tooltip.get("formatter_func"), dict)):
        # the cell tooltip names the cell by the axes' labels: it is rebuilt from the moved ones
        from vistana import formatters

        x_axis, y_axis = (next(iter(_as_list(tree.get(key))), {}) for key in ("xAxis", "yAxis"))
        tooltip["formatter_func"] = formatters.formatter(
            "cell_tooltip", [list(x_axis.get("data") or []), list(y_axis.get("data") or [])],
            int(tooltip.get("precision", 2)))
    return moved


def local_values_in_user_units(tree, ds, names, values, raw=None):
    """The feature values a local explanation's labels show ("age = 45", "region = south") in the
    user's units, where the processing of a feature can be undone; True when one was moved."""
    from vistana import formatters

    if not isinstance(tree, dict):
        return False
    shown = {}
    for name, value in zip(names, values):
        try:
            number = float(value)
        except (TypeError, ValueError):
            continue
        texts = label_map(ds, name, raw) if isinstance(name, str) and np.isfinite(number) else None
        if texts is not None:
            shown[name] = texts(repr(number))
    if not shown:
        return False
    for axis in _axes(tree):
        label = axis.get("axisLabel")
        kind, holes = formatters.holes(label.get("formatter_func")) if isinstance(label, dict) else (None, None)
        if kind == "label_value":
            label["formatter_func"] = formatters.formatter(
                "label_value", {key: shown.get(key, text) for key, text in holes[0].items()})
    for series in tree.get("series") or []:
        if isinstance(series.get("value_label"), list) and isinstance(series.get("x_value"), list):
            pairs = zip(series["x_value"], series["value_label"])
            series["value_label"] = [shown.get(name, text) for name, text in pairs]
    return True


_SPLIT = re.compile(r"^(?P<feature>.+) (?P<op><=|<|>=|>) (?P<cut>[-+]?[0-9.]+(?:[eE][-+]?[0-9]+)?)$")


def tree_in_user_units(tree, ds, raw=None):
    """The cut points of a drawn decision tree's nodes ("age <= 45.5", first line of a node) in the
    user's units where the processing of the feature can be undone (an encoded category's cut
    between codes stays as it is); True when one was moved."""
    if not isinstance(tree, dict):
        return False
    known = set(getattr(ds, "feature_names", None) or [])
    maps = {}
    moved = False

    def visit(node):
        nonlocal moved
        if not isinstance(node, dict):
            return
        name = node.get("name")
        lines = name.split("\n") if isinstance(name, str) else []
        match = _SPLIT.match(lines[0]) if lines else None
        if match and match.group("feature") in known:
            feature = match.group("feature")
            if feature not in maps:
                maps[feature] = None if categories_by_code(ds, feature, raw) else back_to_user_units(ds, feature, raw)
            if maps[feature] is not None:
                cut = format_number(maps[feature]([float(match.group("cut"))])[0])
                node["name"] = "\n".join(["%s %s %s" % (feature, match.group("op"), cut)] + lines[1:])
                moved = True
        for child in node.get("children") or []:
            visit(child)

    for series in tree.get("series") or []:
        if isinstance(series, dict) and series.get("type") == "tree":
            for node in series.get("data") or []:
                visit(node)
    return moved


class UserUnits:
    """A panel's charts of dataset `ds` moved to the user's units; `raw` is a function giving the
    experiment's raw dataset (a registered `ds` is undone by its rows), called at first need."""

    def __init__(self, ds, raw=None):
        self.ds = ds
        self._raw = raw
        self._read = []

    def raw(self):
        if not self._read:
            self._read.append(self._raw() if self._raw is not None else None)
        return self._read[0]

    def _known(self):
        return list(getattr(self.ds, "feature_names", None) or [])

    def chart(self, tree, features, grids=None):
        """An effect chart of a feature, or of an interaction's pair (`chart_in_user_units`)."""
        names = [features] if isinstance(features, str) else list(features)
        if all(name in self._known() for name in names):
            return chart_in_user_units(tree, self.ds, features, self.raw(), grids)
        return False

    def local(self, tree, names, values):
        """A local chart's feature values (`local_values_in_user_units`)."""
        known = self._known()
        return local_values_in_user_units(tree, self.ds, [name if name in known else None for name in names],
                                          values, self.raw())

    def tree(self, tree):
        """A drawn decision tree's cut points (`tree_in_user_units`)."""
        return tree_in_user_units(tree, self.ds, self.raw())


def from_user_units(ds, feature, raw=None):
    """The inverse of `back_to_user_units`: a value in the user's units to the processed one, or
    None where the steps cannot be undone. Found on a grid of the processed values, between which
    the mapping is taken as straight."""
    back = back_to_user_units(ds, feature, raw)
    if back is None or ds is None or ds.data is None:
        return None
    processed = pd.to_numeric(ds.data[feature], errors="coerce").to_numpy(dtype=np.float64)
    processed = np.unique(processed[np.isfinite(processed)])
    if processed.size < 2:
        return None
    shown = back(processed)
    if np.any(np.diff(shown) <= 0):
        return None

    return _straight_between(shown, processed)


def value_in_user_units(ds, feature, value, raw=None):
    """One processed value of `feature` as text in the user's units (4 significant digits), or
    None when its steps cannot be undone."""
    back = back_to_user_units(ds, feature, raw)
    if back is None:
        return None
    return format_number(back([float(value)])[0])


def points_in_user_units(tree, ds, feature, raw=None):
    """Move the x coordinates of the [x, y] points of a rendered chart's scatter and line series of
    `feature` to the user's units; True when they were moved (their axis then reads as the user's)."""
    back = back_to_user_units(ds, feature, raw) if isinstance(feature, str) else None
    if back is None or not isinstance(tree, dict):
        return False
    moved = False
    for series in tree.get("series") or []:
        data = series.get("data") if series.get("type") in ("scatter", "line") else None
        # numeric x only: a line over category labels moves with its axis
        if not data or not all(isinstance(point, list) and len(point) == 2 and (
                point[0] is None or (isinstance(point[0], (int, float)) and not isinstance(point[0], bool)))
                for point in data):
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
