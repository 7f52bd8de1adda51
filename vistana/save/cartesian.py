"""Series on x/y axes: bars, lines, scatters, boxes, heat maps and mark lines."""

import numpy as np
from matplotlib import colors as mcolors
from matplotlib.patches import Patch

from .. import config
from .axes import _coord, _draw_colorbars, _grid_rect, _style_axes
from .options import PT, _cmap, _color, _list, _num, _t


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
        if isinstance(item, dict) and item.get("selected"):
            # the chosen bar of a clickable chart is drawn as the page draws it
            style = dict(style or {}, **((s.get("select") or {}).get("itemStyle") or {}))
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
