"""Drawing option trees as HTML that a browser renders with ECharts."""

import html
import json
import re
import uuid

from .. import config
from ..core import new_chart_id, plain

# Keys of the library's own, which ECharts does not know.
OWN_KEYS = ("chart_id", "figsize", "link_id", "auto_size", "style", "event")

_CSS_NAME = re.compile(r"^[a-zA-Z][a-zA-Z0-9-]*$")
_CSS_VALUE = re.compile(r"^[^;{}<>\"'\\]*$")
_CSS_LENGTH = re.compile(r"^\d+(\.\d+)?(%|px|vw|vh|em|rem)$")


def script_json(value):
    """JSON text that is safe inside a <script> element of an HTML page.

    "<", ">" and "&" are written as \\u escapes, so no text from the data can end the
    script element or open a comment; the line separators JavaScript once disallowed in
    strings are escaped as well.
    """
    text = json.dumps(plain(value), ensure_ascii=False, allow_nan=False, default=_unknown)
    return (text.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026")
            .replace("\u2028", "\\u2028").replace("\u2029", "\\u2029"))


def _unknown(obj):
    if callable(obj):
        return None
    return str(obj)


def _kebab(name):
    return re.sub(r"([a-z0-9])([A-Z])", r"\1-\2", name).lower()


def css_text(style):
    """Inline CSS from a {"property": value} dict; entries that could break out are dropped."""
    if not isinstance(style, dict):
        return ""
    parts = []
    for key, value in style.items():
        name = _kebab(str(key))
        text = str(value)
        if value is None or not _CSS_NAME.match(name) or not _CSS_VALUE.match(text):
            continue
        if "expression" in text.lower() or "url(" in text.lower():
            continue
        parts.append("%s:%s" % (name, text))
    return ";".join(parts)


def _size(value, default):
    try:
        number = float(value)
    except (TypeError, ValueError):
        return default
    if not number > 0:
        return default
    return int(round(number))


def _needs_gl(options):
    if "grid3D" in options:
        return True
    for s in options.get("series") or []:
        if isinstance(s, dict) and str(s.get("type", "")).endswith(("3D", "GL")):
            return True
    return False


