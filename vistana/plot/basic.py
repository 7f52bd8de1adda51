"""Builders of the common two-dimensional charts."""

import math

import numpy as np

from .. import config, formatters
from ..core import OptionNode, VistanaChart, _as_text, _axis, _to_list, _visualmap, plain
from .utils import _numeric, auto_round_num, categories, fmt_number, is_numeric


def _color(i):
    return config.PALETTE[i % len(config.PALETTE)]


def _point_colors(samples_color, n):
    """The colour numbers of `n` points, or None when no colour scale is asked for."""
    if samples_color is None:
        return None
    cs = _numeric(samples_color)
    if cs.size != n:
        raise ValueError("samples_color must hold one number per point.")
    return cs


def _groups(label, n):
    """Group labels (text) per item and their distinct values in first-appearance order."""
    if label is None:
        return None, [None]
    if isinstance(label, (str, bytes, int, float, np.generic)):
        # one name for every item: a single named series
        label = [label] * n
    labels = [_as_text(v) for v in _to_list(label)]
    if len(labels) != n:
        raise ValueError("label must give one group per item (%d given for %d items)." % (len(labels), n))
    order = []
    seen = set()
    for t in labels:
        if t not in seen:
            seen.add(t)
            order.append(t)
    return labels, order


def _values(y, n=None, what="y"):
    arr = _numeric(y)
    if n is not None and arr.size != n:
        raise ValueError("%s must hold one number per item (%d given for %d items)." % (what, arr.size, n))
    return arr


def _user_colors(color, k):
    if color is None:
        return [_color(i) for i in range(k)]
    if isinstance(color, str):
        return [color] * k
    colors = [str(c) for c in _to_list(color)]
    return [colors[i % len(colors)] for i in range(k)]


# --------------------------------------------------------------------------- bar
def barplot(x=None, y=None, label=None, orient="vertical", multiple="dodge", color=None,
            show_label=False, bar_width=None):
    """Bar chart: one bar per item of ``x`` (category labels) with height ``y``.

    ``label`` gives each bar a group; each group becomes one series (colour), bars of a
    category side by side (``multiple="dodge"``) or stacked (``"stack"``).
    ``orient="horizontal"`` puts the categories on the vertical axis.
    """
    if orient not in (None, "vertical", "horizontal"):
        raise ValueError("orient must be 'vertical' or 'horizontal'.")
    if multiple not in ("dodge", "stack"):
        raise ValueError("multiple must be 'dodge' or 'stack'.")
    orient = orient or "vertical"
    xs = [_as_text(v) for v in _to_list(x)] if x is not None else None
    vals = _numeric(y)
    if xs is None:
        xs = [str(i) for i in range(vals.size)]
    if vals.size != len(xs):
        raise ValueError("y must hold one number per item of x (%d given for %d items)." % (vals.size, len(xs)))
    labels, groups = _groups(label, len(xs))
    chart = VistanaChart()
    chart.tooltip.update(trigger="axis", axisPointer={"type": "shadow"})
    horizontal = orient == "horizontal"
    if labels is None:
        cats = list(xs)
        per_group = {None: list(vals)}
    else:
        cats = []
        seen = set()
        for t in xs:
            if t not in seen:
                seen.add(t)
                cats.append(t)
        per_group = {g: [None] * len(cats) for g in groups}
        index = {c: i for i, c in enumerate(cats)}
        for t, g, v in zip(xs, labels, vals):
            per_group[g][index[t]] = v
        chart.legend["show"] = len(groups) > 1
    colors = _user_colors(color, len(groups))
    cat_axis = _axis("category", data=list(cats))
    val_axis = _axis("value")
    if horizontal:
        chart.yAxis, chart.xAxis = [cat_axis], [val_axis]
    else:
        chart.xAxis, chart.yAxis = [cat_axis], [val_axis]
        if len(cats) > 10 and max((len(c) for c in cats), default=0) > 6:
            cat_axis["axisLabel"] = dict(cat_axis["axisLabel"], rotate=30, hideOverlap=False)
    for gi, g in enumerate(groups):
        data = []
        for ci, v in enumerate(per_group[g]):
            v = None if v is None or not np.isfinite(v) else float(v)
            # horizontal bars name their category, so trimming the category axis keeps labels right
            data.append({"value": [v, cats[ci]] if horizontal else v, "itemStyle": {}})
        s = OptionNode(type="bar", name="" if g is None else g, x_value=list(cats), data=data,
                       itemStyle={"color": colors[gi]}, emphasis={"focus": "none"},
                       barMaxWidth=48, orient=orient)
        if color is not None:
            s["_color_user"] = True
        if multiple == "stack":
            s["stack"] = "total"
        if bar_width is not None:
            s["barWidth"] = bar_width
        if show_label:
            s["label"] = {"show": True, "position": "right" if horizontal else "top", "fontSize": 10}
        chart.series.append(s)
    return chart


