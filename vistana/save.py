"""Saving option trees as pictures (png, jpg, svg), drawn with matplotlib.

The drawing reads the ECharts option format itself (grids, axes with their grid index,
series with their axis indices, visual maps, mark lines), so trees that callers edited
after rendering save as they display.
"""

import math
import os
import re

import numpy as np
from matplotlib import colors as mcolors
from matplotlib.figure import Figure as _MplFigure
from matplotlib.patches import Patch

from . import config

FORMATS = {"png": "png", "jpg": "jpeg", "jpeg": "jpeg", "svg": "svg"}
PT = 0.72  # points per pixel at 100 dpi


def vistana_save(options, file_name="vistana_chart", format="png", dpi=100):  # noqa: A002
    """Write the chart of one option tree to ``file_name`` + "." + format.

    ``format`` is "png", "jpg" or "svg"; ``file_name`` carries no extension and missing
    folders are created. The picture has the tree's "figsize" (pixels) at 100 dpi, with
    its title, axis names, legend and colour scale. Returns the written path.
    """
    if not isinstance(options, dict):
        raise ValueError("vistana_save saves one option tree, a dict.")
    if not isinstance(format, str) or format.lower() not in FORMATS:
        raise ValueError("format must be 'png', 'jpg' or 'svg'.")
    if file_name is None or str(file_name) == "":
        raise ValueError("file_name must name the picture file (without extension).")
    fmt = format.lower()
    ext = "jpg" if fmt == "jpeg" else fmt
    path = "%s.%s" % (os.fspath(file_name), ext)
    folder = os.path.dirname(path)
    if folder:
        os.makedirs(folder, exist_ok=True)
    fig = draw_figure(options)
    kwargs = {}
    if FORMATS[fmt] == "jpeg":
        kwargs["pil_kwargs"] = {"quality": 92}
    fig.savefig(path, format=FORMATS[fmt], dpi=dpi, facecolor="white", **kwargs)
    return path


# --------------------------------------------------------------------------- helpers
def _t(text):
    """Plain text for matplotlib: "$" would start mathematical typesetting."""
    return "" if text is None else str(text).replace("$", r"\$")


def _list(value):
    if value is None:
        return []
    return value if isinstance(value, list) else [value]


_RGBA = re.compile(r"rgba?\(\s*([\d.]+)\s*,\s*([\d.]+)\s*,\s*([\d.]+)\s*(?:,\s*([\d.]+)\s*)?\)")


def _color(value, default=None):
    if value is None or isinstance(value, (dict, list)):
        return default
    text = str(value).strip()
    m = _RGBA.fullmatch(text)
    if m:
        r, g, b = (float(m.group(i)) / 255.0 for i in (1, 2, 3))
        a = float(m.group(4)) if m.group(4) is not None else 1.0
        return (min(r, 1), min(g, 1), min(b, 1), min(max(a, 0), 1))
    try:
        return mcolors.to_rgba(text)
    except ValueError:
        return default


def _px(value, total, default=0.0):
    if value is None:
        return default
    if isinstance(value, str):
        text = value.strip()
        if text.endswith("%"):
            try:
                return float(text[:-1]) / 100.0 * total
            except ValueError:
                return default
        if text in ("center", "middle"):
            return None
        text = text[:-2] if text.endswith("px") else text
        try:
            return float(text)
        except ValueError:
            return default
    try:
        return float(value)
    except (TypeError, ValueError):
        return default


def _num(v):
    if v is None:
        return float("nan")
    if isinstance(v, dict):
        v = v.get("value")
    try:
        return float(v)
    except (TypeError, ValueError):
        return float("nan")


def _cmap(vm):
    colors = ((vm or {}).get("inRange") or {}).get("color") or config.VIRIDIS
    if isinstance(colors, str):
        colors = [colors]
    colors = [_color(c, (0.5, 0.5, 0.5, 1)) for c in colors]
    if len(colors) == 1:
        colors = colors * 2
    return mcolors.LinearSegmentedColormap.from_list("vistana", colors)


