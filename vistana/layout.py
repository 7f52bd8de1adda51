"""Several two-dimensional charts laid out on one grid."""

import copy

from . import config
from .core import VistanaChart, _to_list


def _check_range(pair, limit, what):
    pair = _to_list(pair)
    if len(pair) != 2:
        raise ValueError("Each subplots_position entry must be [[first row, last row], "
                         "[first column, last column]].")
    lo, hi = float(pair[0]), float(pair[1])
    if not (0 <= lo < hi <= limit):
        raise ValueError("A %s range of subplots_position must lie within the layout grid "
                         "and run from a smaller to a larger number." % what)
    return lo, hi


class SubPlots(VistanaChart):
    """Lay charts out on a grid of ``subplots_grid`` = [rows, columns] cells.

    ``subplots_position`` gives, per chart and in list order,
    [[first row, last row], [first column, last column]] in grid units (fractions allowed);
    rows count from the top. Without positions the charts are stacked in one column.
    ``sharex`` ("col"/True) keeps x-axis labels only on the lowest chart of each column
    span; ``sharey`` ("row"/True) keeps y-axis labels only on the leftmost chart of each
    row span. The result is a chart like any other: title, legend, tooltip, toolbox and
    colour-scale settings apply to the whole layout, axis settings to every sub-chart.
    """

    def __init__(self, charts, subplots_grid=None, subplots_position=None, sharex=None, sharey=None):
        super().__init__("cartesian")
        charts = _to_list(charts)
        if not charts:
            raise ValueError("SubPlots needs at least one chart.")
        for c in charts:
            if not isinstance(c, VistanaChart) or c.kind != "cartesian" or isinstance(c.grid, list):
                raise ValueError("SubPlots lays out two-dimensional charts only.")
        if subplots_grid is None:
            subplots_grid = [len(charts), 1]
        subplots_grid = _to_list(subplots_grid)
        if len(subplots_grid) != 2 or min(float(v) for v in subplots_grid) <= 0:
            raise ValueError("subplots_grid must be [rows, columns] with positive numbers.")
        rows, cols = float(subplots_grid[0]), float(subplots_grid[1])
        if subplots_position is None:
            subplots_position = [[[i * rows / len(charts), (i + 1) * rows / len(charts)], [0, cols]]
                                 for i in range(len(charts))]
        subplots_position = _to_list(subplots_position)
        if len(subplots_position) != len(charts):
            raise ValueError("subplots_position needs one entry per chart.")
        self.subplots_grid = [rows, cols]
        self.cells = []
        for pos in subplots_position:
            pos = _to_list(pos)
            if len(pos) != 2:
                raise ValueError("Each subplots_position entry must be [[first row, last row], "
                                 "[first column, last column]].")
            self.cells.append((_check_range(pos[0], rows, "row"), _check_range(pos[1], cols, "column")))

        self.grid = []
        self.xAxis = []
        self.yAxis = []
        self.series = []
        maps = []
        trigger = "axis"
        legend_on = False
        for k, chart in enumerate(charts):
            grid = copy.deepcopy(chart.grid)
            grid["containLabel"] = True
            if chart.title.get("text"):
                grid["title"] = chart.title["text"]
            self.grid.append(grid)
            x0, y0 = len(self.xAxis), len(self.yAxis)
            for ax in copy.deepcopy(chart.xAxis):
                ax["gridIndex"] = k
                self.xAxis.append(ax)
            for ax in copy.deepcopy(chart.yAxis):
                ax["gridIndex"] = k
                self.yAxis.append(ax)
            s0 = len(self.series)
            own = copy.deepcopy(chart.series)
            chart._mark_lines({"series": own})
            for s in own:
                s["xAxisIndex"] = x0 + int(s.get("xAxisIndex", 0) or 0)
                s["yAxisIndex"] = y0 + int(s.get("yAxisIndex", 0) or 0)
                self.series.append(s)
            for vm in copy.deepcopy(chart._visualmaps()):
                idx = vm.get("seriesIndex")
                if idx is None:
                    idx = list(range(len(own)))
                vm["seriesIndex"] = [s0 + int(i) for i in _to_list(idx)]
                maps.append(vm)
            if chart.tooltip.get("trigger") == "item":
                trigger = "item"
            if chart._precision is not None and self._precision is None:
                self.set_tooltip(precision=chart._precision)
            if chart.legend.get("show"):
                legend_on = True
                if chart.legend.get("title") and not self.legend.get("title"):
                    self.legend["title"] = chart.legend["title"]
        # one colour scale stays a dict, as on single charts; several make a list
        self.visualMap = maps[0] if len(maps) == 1 else (maps or None)
        self.tooltip["trigger"] = trigger
        self.legend["show"] = legend_on
        self.sharex = sharex
        self.sharey = sharey
        self._share()

    def _x_targets(self):
        return self.xAxis

    def _y_targets(self):
        return [ax for ax in self.yAxis if ax.get("position") != "right"]

    def _share(self):
        def hide(ax):
            ax["axisLabel"] = dict(ax.get("axisLabel") or {}, show=False)
            ax["name"] = ""

        if self.sharey in (True, "row", "all"):
            for k, (rows, cols) in enumerate(self.cells):
                for j, (rows2, cols2) in enumerate(self.cells):
                    same = rows2 == rows if self.sharey == "row" else True
                    if j != k and same and cols2[0] < cols[0]:
                        for ax in self.yAxis:
                            if ax.get("gridIndex") == k:
                                hide(ax)
                        break
        if self.sharex in (True, "col", "all"):
            for k, (rows, cols) in enumerate(self.cells):
                for j, (rows2, cols2) in enumerate(self.cells):
                    same = cols2 == cols if self.sharex == "col" else True
                    if j != k and same and rows2[0] > rows[0]:
                        for ax in self.xAxis:
                            if ax.get("gridIndex") == k:
                                hide(ax)
                        break

    def add(self, chart, yaxis_idx=0):
        raise ValueError("add() is not available on sub-plot layouts.")

    def _layout(self, tree):
        has_title = bool(self.title.get("text"))
        legend = tree.get("legend") or {}
        height = float((tree.get("figsize") or {}).get("height") or config.DEFAULT_FIGSIZE["height"])
        top_px = (48 if has_title else 22) + (24 if legend.get("show") else 0)
        if legend.get("show"):
            legend["top"] = 34 if has_title else 8
            if legend.get("title"):
                legend["left"] = 90 + config.POPUP_ROOM
                tree.setdefault("graphic", []).append(
                    {"type": "text", "left": 10 + config.POPUP_ROOM, "top": legend["top"] + 4,
                     "style": {"text": legend["title"], "fontSize": 12, "fontWeight": "bold",
                               "fill": config.TEXT_COLOR}})
        top = 100.0 * top_px / height
        bottom = 3.0
        left, right = 2.0, 3.0
        if self.visualMap is not None:
            right = 12.0
        rows, cols = self.subplots_grid
        avail_h = 100.0 - top - bottom
        avail_w = 100.0 - left - right
        width = (tree.get("figsize") or {}).get("width")
        width = float(width) if isinstance(width, (int, float)) and width > 0 else config.DEFAULT_FIGSIZE["width"]
        for k, ((r0, r1), (c0, c1)) in enumerate(self.cells):
            g = tree["grid"][k]
            gap_v = 2.5 if r0 > 0 else 0.0
            gap_h = 2.0 if c0 > 0 else 0.0
            # the grid contains its labels, not its axis names: room for them beside and below it
            named = [ax for ax in tree.get("yAxis", []) + tree.get("xAxis", [])
                     if ax.get("gridIndex") == k and ax.get("name") and ax.get("show", True) is not False
                     and ax.get("nameLocation", "middle") == "middle"]
            # a y axis name stands its gap left of the labels, which the grid contains: 28 px keep it whole
            name_w = 100.0 * 28 / width if any(ax in tree.get("yAxis", []) for ax in named) else 0.0
            name_h = 100.0 * 22 / height if any(ax in tree.get("xAxis", []) for ax in named) else 0.0
            if g.get("title"):
                gap_v += 100.0 * 20 / height
                tree.setdefault("graphic", []).append(
                    {"type": "text", "left": "%.2f%%" % (left + c0 / cols * avail_w),
                     "top": "%.2f%%" % (top + r0 / rows * avail_h + gap_v - 100.0 * 18 / height),
                     "style": {"text": g["title"], "fontSize": 13, "fill": config.TEXT_COLOR}})
            g["top"] = "%.2f%%" % (top + r0 / rows * avail_h + gap_v)
            g["height"] = "%.2f%%" % max(1.0, (r1 - r0) / rows * avail_h - gap_v - name_h)
            g["left"] = "%.2f%%" % (left + c0 / cols * avail_w + gap_h + name_w)
            g["width"] = "%.2f%%" % max(1.0, (c1 - c0) / cols * avail_w - gap_h - name_w)
            for key in ("right", "bottom"):
                g.pop(key, None)
        maps = tree.get("visualMap")
        for vm in ([maps] if isinstance(maps, dict) else (maps or [])):
            k = tree["series"][vm["seriesIndex"][0]].get("xAxisIndex", 0) if vm.get("seriesIndex") else 0
            k = tree["xAxis"][k].get("gridIndex", 0) if tree.get("xAxis") else 0
            vm["top"] = tree["grid"][k]["top"]
            vm["right"] = 8
            vm.pop("bottom", None)