# --------------------------------------------------------------------------- line
def lineplot(x=None, y=None, label=None, color=None, symbol=None, line_type="solid",
             fill_area=False, smooth=False, line_width=2):
    """Line chart of ``y`` against ``x`` in the given order; ``label`` splits it into one line per group."""
    ys = _numeric(y)
    if x is None:
        xs = list(range(ys.size))
    else:
        xs = _to_list(x)
    if len(xs) != ys.size:
        raise ValueError("x and y must have the same length (%d and %d)." % (len(xs), ys.size))
    numeric_x = is_numeric(xs) or not xs
    labels, groups = _groups(label, len(xs))
    chart = VistanaChart()
    chart.tooltip.update(trigger="axis", axisPointer={"type": "line"})
    if numeric_x:
        chart.xAxis = [_axis("value", scale=True)]
        xvals = [plain(v) for v in xs]
    else:
        cats = categories(xs, sort_numeric=False)
        chart.xAxis = [_axis("category", data=cats, boundaryGap=False)]
        xvals = [_as_text(v) for v in xs]
    chart.yAxis = [_axis("value", scale=True)]
    colors = _user_colors(color, len(groups))
    for gi, g in enumerate(groups):
        pts = [[xv, (None if not np.isfinite(yv) else float(yv))]
               for xv, yv, lab in zip(xvals, ys, labels or [None] * len(xvals))
               if g is None or lab == g]
        show_symbol = symbol not in (None, "none")
        s = OptionNode(type="line", name="" if g is None else g, data=pts,
                       showSymbol=show_symbol or len(pts) == 1,
                       symbol=symbol if show_symbol else "circle", symbolSize=6,
                       lineStyle={"width": line_width, "type": line_type, "color": colors[gi]},
                       itemStyle={"color": colors[gi]}, smooth=bool(smooth), connectNulls=False)
        if color is not None:
            s["_color_user"] = True
        if fill_area:
            s["areaStyle"] = {"opacity": 0.25, "color": colors[gi]}
        chart.series.append(s)
    if labels is not None and len(groups) > 1:
        chart.legend["show"] = True
    return chart