def _text_width(labels, size=11):
    if not labels:
        return 0.0
    return max(len(str(s)) for s in labels) * size * 0.58


def _title_of(options):
    title = options.get("title")
    if isinstance(title, list):
        title = title[0] if title else None
    return title if isinstance(title, dict) else {}


def draw_figure(options):
    """A matplotlib figure of one option tree."""
    size = options.get("figsize") if isinstance(options.get("figsize"), dict) else {}
    width = _px(size.get("width"), 0, config.DEFAULT_FIGSIZE["width"]) or config.DEFAULT_FIGSIZE["width"]
    height = _px(size.get("height"), 0, config.DEFAULT_FIGSIZE["height"]) or config.DEFAULT_FIGSIZE["height"]
    width, height = max(width, 50.0), max(height, 50.0)
    fig = _MplFigure(figsize=(width / 100.0, height / 100.0), dpi=100, facecolor="white")
    ctx = _Ctx(fig, options, width, height)
    title = _title_of(options)
    if title.get("text") and title.get("show", True) is not False:
        style = title.get("textStyle") or {}
        fs = float(style.get("fontSize") or config.TITLE_SIZE) * PT
        fig.text(0.5, 1 - (_px(title.get("top"), height, 6) or 6) / height, _t(title["text"]),
                 ha="center", va="top", fontsize=fs, color=style.get("color") or config.TEXT_COLOR,
                 fontweight="bold" if style.get("fontWeight") == "bold" else "normal")
    series = [s for s in _list(options.get("series")) if isinstance(s, dict)]
    types = {str(s.get("type", "")) for s in series}
    if "grid3D" in options or any(t.endswith("3D") for t in types):
        _draw_3d(ctx, series)
    elif "tree" in types:
        _draw_tree(ctx, series)
    elif options.get("parallelAxis") or "parallel" in types:
        _draw_parallel(ctx, series)
    else:
        _draw_cartesian(ctx, series)
    _draw_legend(ctx, series)
    return fig


class _Ctx:
    def __init__(self, fig, options, width, height):
        self.fig = fig
        self.options = options
        self.width = width
        self.height = height
        self.palette = [c for c in (options.get("color") or config.PALETTE) if isinstance(c, str)] or config.PALETTE
        self.maps = [vm for vm in _list(options.get("visualMap")) if isinstance(vm, dict)]
        self.handles = {}

    def series_color(self, s, i):
        style = s.get("itemStyle") or {}
        c = _color(style.get("color"))
        if c is None:
            c = _color((s.get("lineStyle") or {}).get("color"))
        return c or _color(self.palette[i % len(self.palette)])

    def visualmap_for(self, index):
        for vm in self.maps:
            idx = vm.get("seriesIndex")
            if idx is None or index in _list(idx):
                return vm
        return None

    def handle(self, s, artist):
        name = s.get("name")
        if name in (None, "") or s.get("legend_entry") is False or name in self.handles:
            return
        self.handles[str(name)] = artist


# --------------------------------------------------------------------------- cartesian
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