_SCRIPT = r"""
(function () {
  var boxId = %(box)s, dataId = %(data)s, urls = %(urls)s, own = %(own)s;
  var box = document.getElementById(boxId);
  var node = document.getElementById(dataId);
  if (!box || !node) { return; }
  var cfg = JSON.parse(node.textContent);
  function revive(o) {
    if (Array.isArray(o)) { for (var i = 0; i < o.length; i++) { revive(o[i]); } return; }
    if (!o || typeof o !== 'object') { return; }
    Object.keys(o).forEach(function (k) {
      var v = o[k];
      if (k.length > 5 && k.slice(-5) === '_func' && v && typeof v.body === 'string') {
        var args = String(v.arguments || '').split(',').map(function (a) { return a.trim(); })
          .filter(function (a) { return a.length > 0; });
        try { o[k.slice(0, -5)] = Function.apply(null, args.concat([v.body])); } catch (e) { }
        delete o[k];
      } else { revive(v); }
    });
  }
  var option = {};
  Object.keys(cfg).forEach(function (k) {
    if (own.indexOf(k) < 0 && cfg[k] !== null) { option[k] = cfg[k]; }
  });
  if (option.toolbox) { delete option.toolbox.popup; }
  // a grid without axes (tree and parallel charts) would be an empty component
  if (option.grid && !option.xAxis && !option.yAxis) { delete option.grid; }
  if (option.legend) { delete option.legend.title; delete option.legend.position; }
  revive(option);
  var registry = window.__vistanaScripts = window.__vistanaScripts || {};
  function load(src) {
    if (!registry[src]) {
      registry[src] = new Promise(function (resolve, reject) {
        var s = document.createElement('script');
        // A page with an AMD loader would capture the UMD build; hide it while loading.
        var amd = window.define;
        if (amd && amd.amd) { window.define = undefined; }
        s.src = src; s.async = true;
        s.onload = function () { if (amd) { window.define = amd; } resolve(); };
        s.onerror = function () { if (amd) { window.define = amd; } delete registry[src]; reject(src); };
        document.head.appendChild(s);
      });
    }
    return registry[src];
  }
  function ready() {
    var p = window.echarts ? Promise.resolve() : load(urls.echarts);
    if (%(gl)s) {
      p = p.then(function () { return (window.echarts && window.echarts.graphicGL) ? null : load(urls.echarts_gl); });
    }
    return p;
  }
  function fill(into, text) {
    into.innerHTML = text;
    // scripts set through innerHTML do not run: put fresh copies in their place
    Array.prototype.slice.call(into.querySelectorAll('script')).forEach(function (old) {
      var s = document.createElement('script');
      if (old.type) { s.type = old.type; }
      if (old.id) { s.id = old.id; }
      s.text = old.textContent;
      old.parentNode.replaceChild(s, old);
    });
  }
  function draw() {
    var target = box;
    if (cfg.link_id) {
      var linked = document.getElementById(String(cfg.link_id));
      if (linked && linked !== box) { target = linked; box.style.display = 'none'; }
    }
    var old = echarts.getInstanceByDom(target);
    if (old) { old.dispose(); }
    var chart = echarts.init(target, null, {renderer: 'canvas'});
    chart.setOption(option);
    if (window.ResizeObserver) {
      new ResizeObserver(function () { chart.resize(); }).observe(target);
    } else {
      window.addEventListener('resize', function () { chart.resize(); });
    }
    if (cfg.event && cfg.event.type_ === 'click' && chart.on) {
      // The click goes to whoever listens (the dashboard's kernel bridge); HTML it returns
      // fills the linked box.
      chart.on('click', function (p) {
        var detail = {event_id: cfg.event.event_id, link_id: cfg.event.link_id, task: cfg.event.task,
                      selected: p.name, value: p.value, series: p.seriesName};
        if (window.CustomEvent) { document.dispatchEvent(new CustomEvent('vistana-click', {detail: detail})); }
        if (typeof window.vistanaBridge === 'function') {
          Promise.resolve(window.vistanaBridge(detail)).then(function (text) {
            var into = detail.link_id ? document.getElementById(String(detail.link_id)) : null;
            if (into && typeof text === 'string') { fill(into, text); }
          });
        }
      });
    }
    var pop = document.getElementById(boxId + '-popup');
    if (pop) {
      pop.addEventListener('click', function () {
        var wrap = document.getElementById(boxId + '-wrap');
        var on = wrap.getAttribute('data-popup') !== '1';
        wrap.setAttribute('data-popup', on ? '1' : '0');
        wrap.style.cssText = on ? 'position:fixed;left:3vw;top:3vh;width:94vw;height:94vh;z-index:10000;'
          + 'background:#fff;box-shadow:0 4px 24px rgba(0,0,0,.35);padding:8px;box-sizing:border-box;'
          : wrap.getAttribute('data-css');
        target.style.width = on ? '100%%' : box.getAttribute('data-w');
        target.style.height = on ? '100%%' : box.getAttribute('data-h');
        target.style.maxWidth = on ? 'none' : (box.getAttribute('data-mw') || '');
        chart.resize();
      });
    }
  }
  ready().then(draw, function (src) {
    box.innerHTML = '<div style="color:#a33;font:13px sans-serif;padding:8px">'
      + 'The chart library could not be loaded. Set its URL with vistana.set_script_urls().</div>';
  });
})();
"""


