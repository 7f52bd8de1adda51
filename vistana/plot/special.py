"""Builders of the less common charts: bar-and-stem, tree diagram, 3-D scatter, parallel axes."""

import re

import numpy as np

from .. import config, formatters
from ..core import OptionNode, VistanaChart, _as_text, _axis, _to_list, _visualmap, plain
from .basic import _color, _groups, _point_colors, _user_colors
from .utils import _numeric, auto_round_num, is_numeric

POSITIVE = "#3b6fb6"
NEGATIVE = "#c9473f"
STEM = "#4a4a4a"


def barstemplot(x=None, y=None, value=None, stem_value=None, color=None):
    """Horizontal bars of ``y`` per label ``x``, each label shown with its ``value`` text.

    ``stem_value`` adds, per bar, a stem from 0 to that number (one line series per stem,
    its two points given as [number, category position]). Bar series come first.
    """
    labels = [_as_text(v) for v in _to_list(x)]
    ys = _numeric(y)
    if ys.size != len(labels):
        raise ValueError("y must hold one number per item of x (%d given for %d items)." % (ys.size, len(labels)))
    texts = None
    if value is not None:
        raw = _to_list(value)
        if len(raw) != len(labels):
            raise ValueError("value must hold one entry per item of x.")
        texts = [_value_text(v) for v in raw]
    stems = None
    if stem_value is not None:
        stems = _numeric(stem_value)
        if stems.size != len(labels):
            raise ValueError("stem_value must hold one number per item of x.")
    chart = VistanaChart()
    chart.tooltip.update(trigger="axis", axisPointer={"type": "shadow"})
    chart.xAxis = [_axis("value")]
    cat_axis = _axis("category", data=list(labels))
    if texts is not None:
        cat_axis["axisLabel"] = dict(cat_axis["axisLabel"], hideOverlap=False,
                                     formatter_func=formatters.formatter("label_value", dict(zip(labels, texts))))
    chart.yAxis = [cat_axis]
    data = []
    for i, v in enumerate(ys):
        item_color = color or (POSITIVE if not np.isfinite(v) or v >= 0 else NEGATIVE)
        data.append({"value": [plain(v), labels[i]], "itemStyle": {"color": item_color}})
    bar = OptionNode(type="bar", name="Contribution", x_value=list(labels), data=data, barMaxWidth=28,
                     itemStyle={"color": color or POSITIVE})
    if texts is not None:
        bar["value_label"] = texts
    chart.series.append(bar)
    if stems is not None:
        for i, sv in enumerate(stems):
            chart.series.append(OptionNode(
                type="line", name="Stem", legend_entry=False, data=[[0, i], [plain(sv), i]],
                symbol="circle", symbolSize=6, showSymbol=True, z=4,
                lineStyle={"width": 2, "color": STEM, "type": "solid"}, itemStyle={"color": STEM}))
    return chart


def _value_text(v):
    if isinstance(v, np.generic):
        v = v.item()
    if isinstance(v, float):
        return ("%.4g" % v) if np.isfinite(v) else "NaN"
    return _as_text(v)


def _tree_depth(node, depth=1):
    kids = node.get("children") or []
    return max([depth] + [_tree_depth(k, depth + 1) for k in kids])


def _tree_leaves(node):
    kids = node.get("children") or []
    return 1 if not kids else sum(_tree_leaves(k) for k in kids)


# a whole number written as a float ("492.0"), not a digit of a longer number
_WHOLE_FLOAT = re.compile(r"(?<![\d.])(-?\d+)\.0+(?![\d.])")


def _node_texts(node):
    """Tidy each node's text (whole numbers without ".0", so "[492.0, 758.0]" reads as its
    neighbour "[645, 1455]") and return the lines of every node's text."""
    out = []
    name = node.get("name")
    if isinstance(name, str):
        node["name"] = _WHOLE_FLOAT.sub(r"\1", name)
        out.append(node["name"].split("\n"))
    for kid in node.get("children") or []:
        if isinstance(kid, dict):
            out.extend(_node_texts(kid))
    return out