def _draw_cartesian(ctx, series):
    opts = ctx.options
    grids = [g for g in _list(opts.get("grid")) if isinstance(g, dict)] or [{}]
    xaxes = [dict(a) for a in _list(opts.get("xAxis")) if isinstance(a, dict)]
    yaxes = [dict(a) for a in _list(opts.get("yAxis")) if isinstance(a, dict)]
    if not xaxes and not yaxes:
        return
    xaxes = xaxes or [{"type": "value"}]
    yaxes = yaxes or [{"type": "value"}]
    for k, a in enumerate(xaxes + yaxes):
        if a.get("data") is not None:
            a["data"] = [str(v) if not isinstance(v, dict) else str(v.get("value")) for v in a["data"]]
            # bar-and-stem labels read "name = value" (the page does this with a label function)
            key = "xAxisIndex" if k < len(xaxes) else "yAxisIndex"
            index = k if k < len(xaxes) else k - len(xaxes)
            for s in series:
                if s.get("value_label") and s.get("x_value") == a["data"] and \
                        int(s.get(key, 0) or 0) == index:
                    a["_labels"] = ["%s = %s" % (n, v) if v not in (None, "") else n
                                    for n, v in zip(a["data"], s["value_label"])]
    main = {}
    for gi, grid in enumerate(grids):
        gx = [a for a in xaxes if int(a.get("gridIndex", 0) or 0) == gi]
        gy = [a for a in yaxes if int(a.get("gridIndex", 0) or 0) == gi]
        if not gx and not gy:
            continue
        main[gi] = ctx.fig.add_axes(_grid_rect(ctx, grid, gx, gy))
        if grid.get("title"):
            main[gi].set_title(_t(grid["title"]), fontsize=13 * PT, color=config.TEXT_COLOR)
    mpl_axes = {}  # (x index, y index) -> matplotlib axes

    def axes_for(xi, yi):
        key = (xi, yi)
        if key in mpl_axes:
            return mpl_axes[key]
        gi = int(xaxes[xi].get("gridIndex", 0) or 0)
        base = main.get(gi) or next(iter(main.values()))
        if yaxes[yi].get("position") == "right":
            twin = base.twinx()
            mpl_axes[key] = twin
        else:
            mpl_axes[key] = base
        return mpl_axes[key]

    # bar and box slots per base axis: dodged series share the band
    slots = {}
    for i, s in enumerate(series):
        t = s.get("type")
        if t not in ("bar", "boxplot"):
            continue
        xi, yi = int(s.get("xAxisIndex", 0) or 0), int(s.get("yAxisIndex", 0) or 0)
        xi, yi = min(xi, len(xaxes) - 1), min(yi, len(yaxes) - 1)
        key = (t, xi, yi)
        group = s.get("stack") if t == "bar" and s.get("stack") else ("#%d" % i)
        if t == "bar" and s.get("barGap") == "-100%":
            group = "#overlap"
        lst = slots.setdefault(key, [])
        if group not in lst:
            lst.append(group)
    stacks = {}
    box_offsets = {}
    used_axes = set()
    for i, s in enumerate(series):
        t = s.get("type")
        xi, yi = int(s.get("xAxisIndex", 0) or 0), int(s.get("yAxisIndex", 0) or 0)
        xi, yi = min(xi, len(xaxes) - 1), min(yi, len(yaxes) - 1)
        xa, ya = xaxes[xi], yaxes[yi]
        ax = axes_for(xi, yi)
        used_axes.add((xi, yi))
        color = ctx.series_color(s, i)
        horizontal = ya.get("type") == "category" and xa.get("type") != "category"
        if t == "bar":
            _bar(ctx, ax, s, i, xa, ya, horizontal, color, slots[(t, xi, yi)], stacks)
        elif t == "line":
            _line(ctx, ax, s, xa, ya, color)
        elif t in ("scatter", "effectScatter"):
            _scatter(ctx, ax, s, i, xa, ya, color, box_offsets.get((xi, yi, s.get("name"))))
        elif t == "boxplot":
            off = _boxes(ctx, ax, s, xa, ya, horizontal, color, slots[(t, xi, yi)], i)
            box_offsets[(xi, yi, s.get("name"))] = off
        elif t == "heatmap":
            _heat(ctx, ax, s, i, xa, ya)
        _mark_line(ax, s, xa, ya)
    for (xi, yi), ax in mpl_axes.items():
        _style_axes(ax, xaxes[xi], yaxes[yi], series, xi, yi)
    for gi, ax in main.items():
        if ax not in mpl_axes.values():
            gx = [k for k, a in enumerate(xaxes) if int(a.get("gridIndex", 0) or 0) == gi]
            gy = [k for k, a in enumerate(yaxes) if int(a.get("gridIndex", 0) or 0) == gi]
            if gx and gy:
                _style_axes(ax, xaxes[gx[0]], yaxes[gy[0]], series, gx[0], gy[0])
    _draw_colorbars(ctx, series)


