"""Chart objects: option nodes callers edit in place, and the chart that renders them."""

import copy
import math
import uuid

import numpy as np

from . import config, events, formatters


class OptionNode(dict):
    """A dict of ECharts options whose keys can also be read and set as attributes.

    Axis, grid and series settings are handed to callers as such nodes, so that both
    ``chart.yAxis[0].axisLine = {"show": False}`` and ``chart.yAxis[0]["axisLine"] = ...``
    work.
    """

    __slots__ = ()

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)
        try:
            return self[name]
        except KeyError:
            raise AttributeError(name) from None

    def __setattr__(self, name, value):
        self[name] = value

    def __delattr__(self, name):
        try:
            del self[name]
        except KeyError:
            raise AttributeError(name) from None


def new_chart_id():
    return "vistana-" + uuid.uuid4().hex[:16]


UNKNOWN = object()


def plain_scalar(value):
    """A scalar as a plain JSON value, or ``UNKNOWN`` when it is none of the known kinds."""
    if isinstance(value, np.generic):
        value = value.item()
    if isinstance(value, bool) or value is None or isinstance(value, (str, int)):
        return value
    if isinstance(value, float):
        return value if math.isfinite(value) else None
    if hasattr(value, "isoformat"):
        return value.isoformat()
    try:
        import pandas as pd

        if value is pd.NA or value is pd.NaT:
            return None
    except Exception:  # pandas is optional here
        pass
    return UNKNOWN


def plain(value):
    """A copy of an option value made of plain dicts, lists, str, bool, int, float and None.

    NumPy values become Python ones and non-finite floats become None (JSON null),
    which ECharts draws as a gap.
    """
    if isinstance(value, dict):
        return {str(k) if not isinstance(k, str) else k: plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, np.ndarray):
        return [plain(v) for v in value.tolist()]
    out = plain_scalar(value)
    return value if out is UNKNOWN else out


def _axis(kind="value", **extra):
    node = OptionNode(
        type=kind,
        show=True,
        name="",
        nameLocation="middle",
        nameTextStyle={"color": config.TEXT_COLOR, "fontSize": config.LABEL_SIZE},
        axisLine={"show": True, "lineStyle": {"color": config.AXIS_COLOR}},
        axisTick={"show": kind == "category", "alignWithLabel": True},
        axisLabel={"color": config.TEXT_COLOR, "fontSize": 11, "hideOverlap": True},
        splitLine={"show": kind == "value", "lineStyle": {"color": config.SPLIT_COLOR}},
        scale=False,
    )
    node.update(extra)
    return node


def _label_width(labels):
    if not labels:
        return 0
    return max(len(str(s)) for s in labels)


def _axis_values(series):
    """The finite values a vertical value axis shows for its series."""
    out = []
    for s in series:
        for item in s.get("data") or []:
            value = item.get("value") if isinstance(item, dict) else item
            if isinstance(value, (list, tuple)):
                value = value[1:2] if len(value) == 2 else value
            else:
                value = [value]
            out.extend(float(v) for v in value if isinstance(v, (int, float)) and not isinstance(v, bool)
                       and math.isfinite(v))
    return out


def _value_label_chars(axis, series):
    """About how many characters the widest tick label of a value axis has (ECharts' nice ticks)."""
    values = _axis_values(series)
    for key in ("min", "max"):
        if isinstance(axis.get(key), (int, float)) and not isinstance(axis.get(key), bool):
            values.append(float(axis[key]))
    if not values:
        return 4
    lo, hi = min(values), max(values)
    if not axis.get("scale"):
        lo, hi = min(lo, 0.0), max(hi, 0.0)
    span = (hi - lo) or abs(hi) or 1.0
    step = _nice_step(span)
    decimals = max(0, -int(math.floor(math.log10(step))))
    ticks = (math.floor(lo / step) * step, math.ceil(hi / step) * step)
    return max(len("{:,.{}f}".format(t, decimals)) for t in ticks)


# How ``VistanaChart.show`` draws a tree; ``vistana.render`` sets it on import, so that the option
# trees need nothing of the drawing.
_drawer = None


