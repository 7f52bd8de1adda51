"""The HTML report of a test suite's registered results."""

import html
import io
import json
import math
import re
import secrets

from vistana.render import utils as _render

from ...testsuite.utils.fairness_tools import metric_axis_name

_STYLE = """
body { font-family: -apple-system, "Segoe UI", Roboto, Helvetica, Arial, sans-serif; color: #222;
       margin: 0 auto; max-width: 1200px; padding: 16px 24px; }
h1 { font-size: 24px; border-bottom: 1px solid #ddd; padding-bottom: 8px; }
h2 { font-size: 19px; margin-top: 32px; }
.meta { font-family: Consolas, monospace; font-size: 13px; margin: 4px 0; }
.meta b { display: inline-block; width: 70px; }
table.result { border-collapse: collapse; margin: 12px 0; font-size: 13px; }
table.result th, table.result td { border: 1px solid #ddd; padding: 3px 8px; text-align: right; }
table.result th { background: #f4f5f7; }
.charts { display: flex; flex-wrap: wrap; gap: 12px; }
.chart { min-width: 320px; max-width: 100%; }
.chart svg { max-width: 100%; height: auto; }
.empty { color: #777; font-style: italic; }
"""


def _finite(value):
    if isinstance(value, float) and not math.isfinite(value):
        return None
    if isinstance(value, dict):
        return {key: _finite(item) for key, item in value.items()}
    if isinstance(value, list):
        return [_finite(item) for item in value]
    return value


def _parse(text):
    # the entries are JSON texts that may hold the tokens NaN, Infinity and -Infinity
    if text is None:
        return None
    return _finite(json.loads(text))


def _text(value):
    if value is None:
        return ""
    if isinstance(value, str):
        return html.escape(value)
    return html.escape(json.dumps(value, ensure_ascii=False))


def _cell(value):
    if value is None:
        return ""
    if isinstance(value, float):
        return html.escape(repr(round(value, 6)))
    if isinstance(value, (list, dict)):
        return html.escape(json.dumps(value, ensure_ascii=False))
    return html.escape(str(value))


def _unit(label):
    # a metric label carries its unit, as the charts' axes do
    return metric_axis_name(label) if isinstance(label, str) else label


def _table_html(table):
    columns = table.get("columns") or []
    index = table.get("index") or []
    rows = table.get("data") or []
    levels = max([len(c) if isinstance(c, list) else 1 for c in columns] or [1])
    head = []
    for level in range(levels):
        cells = ["<th></th>"]
        for column in columns:
            parts = column if isinstance(column, list) else [column]
            cells.append("<th>%s</th>" % (_cell(_unit(parts[level])) if level < len(parts) else ""))
        head.append("<tr>%s</tr>" % "".join(cells))
    body = []
    for position, row in enumerate(rows):
        label = index[position] if position < len(index) else ""
        body.append("<tr><th>%s</th>%s</tr>" % (_cell(_unit(label)), "".join("<td>%s</td>" % _cell(c) for c in row)))
    return '<table class="result"><thead>%s</thead><tbody>%s</tbody></table>' % ("".join(head), "".join(body))


def _chart_svg(chart):
    # drawn by the picture path of the charting library; text becomes outlines, so no markup
    # from the data reaches the page
    from vistana.save import draw_figure

    buffer = io.StringIO()
    draw_figure(chart).savefig(buffer, format="svg", facecolor="white")
    text = buffer.getvalue()
    # the comments only repeat the chart's texts
    return re.sub(r"<!--.*?-->", "", text[text.index("<svg"):], flags=re.S)


def _chart_box(chart, static, nonce):
    chart = dict(chart)
    chart.setdefault("chart_id", None)
    # a report page has no chart boxes to link to
    chart["link_id"] = None
    if static:
        return '<div class="chart chart-static">%s</div>' % _chart_svg(chart)
    return '<div class="chart">%s</div>' % _render.chart_html(chart, nonce=nonce)


def _needs_gl(charts):
    return any(_render.needs_gl(chart) for chart in charts)


def create_html_reprt(name, entries, static=False):
    """Build the HTML report page of a test suite.

    Parameters
    ----------
    name : str
        The test suite's name, the page title.
    entries : list of dict
        One entry per registered result, in the order shown, each with the JSON texts
        "data", "model", "inputs", "tables" (tables in split form) and "plots" (chart
        option structures), and its register "name".

    static : bool, default=False
        False draws every chart with the chart runtime, which the page holds inline once;
        True puts each chart in as an SVG picture and the page holds no script at all
        (for printing and for viewers that block scripts).

    Returns
    -------
    str
        The whole page, one self-contained file that makes no outside request; its
        Content-Security-Policy forbids any (and inline handlers). Every text from the
        results is escaped; tables are drawn as HTML tables.
    """
    drawn = []
    sections = []
    # the page's scripts are its own: a policy lets only them run, and nothing be fetched
    nonce = None if static else secrets.token_hex(16)
    for entry in entries:
        parts = ['<section class="result-entry">', "<h2>%s</h2>" % _text(entry.get("name"))]
        for label, key in (("Dataset", "data"), ("Model", "model"), ("Inputs", "inputs")):
            parts.append('<div class="meta"><b>%s</b> %s</div>' % (label, _text(_parse(entry.get(key)))))
        tables = _parse(entry.get("tables")) or []
        for table in tables:
            if isinstance(table, dict):
                parts.append(_table_html(table))
        charts = _parse(entry.get("plots")) or []
        boxes = []
        for chart in charts:
            if not isinstance(chart, dict):
                continue
            drawn.append(chart)
            boxes.append(_chart_box(chart, static, nonce))
        if boxes:
            parts.append('<div class="charts">%s</div>' % "".join(boxes))
        if not tables and not boxes:
            parts.append('<p class="empty">No table or chart.</p>')
        parts.append("</section>")
        sections.append("\n".join(parts))
    if not sections:
        sections.append('<p class="empty">No registered test.</p>')
    title = html.escape(str(name))
    head = ""
    if drawn and not static:
        # the runtime inline, once (or only the chart code, when the runtime comes from a set URL)
        head = _render.page_kit(gl=_needs_gl(drawn), nonce=nonce)
    return ("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<meta http-equiv=\"Content-Security-Policy\" content=\"%(policy)s\">\n<title>%(title)s</title>\n<style>%(style)s</style>\n%(head)s</head>\n<body>\n<h1>%(title)s</h1>\n"
            "%(body)s\n</body>\n</html>\n") % {
        "title": title, "style": _STYLE, "head": head, "body": "\n".join(sections),
        "policy": html.escape(_render.page_policy(nonce if drawn else None), quote=True)}