# --------------------------------------------------------------------------- scatter
def scatterplot(x=None, y=None, label=None, samples_color=None, smoother_order=None,
                allow_large=True, size=6, color=None, opacity=0.75):
    """Scatter chart of ``y`` against ``x``.

    ``label`` colours points by group (one series each), ``samples_color`` by number
    through a colour scale. ``smoother_order`` adds a polynomial trend line of that order.
    With ``allow_large`` many points switch to ECharts' large-data mode, which keeps the
    page responsive but draws all points of a series alike.
    """
    xs = _numeric(x)
    ys = _numeric(y)
    if xs.size != ys.size:
        raise ValueError("x and y must have the same length (%d and %d)." % (xs.size, ys.size))
    n = xs.size
    labels, groups = _groups(label, n)
    cs = _point_colors(samples_color, n)
    keep = np.isfinite(xs) & np.isfinite(ys)
    chart = VistanaChart()
    chart.tooltip.update(trigger="item", axisPointer={"type": "cross"})
    chart.xAxis = [_axis("value", scale=True)]
    chart.yAxis = [_axis("value", scale=True)]
    colors = _user_colors(color, len(groups))
    large = bool(allow_large) and n > config.LARGE_THRESHOLD
    for gi, g in enumerate(groups):
        mask = keep.copy()
        if labels is not None:
            mask &= np.asarray([lab == g for lab in labels], dtype=bool)
        if cs is not None:
            pts = np.column_stack([xs[mask], ys[mask], cs[mask]])
        else:
            pts = np.column_stack([xs[mask], ys[mask]])
        s = OptionNode(type="scatter", name="" if g is None else g, data=plain(pts),
                       symbolSize=size if not large else max(2, size - 3),
                       itemStyle={"color": colors[gi], "opacity": opacity})
        if large:
            s.update(large=True, largeThreshold=config.LARGE_THRESHOLD)
        if n > config.LARGE_THRESHOLD:
            s.update(progressive=4000, progressiveThreshold=config.LARGE_THRESHOLD)
        chart.series.append(s)
    if labels is not None:
        chart.legend["show"] = True
    if cs is not None:
        finite = cs[np.isfinite(cs)]
        lo, hi = (float(finite.min()), float(finite.max())) if finite.size else (0.0, 1.0)
        chart.visualMap = _visualmap(lo, hi, dimension=2, precision=auto_round_num(finite))
        chart.visualMap["seriesIndex"] = list(range(len(chart.series)))
    if smoother_order is not None:
        order = int(smoother_order)
        fx, fy = xs[keep], ys[keep]
        if order >= 0 and np.unique(fx).size > order:
            coef = np.polyfit(fx, fy, order)
            grid = np.linspace(fx.min(), fx.max(), 100)
            fit = np.polyval(coef, grid)
            chart.series.append(OptionNode(
                type="line", name="Trend", legend_entry=False, data=plain(np.column_stack([grid, fit])),
                showSymbol=False, symbol="none", z=5, silent=True, tooltip={"show": False},
                lineStyle={"width": 2, "color": "#222222", "type": "solid"},
                itemStyle={"color": "#222222"}))
    return chart


# --------------------------------------------------------------------------- histogram
def histplot(x=None, bins=10, label=None, show_label=None, density=False, color=None, opacity=0.85):
    """Histogram of the numbers in ``x`` (``bins``: a count, edges or a NumPy rule such as "auto").

    With ``label`` every group is counted over the same edges and drawn as its own series.
    ``show_label`` writes the counts on the bars.
    """
    vals = _numeric(x)
    labels, groups = _groups(label, vals.size)
    finite = np.isfinite(vals)
    data_all = vals[finite]
    if data_all.size == 0:
        edges = np.linspace(0.0, 1.0, (int(bins) if isinstance(bins, (int, np.integer)) else 10) + 1)
    else:
        if isinstance(bins, (int, np.integer)) and not isinstance(bins, bool) and bins < 1:
            raise ValueError("bins must be a positive number of bins, an array of edges or a rule name.")
        lo, hi = float(data_all.min()), float(data_all.max())
        if lo == hi and isinstance(bins, (int, np.integer)):
            lo, hi = lo - 0.5, hi + 0.5
        edges = np.histogram_bin_edges(data_all, bins=bins, range=(lo, hi)
                                       if isinstance(bins, (int, np.integer, str)) else None)
    centers = (edges[:-1] + edges[1:]) / 2.0
    texts = ["[%s, %s%s" % (fmt_number(a), fmt_number(b), "]" if i == len(centers) - 1 else ")")
             for i, (a, b) in enumerate(zip(edges[:-1], edges[1:]))]
    chart = VistanaChart()
    chart.tooltip.update(trigger="axis", axisPointer={"type": "shadow"})
    chart.xAxis = [_axis("value", min=plain(edges[0]), max=plain(edges[-1]), scale=True)]
    # the edges are the data's own extremes: as labels they read "0.40913507197592924"
    chart.xAxis[0]["axisLabel"].update(showMinLabel=False, showMaxLabel=False)
    chart.yAxis = [_axis("value")]
    colors = _user_colors(color, len(groups))
    for gi, g in enumerate(groups):
        mask = finite.copy()
        if labels is not None:
            mask &= np.asarray([lab == g for lab in labels], dtype=bool)
        counts, _ = np.histogram(vals[mask], bins=edges)
        heights = counts.astype(float)
        if density and counts.sum() > 0:
            heights = counts / (counts.sum() * np.diff(edges))
        s = OptionNode(
            type="bar", name="" if g is None else g, x_value=list(texts),
            data=[{"value": [plain(c), plain(h)], "name": t, "itemStyle": {}}
                  for c, h, t in zip(centers, heights, texts)],
            bin_edges=plain(edges), barWidth="96%", barGap="-100%",
            itemStyle={"color": colors[gi], "opacity": opacity if len(groups) == 1 else 0.6})
        if show_label:
            s["label"] = {"show": True, "position": "top", "fontSize": 10}
        chart.series.append(s)
    if labels is not None and len(groups) > 1:
        chart.legend["show"] = True
    return chart