def set_drawer(func):
    """Let ``VistanaChart.show`` draw through ``func(tree)``."""
    global _drawer
    _drawer = func


class VistanaChart:
    """One chart: configure it with the ``set_*``/``add_*`` methods, then ``render`` it.

    Attributes callers may edit before rendering: ``xAxis``, ``yAxis`` (lists of axis
    nodes), ``series`` (list of series nodes), ``grid`` (the plotting area; the 3-D box
    for three-dimensional charts), ``style`` (CSS of the chart's HTML box), ``figsize``
    ({"width", "height"} in pixels), ``link_id`` and ``auto_size``.
    """

    # "cartesian" (x/y axes), "3d" (grid3D box), "tree", "parallel"
    kind = "cartesian"

    def __init__(self, kind=None):
        if kind is not None:
            self.kind = kind
        self.chart_id = new_chart_id()
        self.figsize = dict(config.DEFAULT_FIGSIZE)
        self.auto_size = True
        self.link_id = None
        self.style = {}
        self.event = None
        self.title = OptionNode(
            text="",
            left="center",
            top=6,
            textStyle={"fontSize": config.TITLE_SIZE, "fontWeight": "normal", "color": config.TEXT_COLOR},
        )
        self.tooltip = OptionNode(trigger="axis", confine=True, axisPointer={"type": "shadow"})
        self.legend = OptionNode(show=False, type="scroll", top=30, left="center",
                                 textStyle={"color": config.TEXT_COLOR})
        self.toolbox = OptionNode(show=True, right=10, top=4, itemSize=13,
                                  feature={"saveAsImage": {"title": "Save"}}, popup=True)
        self.grid = OptionNode(left=20, right=30, top=50, bottom=20, containLabel=True)
        self.xAxis = [_axis("value")]
        self.yAxis = [_axis("value")]
        self.zAxis = []
        self.series = []
        self.visualMap = None
        self.extra = {}
        self._lines = []
        self._grid_user = set()
        self._precision = None

    # ----------------------------------------------------------------- helpers
    def _x_targets(self):
        return self.xAxis[:1]

    def _y_targets(self):
        return self.yAxis[:1]

    def _z_targets(self):
        return self.zAxis[:1]

    def _visualmaps(self):
        if self.visualMap is None:
            return []
        return self.visualMap if isinstance(self.visualMap, list) else [self.visualMap]

    @staticmethod
    def _set_axis(ax, axis_name=None, data=None, axis_type=None, lim=None, show=None,
                  axis_label_rotate=None, name_location=None, name_gap=None, **extra):
        if axis_name is not None:
            ax["name"] = str(axis_name)
        if data is not None:
            ax["data"] = [_as_text(v) for v in _to_list(data)]
            ax["type"] = "category"
            ax["axisTick"] = {"show": True, "alignWithLabel": True}
            ax["splitLine"] = {"show": False, "lineStyle": {"color": config.SPLIT_COLOR}}
        if axis_type is not None:
            if axis_type not in ("category", "value", "log", "time"):
                raise ValueError("axis_type must be 'category', 'value', 'log' or 'time'.")
            ax["type"] = axis_type
            if axis_type == "value":
                ax.pop("data", None)
                ax["splitLine"] = {"show": True, "lineStyle": {"color": config.SPLIT_COLOR}}
        if lim is not None:
            lim = _to_list(lim)
            if len(lim) != 2:
                raise ValueError("lim must hold two values, the lower and the upper bound.")
            ax["min"], ax["max"] = plain(lim[0]), plain(lim[1])
        if show is not None:
            ax["show"] = bool(show)
        if axis_label_rotate is not None:
            ax["axisLabel"] = dict(ax.get("axisLabel") or {}, rotate=axis_label_rotate, hideOverlap=False)
        if name_location is not None:
            ax["nameLocation"] = name_location
        if name_gap is not None:
            ax["nameGap"] = name_gap
            ax["_gap_user"] = True
        ax.update(extra)

    # ----------------------------------------------------------------- setters
    def set_title(self, text="", fontsize=None, subtitle=None, **kwargs):
        """Set the chart title (and optionally its font size in pixels and a subtitle)."""
        self.title["text"] = "" if text is None else str(text)
        if fontsize is not None:
            self.title["textStyle"] = dict(self.title.get("textStyle") or {}, fontSize=fontsize)
        if subtitle is not None:
            self.title["subtext"] = str(subtitle)
        self.title.update(kwargs)
        return self

    def set_xaxis(self, axis_name=None, data=None, axis_type=None, lim=None, show=None,
                  axis_label_rotate=None, name_location=None, name_gap=None, **kwargs):
        """Set the x axis: title, category labels, type, range [min, max], visibility, label angle."""
        for ax in self._x_targets():
            self._set_axis(ax, axis_name, data, axis_type, lim, show, axis_label_rotate,
                           name_location, name_gap, **kwargs)
        return self

    def set_yaxis(self, axis_name=None, data=None, axis_type=None, lim=None, show=None,
                  axis_label_rotate=None, name_location=None, name_gap=None, **kwargs):
        """Set the y axis; the same keywords as ``set_xaxis``."""
        for ax in self._y_targets():
            self._set_axis(ax, axis_name, data, axis_type, lim, show, axis_label_rotate,
                           name_location, name_gap, **kwargs)
        return self

    def set_zaxis(self, axis_name=None, data=None, axis_type=None, lim=None, show=None,
                  axis_label_rotate=None, name_location=None, name_gap=None, **kwargs):
        """Set the z axis of a three-dimensional chart; the same keywords as ``set_xaxis``."""
        if not self.zAxis:
            raise ValueError("set_zaxis needs a three-dimensional chart.")
        for ax in self._z_targets():
            self._set_axis(ax, axis_name, data, axis_type, lim, show, axis_label_rotate,
                           name_location, name_gap, **kwargs)
        return self

    def set_tooltip(self, precision=None, trigger=None, show=None):
        """Tooltip settings: numbers shown with ``precision`` decimals."""
        if precision is not None:
            self._precision = int(precision)
            self.tooltip["precision"] = int(precision)
            self.tooltip["valueFormatter_func"] = formatters.formatter("round", precision)
        if trigger is not None:
            self.tooltip["trigger"] = trigger
        if show is not None:
            self.tooltip["show"] = bool(show)
        return self

    def set_legend(self, title=None, show=True, position=None, **kwargs):
        """Show the legend (one entry per named series), optionally with a title."""
        self.legend["show"] = bool(show)
        if title is not None:
            self.legend["title"] = str(title)
        if position is not None:
            if position not in ("top", "bottom", "right"):
                raise ValueError("position must be 'top', 'bottom' or 'right'.")
            self.legend["position"] = position
        self.legend.update(kwargs)
        return self

    def set_visualmap(self, title=None, map_min=None, map_max=None, calculable=None,
                      precision=None, show=None, colors=None):
        """Set the colour scale of the chart (created when the chart has none)."""
        maps = self._visualmaps()
        if not maps:
            self.visualMap = _visualmap(0.0, 1.0)
            maps = [self.visualMap]
        for vm in maps:
            if title is not None:
                vm["title"] = str(title)
            if map_min is not None:
                vm["min"] = plain(map_min)
            if map_max is not None:
                vm["max"] = plain(map_max)
            if calculable is not None:
                vm["calculable"] = bool(calculable)
            if precision is not None:
                vm["precision"] = int(precision)
            if show is not None:
                vm["show"] = bool(show)
            if colors is not None:
                vm["inRange"] = {"color": list(colors)}
        return self

    def set_toolbox(self, tool_list=None, show=True, popup=None):
        """Choose the toolbox buttons, e.g. ["saveAsImage", "dataZoom", "restore", "dataView"]."""
        if tool_list is not None:
            feature = {}
            for name in _to_list(tool_list):
                feature[str(name)] = {"title": {"saveAsImage": "Save", "restore": "Restore",
                                                "dataView": "Data"}.get(name, name)}
                if name == "dataZoom":
                    feature[name] = {}
            self.toolbox["feature"] = feature
        self.toolbox["show"] = bool(show)
        if popup is not None:
            self.toolbox["popup"] = bool(popup)
        return self

    def set_grid(self, left=None, right=None, top=None, bottom=None, contain_label=None, **kwargs):
        """Margins of the plotting area (pixels or percentage strings)."""
        for key, value in (("left", left), ("right", right), ("top", top), ("bottom", bottom)):
            if value is not None:
                self._set_grid_value(key, value)
        if contain_label is not None:
            self._set_grid_value("containLabel", bool(contain_label))
        for key, value in kwargs.items():
            self._set_grid_value(key, value)
        return self

    def _set_grid_value(self, key, value):
        grids = self.grid if isinstance(self.grid, list) else [self.grid]
        for g in grids:
            g[key] = value
        self._grid_user.add(key)

    def set_figsize(self, figsize=(6, 4.5)):
        """Figure size as (width, height) in inches (100 pixels each)."""
        size = _to_list(figsize)
        if len(size) < 2:
            raise ValueError("figsize must hold a width and a height.")
        # a text (a CSS width such as "99%") is kept as it is
        self.figsize = {key: (value if isinstance(value, str) else plain(value * 100))
                        for key, value in (("width", size[0]), ("height", size[1]))}
        return self

    def set_event(self, type_="click", event_id=None, func=None, link_id=None, additional_info=None):
        """Link clicks on the chart's bars to ``func(js_input, py_input)``.

        ``js_input["selected"]`` is the clicked category and ``py_input`` is
        ``additional_info`` itself; the text ``func`` returns (chart HTML or a message) fills
        the box ``link_id``. Without ``event_id`` the library picks one; the registration
        outlives the chart object, so a rendered tree drawn later stays clickable.
        """
        if type_ != "click":
            raise ValueError("unsupported event type: %r" % (type_,))
        if not callable(func):
            raise TypeError("func must be callable, not %s." % type(func).__name__)
        event_id = str(event_id) if event_id is not None else uuid.uuid4().hex
        self.event = {"type_": type_, "event_id": event_id, "link_id": link_id, "task": "singleselect"}
        events.register_event(event_id, func=func, link_id=link_id, additional_info=additional_info)

    def add_hline(self, y, line_type="dashed", color="red", label=None, width=1.5):
        """A horizontal reference line at height ``y``."""
        self._lines.append({"axis": "y", "value": plain(y), "line_type": line_type,
                            "color": color, "label": label, "width": width})
        return self

    def add_vline(self, x, line_type="dashed", color="red", label=None, width=1.5):
        """A vertical reference line at position ``x``."""
        self._lines.append({"axis": "x", "value": plain(x), "line_type": line_type,
                            "color": color, "label": label, "width": width})
        return self

    def add(self, chart, yaxis_idx=0):
        """Draw the series of another chart in this one; ``yaxis_idx=1`` gives them a second y axis."""
        if not isinstance(chart, VistanaChart) or chart.kind != "cartesian" or self.kind != "cartesian":
            raise ValueError("Only two-dimensional charts can be combined with add().")
        if isinstance(self.grid, list):
            raise ValueError("add() is not available on sub-plot layouts.")
        yaxis_idx = int(yaxis_idx)
        if yaxis_idx < 0 or yaxis_idx > len(self.yAxis):
            raise ValueError("yaxis_idx must name an existing y axis or the next new one.")
        if yaxis_idx == len(self.yAxis):
            ax = copy.deepcopy(chart.yAxis[0])
            ax["position"] = "right"
            ax["splitLine"] = {"show": False}
            ax["nameLocation"] = "middle"
            self.yAxis.append(ax)
            self._set_grid_value("right", 40)
        offset = len(self._palette_used())
        for i, s in enumerate(copy.deepcopy(chart.series)):
            s["yAxisIndex"] = yaxis_idx
            if not s.get("_color_user") and "itemStyle" in s and "color" in s["itemStyle"]:
                color = config.PALETTE[(offset + i) % len(config.PALETTE)]
                s["itemStyle"]["color"] = color
                if "lineStyle" in s:
                    s["lineStyle"]["color"] = color
            self.series.append(s)
        self._lines.extend(copy.deepcopy(chart._lines))
        return self

    def _palette_used(self):
        return [s for s in self.series if s.get("type") != "boxplot-outliers"]

    # ----------------------------------------------------------------- output
    def show(self):
        """Draw the chart in the current notebook output."""
        if _drawer is None:
            raise RuntimeError("vistana.render is not loaded: import vistana to draw charts.")
        _drawer(self.render())

    def _decorate(self, tree):
        """Last touches that depend on the final settings (builders may override)."""

    def _mark_lines(self, tree):
        if not self._lines or not tree.get("series"):
            return
        target = tree["series"][0]
        data = []
        style = None
        for line in self._lines:
            item = {("yAxis" if line["axis"] == "y" else "xAxis"): line["value"],
                    "lineStyle": {"type": line["line_type"], "color": line["color"], "width": line["width"]}}
            if line["label"] is not None:
                item["name"] = str(line["label"])
            data.append(item)
            style = style or item["lineStyle"]
        target["markLine"] = {
            "silent": True,
            "symbol": ["none", "none"],
            "label": {"show": False},
            "lineStyle": style,
            "data": data,
        }

    def _layout(self, tree):
        """Margins that depend on what the chart shows (title, legend, axis names)."""
        has_title = bool(self.title.get("text"))
        legend = tree.get("legend") or {}
        position = legend.get("position", "top")
        top = 50 if has_title else 28
        if legend.get("show") and position == "top":
            legend["top"] = 34 if has_title else 8
            if legend.get("title"):
                legend["left"] = 90 + config.POPUP_ROOM
            top += 24
        elif legend.get("show") and position == "bottom":
            legend.pop("top", None)
            legend["bottom"] = 4
        elif legend.get("show") and position == "right":
            legend.pop("left", None)
            legend.update(orient="vertical", right=8, top="middle")
        grids = tree.get("grid")
        if isinstance(grids, dict) and self.kind == "cartesian":
            if "top" not in self._grid_user:
                grids["top"] = top
            if legend.get("show") and position == "bottom" and "bottom" not in self._grid_user:
                grids["bottom"] = 34
            if legend.get("show") and position == "right" and "right" not in self._grid_user:
                grids["right"] = 130
            if self.visualMap is not None and "right" not in self._grid_user:
                grids["right"] = 90
            ylab = any(ax.get("name") for ax in tree.get("yAxis", []) if isinstance(ax, dict))
            if ylab and "left" not in self._grid_user:
                grids["left"] = 30
            xlab = any(ax.get("name") for ax in tree.get("xAxis", []) if isinstance(ax, dict))
            if xlab and "bottom" not in self._grid_user and not (legend.get("show") and position == "bottom"):
                grids["bottom"] = 30
        if legend.get("show") and legend.get("title"):
            # ECharts legends have no title of their own: a text element stands before the entries.
            # at the top the chart box's enlarge button stands at the left edge
            graphic = {"type": "text", "left": 10 + (config.POPUP_ROOM if position == "top" else 0),
                       "style": {"text": legend["title"], "fontSize": 12, "fontWeight": "bold",
                                 "fill": config.TEXT_COLOR}}
            if position == "right":
                graphic.pop("left")
                graphic.update(right=10, top="35%")
            elif position == "bottom":
                graphic.update(bottom=8)
            else:
                graphic["top"] = (legend.get("top") or 8) + 4
            tree.setdefault("graphic", []).append(graphic)

    @staticmethod
    def _axis_gaps(axes, horizontal, series=()):
        for index, ax in enumerate(axes):
            if not isinstance(ax, dict) or ax.pop("_gap_user", False) or not ax.get("name"):
                continue
            if ax.get("nameLocation", "middle") != "middle":
                ax.setdefault("nameGap", 10)
                continue
            rotate = abs((ax.get("axisLabel") or {}).get("rotate") or 0)
            width = _label_width(ax.get("data")) if ax.get("type") == "category" else 6
            if horizontal:
                gap = 28 if rotate < 30 else min(200, 14 + 6.5 * width * math.sin(math.radians(rotate)))
            else:
                # the name stands just beyond the tick labels: the grid contains the labels, not the name
                if ax.get("type") != "category":
                    width = _value_label_chars(ax, [s for s in series if int(s.get("yAxisIndex", 0) or 0) == index])
                gap = min(220, 16 + 6.5 * width)
            ax["nameGap"] = round(gap)

    def render(self):
        """The chart's option tree: a fresh plain dict holding "chart_id"."""
        tree = {
            "chart_id": self.chart_id,
            "figsize": copy.deepcopy(self.figsize),
            "auto_size": self.auto_size,
            "link_id": self.link_id,
            "style": copy.deepcopy(self.style) if self.style is not None else {},
            "backgroundColor": "#ffffff",
            "color": list(config.PALETTE),
            "textStyle": {"fontFamily": config.FONT_FAMILY, "color": config.TEXT_COLOR},
            # animating thousands of points makes the page sluggish
            "animation": sum(len(s.get("data") or []) for s in self.series) <= 5000,
            "title": self.title,
            "tooltip": self.tooltip,
            "legend": self.legend,
            "toolbox": self.toolbox,
        }
        if self.event is not None:
            tree["event"] = self.event
        if self.kind == "3d":
            tree["grid3D"] = self.grid
            tree["xAxis3D"] = self.xAxis[0]
            tree["yAxis3D"] = self.yAxis[0]
            tree["zAxis3D"] = self.zAxis[0]
        elif self.kind in ("tree", "parallel"):
            tree["grid"] = self.grid
        else:
            tree["grid"] = self.grid
            tree["xAxis"] = self.xAxis
            tree["yAxis"] = self.yAxis
        tree["series"] = self.series
        tree["visualMap"] = self.visualMap
        for key, value in self.extra.items():
            tree[key] = value
        tree = plain(copy.deepcopy(tree))
        for s in tree["series"]:
            for key in [k for k in s if k.startswith("_")]:
                del s[key]
        self._decorate(tree)
        self._mark_lines(tree)
        self._layout(tree)
        _label_visualmaps(tree)
        if self.kind == "cartesian":
            _nice_ends(tree["xAxis"] + tree["yAxis"])
            self._axis_gaps(tree["xAxis"], True)
            self._axis_gaps(tree["yAxis"], False, tree["series"])
        elif self.kind == "3d":
            for key in ("xAxis3D", "yAxis3D", "zAxis3D"):
                tree[key].pop("_gap_user", None)
            _camera_fits_box(tree["grid3D"])
        if tree.get("legend", {}).get("show"):
            names = []
            for s in tree["series"]:
                if s.get("name") not in (None, "") and s.get("legend_entry", True) and s["name"] not in names:
                    names.append(s["name"])
            tree["legend"]["data"] = names
        if tree.get("visualMap") is None:
            tree["visualMap"] = None
        return tree

    def __repr__(self):
        return "<%s %s: %d series>" % (type(self).__name__, self.chart_id, len(self.series))


