"""The report page of a suite's registered results."""

import copy

import numpy as np
import pandas as pd
import pytest

from plovix.dashboard.custom_widgets.table import PlovixSimpleTable
from plovix.dashboard.report_layout import ReportLayout


class FakeSuite:
    """What the page uses of a suite: its name and its loader."""

    name = "exp"

    def __init__(self, results):
        self.results = results
        self.calls = []

    def load_registered_test(self, name, run_id=None):
        self.calls.append((name, run_id))
        return copy.deepcopy(self.results.get(name))


def result(table=None, options=None, data="raw_md_exp"):
    return {"key": "k", "data": data, "model": "m", "inputs": {"dataset": "test"}, "table": table,
            "options": options, "value": None}


def chart(**extra):
    tree = {"chart_id": "c", "series": [], "visualMap": None}
    tree.update(extra)
    return tree


def rows_of(page):
    return page.children[0].children[0].children[0].children[2].children


def widgets(node, kind):
    found = [node] if isinstance(node, kind) else []
    for child in getattr(node, "children", []) or []:
        if not isinstance(child, str):
            found.extend(widgets(child, kind))
    return found


def test_skeleton_and_sizes():
    layout = ReportLayout(ts=FakeSuite({}), panel_height=600)
    page = layout.show_panel(component_list=[])
    assert layout.whole_panel is page and rows_of(page) == []
    assert page.style_.endswith("max-height:615px")
    assert "max-height:604px" in page.children[0].children[0].style_
    body = page.children[0].children[0].children[0]
    assert body.children[0].children[0].children == ["testsuite-generated Report: exp"]
    with pytest.raises(TypeError, match="Argument 'panel_height' has incorrect type"):
        ReportLayout(ts=FakeSuite({}), panel_height=True)


@pytest.mark.parametrize("name", ["diag-acc-1a2b", "hgb-local-10", "summary-test-split", "a-b", "plain"])
def test_heading_is_the_registered_name_whole(name):
    # the exported report shows the whole name; the page must let two such runs be told apart
    suite = FakeSuite({name: result()})
    rows = rows_of(ReportLayout(ts=suite).show_panel(component_list=[name]))
    assert rows[0].children[0].children == [name]


def test_entry_headers_and_flags():
    suite = FakeSuite({"diag-acc-1a2b": result(options=chart()), "plain": result(table=pd.DataFrame({"a": [1]}))})
    page = ReportLayout(ts=suite).show_panel(component_list=[
        "diag-acc-1a2b",
        {"name": "plain", "display_table": False, "display_plot": False, "run_id": "r1"}])
    rows = rows_of(page)
    assert rows[0].children[0].children == ["diag-acc-1a2b"]
    assert rows[1].children[1].children == ["raw_md"]
    assert rows[3].children[1].children == ["{'dataset': 'test'}"]
    assert len(rows[4].children) == 1  # the one chart column
    plain = rows[6:]
    assert plain[0].children[0].children == ["plain"] and plain[4].children == []
    assert len(plain) == 6 and suite.calls == [("diag-acc-1a2b", None), ("plain", "r1")]


def test_tables_are_rounded_and_every_table_form_is_shown():
    frame = pd.DataFrame({"x": [0.1234567, 2.0], "label": ["<b>a</b>", "b"]})
    two_level = pd.DataFrame({("AUC", "train"): [0.5]})
    with_index = pd.DataFrame({"index": [7], "v": [1.0]})
    suite = FakeSuite({"one": result(table=frame), "many": result(table={"s": two_level, "t": with_index}),
                       "list": result(table=[frame, frame])})
    page = ReportLayout(ts=suite).show_panel(component_list=["one", "many", "list"])
    tables = widgets(page, PlovixSimpleTable)
    assert len(tables) == 5
    assert tables[0].headers == ["index", "x", "label"]
    assert tables[0].desserts[0] == [0, 0.123457, "<b>a</b>"] and tables[0].dense
    assert tables[1].headers[0] == "index"
    assert tables[2].headers == ["index", "v"] and tables[2].desserts == [[7, 1.0]]


def test_a_percent_metric_carries_its_unit_in_headers_and_row_labels():
    by_group = pd.DataFrame({"g1": [12.5, 0.9], "SMD": [1.0, 2.0]}, index=["SMD", "AIR"])
    page = ReportLayout(ts=FakeSuite({"fair": result(table=by_group)})).show_panel(component_list=["fair"])
    table = widgets(page, PlovixSimpleTable)[0]
    assert table.headers == ["index", "g1", "SMD (%)"]
    assert [row[0] for row in table.desserts] == ["SMD (%)", "AIR"] and table.desserts[0][1:] == [12.5, 1.0]


def test_charts_are_sized_and_nested_groups_flattened(monkeypatch):
    drawn = []
    import vistana

    monkeypatch.setattr(vistana, "vistana_plot", lambda tree: drawn.append(tree))
    shown_map = chart(visualMap={"show": True}, grid={"top": "10%"})
    options = {"a": chart(), "g": {"b": shown_map, "none": None, "deeper": {"c": chart()}}}
    suite = FakeSuite({"r": result(options=options), "single": result(options=chart())})
    page = ReportLayout(ts=suite).show_panel(component_list=["r", "single"])
    assert len(drawn) == 4
    assert all(tree["figsize"] == {"height": 400, "width": "99%"} and tree["style"] == {"overflow": "hidden"}
               for tree in drawn)
    # 400 px less the margins (10% top, 20% bottom) and 40 px for the end labels
    assert drawn[1]["visualMap"]["itemHeight"] == 400 - 40 - 80 - 40
    assert "itemHeight" not in (drawn[0]["visualMap"] or {})


def test_colour_scale_of_a_sub_plot_layout_is_sized(monkeypatch):
    # layouts carry one grid per chart
    drawn = []
    import vistana

    monkeypatch.setattr(vistana, "vistana_plot", lambda tree: drawn.append(tree))
    layout = chart(visualMap={"show": True}, grid=[{"top": "10%"}, {"top": "55%"}])
    titled = chart(visualMap={"show": True}, grid={"top": 60}, text="Title")
    ReportLayout(ts=FakeSuite({"r": result(options=layout), "t": result(options=titled)})).show_panel(
        component_list=["r", "t"])
    # the first grid's top margin counts; a title takes 30 px more
    assert drawn[0]["visualMap"]["itemHeight"] == 400 - 40 - 80 - 40
    assert drawn[1]["visualMap"]["itemHeight"] == 400 - 60 - 80 - 30 - 40


def test_unknown_entry_is_refused():
    layout = ReportLayout(ts=FakeSuite({}))
    with pytest.raises(ValueError, match="No registered testsuite missing"):
        layout.show_panel(["missing"])
    assert layout.whole_panel is None


def test_two_colour_scales_share_the_height(monkeypatch):
    # a correlation map of numerical and categorical features carries a signed and an unsigned scale
    drawn = []
    import vistana

    monkeypatch.setattr(vistana, "vistana_plot", lambda tree: drawn.append(tree))
    two = chart(visualMap=[{"show": True}, {"show": True}], grid={"top": "10%"})
    ReportLayout(ts=FakeSuite({"r": result(options=two)})).show_panel(component_list=["r"])
    heights = [vm["itemHeight"] for vm in drawn[0]["visualMap"]]
    # the free height of one scale, less the second scale's title and end labels, halved
    assert heights == [(400 - 40 - 80 - 40 - 50) // 2] * 2