def _bar(ctx, ax, s, i, xa, ya, horizontal, color, groups, stacks):
    base_axis = ya if horizontal else xa
    positions, lengths, colors = [], [], []
    for k, item in enumerate(_list(s.get("data"))):
        value = item.get("value") if isinstance(item, dict) else item
        if isinstance(value, list):
            if len(value) < 2:
                continue
            a, b = value[0], value[1]
            if horizontal:
                length, pos = _num(a), _coord(ya, b)
            else:
                pos, length = _coord(xa, a), _num(b)
        else:
            pos, length = float(k), _num(value)
        style = item.get("itemStyle") if isinstance(item, dict) else None
        c = _color((style or {}).get("color"), color) if style else color
        positions.append(pos)
        lengths.append(length)
        colors.append(c)
    if not positions:
        return
    positions = np.asarray(positions, dtype=float)
    lengths = np.asarray(lengths, dtype=float)
    keep = np.isfinite(positions)
    if not keep.all():
        positions, lengths = positions[keep], lengths[keep]
        colors = [c for c, k in zip(colors, keep) if k]
        if not positions.size:
            return
    opacity = (s.get("itemStyle") or {}).get("opacity")
    if base_axis.get("type") == "category":
        band = 1.0
    else:
        gaps = np.diff(np.unique(positions[np.isfinite(positions)]))
        band = float(gaps.min()) if gaps.size else 1.0
    group = s.get("stack") if s.get("stack") else ("#%d" % i)
    if s.get("barGap") == "-100%":
        group = "#overlap"
    n = max(1, len(groups))
    idx = groups.index(group) if group in groups else 0
    full = band * (0.96 if base_axis.get("type") != "category" else 0.72)
    width = full / n
    offset = -full / 2 + width * (idx + 0.5)
    bottoms = np.zeros_like(lengths)
    if s.get("stack"):
        key = (id(ax), s.get("stack"), horizontal)
        prev = stacks.setdefault(key, {})
        bottoms = np.asarray([prev.get(p, 0.0) for p in positions])
        for p, l in zip(positions, lengths):
            prev[p] = prev.get(p, 0.0) + (0.0 if not np.isfinite(l) else l)
    lengths = np.where(np.isfinite(lengths), lengths, 0.0)
    kwargs = {"color": colors, "alpha": opacity if opacity is not None else None, "linewidth": 0}
    if horizontal:
        bars = ax.barh(positions + offset, lengths, height=width, left=bottoms, **kwargs)
    else:
        bars = ax.bar(positions + offset, lengths, width=width, bottom=bottoms, **kwargs)
    if (s.get("label") or {}).get("show"):
        ax.bar_label(bars, labels=[_short(v) for v in lengths], fontsize=10 * PT, padding=2,
                     color=config.TEXT_COLOR)
    ctx.handle(s, Patch(facecolor=color, alpha=opacity))


def _short(v):
    if not np.isfinite(v):
        return ""
    if float(v).is_integer():
        return str(int(v))
    return "%.3g" % v


def _line(ctx, ax, s, xa, ya, color):
    xs, ys = [], []
    for k, item in enumerate(_list(s.get("data"))):
        value = item.get("value") if isinstance(item, dict) else item
        if isinstance(value, list) and len(value) >= 2:
            xs.append(_coord(xa, value[0]))
            ys.append(_coord(ya, value[1]))
        else:
            if xa.get("type") == "category" or ya.get("type") != "category":
                xs.append(float(k))
                ys.append(_num(value))
            else:
                xs.append(_num(value))
                ys.append(float(k))
    if not xs:
        return
    style = s.get("lineStyle") or {}
    c = _color(style.get("color"), color)
    ls = {"dashed": "--", "dotted": ":"}.get(style.get("type"), "-")
    lw = float(style.get("width") or 2) * PT * 1.2
    marker = None
    if s.get("showSymbol") and s.get("symbol") not in (None, "none"):
        marker = {"circle": "o", "rect": "s", "triangle": "^", "diamond": "D", "emptyCircle": "o"}.get(
            s.get("symbol"), "o")
    ms = float(s.get("symbolSize") or 6) * PT if not isinstance(s.get("symbolSize"), list) else 4
    (artist,) = ax.plot(xs, ys, color=c, linestyle=ls, linewidth=lw, marker=marker, markersize=ms, zorder=3)
    if s.get("areaStyle") is not None:
        area = s.get("areaStyle") or {}
        ax.fill_between(xs, ys, 0, color=_color(area.get("color"), c), alpha=float(area.get("opacity", 0.25)),
                        linewidth=0, zorder=2)
    ctx.handle(s, artist)