# the camera distance per unit of the box's largest side at which a box, its tick labels and its
# axis names stay inside the chart at the default view angles
CAMERA_PER_BOX = 2.3


def _camera_fits_box(grid):
    """Move a perspective camera back so that an enlarged box keeps its labels in the chart."""
    view = grid.get("viewControl")
    if not isinstance(view, dict):
        return
    sides = [grid.get(key, 100) for key in ("boxWidth", "boxHeight", "boxDepth")]
    sides = [float(side) for side in sides if isinstance(side, (int, float)) and not isinstance(side, bool)]
    distance = view.get("distance")
    if sides and isinstance(distance, (int, float)) and not isinstance(distance, bool):
        view["distance"] = max(distance, round(CAMERA_PER_BOX * max(sides)))


def _visualmap(vmin, vmax, colors=None, dimension=None, title=None, precision=None):
    vm = OptionNode(
        type="continuous",
        show=True,
        min=plain(vmin),
        max=plain(vmax),
        calculable=False,
        realtime=True,
        orient="vertical",
        right=10,
        top="middle",
        itemWidth=14,
        itemHeight=140,
        textStyle={"color": config.TEXT_COLOR, "fontSize": 11},
        inRange={"color": list(colors or config.VIRIDIS)},
    )
    if dimension is not None:
        vm["dimension"] = dimension
    if title is not None:
        vm["title"] = str(title)
    if precision is not None:
        vm["precision"] = int(precision)
    return vm


