"""The report page of a test suite's registered results."""

import sys

import ipyvue
import ipyvuetify as v
import ipywidgets
import numpy as np
import pandas as pd
import vistana
from IPython.display import display

from ..testsuite.utils.fairness_tools import metric_axis_name
from ..utils.helper import strict_args
from ..utils.results import ValidationResult
from .custom_widgets.table import PlovixSimpleTable

_CELL_STYLE = "padding:0px; font-size:13px; font-family: Consolas,monospace;"


def _frames(table):
    """(heading, frame) pairs of a loaded table: one frame, a dictionary or a list of frames."""
    if isinstance(table, dict):
        items = [(str(key), value) for key, value in table.items()]
    elif isinstance(table, (list, tuple)):
        items = [(None, value) for value in table]
    else:
        items = [(None, table)]
    pairs = []
    for heading, frame in items:
        if isinstance(frame, pd.Series):
            frame = frame.to_frame()
        if isinstance(frame, pd.DataFrame):
            pairs.append((heading, frame))
    return pairs


def _table_widget(frame):
    frame = frame.copy()
    numeric = frame.select_dtypes(np.number).columns
    if len(numeric):
        frame.loc[:, numeric] = np.round(frame.loc[:, numeric].values.astype(float), 6)
    frame = frame.reset_index()
    headers = list(frame.columns)
    rows = frame.values.tolist()
    if headers and headers[0] == "level_0":
        headers, rows = headers[1:], [row[1:] for row in rows]
    elif headers and headers[0] == ("index", ""):
        headers[0] = "index"
    # tables show text; a multi-level label is shown level by level
    headers = [metric_axis_name(" / ".join(str(level) for level in header) if isinstance(header, tuple)
                                else str(header)) for header in headers]
    # the first column holds the row labels: a metric there carries its unit too
    rows = [[metric_axis_name(cell) if position == 0 and isinstance(cell, str) else _cell(cell)
             for position, cell in enumerate(row)] for row in rows]
    return PlovixSimpleTable(headers=headers, desserts=rows, dense=True, style_="width:100%;")


def _cell(value):
    if value is None or isinstance(value, (str, bool, int)):
        return value
    if isinstance(value, float):
        return None if value != value else value
    if isinstance(value, np.generic):
        return _cell(value.item())
    return str(value)


def _charts(options):
    if "chart_id" in options:
        return [options]
    holder = ValidationResult(key="report", options=options)
    return [chart for path, chart in holder._flatten_options(options) if chart is not None]


class ReportLayout:
    """The registered results of one test suite as one page of notebook widgets.

    Parameters
    ----------
    ts : ValidationSuite
        The test suite whose registered results are shown.
    panel_height : int, default=800
        Height of the page in pixels.
    overflow_y : str, default="scroll"
        CSS overflow-y of the page body.
    """

    @strict_args
    def __init__(self, ts, panel_height: int = 800, overflow_y: str = "scroll"):
        self.ts = ts
        self.panel_height = panel_height
        self.overflow_y = overflow_y
        self.whole_panel = None
        if "google.colab" in sys.modules:
            display(ipyvue.Html(tag="span", style_="display: none"))
            self.flex_width = 500
        else:
            self.flex_width = "99%"

    def _draw(self, tree):
        from vistana.plot.utils import fit_visualmaps, get_itemheight

        tree["figsize"] = {"height": 400, "width": self.flex_width}
        visual_map = tree.get("visualMap")
        if isinstance(visual_map, list) and visual_map:
            # several colour bars (a heat map of two scales) share the height
            grid = tree["grid3D"] if "grid3D" in tree else tree["grid"]
            grid = grid[0] if isinstance(grid, list) else grid
            fit_visualmaps(tree, top=grid["top"], bottom="20%", height=400,
                           with_title="grid3D" in tree or "text" in tree)
        elif visual_map is not None and visual_map["show"]:
            # a sub-plot layout holds one grid per chart: the first one sits at the top
            grid = tree["grid3D"] if "grid3D" in tree else tree["grid"]
            if isinstance(grid, list):
                grid = grid[0]
            top, with_title = grid["top"], "grid3D" in tree or "text" in tree
            visual_map["itemHeight"] = get_itemheight(top=top, bottom="20%", height=400, with_title=with_title)
        tree["style"] = {"overflow": "hidden"}
        vistana.vistana_plot(tree)

    def show_panel(self, component_list):
        """Build the report page of the listed results and return it.

        Parameters
        ----------
        component_list : list
            Register names, or dictionaries with "name", "display_table", "display_plot"
            and optionally "run_id".

        Returns
        -------
        ipyvuetify.Card
            The page, also kept as `whole_panel`.
        """
        area = v.Html(tag="div", children=[])
        title = v.Row(children=[v.Html(tag="h2", style_="margin-bottom: 10px;",
                                       children=["testsuite-generated Report: " + str(self.ts.name)])])
        rule = v.Row(children=[v.Divider(class_="my-4")])
        body = v.Container(children=[title, rule, area])
        shown = []
        for entry in component_list:
            if isinstance(entry, dict):
                run_id = entry["run_id"] if "run_id" in entry else None
                result = self.ts.load_registered_test(name=entry["name"], run_id=run_id)
                if result is None:
                    raise ValueError("No registered testsuite " + str(entry["name"]))
                heading = str(entry["name"])
                show_table, show_plot = entry["display_table"], entry["display_plot"]
            else:
                result = self.ts.load_registered_test(name=entry)
                if result is None:
                    raise ValueError("No registered testsuite " + str(entry))
                heading = str(entry)
                show_table = show_plot = True
            shown.append(v.Row(children=[v.Html(tag="h3", children=[heading])]))
            data = result["data"].replace("_md_" + str(self.ts.name), "_md")
            for label, text in (("Data:", data), ("Model:", str(result["model"])),
                                ("Inputs:", str(result["inputs"]))):
                shown.append(v.Row(children=[v.Col(cols=1, style_=_CELL_STYLE, children=[label]),
                                             v.Col(cols=11, style_=_CELL_STYLE, children=[text])]))
            if show_table and result["table"] is not None:
                for heading_text, frame in _frames(result["table"]):
                    if heading_text is not None:
                        shown.append(v.Row(children=[v.Html(tag="h4", children=[heading_text])]))
                    shown.append(v.Row(align="center", class_="my-2", children=[_table_widget(frame)]))
            columns = []
            if show_plot and result["options"] is not None:
                for tree in _charts(result["options"]):
                    out = ipywidgets.Output()
                    with out:
                        self._draw(tree)
                    columns.append(v.Col(class_="d-flex py-0", cols="12", sm="6",
                                         children=[v.Html(tag="div", style_="width:100%", children=[out])]))
            shown.append(v.Row(align="center", class_="my-2", children=columns))
            shown.append(v.Divider(class_="my-4"))
        area.children = shown
        root = v.Card(
            style_="padding: 0px 20px;margin: 2px;max-height:" + str(self.panel_height + 15) + "px",
            children=[v.Html(tag="div", class_="m-0 p-0",
                             style_="overflow-y: " + self.overflow_y + "; padding-left:2px",
                             children=[v.Container(style_="padding-top:0px; padding-bottom:0px; max-height:"
                                                   + str(self.panel_height + 4) + "px",
                                                   children=[body])])])
        self.whole_panel = root
        return root