def _scatter(ctx, ax, s, i, xa, ya, color, offset=None):
    pts = [p.get("value") if isinstance(p, dict) else p for p in _list(s.get("data"))]
    pts = [p for p in pts if isinstance(p, list) and len(p) >= 2]
    if not pts:
        return
    xs = np.asarray([_coord(xa, p[0]) for p in pts], dtype=float)
    ys = np.asarray([_coord(ya, p[1]) for p in pts], dtype=float)
    if offset is not None:
        if xa.get("type") == "category":
            xs = xs + offset
        elif ya.get("type") == "category":
            ys = ys + offset
    size = s.get("symbolSize") or 6
    size = float(size if not isinstance(size, list) else size[0])
    area = (size * PT) ** 2
    opacity = (s.get("itemStyle") or {}).get("opacity", 0.8)
    vm = ctx.visualmap_for(i)
    if vm is not None and vm.get("show", True) is not False:
        dim = int(vm.get("dimension", len(pts[0]) - 1))
        cs = np.asarray([_num(p[dim]) if len(p) > dim else float("nan") for p in pts], dtype=float)
        artist = ax.scatter(xs, ys, c=cs, cmap=_cmap(vm), vmin=_num(vm.get("min")), vmax=_num(vm.get("max")),
                            s=area, alpha=opacity, linewidths=0, zorder=3)
    else:
        artist = ax.scatter(xs, ys, color=color, s=area, alpha=opacity, linewidths=0, zorder=3)
    ctx.handle(s, artist)


def _boxes(ctx, ax, s, xa, ya, horizontal, color, groups, i):
    stats, positions = [], []
    for k, item in enumerate(_list(s.get("data"))):
        value = item.get("value") if isinstance(item, dict) else item
        if not isinstance(value, list) or len(value) < 5:
            continue
        lo, q1, med, q3, hi = (_num(v) for v in value[-5:])
        stats.append({"whislo": lo, "q1": q1, "med": med, "q3": q3, "whishi": hi, "fliers": []})
        positions.append(float(k))
    n = max(1, len(groups))
    idx = groups.index("#%d" % i) if ("#%d" % i) in groups else 0
    full = 0.7
    width = full / n
    offset = -full / 2 + width * (idx + 0.5)
    if stats:
        face = _color((s.get("itemStyle") or {}).get("color"), color)
        edge = _color((s.get("itemStyle") or {}).get("borderColor"), color)
        ax.bxp(stats, positions=np.asarray(positions) + offset, widths=width * 0.85,
               orientation="horizontal" if horizontal else "vertical", patch_artist=True, showfliers=False,
               manage_ticks=False,
               boxprops={"facecolor": face, "edgecolor": edge, "linewidth": 1.2},
               medianprops={"color": edge, "linewidth": 1.6},
               whiskerprops={"color": edge}, capprops={"color": edge})
        ctx.handle(s, Patch(facecolor=face, edgecolor=edge))
    return offset


