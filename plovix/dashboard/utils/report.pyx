"""The HTML report of a test suite's registered results."""

import html
import json
import math

# The chart runtime is loaded from the charting library's configured location; this pinned
# release is the fallback when the library does not say.
_DEFAULT_ECHARTS_URL = "https://cdn.jsdelivr.net/npm/echarts@5.5.1/dist/echarts.min.js"
# Keys of the charting library that the chart runtime does not know.
_LIBRARY_KEYS = ("chart_id", "figsize", "link_id", "auto_size", "style")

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
.chart { min-width: 320px; }
.empty { color: #777; font-style: italic; }
"""

_RUNTIME = """
(function () {
  var own = %(own)s;
  function revive(node) {
    if (Array.isArray(node)) { node.forEach(revive); return; }
    if (node === null || typeof node !== 'object') { return; }
    if (node.formatter_func && typeof node.formatter_func === 'object') {
      var formatter = node.formatter_func, args = formatter.arguments || [];
      if (typeof args === 'string') { args = args.split(','); }
      node.formatter = Function.apply(null, args.concat([String(formatter.body || '')]));
      delete node.formatter_func;
    }
    Object.keys(node).forEach(function (key) { revive(node[key]); });
  }
  function draw() {
    document.querySelectorAll('script.plovix-option').forEach(function (holder) {
      var option = JSON.parse(holder.textContent);
      own.forEach(function (key) { delete option[key]; });
      revive(option);
      var box = document.getElementById(holder.getAttribute('data-target'));
      echarts.init(box).setOption(option);
    });
  }
  if (typeof echarts === 'undefined') {
    document.querySelectorAll('.chart').forEach(function (box) {
      box.textContent = 'The chart library could not be loaded.';
    });
  } else { draw(); }
})();
"""


def _script_url():
    try:
        from vistana.config import get_script_urls

        return get_script_urls()["echarts"]
    except Exception:  # an older charting library without the setting
        return _DEFAULT_ECHARTS_URL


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


def _script_json(value):
    """JSON that cannot end the script element it is embedded in."""
    text = json.dumps(value, ensure_ascii=True, allow_nan=False)
    return text.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026")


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
            cells.append("<th>%s</th>" % (_cell(parts[level]) if level < len(parts) else ""))
        head.append("<tr>%s</tr>" % "".join(cells))
    body = []
    for position, row in enumerate(rows):
        label = index[position] if position < len(index) else ""
        body.append("<tr><th>%s</th>%s</tr>" % (_cell(label), "".join("<td>%s</td>" % _cell(c) for c in row)))
    return '<table class="result"><thead>%s</thead><tbody>%s</tbody></table>' % ("".join(head), "".join(body))


def _size(value, default):
    if isinstance(value, (int, float)) and not isinstance(value, bool) and value > 0:
        return "%dpx" % value
    if isinstance(value, str) and value.strip():
        return value.strip()
    return default


def create_html_reprt(name, entries):
    """Build the HTML report page of a test suite.

    Parameters
    ----------
    name : str
        The test suite's name, the page title.
    entries : list of dict
        One entry per registered result, in the order shown, each with the JSON texts
        "data", "model", "inputs", "tables" (tables in split form) and "plots" (chart
        option structures), and its register "name".

    Returns
    -------
    str
        The whole page. Every text from the results is escaped; tables are drawn as HTML
        tables and charts by the chart runtime the charting library is configured with.
    """
    sections = []
    chart_count = 0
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
            chart_count += 1
            target = "plovix-chart-%d" % chart_count
            figsize = chart.get("figsize") if isinstance(chart.get("figsize"), dict) else {}
            style = "width:%s;height:%s" % (_size(figsize.get("width"), "560px"),
                                             _size(figsize.get("height"), "400px"))
            boxes.append('<div class="chart" id="%s" style="%s"></div>'
                         '<script type="application/json" class="plovix-option" data-target="%s">%s</script>'
                         % (target, html.escape(style, quote=True), target, _script_json(chart)))
        if boxes:
            parts.append('<div class="charts">%s</div>' % "".join(boxes))
        if not tables and not boxes:
            parts.append('<p class="empty">No table or chart.</p>')
        parts.append("</section>")
        sections.append("\n".join(parts))
    if not sections:
        sections.append('<p class="empty">No registered test.</p>')
    title = html.escape(str(name))
    return ("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<title>%(title)s</title>\n<style>%(style)s</style>\n"
            "<script src=\"%(url)s\"></script>\n</head>\n<body>\n<h1>%(title)s</h1>\n%(body)s\n"
            "<script>%(runtime)s</script>\n</body>\n</html>\n") % {
        "title": title, "style": _STYLE, "url": html.escape(_script_url(), quote=True),
        "body": "\n".join(sections), "runtime": _RUNTIME % {"own": json.dumps(list(_LIBRARY_KEYS))}}
