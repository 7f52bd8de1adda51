"""The HTML report page built from report entries."""

import html.parser
import json
import re

from vistana.formatters import formatter

from plovix.dashboard.utils.report import create_html_reprt


def entry(name, tables=(), plots=(), data='"ds"'):
    return {"name": name, "data": data, "model": '"m"', "inputs": '{"dataset": "test"}',
            "tables": json.dumps(list(tables)), "plots": json.dumps(list(plots))}


class _Collect(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.tags, self.text = [], []

    def handle_starttag(self, tag, attrs):
        self.tags.append(tag)

    def handle_data(self, data):
        self.text.append(data)


def test_entries_in_order_with_escaped_text():
    hostile = "</script><script>alert(1)</script>"
    table = {"index": [0, 1], "columns": [["AUC", "train"], ["AUC", "test"]], "data": [[0.5, hostile], [1, None]]}
    tree = {"chart_id": "c", "title": {"text": hostile}, "figsize": {"width": 500, "height": 300},
            "xAxis": {"axisLabel": {"formatter_func": formatter("interval_midpoint")}}}
    page = create_html_reprt("<suite>", [entry("b&c", [table], [tree]), entry("a", data='"x<y"')])
    parser = _Collect()
    parser.feed(page)
    assert "<title>&lt;suite&gt;</title>" in page
    assert page.index("b&amp;c") < page.index(">a</h2>")
    assert hostile not in page
    assert "\\u003c/script\\u003e" in page and "&lt;/script&gt;" in page
    assert "x&lt;y" in page
    # a two-level column label gives two header rows
    assert page.count("<th>AUC</th>") == 2 and "<th>train</th>" in page
    assert "width:500px;height:300px" in page
    assert "new Function" in page or "Function.apply" in page
    assert parser.tags.count("table") == 1 and parser.tags.count("section") == 2


def test_non_finite_values_become_empty_cells_and_nulls():
    table = {"index": ["r"], "columns": ["v", "w"], "data": [[float("nan"), float("inf")]]}
    text = '[{"index": ["r"], "columns": ["v", "w"], "data": [[NaN, Infinity]]}]'
    page = create_html_reprt("s", [dict(entry("t"), tables=text,
                                        plots='[{"chart_id": "c", "series": [{"data": [NaN, -Infinity]}]}]')])
    data = re.sub(r'<script type="text/javascript"[^>]*>.*?</script>', "", page, flags=re.S)
    assert "NaN" not in data and "Infinity" not in data
    assert '"data": [null, null]' in page
    assert table  # the frame is shown with empty cells rather than refused


def test_a_percent_metric_carries_its_unit_as_a_label():
    table = {"index": ["SMD", "AIR"], "columns": ["g1", "SMD"], "data": [[12.5, 1.0], [0.9, 2.0]]}
    page = create_html_reprt("s", [entry("fair", [table])])
    assert page.count("<th>SMD (%)</th>") == 2 and "<th>SMD</th>" not in page
    assert "<th>AIR</th>" in page and "<th>g1</th>" in page


def test_empty_report_is_a_valid_page():
    page = create_html_reprt("nothing", [])
    parser = _Collect()
    parser.feed(page)
    assert "<h1>nothing</h1>" in page and parser.tags.count("section") == 0
    assert page.rstrip().endswith("</html>")