def _heat(ctx, ax, s, i, xa, ya):
    nx = len(xa.get("data") or [])
    ny = len(ya.get("data") or [])
    cells = [p.get("value") if isinstance(p, dict) else p for p in _list(s.get("data"))]
    cells = [p for p in cells if isinstance(p, list) and len(p) >= 3]
    if not cells:
        return
    ii = [int(_coord(xa, p[0])) for p in cells]
    jj = [int(_coord(ya, p[1])) for p in cells]
    nx = max(nx, max(ii) + 1)
    ny = max(ny, max(jj) + 1)
    m = np.full((ny, nx), np.nan)
    for a, b, p in zip(ii, jj, cells):
        m[b, a] = _num(p[2])
    vm = ctx.visualmap_for(i) or {}
    vmin = _num(vm.get("min")) if vm else np.nanmin(m)
    vmax = _num(vm.get("max")) if vm else np.nanmax(m)
    cmap = _cmap(vm if vm else None).with_extremes(bad=(1, 1, 1, 0))
    ax.imshow(np.ma.masked_invalid(m), cmap=cmap, vmin=vmin, vmax=vmax, aspect="auto", origin="lower",
              extent=(-0.5, nx - 0.5, -0.5, ny - 0.5), interpolation="nearest", zorder=1)
    label = s.get("label") or {}
    if label.get("show"):
        precision = int(label.get("precision", 2))
        fs = float(label.get("fontSize") or 10) * PT
        if nx * ny > 400:
            fs = max(4.0, fs * 0.7)
        norm = mcolors.Normalize(vmin=vmin, vmax=vmax)
        for b in range(ny):
            for a in range(nx):
                v = m[b, a]
                if np.isfinite(v):
                    r, g, bl, _ = cmap(norm(v))
                    dark = 0.299 * r + 0.587 * g + 0.114 * bl < 0.5
                    ax.text(a, b, ("%%.%df" % precision) % v, ha="center", va="center", fontsize=fs,
                            color="white" if dark else config.TEXT_COLOR)


def _mark_line(ax, s, xa, ya):
    mark = s.get("markLine")
    if not isinstance(mark, dict):
        return
    base = mark.get("lineStyle") or {}
    for item in _list(mark.get("data")):
        if not isinstance(item, dict):
            continue
        style = dict(base, **(item.get("lineStyle") or {}))
        kw = {"color": _color(style.get("color"), "red"),
              "linestyle": {"dashed": "--", "dotted": ":"}.get(style.get("type"), "-"),
              "linewidth": float(style.get("width") or 1.5) * PT * 1.2, "zorder": 4}
        if "yAxis" in item:
            ax.axhline(_coord(ya, item["yAxis"]), **kw)
        elif "xAxis" in item:
            ax.axvline(_coord(xa, item["xAxis"]), **kw)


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
        title = vm.get("title") or ((vm.get("text") or [None])[0] if isinstance(vm.get("text"), list) else None)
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


