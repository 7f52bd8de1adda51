"""Grid and axis geometry and styling: plot rectangles, scales, tick labels, colour bars, legends."""

import math
import re

import numpy as np
from matplotlib import colors as mcolors

from .. import config
from .options import PT, _cmap, _color, _num, _px, _t, _text_width


def _grid_rect(ctx, grid, xaxes, yaxes):
    """Plot-area rectangle in figure fractions, leaving room for labels when they are contained."""
    W, H = ctx.width, ctx.height
    left = _px(grid.get("left"), W, 0.1 * W)
    right = _px(grid.get("right"), W, 0.1 * W)
    top = _px(grid.get("top"), H, 60)
    bottom = _px(grid.get("bottom"), H, 60)
    w = _px(grid.get("width"), W, None) if grid.get("width") is not None else None
    h = _px(grid.get("height"), H, None) if grid.get("height") is not None else None
    left = 0.1 * W if left is None else left
    top = 60.0 if top is None else top
    if w is None:
        w = W - left - (right if right is not None else 0.1 * W)
    if h is None:
        h = H - top - (bottom if bottom is not None else 60)
    x0, y0 = left, top
    if grid.get("containLabel"):
        for ax in yaxes:
            if ax.get("show", True) is False:
                continue
            shown = (ax.get("axisLabel") or {}).get("show", True) is not False
            lab = _text_width(ax.get("_labels") or ax.get("data"), 11) if ax.get("type") == "category" else 40.0
            lab = lab + 8 if shown else 4
            if ax.get("position") == "right":
                w -= lab
            else:
                x0 += lab
                w -= lab
        for ax in xaxes:
            if ax.get("show", True) is False:
                continue
            label = ax.get("axisLabel") or {}
            rot = abs(float(label.get("rotate") or 0))
            shown = label.get("show", True) is not False
            if not shown:
                need = 4
            elif rot and ax.get("type") == "category":
                need = 10 + _text_width(ax.get("data"), 11) * math.sin(math.radians(min(rot, 90)))
            else:
                need = 20
            h -= need
    for ax in yaxes:
        if ax.get("name") and ax.get("show", True) is not False and ax.get("nameLocation", "middle") == "middle":
            if ax.get("position") != "right":
                x0 += 16
                w -= 16
            else:
                w -= 16
    for ax in xaxes:
        if ax.get("name") and ax.get("show", True) is not False and ax.get("nameLocation", "middle") == "middle":
            h -= 16
    if any(vm.get("show", True) is not False for vm in ctx.maps):
        # the colour bars stand in the last 80 pixels: no plot area reaches under them
        w = min(w, W - 80.0 - x0)
    w, h = max(w, 10.0), max(h, 10.0)
    return [x0 / W, 1 - (y0 + h) / H, w / W, h / H]


def _coord(axis, v):
    if isinstance(v, dict):
        v = v.get("value")
    if axis.get("type") == "category":
        if axis.get("data") is None:
            axis["data"] = []
            axis["_collect"] = True
        data = axis["data"]
        if isinstance(v, str):
            if v in data:
                return float(data.index(v))
            if axis.get("_collect"):
                data.append(v)
                return float(len(data) - 1)
            # a name the axis does not list (e.g. a trimmed axis) is not drawn
            return float("nan")
        return _num(v)
    if isinstance(v, str):
        return _num(v)
    return _num(v)


def _axis_length(ax, which):
    """Length of the plot area along the axis, in points."""
    pos = ax.get_position()
    if which == "x":
        return pos.width * ax.figure.get_figwidth() * 72
    return pos.height * ax.figure.get_figheight() * 72


_WHOLE = re.compile(r"^-?\d+\.0+$")


def _whole_numbers(labels):
    """Category codes stored as floats read as the integers they are ("1.0" -> "1"),
    when every label of the axis is such a number."""
    texts = [str(v) for v in labels]
    if texts and all(_WHOLE.match(t) for t in texts):
        return [t.split(".")[0] for t in texts]
    return labels


def _label_rotation(ax, texts, fontsize):
    """Rotation that keeps a row of category labels apart: 0, 45 or 90 degrees."""
    # rough widths in points: 0.55 em a character flat; slanted by 45 degrees, labels
    # 1.6 em apart along the axis stand 1.1 em apart across the slant
    width = ax.get_position().width * ax.figure.get_figwidth() * 72
    if sum(fontsize * (0.55 * len(str(t)) + 0.3) for t in texts) <= width:
        return 0.0
    return 45.0 if len(texts) * 1.6 * fontsize <= width else 90.0