# --------------------------------------------------------------------------- density
def _kde(sample, grid, bandwidth=None):
    sample = sample[np.isfinite(sample)]
    n = sample.size
    if n == 0:
        return np.zeros_like(grid)
    std = float(np.std(sample, ddof=1)) if n > 1 else 0.0
    iqr = float(np.subtract(*np.percentile(sample, [75, 25]))) if n > 1 else 0.0
    spread = min(std, iqr / 1.349) if iqr > 0 else std
    if bandwidth is None:
        bandwidth = 0.9 * spread * n ** (-0.2) if spread > 0 else 0.0
    # A constant group (or a bandwidth finer than the drawing grid) would give a spike
    # the grid cannot show; two grid steps keep the curve visible and its area one.
    step = float(grid[1] - grid[0]) if grid.size > 1 else 1.0
    bandwidth = max(float(bandwidth), 2.0 * step)
    weights = None
    points = sample
    if n > 5000:
        # Bin the sample finely first: exact enough for drawing and linear in n.
        counts, e = np.histogram(sample, bins=2048)
        points = (e[:-1] + e[1:]) / 2.0
        weights = counts.astype(float)
        keep = weights > 0
        points, weights = points[keep], weights[keep]
    if weights is None:
        weights = np.ones_like(points)
    dens = np.zeros_like(grid, dtype=float)
    step = max(1, 2_000_000 // max(1, grid.size))
    for i in range(0, points.size, step):
        z = (grid[:, None] - points[None, i:i + step]) / bandwidth
        dens += (np.exp(-0.5 * z * z) * weights[None, i:i + step]).sum(axis=1)
    return dens / (weights.sum() * bandwidth * math.sqrt(2 * math.pi))


def kdeplot(x=None, label=None, common_norm=True, fill_area=False, bandwidth=None, color=None,
            n_points=200):
    """Kernel density curve of ``x`` (Gaussian kernel); one curve per ``label`` group.

    With ``common_norm`` the group curves together integrate to one (each weighted by its
    share of the points); otherwise each group's curve integrates to one on its own.
    """
    vals = _numeric(x)
    labels, groups = _groups(label, vals.size)
    finite = vals[np.isfinite(vals)]
    if finite.size:
        lo, hi = float(finite.min()), float(finite.max())
    else:
        lo, hi = 0.0, 1.0
    pad = (hi - lo) * 0.1 if hi > lo else max(abs(lo) * 0.1, 1.0)
    grid = np.linspace(lo - pad, hi + pad, int(n_points))
    chart = VistanaChart()
    chart.tooltip.update(trigger="axis", axisPointer={"type": "line"})
    chart.xAxis = [_axis("value", scale=True)]
    chart.yAxis = [_axis("value")]
    colors = _user_colors(color, len(groups))
    total = max(1, int(np.isfinite(vals).sum()))
    for gi, g in enumerate(groups):
        sample = vals if labels is None else vals[np.asarray([lab == g for lab in labels], dtype=bool)]
        dens = _kde(sample, grid, bandwidth)
        if common_norm and labels is not None:
            dens = dens * (np.isfinite(sample).sum() / total)
        s = OptionNode(type="line", name="" if g is None else g, data=plain(np.column_stack([grid, dens])),
                       showSymbol=False, symbol="none", smooth=False,
                       lineStyle={"width": 2, "color": colors[gi], "type": "solid"},
                       itemStyle={"color": colors[gi]})
        if fill_area:
            s["areaStyle"] = {"opacity": 0.25, "color": colors[gi]}
        chart.series.append(s)
    if labels is not None and len(groups) > 1:
        chart.legend["show"] = True
    return chart


# --------------------------------------------------------------------------- box
def _box_stats(v):
    v = v[np.isfinite(v)]
    if v.size == 0:
        return None, []
    q1, med, q3 = np.percentile(v, [25, 50, 75])
    iqr = q3 - q1
    lo_fence, hi_fence = q1 - 1.5 * iqr, q3 + 1.5 * iqr
    inside = v[(v >= lo_fence) & (v <= hi_fence)]
    lo = float(inside.min()) if inside.size else float(q1)
    hi = float(inside.max()) if inside.size else float(q3)
    out = v[(v < lo_fence) | (v > hi_fence)]
    return [lo, float(q1), float(med), float(q3), hi], [float(o) for o in out]


def boxplot(x=None, y=None, label=None, orient="vertical", outliers=True, color=None):
    """Box plot of the numbers ``y`` per category of ``x`` (and per ``label`` group: one series each).

    Whiskers reach the furthest points within 1.5 IQR of the box; points beyond are drawn
    as outliers when ``outliers`` is true. Every box series carries "y_lim", the value
    range its boxes (and outliers) need.
    """
    if orient not in ("vertical", "horizontal"):
        raise ValueError("orient must be 'vertical' or 'horizontal'.")
    ys = _numeric(y)
    xs = _to_list(x) if x is not None else [""] * ys.size
    if len(xs) != ys.size:
        raise ValueError("x and y must have the same length (%d and %d)." % (len(xs), ys.size))
    cats = categories(xs)
    if is_numeric(xs):
        # numbers are ordered by value and shown in the text of their first occurrence
        text_of = {}
        for v in xs:
            text_of.setdefault(float(v), _as_text(v))
        xt = [text_of[float(v)] for v in xs]
    else:
        xt = [_as_text(v) for v in xs]
    labels, groups = _groups(label, len(xs))
    chart = VistanaChart()
    chart.tooltip.update(trigger="item", axisPointer={"type": "shadow"})
    horizontal = orient == "horizontal"
    cat_axis = _axis("category", data=list(cats))
    val_axis = _axis("value", scale=True)
    if horizontal:
        chart.yAxis, chart.xAxis = [cat_axis], [val_axis]
    else:
        chart.xAxis, chart.yAxis = [cat_axis], [val_axis]
    colors = _user_colors(color, len(groups))
    xt_arr = np.asarray(xt, dtype=object)
    lab_arr = np.asarray(labels, dtype=object) if labels is not None else None
    out_series = []
    for gi, g in enumerate(groups):
        boxes = []
        outs = []
        span = []
        for ci, c in enumerate(cats):
            mask = xt_arr == c
            if lab_arr is not None:
                mask &= lab_arr == g
            stats, out = _box_stats(ys[mask])
            boxes.append(stats if stats is not None else [])
            if stats is not None:
                span.extend([stats[0], stats[4]])
            if outliers:
                outs.extend([[o, ci] if horizontal else [ci, o] for o in out])
                span.extend(out)
        if span:
            lo, hi = min(span), max(span)
            pad = (hi - lo) * 0.05 if hi > lo else max(abs(lo) * 0.05, 0.5)
            y_lim = [lo - pad, hi + pad]
        else:
            y_lim = [0.0, 1.0]
        chart.series.append(OptionNode(
            type="boxplot", name="" if g is None else g, data=boxes, x_value=list(cats), y_lim=y_lim,
            itemStyle={"color": _fill(colors[gi]), "borderColor": colors[gi], "borderWidth": 1.5},
            boxWidth=[7, 40], orient=orient))
        if outliers:
            out_series.append(OptionNode(
                type="scatter", name="" if g is None else g, data=outs, symbolSize=5,
                legend_entry=False, itemStyle={"color": colors[gi], "opacity": 0.6}))
    chart.series.extend(out_series)
    if labels is not None:
        chart.legend["show"] = True
    return chart


def _fill(hex_color, alpha=0.25):
    h = hex_color.lstrip("#")
    if len(h) != 6:
        return hex_color
    r, g, b = int(h[0:2], 16), int(h[2:4], 16), int(h[4:6], 16)
    return "rgba(%d,%d,%d,%.2f)" % (r, g, b, alpha)


# --------------------------------------------------------------------------- heat map
# the most labels written on one axis of a heat map
HEATMAP_LABELS = 100


def heatmap(data=None, extent=None, row_names=None, col_names=None, show_label=False,
            colors=None, vmin=None, vmax=None):
    """Heat map of a matrix: entry [i, j] is drawn at column i of the x axis and row j of the y axis.

    ``row_names`` label the x positions (the matrix rows), ``col_names`` the y positions
    (the matrix columns). ``extent`` = [x min, x max, y min, y max] labels the cells with
    evenly spaced numbers instead. NaN cells stay empty. ``show_label`` writes the values
    in the cells.
    """
    m = np.asarray(data, dtype=float)
    if m.ndim == 1:
        m = m.reshape(-1, 1)
    if m.ndim != 2:
        raise ValueError("heatmap needs a two-dimensional matrix.")
    nr, nc = m.shape
    if extent is not None:
        ext = [float(v) for v in _to_list(extent)]
        if len(ext) != 4:
            raise ValueError("extent must hold four numbers: x min, x max, y min, y max.")
        xs = [fmt_number(v) for v in np.linspace(ext[0], ext[1], nr)] if nr > 1 else [fmt_number(ext[0])]
        ys = [fmt_number(v) for v in np.linspace(ext[2], ext[3], nc)] if nc > 1 else [fmt_number(ext[2])]
    else:
        xs = [_as_text(v) for v in _to_list(row_names)] if row_names is not None else [str(i) for i in range(nr)]
        ys = [_as_text(v) for v in _to_list(col_names)] if col_names is not None else [str(j) for j in range(nc)]
        if len(xs) != nr or len(ys) != nc:
            raise ValueError("row_names and col_names must match the matrix shape %s." % (m.shape,))
    finite = m[np.isfinite(m)]
    lo = float(finite.min()) if finite.size else 0.0
    hi = float(finite.max()) if finite.size else 1.0
    if colors is None:
        if lo < 0 < hi:
            bound = max(-lo, hi)
            lo, hi = -bound, bound
            colors = config.DIVERGING
        else:
            colors = config.SEQUENTIAL
    lo = lo if vmin is None else float(vmin)
    hi = hi if vmax is None else float(vmax)
    if hi == lo:
        hi = lo + 1.0
    chart = _HeatmapChart()
    chart.tooltip.update(trigger="item", axisPointer={"type": "none"})
    chart.xAxis = [_axis("category", data=xs, splitArea={"show": False})]
    chart.yAxis = [_axis("category", data=ys, inverse=extent is None, splitArea={"show": False})]
    for ax, count in ((chart.xAxis[0], len(xs)), (chart.yAxis[0], len(ys))):
        # every row and column keeps its label, a heat map is read by them; past
        # HEATMAP_LABELS of them every k-th is written, so that labels do not overlap
        ax["axisLabel"] = dict(ax["axisLabel"], interval=max(0, -(-count // HEATMAP_LABELS) - 1),
                               hideOverlap=False)
        ax["axisTick"] = {"show": False}
        ax["axisLine"] = {"show": False, "lineStyle": {"color": config.AXIS_COLOR}}
    cells = [[i, j, plain(m[i, j])] for i in range(nr) for j in range(nc)]
    precision = auto_round_num(finite)
    chart._cell_precision = precision
    s = OptionNode(type="heatmap", name="", data=cells, itemStyle={"borderColor": "#ffffff", "borderWidth": 0.5},
                   emphasis={"itemStyle": {"borderColor": "#333333", "borderWidth": 1}}, progressive=0)
    if show_label:
        s["label"] = {"show": True, "fontSize": 10, "color": config.TEXT_COLOR, "precision": precision,
                      "formatter_func": formatters.formatter("cell_label", precision)}
    chart.series.append(s)
    chart.visualMap = _visualmap(lo, hi, colors=colors, dimension=2, precision=precision)
    chart.visualMap["seriesIndex"] = [0]
    return chart


class _HeatmapChart(VistanaChart):
    """A heat map: its tooltip names the cell's row and column labels."""

    _cell_precision = 2

    def _decorate(self, tree):
        if "formatter_func" in tree["tooltip"] or not tree.get("xAxis") or not tree.get("yAxis"):
            return
        precision = self._precision if self._precision is not None else self._cell_precision
        names = [tree["xAxis"][0].get("data") or [], tree["yAxis"][0].get("data") or []]
        tree["tooltip"]["formatter_func"] = formatters.formatter("cell_tooltip", names, int(precision))