def treeplot(tree_diagram=None, orient="TB", node_width=None):
    """Tree diagram of nested records ("name", "id", "children", and optionally "lineStyle",
    "itemStyle" per node), drawn from the root at the top (``orient="LR"``: from the left).

    A list of root records draws one tree series per root, side by side (``"LR"``: one below
    the other), each given room in proportion to its leaves."""
    roots = tree_diagram if isinstance(tree_diagram, list) else [tree_diagram]
    if not roots:
        raise ValueError("tree_diagram must have at least one root.")
    if not all(isinstance(root, dict) for root in roots):
        raise ValueError("tree_diagram must be a record with 'name' and optionally 'children'.")
    if orient not in ("TB", "LR"):
        raise ValueError("orient must be 'TB' or 'LR'.")
    roots = [plain(root) for root in roots]
    lines = [text for root in roots for text in _node_texts(root)]
    chart = VistanaChart("tree")
    chart.tooltip.update(trigger="item", axisPointer=None)
    chart.tooltip.pop("axisPointer", None)
    depth = max(_tree_depth(root) for root in roots)
    leaves = [_tree_leaves(root) for root in roots]
    n = len(roots)
    # every node's box holds its whole text: as wide as its longest line, as high as its lines
    widest = max([len(line) for text in lines for line in text] or [0])
    tallest = max([len(text) for text in lines] or [1])
    box = [max(node_width or 86, int(5.6 * widest) + 14), max(34, 13 * tallest + 10)]
    step_x, step_y = box[0] + 24, box[1] + 60
    # trees side by side widen the drawing, trees one below the other make it taller
    wide, tall = (n, 1) if orient == "TB" else (1, n)
    chart.figsize = {"width": max(600, min(2400 * wide, step_x * sum(leaves))),
                     "height": max(400, min(1400 * tall, step_y * depth * tall))}
    chart.grid = OptionNode(left="3%", right="3%", top=50, bottom="5%", containLabel=True)
    # the band of each tree, in per cent of the drawing, from its share of the leaves
    low, span = (6.0, 88.0) if orient == "TB" else (12.0, 78.0)
    bounds = np.concatenate([[0.0], np.cumsum(leaves) / float(sum(leaves))]) * span + low
    for k, root in enumerate(roots):
        # ECharts keeps about a sibling's distance free beside the outer nodes itself: a lone
        # tree's layout box takes the chart's width, which gives sibling boxes the room their text takes
        place = dict(top=box[1] // 2 + 40, bottom=box[1] // 2 + 8, left=8, right=8)
        if n > 1:
            start, end = "%.4g%%" % bounds[k], "%.4g%%" % (100.0 - bounds[k + 1])
            place.update(dict(left=start, right=end) if orient == "TB"
                         else dict(top=start, bottom=end, left="6%", right="6%"))
        chart.series.append(OptionNode(
            type="tree", name="", data=[root], orient=orient, **place,
            symbol="roundRect", symbolSize=box, edgeShape="polyline", roam=True,
            expandAndCollapse=False, initialTreeDepth=-1, animationDuration=300,
            itemStyle={"color": "#eef3fa", "borderColor": POSITIVE, "borderWidth": 1},
            label={"position": "inside", "fontSize": 10, "color": config.TEXT_COLOR, "lineHeight": 13},
            leaves={"label": {"position": "inside"}},
            lineStyle={"color": "#9aa3ad", "width": 1.2, "curveness": 0}))
    chart.xAxis, chart.yAxis = [], []
    return chart


def scatter3Dplot(x=None, y=None, z=None, label=None, samples_color=None, sampling=True, size=4,
                  color=None, random_state=0):
    """Three-dimensional scatter (drawn with the ECharts GL extension).

    ``label`` colours points by group, ``samples_color`` by number through a colour
    scale. With ``sampling`` at most a fixed number of points (a random subset, order
    kept) is drawn, which keeps the page responsive.
    """
    xs, ys, zs = _numeric(x), _numeric(y), _numeric(z)
    if not (xs.size == ys.size == zs.size):
        raise ValueError("x, y and z must have the same length.")
    n = xs.size
    labels, groups = _groups(label, n)
    cs = _point_colors(samples_color, n)
    keep = np.isfinite(xs) & np.isfinite(ys) & np.isfinite(zs)
    if sampling and keep.sum() > config.SAMPLING_LIMIT:
        idx = np.flatnonzero(keep)
        chosen = np.sort(np.random.default_rng(random_state).choice(idx, config.SAMPLING_LIMIT, replace=False))
        keep = np.zeros(n, dtype=bool)
        keep[chosen] = True
    chart = VistanaChart("3d")
    chart.tooltip.update(trigger="item")
    chart.tooltip.pop("axisPointer", None)
    # ECharts GL sizes the box 100% high unless told otherwise: below its top it would be cut
    chart.grid = OptionNode(boxWidth=100, boxHeight=100, boxDepth=100, top=30, bottom="3%", height="auto",
                            axisPointer={"show": False},
                            viewControl={"projection": "perspective", "distance": 230, "alpha": 20, "beta": 35},
                            light={"main": {"intensity": 1.1}, "ambient": {"intensity": 0.4}})
    chart.xAxis = [_axis3d()]
    chart.yAxis = [_axis3d()]
    chart.zAxis = [_axis3d()]
    # the vertical axis's first number would stand on the first axis's own at the shared corner
    chart.zAxis[0]["axisLabel"]["formatter_func"] = formatters.formatter("after_first_tick")
    colors = _user_colors(color, len(groups))
    for gi, g in enumerate(groups):
        mask = keep.copy()
        if labels is not None:
            mask &= np.asarray([lab == g for lab in labels], dtype=bool)
        cols = [xs[mask], ys[mask], zs[mask]] + ([cs[mask]] if cs is not None else [])
        chart.series.append(OptionNode(
            type="scatter3D", name="" if g is None else g, data=plain(np.column_stack(cols)),
            symbolSize=size, itemStyle={"color": colors[gi], "opacity": 0.8},
            emphasis={"itemStyle": {"color": "#222222"}}))
    if labels is not None:
        chart.legend["show"] = True
    if cs is not None:
        finite = cs[np.isfinite(cs)]
        lo, hi = (float(finite.min()), float(finite.max())) if finite.size else (0.0, 1.0)
        chart.visualMap = _visualmap(lo, hi, dimension=3, precision=auto_round_num(finite))
    return chart


def _axis3d():
    # ECharts GL cuts each label's texture to the text's line height, which ECharts measures from a
    # wide CJK glyph: without such a font the height is a third of the text and labels come out
    # sliced. A stated line height holds everywhere. The GL axes read style keys flat, not textStyle.
    return OptionNode(type="value", name="", show=True, scale=True,
                      nameTextStyle={"color": config.TEXT_COLOR, "fontSize": config.LABEL_SIZE,
                                     "lineHeight": round(config.LABEL_SIZE * 1.4)},
                      axisLine={"lineStyle": {"color": config.AXIS_COLOR}},
                      axisLabel={"color": config.TEXT_COLOR, "fontSize": config.LABEL_SIZE,
                                 "lineHeight": round(config.LABEL_SIZE * 1.4)},
                      splitLine={"lineStyle": {"color": config.SPLIT_COLOR}})


def parallelplot(data=None, columns=None, label=None, color_by=None, categorical=None, opacity=0.5):
    """Parallel-coordinates chart: one line per row of ``data`` across the ``columns`` axes.

    ``categorical`` maps a column name to its category list (a category axis); ``color_by``
    (a column name) colours the lines through a colour scale.
    """
    if hasattr(data, "to_numpy") and columns is None:
        columns = [str(c) for c in data.columns]
        rows = data.to_numpy().tolist()
    else:
        rows = [list(_to_list(r)) for r in _to_list(data)]
    columns = [str(c) for c in _to_list(columns)]
    if rows and any(len(r) != len(columns) for r in rows):
        raise ValueError("Every row needs one value per column.")
    categorical = dict(categorical or {})
    chart = VistanaChart("parallel")
    chart.tooltip.update(trigger="item")
    chart.tooltip.pop("axisPointer", None)
    axes = []
    for i, name in enumerate(columns):
        col = [r[i] for r in rows]
        if name in categorical or not is_numeric(col):
            cats = [_as_text(v) for v in (categorical.get(name) or sorted({_as_text(v) for v in col}))]
            axes.append({"dim": i, "name": name, "type": "category", "data": cats})
        else:
            axes.append({"dim": i, "name": name, "type": "value", "scale": True})
    for ax in axes:
        if ax["type"] == "category":
            pos = {c: k for k, c in enumerate(ax["data"])}
            for r in rows:
                r[ax["dim"]] = _as_text(r[ax["dim"]])
                if r[ax["dim"]] not in pos:
                    raise ValueError("Value %r is not among the categories of %s." % (r[ax["dim"]], ax["name"]))
    chart.extra["parallelAxis"] = axes
    chart.extra["parallel"] = {"left": 60, "right": 80, "top": 70, "bottom": 40,
                               "parallelAxisDefault": {"nameLocation": "end", "nameGap": 12,
                                                       "nameTextStyle": {"fontSize": 11}}}
    labels, groups = _groups(label, len(rows))
    for gi, g in enumerate(groups):
        sel = [r for k, r in enumerate(rows) if labels is None or labels[k] == g]
        chart.series.append(OptionNode(type="parallel", name="" if g is None else g, data=plain(sel),
                                       lineStyle={"width": 1.5, "opacity": opacity, "color": _color(gi)}))
    if labels is not None:
        chart.legend["show"] = True
    if color_by is not None:
        k = columns.index(str(color_by))
        vals = _numeric([r[k] for r in rows])
        finite = vals[np.isfinite(vals)]
        lo, hi = (float(finite.min()), float(finite.max())) if finite.size else (0.0, 1.0)
        chart.visualMap = _visualmap(lo, hi, dimension=k, precision=auto_round_num(finite))
    chart.xAxis, chart.yAxis = [], []
    return chart