def _scale_number(value, precision=None):
    if not isinstance(value, (int, float)) or isinstance(value, bool) or not math.isfinite(value):
        return ""
    if precision is not None and int(precision) >= 0:
        text = "%.*f" % (int(precision), value)
        return "0" if float(text) == 0 else text
    return "%.4g" % value


def _label_visualmaps(tree):
    """A colour bar says its numbers: its ends carry the scale's top and bottom values (and the
    title above the top one). One with handles shows the values at its handles instead."""
    maps = tree.get("visualMap")
    for vm in ([maps] if isinstance(maps, dict) else (maps or [])):
        if not isinstance(vm, dict) or "text" in vm or vm.get("type", "continuous") != "continuous":
            continue
        title = vm.get("title") or ""
        if title:
            # the title stands over the top value: a line height keeps the two lines apart
            vm["textStyle"] = dict(vm.get("textStyle") or {}, lineHeight=15)
            right, width = vm.get("right"), vm.get("itemWidth") or 14
            if vm.get("orient", "vertical") == "vertical" and "left" not in vm and isinstance(right, (int, float)):
                # a title wider than the bar is centred on it: far enough from the edge to be whole
                vm["right"] = max(right, int(math.ceil(3.2 * len(title) - width / 2.0)) + 2)
        if vm.get("calculable"):
            if title:
                vm["text"] = [title, ""]
            continue
        top = _scale_number(vm.get("max"), vm.get("precision"))
        vm["text"] = [(title + "\n" + top) if title else top, _scale_number(vm.get("min"), vm.get("precision"))]