def chart_html(options):
    """The HTML of one option tree: a sized box, the option JSON and the script that draws it."""
    if not isinstance(options, dict):
        raise ValueError("vistana_plot draws one option tree, a dict.")
    options = dict(options)
    chart_id = options.get("chart_id") or new_chart_id()
    options["chart_id"] = chart_id
    figsize = options.get("figsize") or {}
    if not isinstance(figsize, dict):
        figsize = {}
    width = _size(figsize.get("width"), config.DEFAULT_FIGSIZE["width"])
    height = _size(figsize.get("height"), config.DEFAULT_FIGSIZE["height"])
    auto = options.get("auto_size", True) is not False
    token = uuid.uuid4().hex[:12]
    box = "vistana-box-" + token
    data = "vistana-data-" + token
    # a width given as a CSS length ("99%", "500px") is used as it stands
    given = figsize.get("width")
    css_width = given.strip() if isinstance(given, str) and _CSS_LENGTH.match(given.strip()) else None
    if css_width is not None:
        w_css = css_width
        box_css = "width:%s;height:%dpx" % (css_width, height)
    elif auto:
        w_css = "100%"
        box_css = "width:100%%;max-width:%dpx;height:%dpx" % (width, height)
    else:
        w_css = "%dpx" % width
        box_css = "width:%dpx;height:%dpx" % (width, height)
    wrap_css = "position:relative;" + css_text(options.get("style"))
    popup = isinstance(options.get("toolbox"), dict) and options["toolbox"].get("popup", False) is True \
        and options["toolbox"].get("show", True) is not False
    button = ""
    if popup:
        button = ('<button id="%s-popup" type="button" title="Enlarge" style="position:absolute;left:4px;top:4px;'
                  'z-index:2;border:1px solid #ccd;background:#fff;color:#556;border-radius:3px;'
                  'font-size:11px;line-height:14px;padding:1px 5px;cursor:pointer">&#x2922;</button>' % box)
    script = _SCRIPT % {
        "box": script_json(box),
        "data": script_json(data),
        "urls": script_json(config.get_script_urls()),
        "own": script_json(list(OWN_KEYS)),
        "gl": "true" if _needs_gl(options) else "false",
    }
    return (
        '<div class="vistana-wrap" id="%(box)s-wrap" style="%(wrap)s" data-css="%(wrap)s">%(button)s'
        '<div class="vistana-chart" id="%(box)s" data-chart-id="%(cid)s" data-w="%(w)s" data-h="%(h)dpx" '
        'data-mw="%(mw)s" '
        'style="%(css)s"></div></div>\n'
        '<script type="application/json" id="%(data)s" class="vistana-option">%(json)s</script>\n'
        '<script type="text/javascript">%(script)s</script>\n'
    ) % {
        "box": box, "wrap": html.escape(wrap_css, quote=True), "button": button,
        "cid": html.escape(str(chart_id), quote=True), "w": html.escape(w_css), "h": height,
        "css": html.escape(box_css, quote=True), "data": data, "json": script_json(options),
        "mw": "%dpx" % width if (auto and css_width is None) else "",
        "script": script,
    }


def vistana_plot(options, return_html=False, silent=False):
    """Draw one option tree in the notebook output.

    With ``return_html=True`` the HTML is returned as text; with ``silent=True`` nothing
    is drawn (results call it with both to collect the HTML of several charts).
    """
    text = chart_html(options)
    if not silent:
        from IPython.display import HTML, display

        display(HTML(text))
    return text if return_html else None


class Figure:
    """An empty chart box with a known id, which linked charts ("link_id") are drawn into."""

    def __init__(self, chart_id=None, figsize=(6, 4)):
        size = list(figsize) if figsize is not None else [6, 4]
        if len(size) < 2:
            raise ValueError("figsize must hold a width and a height.")
        self.chart_id = str(chart_id) if chart_id is not None else new_chart_id()
        self.figsize = {"width": size[0] * 100, "height": size[1] * 100}

    def html(self):
        return ('<div class="vistana-figure" id="%s" style="width:%dpx;max-width:100%%;height:%dpx"></div>'
                % (html.escape(self.chart_id, quote=True), _size(self.figsize["width"], 600),
                   _size(self.figsize["height"], 400)))

    def show(self):
        from IPython.display import HTML, display

        display(HTML(self.html()))

    def _repr_html_(self):
        return self.html()