# --------------------------------------------------------------------------- 3-D
def _draw_3d(ctx, series):
    opts = ctx.options
    grid = opts.get("grid3D") if isinstance(opts.get("grid3D"), dict) else {}
    top = _px(grid.get("top"), ctx.height, 30) or 30
    ax = ctx.fig.add_axes([0.02, 0.04, 0.8 if ctx.maps else 0.94, 1 - (top + 20) / ctx.height],
                          projection="3d")
    for i, s in enumerate(series):
        pts = [p.get("value") if isinstance(p, dict) else p for p in _list(s.get("data"))]
        pts = np.asarray([[_num(v) for v in p[:4]] + [np.nan] * (4 - len(p[:4]))
                          for p in pts if isinstance(p, list) and len(p) >= 3], dtype=float)
        if pts.size == 0:
            continue
        size = s.get("symbolSize") or 4
        area = (float(size if not isinstance(size, list) else size[0]) * PT * 1.2) ** 2
        vm = ctx.visualmap_for(i)
        if vm is not None and vm.get("show", True) is not False:
            dim = int(vm.get("dimension", 3))
            artist = ax.scatter(pts[:, 0], pts[:, 1], pts[:, 2], c=pts[:, min(dim, 3)], cmap=_cmap(vm),
                                vmin=_num(vm.get("min")), vmax=_num(vm.get("max")), s=area, depthshade=False,
                                linewidths=0, alpha=0.85)
        else:
            artist = ax.scatter(pts[:, 0], pts[:, 1], pts[:, 2], color=ctx.series_color(s, i), s=area,
                                depthshade=False, linewidths=0, alpha=0.8)
        ctx.handle(s, artist)
    for key, setter in (("xAxis3D", ax.set_xlabel), ("yAxis3D", ax.set_ylabel), ("zAxis3D", ax.set_zlabel)):
        axis = opts.get(key) if isinstance(opts.get(key), dict) else {}
        if axis.get("name"):
            setter(_t(axis["name"]), fontsize=config.LABEL_SIZE * PT, color=config.TEXT_COLOR)
        lo, hi = axis.get("min"), axis.get("max")
        if isinstance(lo, (int, float)) and isinstance(hi, (int, float)):
            {"xAxis3D": ax.set_xlim, "yAxis3D": ax.set_ylim, "zAxis3D": ax.set_zlim}[key](lo, hi)
    ax.tick_params(labelsize=9 * PT)
    try:
        ax.set_box_aspect((float(grid.get("boxWidth", 100)), float(grid.get("boxDepth", 100)),
                           float(grid.get("boxHeight", 100))))
    except (TypeError, ValueError):
        pass
    _draw_colorbars(ctx, series)


# --------------------------------------------------------------------------- tree
def _draw_tree(ctx, series):
    s = next(s for s in series if s.get("type") == "tree")
    roots = [r for r in _list(s.get("data")) if isinstance(r, dict)]
    if not roots:
        return
    root = roots[0]
    nodes = []  # (node, depth, x, parent index)
    counter = [0]

    def place(node, depth, parent):
        idx = len(nodes)
        nodes.append([node, depth, 0.0, parent])
        kids = [k for k in (node.get("children") or []) if isinstance(k, dict)]
        if not kids:
            nodes[idx][2] = float(counter[0])
            counter[0] += 1
        else:
            xs = [place(k, depth + 1, idx) for k in kids]
            nodes[idx][2] = (nodes[xs[0]][2] + nodes[xs[-1]][2]) / 2.0
        return idx

    place(root, 0, None)
    leaves = max(1, counter[0])
    depth = max(n[1] for n in nodes) + 1
    top = 56.0 if _title_of(ctx.options).get("text") else 20.0
    ax = ctx.fig.add_axes([0.02, 0.02, 0.96, 1 - top / ctx.height - 0.02])
    ax.set_axis_off()
    lr = s.get("orient") == "LR"

    def xy(n):
        a, b = n[2], n[1]
        return (b, -a) if lr else (a, -b)

    base_line = s.get("lineStyle") or {}
    for n in nodes:
        if n[3] is None:
            continue
        p = nodes[n[3]]
        (x0, y0), (x1, y1) = xy(p), xy(n)
        style = dict(base_line, **(n[0].get("lineStyle") or {}))
        kw = {"color": _color(style.get("color"), (0.6, 0.64, 0.68, 1)),
              "linewidth": float(style.get("width") or 1.2) * PT * 1.4, "zorder": 1}
        if lr:
            mid = (x0 + x1) / 2
            ax.plot([x0, mid, mid, x1], [y0, y0, y1, y1], **kw)
        else:
            mid = (y0 + y1) / 2
            ax.plot([x0, x0, x1, x1], [y0, mid, mid, y1], **kw)
    fs = max(4.0, min(9.0, 9.0 * 12 / max(leaves, 12)))
    base_item = s.get("itemStyle") or {}
    for n in nodes:
        x, y = xy(n)
        item = dict(base_item, **(n[0].get("itemStyle") or {}))
        face = _color(item.get("color"), (0.93, 0.95, 0.98, 1))
        edge = _color(item.get("borderColor"), _color(config.PALETTE[0]))
        label = n[0].get("name")
        label = n[0].get("id") if label is None else label
        ax.text(x, y, _t(label), ha="center", va="center", fontsize=fs, color=config.TEXT_COLOR, zorder=3,
                bbox={"boxstyle": "round,pad=0.35", "facecolor": face, "edgecolor": edge, "linewidth": 0.8})
    if lr:
        ax.set_xlim(-0.5, depth - 0.5)
        ax.set_ylim(-leaves + 0.4, 0.6)
    else:
        ax.set_xlim(-0.6, leaves - 0.4)
        ax.set_ylim(-depth + 0.5, 0.5)


