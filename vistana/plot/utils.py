"""Helpers shared by the chart builders and by callers that size or format charts."""

import math

import numpy as np

from ..core import _as_text, _to_list


def auto_round_num(values, max_decimals=6):
    """Number of decimals that shows a numeric column's spread without noise.

    Whole-number columns give 0; otherwise enough decimals to tell apart values about a
    hundredth of the column's range apart (at most ``max_decimals``).
    """
    arr = _numeric(values)
    arr = arr[np.isfinite(arr)]
    if arr.size == 0:
        return 0
    if np.all(np.round(arr) == arr):
        return 0
    span = float(arr.max() - arr.min())
    if span <= 0:
        span = abs(float(arr[0]))
    if span <= 0:
        return 0
    decimals = 2 - int(math.floor(math.log10(span)))
    return int(min(max_decimals, max(0, decimals)))


def _to_pixels(value, height):
    if value is None:
        return 0.0
    if isinstance(value, str):
        text = value.strip()
        if text.endswith("%"):
            return float(text[:-1]) / 100.0 * height
        if text.endswith("px"):
            text = text[:-2]
        try:
            return float(text)
        except ValueError:
            return 0.0
    return float(value)


def get_itemheight(top=None, bottom="20%", height=400, with_title=False):
    """Length in pixels of a vertical colour-scale bar that fits between ``top`` and ``bottom``.

    ``top`` and ``bottom`` are the chart's margins (pixels or percentage strings) and
    ``height`` the chart height in pixels; a title takes some more room at the top.
    """
    height = float(_to_pixels(height, 0) if isinstance(height, str) else height)
    free = height - _to_pixels(top, height) - _to_pixels(bottom, height)
    if with_title:
        free -= 30
    free -= 40  # the scale's end labels
    return int(max(20, round(free)))


def fit_category_labels(tree):
    """Wrap the labels of a rendered chart's horizontal category axes to the room each category
    has at the tree's width: a label wider than its slot is otherwise dropped as overlapping, and
    of two groups only one would be named."""
    width = (tree.get("figsize") or {}).get("width")
    grids = tree.get("grid")
    if not isinstance(width, (int, float)) or isinstance(width, bool) or not isinstance(grids, dict):
        return tree
    margins = sum(value for value in (grids.get("left"), grids.get("right"))
                  if isinstance(value, (int, float)) and not isinstance(value, bool))
    for axis in tree.get("xAxis") or []:
        labels = axis.get("data") if isinstance(axis, dict) and axis.get("type") == "category" else None
        label = (axis or {}).get("axisLabel") or {}
        if not labels or label.get("rotate"):
            continue
        slot = (float(width) - margins - 60) / len(labels)
        if slot >= 6.2 * max(len(str(text)) for text in labels):
            continue
        room = int(max(slot - 6, 30))
        axis["axisLabel"] = dict(label, width=room, overflow="break", interval=0, hideOverlap=False)
        # the axis name moves below the wrapped lines
        lines = max(math.ceil(6.2 * len(str(text)) / room) for text in labels)
        if axis.get("name") and isinstance(axis.get("nameGap"), (int, float)):
            axis["nameGap"] = axis["nameGap"] + 14 * (lines - 1)
            if isinstance(grids.get("bottom"), (int, float)):
                grids["bottom"] = grids["bottom"] + 14 * (lines - 1)
    return tree


def name_axes(tree, x=None, y=None):
    """Name the first x and y axes of a rendered two-dimensional tree where they have no name,
    with the gaps and margins that rendering gives a named axis."""
    from ..core import VistanaChart

    grid = tree.get("grid")
    for key, name, horizontal, side in (("xAxis", x, True, "bottom"), ("yAxis", y, False, "left")):
        axes = tree.get(key)
        axis = axes[0] if isinstance(axes, list) and axes else axes
        if name is None or not isinstance(axis, dict) or axis.get("name"):
            continue
        axis["name"] = str(name)
        axis["nameLocation"] = "middle"
        axis.pop("nameGap", None)
        VistanaChart._axis_gaps([axis], horizontal, tree.get("series") or [])
        if isinstance(grid, dict) and isinstance(grid.get(side, 0), (int, float)):
            grid[side] = max(grid.get(side, 0), 30)
    return tree


def select_bar(series, index, color):
    """Mark bar `index` of a bar series as the chosen one, drawn in `color` (None: no bar chosen).

    The mark is ECharts' single selection: a click on another bar moves it there, where a
    bar's own colour would stay on the bar coloured first."""
    data = series.get("data") or []
    for position, item in enumerate(data):
        if isinstance(item, dict):
            item.pop("selected", None)
    if index is None or not data:
        series.pop("selectedMode", None)
        series.pop("select", None)
        return series
    series["selectedMode"] = "single"
    series["select"] = {"itemStyle": {"color": color}}
    position = range(len(data))[index]
    if not isinstance(data[position], dict):
        data[position] = {"value": data[position]}
    data[position]["selected"] = True
    return series


def fit_visualmaps(tree, top=None, bottom="20%", height=400, with_title=False):
    """Give each shown colour bar of a tree the length that fits the chart: the whole free height
    for one bar, an even share of it for bars stacked one above the other."""
    maps = tree.get("visualMap")
    maps = [vm for vm in ([maps] if isinstance(maps, dict) else (maps or []))
            if isinstance(vm, dict) and vm.get("show", True) is not False]
    if not maps:
        return tree
    free = get_itemheight(top=top, bottom=bottom, height=height, with_title=with_title)
    for vm in maps:
        # each further bar also needs room for its title and end labels
        vm["itemHeight"] = int(max(20, (free - 50 * (len(maps) - 1)) / len(maps)))
    return tree


def _numeric(values):
    if values is None:
        return np.zeros(0)
    try:
        arr = np.asarray(values, dtype=float)
    except (TypeError, ValueError):
        arr = np.asarray([_float_or_nan(v) for v in _to_list(values)], dtype=float)
    return arr.reshape(-1)


def _float_or_nan(v):
    try:
        return float(v)
    except (TypeError, ValueError):
        return float("nan")


def is_numeric(values):
    """True when every entry is a real number (bool excluded)."""
    items = _to_list(values)
    if not items:
        return False
    arr = np.asarray(values) if not isinstance(values, list) else None
    if arr is not None and arr.dtype.kind in "iuf":
        return True
    for v in items:
        if isinstance(v, (bool, np.bool_)) or not isinstance(v, (int, float, np.integer, np.floating)):
            return False
    return True


def categories(values, sort_numeric=True):
    """Distinct labels as text: ascending for numbers, first-appearance order otherwise."""
    items = _to_list(values)
    if sort_numeric and is_numeric(items):
        seen = sorted(set(float(v) for v in items if np.isfinite(float(v))))
        by_value = {}
        for v in items:
            by_value.setdefault(float(v), _as_text(v))
        return [by_value[v] for v in seen]
    out = []
    known = set()
    for v in items:
        t = _as_text(v)
        if t not in known:
            known.add(t)
            out.append(t)
    return out


def fmt_number(value, digits=3):
    """Short text of a number for tick and cell labels."""
    if value is None or (isinstance(value, float) and not math.isfinite(value)):
        return ""
    value = float(value)
    if value == int(value) and abs(value) < 1e12:
        return str(int(value))
    return ("%%.%dg" % digits) % value