def _style_axis(ax, axis, which, series, index):
    mpl_axis = ax.xaxis if which == "x" else ax.yaxis
    set_lim = ax.set_xlim if which == "x" else ax.set_ylim
    labels_fn = ax.set_xticklabels if which == "x" else ax.set_yticklabels
    ticks_fn = ax.set_xticks if which == "x" else ax.set_yticks
    spine = ax.spines["bottom" if which == "x" else ("right" if axis.get("position") == "right" else "left")]
    key = "xAxisIndex" if which == "x" else "yAxisIndex"
    mine = [s for s in series if int(s.get(key, 0) or 0) == index]
    if axis.get("type") == "category":
        data = axis.get("data") or []
        labels = list(axis.get("_labels") or data)
        ticks_fn(range(len(data)))
        label_style = axis.get("axisLabel") or {}
        rot = float(label_style.get("rotate") or 0)
        fs = 11 * PT
        if len(data) > 30:
            fs = max(4.0, fs * 30 / len(data))
        texts = [_t(v) for v in _whole_numbers(labels)]
        if which == "x" and not rot and texts:
            rot = _label_rotation(ax, texts, fs)
        if texts and (which == "y" or rot > 0):
            # labels side by side across their own direction need their height each
            room = _axis_length(ax, which) / len(texts)
            if which == "x":
                room *= math.sin(math.radians(min(abs(rot), 90.0)))
            if room < 1.25 * fs:
                fs = max(5.0, room / 1.25)
            if room < 1.25 * fs:
                step = int(math.ceil(1.25 * fs / room))
                texts = [t if k % step == 0 else "" for k, t in enumerate(texts)]
        kw = {"ha": "right", "rotation_mode": "anchor"} if (which == "x" and 0 < rot < 90) else {}
        labels_fn(texts, rotation=rot, fontsize=fs, **kw)
        line_only = mine and all(s.get("type") == "line" for s in mine) and axis.get("boundaryGap") is False
        if data:
            set_lim((0, len(data) - 1) if line_only and len(data) > 1 else (-0.5, len(data) - 0.5))
        mpl_axis.grid(False)
    else:
        if axis.get("type") == "log":
            (ax.set_xscale if which == "x" else ax.set_yscale)("log")
        if axis.get("type") == "time":
            _date_ticks(mpl_axis)
        lo, hi = axis.get("min"), axis.get("max")
        lo = lo if isinstance(lo, (int, float)) and not isinstance(lo, bool) else None
        hi = hi if isinstance(hi, (int, float)) and not isinstance(hi, bool) else None
        if lo is not None or hi is not None:
            set_lim(lo, hi)
        split = axis.get("splitLine") or {}
        if split.get("show", axis.get("type") == "value"):
            mpl_axis.grid(True, color=_color(config.SPLIT_COLOR), linewidth=0.8)
            ax.set_axisbelow(True)
        mpl_axis.set_tick_params(labelsize=11 * PT)
        rot = float((axis.get("axisLabel") or {}).get("rotate") or 0)
        if rot:
            mpl_axis.set_tick_params(labelrotation=rot)
    if axis.get("inverse"):
        (ax.invert_xaxis if which == "x" else ax.invert_yaxis)()
    name = axis.get("name")
    if name:
        fs = float((axis.get("nameTextStyle") or {}).get("fontSize") or config.LABEL_SIZE) * PT
        if which == "x":
            ax.set_xlabel(_t(name), fontsize=fs, color=config.TEXT_COLOR)
        else:
            ax.set_ylabel(_t(name), fontsize=fs, color=config.TEXT_COLOR)
    if (axis.get("axisLabel") or {}).get("show") is False:
        mpl_axis.set_tick_params(labelbottom=False, labelleft=False, labelright=False)
    line = axis.get("axisLine") or {}
    spine.set_visible(line.get("show", True) is not False)
    spine.set_color(_color(config.AXIS_COLOR))
    mpl_axis.set_tick_params(color=_color(config.AXIS_COLOR), labelcolor=config.TEXT_COLOR)
    if axis.get("show", True) is False:
        mpl_axis.set_visible(False)
        spine.set_visible(False)