# --------------------------------------------------------------------------- parallel
def _draw_parallel(ctx, series):
    axes = [a for a in _list(ctx.options.get("parallelAxis")) if isinstance(a, dict)]
    if not axes:
        return
    axes = sorted(axes, key=lambda a: int(a.get("dim", 0)))
    top = 70.0
    ax = ctx.fig.add_axes([0.06, 0.08, 0.86 if ctx.maps else 0.9, 1 - top / ctx.height - 0.08])
    scales = []
    for a in axes:
        dim = int(a.get("dim", 0))
        if a.get("type") == "category":
            cats = [str(c) for c in (a.get("data") or [])]
            scales.append(("cat", cats, 0, max(1, len(cats) - 1)))
        else:
            vals = [_num(p[dim]) for s in series for p in _list(s.get("data"))
                    if isinstance(p, list) and len(p) > dim]
            vals = [v for v in vals if np.isfinite(v)]
            lo = a.get("min") if isinstance(a.get("min"), (int, float)) else (min(vals) if vals else 0.0)
            hi = a.get("max") if isinstance(a.get("max"), (int, float)) else (max(vals) if vals else 1.0)
            if hi == lo:
                hi = lo + 1.0
            scales.append(("val", None, float(lo), float(hi)))

    def norm(k, v):
        kind, cats, lo, hi = scales[k]
        if kind == "cat":
            sv = str(v)
            return (cats.index(sv) / hi) if sv in cats else np.nan
        return (_num(v) - lo) / (hi - lo)

    dims = [int(a.get("dim", 0)) for a in axes]
    for i, s in enumerate(series):
        color = ctx.series_color(s, i)
        vm = ctx.visualmap_for(i)
        opacity = float((s.get("lineStyle") or {}).get("opacity", 0.5))
        for p in _list(s.get("data")):
            if not isinstance(p, list):
                continue
            ys = [norm(k, p[d]) if d < len(p) else np.nan for k, d in enumerate(dims)]
            c = color
            if vm is not None:
                lo, hi = _num(vm.get("min")), _num(vm.get("max"))
                dim = int(vm.get("dimension", 0))
                v = _num(p[dim]) if dim < len(p) else np.nan
                c = _cmap(vm)((v - lo) / (hi - lo) if hi > lo and np.isfinite(v) else 0.5)
            ax.plot(range(len(dims)), ys, color=c, alpha=opacity, linewidth=1.2)
    for k, a in enumerate(axes):
        ax.axvline(k, color=_color(config.AXIS_COLOR), linewidth=1)
        kind, cats, lo, hi = scales[k]
        ticks = [(j / hi, c) for j, c in enumerate(cats)] if kind == "cat" else \
            [((v - lo) / (hi - lo), "%.3g" % v) for v in np.linspace(lo, hi, 5)]
        for y, text in ticks:
            ax.text(k + 0.03, y, _t(text), fontsize=8 * PT, va="center", color=config.TEXT_COLOR)
        ax.text(k, 1.04, _t(a.get("name", "")), ha="center", va="bottom", fontsize=11 * PT, color=config.TEXT_COLOR)
    ax.set_xlim(-0.2, len(dims) - 0.6)
    ax.set_ylim(-0.03, 1.1)
    ax.set_axis_off()
    _draw_colorbars(ctx, series)


__all__ = ["vistana_save", "draw_figure"]