def _nice_step(span):
    raw = span / 5.0
    base = 10.0 ** math.floor(math.log10(raw))
    return next(m * base for m in (1, 2, 5, 10) if m * base >= raw * 0.999)


def _echarts_interval(span, split_number):
    """The tick interval ECharts takes for a value axis of this span (its rounded "nice" number)."""
    raw = span / float(split_number)
    exponent = math.floor(math.log10(raw))
    fraction = raw / 10.0 ** exponent
    nice = next((n for limit, n in ((1.5, 1), (2.5, 2), (4, 3), (7, 5)) if fraction < limit), 10)
    return nice * 10.0 ** exponent


def _nice_ends(axes):
    """A value axis whose given ends are no tick values (0.7283888888888889) does not print them:
    its range stays as given and its labels are the nice ticks between the ends."""
    for ax in axes:
        if not isinstance(ax, dict) or ax.get("type", "value") != "value":
            continue
        lo, hi = ax.get("min"), ax.get("max")
        if not all(isinstance(v, (int, float)) and not isinstance(v, bool) and math.isfinite(v) for v in (lo, hi)):
            continue
        if hi <= lo:
            continue
        step = _echarts_interval(hi - lo, ax.get("splitNumber") or 5)
        label = ax.setdefault("axisLabel", {})
        for key, end in (("showMinLabel", lo), ("showMaxLabel", hi)):
            if abs(end / step - round(end / step)) > 1e-6:
                label.setdefault(key, False)


def _to_list(values):
    if values is None:
        return []
    if isinstance(values, np.ndarray):
        return values.tolist()
    if hasattr(values, "tolist") and not isinstance(values, (str, bytes)):
        try:
            return list(values.tolist())
        except TypeError:
            pass
    if isinstance(values, (str, bytes)):
        return [values]
    try:
        return list(values)
    except TypeError:
        return [values]


def _as_text(value):
    """A category label as plain text (1.0 stays "1.0", numpy scalars read like Python ones)."""
    if isinstance(value, np.generic):
        value = value.item()
    if isinstance(value, bytes):
        return value.decode("utf-8", "replace")
    return str(value)
