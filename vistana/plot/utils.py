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