def _date_text(ms, span_ms):
    """A time-axis value (milliseconds since the epoch) as a date, as detailed as the span needs."""
    import datetime

    try:
        when = datetime.datetime(1970, 1, 1) + datetime.timedelta(milliseconds=float(ms))
    except (OverflowError, ValueError):
        return ""
    day = 86400000.0
    if span_ms >= 3 * 365 * day:
        return "%04d" % when.year
    if span_ms >= 90 * day:
        return "%04d-%02d" % (when.year, when.month)
    if span_ms >= 3 * day:
        return "%04d-%02d-%02d" % (when.year, when.month, when.day)
    return "%02d-%02d %02d:%02d" % (when.month, when.day, when.hour, when.minute)


def _date_ticks(mpl_axis):
    """Dates, not epoch milliseconds, under the ticks of a time axis."""
    from matplotlib.ticker import FuncFormatter, MaxNLocator

    mpl_axis.set_major_locator(MaxNLocator(nbins=6))

    def fmt(value, pos=None):
        lo, hi = mpl_axis.get_view_interval()
        return _date_text(value, abs(hi - lo))

    mpl_axis.set_major_formatter(FuncFormatter(fmt))


def _style_axes(ax, xa, ya, series, xi, yi):
    for side in ("top", "right") if ya.get("position") != "right" else ("top", "left"):
        ax.spines[side].set_visible(False)
    _style_axis(ax, xa, "x", series, xi)
    _style_axis(ax, ya, "y", series, yi)
    if ya.get("position") == "right":
        ax.yaxis.tick_right()
        ax.yaxis.set_label_position("right")
        ax.grid(False)


def _draw_colorbars(ctx, series):
    from matplotlib.cm import ScalarMappable

    shown = [vm for vm in ctx.maps if vm.get("show", True) is not False]
    for k, vm in enumerate(shown):
        lo, hi = _num(vm.get("min")), _num(vm.get("max"))
        if not (np.isfinite(lo) and np.isfinite(hi)) or hi <= lo:
            hi = lo + 1 if np.isfinite(lo) else 1.0
            lo = lo if np.isfinite(lo) else 0.0
        H, W = ctx.height, ctx.width
        top = _px(vm.get("top"), H, None)
        top = 0.25 * H if top is None else top
        bar_h = min(float(vm.get("itemHeight") or 140), H - top - 40)
        bar_h = max(bar_h, 30.0)
        left = W - 62
        cax = ctx.fig.add_axes([left / W, 1 - (top + 18 + bar_h) / H, 12 / W, bar_h / H])
        mappable = ScalarMappable(norm=mcolors.Normalize(vmin=lo, vmax=hi), cmap=_cmap(vm))
        cb = ctx.fig.colorbar(mappable, cax=cax)
        cb.outline.set_visible(False)
        cb.ax.tick_params(labelsize=9 * PT, color=_color(config.AXIS_COLOR), labelcolor=config.TEXT_COLOR)
        # the bar's end texts are its numbers, which the colour bar's ticks show here
        title = vm.get("title")
        if title:
            ctx.fig.text((left + 6) / W, 1 - (top + 4) / H, _t(title), ha="center", va="bottom",
                         fontsize=11 * PT, color=config.TEXT_COLOR)


def _draw_legend(ctx, series):
    legend = ctx.options.get("legend")
    if isinstance(legend, list):
        legend = legend[0] if legend else None
    if not isinstance(legend, dict) or not legend.get("show") or not ctx.handles:
        return
    names = [n for n in (legend.get("data") or list(ctx.handles)) if isinstance(n, str) and n in ctx.handles]
    if not names:
        names = list(ctx.handles)
    handles = [ctx.handles[n] for n in names]
    H = ctx.height
    pos = legend.get("position", "top")
    kw = {"frameon": False, "fontsize": 11 * PT, "handlelength": 1.4, "columnspacing": 1.2}
    title = legend.get("title")
    labels = [_t(n) for n in names]
    if pos == "right":
        ctx.fig.legend(handles, labels, loc="center right", bbox_to_anchor=(1.0, 0.5),
                       title=_t(title) if title else None, title_fontsize=11 * PT, **kw)
        return
    if pos == "bottom":
        y, loc = 4 / H, "lower center"
    else:
        top = _px(legend.get("top"), H, 30)
        y, loc = 1 - (top or 30) / H, "upper center"
    ncol = max(1, min(len(names), int(ctx.width // 110)))
    ctx.fig.legend(handles, labels, loc=loc, bbox_to_anchor=(0.5, y), ncol=ncol, **kw)
    if title:
        ctx.fig.text(10 / ctx.width, y - (8 / H if loc == "upper center" else -8 / H), _t(title),
                     ha="left", va="top" if loc == "upper center" else "bottom", fontsize=11 * PT,
                     fontweight="bold", color=config.TEXT_COLOR)
