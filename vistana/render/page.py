"""HTML of option trees: the option JSON, the chart box, the page code and the runtime script."""

import functools
import html
import json
import math
import pathlib
import re
import uuid
import warnings

import numpy as np

from .. import config, formatters, runtime
from ..core import UNKNOWN, new_chart_id, plain_scalar

# Keys of the library's own, which ECharts does not know.
OWN_KEYS = ("chart_id", "figsize", "link_id", "auto_size", "style", "event")

_CSS_NAME = re.compile(r"^[a-zA-Z][a-zA-Z0-9-]*$")
_CSS_VALUE = re.compile(r"^[^;{}<>\"'\\]*$")
_CSS_LENGTH = re.compile(r"^\d+(\.\d+)?(%|px|vw|vh|em|rem)?$")
_OPTION = re.compile(r'<script type="application/json" id="[^"]*" class="vistana-option">(.*?)</script>', re.S)


@functools.lru_cache(maxsize=1)
def page_code():
    """The page-wide chart code (defines ``window.__vistana`` once per page)."""
    text = (pathlib.Path(__file__).with_name("page.js")).read_text(encoding="utf-8")
    # indentation and comment lines are dead weight in every page
    lines = (line.strip() for line in text.splitlines())
    return "\n".join(line for line in lines if line and not line.startswith("//")) + "\n"


def page_kit(gl=False, nonce=None):
    """The script elements a page needs once before any chart draws: chart code and runtime."""
    if config.get_script_urls().get("echarts"):
        return '<script type="text/javascript" class="vistana-code"%s>\n%s</script>\n' % (_nonce(nonce), page_code())
    return runtime_script(gl=gl, nonce=nonce)


def _nonce(nonce):
    return ' nonce="%s"' % html.escape(nonce, quote=True) if nonce else ""


def page_policy(nonce=None):
    """The Content-Security-Policy of a page of charts: no outside request, no inline handler.

    Scripts run only with the page's ``nonce`` (None: the page holds no script); the runtime's
    URLs are allowed when ``vistana.set_script_urls`` set them. Label functions are built from
    their text, hence 'unsafe-eval'.
    """
    if nonce:
        urls = [u for u in config.get_script_urls().values() if u]
        scripts = " ".join(["'nonce-%s'" % nonce, "'unsafe-eval'"] + [_source(u) for u in urls])
    else:
        scripts = "'none'"
    return ("default-src 'none'; script-src %s; style-src 'unsafe-inline'; img-src data: blob:; "
            "font-src data:; connect-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'"
            % scripts)


def _source(url):
    # a CSP source is one token: no blanks, quotes or separators
    return re.sub(r"[\s;,'\"]", "", url)


def snapshot(value, path="options", holder=None):
    """A JSON-ready copy of an option tree, taken now.

    NumPy values become Python ones, non-finite numbers null, tuples lists; anything else that
    JSON cannot hold raises TypeError naming where it sits. A tree may come from a store, so it
    is read as data from elsewhere: label functions ("<option>_func") are kept only when they
    are the library's own and stand where the library puts them (``vistana.formatters``);
    options the runtime writes into markup or style text keep only values of their kind
    (colours, numbers, style words; texts shown in HTML are escaped), anything else is left out
    with a warning; and nothing in it makes the page fetch an address (images, links, ``url()``
    in styles are left out).
    """
    if isinstance(value, dict):
        out = {}
        for k, v in value.items():
            key = k if isinstance(k, str) else str(k)
            where = "%s[%r]" % (path, k)
            if len(key) > 5 and key.endswith("_func"):
                v = formatters.vet(v, where, key, holder)
                if v is None:
                    continue
            elif _fetches(key, v, holder):
                warnings.warn("An address the chart would fetch or open was left out (%s)." % where, stacklevel=2)
                continue
            elif path == "options" and key == "style":
                v = css_items(v)
            else:
                kind = option_kind(key, holder)
                if kind is not None:
                    v = kind.admit(v.tolist() if isinstance(v, np.ndarray) else v)
                    if v is _LEFT_OUT:
                        warnings.warn("An option value was left out of the chart: %r %s (%s)."
                                      % (key, kind.what, where), stacklevel=2)
                        continue
            out[key] = snapshot(v, where, key)
        return out
    if isinstance(value, (list, tuple)):
        return [snapshot(v, "%s[%d]" % (path, i), holder) for i, v in enumerate(value)]
    if isinstance(value, np.ndarray):
        return snapshot(value.tolist(), path, holder)
    out = plain_scalar(value)
    if out is UNKNOWN:
        raise TypeError("%s holds a %s, which a chart cannot hold." % (path, type(value).__name__))
    return out


_BARE_AMP = re.compile(r"&(?!(?:[a-zA-Z][a-zA-Z0-9]*|#\d+|#[xX][0-9a-fA-F]+);)")


def as_html_text(text):
    """``text`` escaped for HTML; escaping it again changes nothing (trees are snapshot twice)."""
    return _BARE_AMP.sub("&amp;", text).replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")


_LEFT_OUT = object()


class _Kind:
    """The values one kind of option may hold: ``admit`` gives the value to keep or _LEFT_OUT."""

    def __init__(self, what, admit):
        self.what = what
        self.admit = admit


def _number(v):
    return isinstance(v, (int, float, np.integer, np.floating)) and not isinstance(v, (bool, np.bool_))


# What the runtime pastes into style text and markup as it stands: a colour, a length, one word.
_COLOUR = re.compile(r"^\s*(#[0-9a-fA-F]{3,8}|(rgba?|hsla?)\([0-9.,%\s+/-]*\)|[a-zA-Z]+)\s*$")
_LENGTH = re.compile(r"^\s*(-?(\d+\.?\d*|\.\d+)(px|%|em|rem|vw|vh|pt)?|auto)\s*$")
_WORD = re.compile(r"^\s*[a-zA-Z][a-zA-Z0-9-]*\s*$")
_FONT = re.compile(r"^[\w\s,.'-]*$")
_CLASSES = re.compile(r"^[\w\s-]*$")
_CSS_DECLARATIONS = re.compile(r"^[\w\s:;,.#%()!/+-]*$")
# a gradient or a picture pattern in place of a colour
_PAINT_KEYS = {"type", "x", "y", "x2", "y2", "r", "global", "colorStops", "offset", "color", "image", "repeat",
               "imageWidth", "imageHeight", "rotation", "scaleX", "scaleY", "id"}


def _each(check):
    """Admits a value, or a list of values, that ``check`` accepts; None stays."""
    def admit(v):
        items = v if isinstance(v, (list, tuple)) else [v]
        return v if all(x is None or check(x) for x in items) else _LEFT_OUT
    return admit


def _colour(v):
    if isinstance(v, str):
        return bool(_COLOUR.match(v))
    if isinstance(v, dict):
        # a gradient (the runtime pastes its first stop's colour) or a pattern; other keys are vetted on
        stops = v.get("colorStops", [])
        return (set(map(str, v)) <= _PAINT_KEYS and isinstance(stops, list)
                and all(isinstance(s, dict) and _colour(s.get("color")) for s in stops)
                and ("color" not in v or _colour(v["color"])))
    return False


def _length(v):
    return _number(v) or (isinstance(v, str) and bool(_LENGTH.match(v)))


def _style_word(v):
    return _number(v) or (isinstance(v, str) and bool(_WORD.match(v)))


def _text(v):
    return isinstance(v, str) or _number(v)


def _html_text(v):
    # shown as HTML by the runtime: kept as the text it reads
    return as_html_text(v) if isinstance(v, str) else (v if _number(v) or v is None else _LEFT_OUT)


def _html_texts(v):
    if isinstance(v, (list, tuple)) and all(_text(x) or x is None for x in v):
        return [as_html_text(x) if isinstance(x, str) else x for x in v]
    return _LEFT_OUT


def _matching(pattern):
    """Admits a text that ``pattern`` matches whole and that loads nothing; None stays."""
    def admit(v):
        if v is None or (isinstance(v, str) and pattern.match(v) and not _CSS_FETCH.search(v)):
            return v
        return _LEFT_OUT
    return admit


COLOUR = _Kind("takes a colour value only", _each(_colour))
LENGTH = _Kind("takes a number or a length only", _each(_length))
STYLE_WORD = _Kind("takes one style word or number only", _each(_style_word))
FONT = _Kind("takes a text of font names only", _matching(_FONT))
CLASSES = _Kind("takes a text of class names only", _matching(_CLASSES))
DECLARATIONS = _Kind("takes style declarations that load nothing only", _matching(_CSS_DECLARATIONS))
HTML_TEXT = _Kind("takes a text only", _html_text)
HTML_TEXTS = _Kind("takes a list of plain texts only", _html_texts)
# a tooltip given as a text is its template
TOOLTIP = _Kind("takes a tooltip object or a text only",
                lambda v: v if v is None or isinstance(v, (dict, bool)) else _html_text(v))
TRUE = _Kind("may only be true", lambda v: v if v is True else _LEFT_OUT)
NOTHING = _Kind("is not taken: it would move the tooltip out of its chart", lambda v: _LEFT_OUT)
FUNCTION = _Kind('takes a function, which a tree holds as one of the library\'s own "<option>_func"',
                 lambda v: _LEFT_OUT)

# Option names by the kind of value the runtime writes into style text or markup. Colours are
# "color", "color0" and every "...Color"; lengths every width, radius, blur and offset.
_COLOUR_KEY = re.compile(r"(^c|C)olor\d*$")
_LENGTH_KEY = re.compile(r"(^|[a-z])([wW]idth|[hH]eight|[rR]adius|Blur|OffsetX|OffsetY|Duration|[oO]pacity)$")
_KINDS = {"fontSize": LENGTH, "lineHeight": LENGTH, "padding": LENGTH,
          "fontWeight": STYLE_WORD, "fontStyle": STYLE_WORD, "decoration": STYLE_WORD, "align": STYLE_WORD,
          "fontFamily": FONT, "className": CLASSES, "extraCssText": DECLARATIONS,
          # the data view's and the picture window's labels, a list of texts
          "lang": HTML_TEXTS,
          # a selector or element the tooltip is moved into
          "appendTo": NOTHING, "appendToBody": NOTHING,
          # called as functions by the runtime, which a tree holds as "<option>_func" only
          "valueFormatter": FUNCTION, "optionToContent": FUNCTION, "contentToOption": FUNCTION,
          "renderItem": FUNCTION}
# Under a tooltip: the template and the content of the HTML box; a component's item tooltip
# escapes its content unless told not to.
_TOOLTIP_KINDS = {"formatter": HTML_TEXT, "content": HTML_TEXT, "encodeHTMLContent": TRUE}


def option_kind(key, holder):
    """The kind of value option ``key`` of an object under ``holder`` may hold (None: any)."""
    if holder == "tooltip" and key in _TOOLTIP_KINDS:
        return _TOOLTIP_KINDS[key]
    if key == "tooltip":
        return TOOLTIP
    if holder == "dataView" and key == "title":
        # the data view's title heads it as HTML
        return HTML_TEXT
    if key in _KINDS:
        return _KINDS[key]
    if _COLOUR_KEY.search(key):
        return COLOUR
    if _LENGTH_KEY.search(key):
        return LENGTH
    return None


# CSS that loads something: url(), image-set(), @import, IE expressions; escapes could hide them
_CSS_FETCH = re.compile(r"url\(|image-set\(|@import|expression|\\", re.I)
# what may load an address from inside one CSS value
_CSS_LOAD = re.compile(r"url\(|image-set\(|\\", re.I)
# texts that are shown, never styled
_PLAIN_TEXT = {"name", "text", "subtext", "formatter", "title", "value"}
_GL_PICTURES = {"baseTexture", "heightTexture", "displacementTexture", "detailTexture", "texture",
                "environment", "roughness", "metalness"}


def _fetches(key, value, holder):
    """Whether an option would make the page fetch or open an address."""
    if isinstance(value, (list, tuple)):
        # symbols and page icons come in lists too (a list of data is drawn as its texts)
        return key not in ("data", "x_value") and any(isinstance(v, str) and _picture(v) for v in value)
    if not isinstance(value, str):
        return False
    if key in ("link", "sublink"):
        # a title's links (an axis pointer's "link" is a list of axes, and stays)
        return True
    if _picture(value):
        return True
    text = value[:32].lstrip().lower()
    if key == "image" and not text.startswith("data:image/"):
        return True
    # ECharts GL reads texture and environment texts as picture addresses (else colours or "auto")
    if key in _GL_PICTURES and not text.startswith("data:image/") and any(c in value for c in "/.:"):
        return True
    if key == "extraCssText":
        return bool(_CSS_FETCH.search(value))
    # ECharts writes tooltip text styles (font, colours) into CSS: no address may ride along
    return key not in _PLAIN_TEXT and bool(_CSS_LOAD.search(value))


def _picture(text):
    text = text[:32].lstrip().lower()
    return text.startswith("image://") and not text.startswith("image://data:image/")


def script_json(value):
    """JSON text that is safe inside a <script> element of an HTML page.

    "<", ">" and "&" are written as \\u escapes, so no text from the data can end the
    script element or open a comment; the line separators JavaScript once disallowed in
    strings are escaped as well.
    """
    text = json.dumps(snapshot(value), ensure_ascii=False, allow_nan=False)
    return (text.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026")
            .replace("\u2028", "\\u2028").replace("\u2029", "\\u2029"))


def _kebab(name):
    return re.sub(r"([a-z0-9])([A-Z])", r"\1-\2", name).lower()


def css_text(style):
    """Inline CSS from a {"property": value} dict; entries that could break out are dropped."""
    return ";".join("%s:%s" % item for item in css_items(style).items())


def css_items(style):
    """The safe entries of a {"property": value} dict, with CSS property names."""
    if not isinstance(style, dict):
        return {}
    items = {}
    for key, value in style.items():
        name = _kebab(str(key))
        text = str(value)
        if value is None or not _CSS_NAME.match(name) or not _CSS_VALUE.match(text):
            continue
        if _CSS_FETCH.search(text):
            continue
        items[name] = text
    return items


def _size(value, default):
    try:
        number = float(value)
    except (TypeError, ValueError):
        return default
    if not number > 0:
        return default
    return int(round(number))


def css_length(value):
    """A CSS width given as text ("99%", "500px", "40em"), or None when it is not one."""
    if isinstance(value, str) and _CSS_LENGTH.match(value.strip()):
        text = value.strip()
        return text if not text[-1].isdigit() else text + "px"
    return None


def needs_gl(options):
    if "grid3D" in options:
        return True
    for s in options.get("series") or []:
        if isinstance(s, dict) and str(s.get("type", "")).endswith(("3D", "GL")):
            return True
    return False


def box_size(options):
    """(CSS width, CSS height, max width or "") of a tree's own box."""
    figsize = options.get("figsize") if isinstance(options.get("figsize"), dict) else {}
    width = _size(figsize.get("width"), config.DEFAULT_FIGSIZE["width"])
    height = _size(figsize.get("height"), config.DEFAULT_FIGSIZE["height"])
    text = css_length(figsize.get("width"))
    if text is not None:
        return text, "%dpx" % height, ""
    if options.get("auto_size", True) is not False:
        # an explicit width that may shrink: a percentage collapses inside shrink-to-fit flex items
        return "%dpx" % width, "%dpx" % height, "100%"
    return "%dpx" % width, "%dpx" % height, ""


def check_tree(options):
    if not isinstance(options, dict):
        raise ValueError("vistana_plot draws one option tree, a dict.")
    if "chart_id" not in options:
        raise ValueError("vistana_plot draws one chart: an option tree holding \"chart_id\" "
                         "(a group of charts is drawn one chart at a time).")


_CALL = r"""
(function () {
var box = document.getElementById(%(box)s), node = document.getElementById(%(data)s);
if (!box || !node || box.getAttribute("data-vistana-wired")) { return; }
box.setAttribute("data-vistana-wired", "1");
var started = false;
function go() {
if (started || !window.__vistana) { return; }
started = true;
window.removeEventListener("vistana-core", go);
var cfg = JSON.parse(node.textContent), wrap = box.parentNode;
window.__vistana.applyStyle(wrap, cfg.style);
box.addEventListener("click", function (e) { e.stopPropagation(); });
window.__vistana.show(box, cfg, {gl: %(gl)s, urls: %(urls)s, follow: cfg.auto_size !== false})
.then(function (chart) {
var pop = document.getElementById(%(box)s + "-popup");
if (!chart || !pop) { return; }
var keep = wrap.getAttribute("style") || "";
// A notebook's transformed or contained ancestor anchors "fixed" to itself, and it and its own
// ancestors clip: the enlarged box fills what of the window they leave visible.
function frame() {
var f = {l: 0, t: 0, r: document.documentElement.clientWidth, b: document.documentElement.clientHeight};
var anchored = false;
for (var el = wrap.parentElement; el && el !== document.body && el !== document.documentElement; el = el.parentElement) {
var cs = getComputedStyle(el), paint = /paint|strict|content/.test(cs.contain || "");
anchored = anchored || paint || cs.transform !== "none" || cs.perspective !== "none" || cs.filter !== "none"
|| /layout/.test(cs.contain || "") || /transform|perspective|filter/.test(cs.willChange || "")
|| (cs.containerType || "normal") !== "normal";
if (anchored && (paint || cs.overflowX !== "visible" || cs.overflowY !== "visible")) {
var q = el.getBoundingClientRect();
f = {l: Math.max(f.l, q.left), t: Math.max(f.t, q.top), r: Math.min(f.r, q.right), b: Math.min(f.b, q.bottom)};
}
}
return f;
}
function fit() {
if (wrap.getAttribute("data-popup") !== "1") { return; }
wrap.style.left = "0px"; wrap.style.top = "0px";
var r = wrap.getBoundingClientRect(), f = frame();
var w = Math.max(f.r - f.l, 100), h = Math.max(f.b - f.t, 100), dx = Math.max(8, 0.03 * w), dy = Math.max(8, 0.03 * h);
wrap.style.left = (f.l + dx - r.left) + "px"; wrap.style.top = (f.t + dy - r.top) + "px";
wrap.style.width = (w - 2 * dx) + "px"; wrap.style.height = (h - 2 * dy) + "px";
chart.resize();
}
window.addEventListener("resize", fit);
pop.addEventListener("click", function () {
var on = wrap.getAttribute("data-popup") !== "1";
wrap.setAttribute("data-popup", on ? "1" : "0");
wrap.setAttribute("style", on ? "position:fixed;z-index:10000;"
+ "background:#fff;box-shadow:0 4px 24px rgba(0,0,0,.35);padding:8px;box-sizing:border-box;" : keep);
if (on) { fit(); }
if (!on) { window.__vistana.applyStyle(wrap, cfg.style); }
box.style.width = on ? "100%%" : box.getAttribute("data-w");
box.style.height = on ? "100%%" : box.getAttribute("data-h");
box.style.maxWidth = on ? "none" : (box.getAttribute("data-mw") || "");
chart.resize();
});
});
}
if (window.__vistana) { go(); return; }
window.addEventListener("vistana-core", go);
setTimeout(function () {
var note = box.querySelector(".vistana-note");
if (!started && note) { note.textContent = %(missing)s; }
}, 4000);
})();
"""

MISSING = "The chart runtime is not loaded in this page: run vistana.load_runtime() in a cell."


def _has_popup(options):
    toolbox = options.get("toolbox")
    return isinstance(toolbox, dict) and toolbox.get("popup", False) is True and toolbox.get("show", True) is not False


def chart_html(options, with_runtime=False, nonce=None):
    """The HTML of one option tree: a sized box, the option JSON and the script that draws it.

    The runtime is not part of it unless ``with_runtime``: the page must have it (a notebook
    gets it with its first chart, a report holds it once), or a URL must be set.
    """
    check_tree(options)
    tree = snapshot(options)
    return _chart_html(tree, with_runtime, nonce)


def _chart_html(tree, with_runtime, nonce=None):
    chart_id = tree.get("chart_id") or new_chart_id()
    token = uuid.uuid4().hex[:12]
    box = "vistana-box-" + token
    data = "vistana-data-" + token
    width, height, max_width = box_size(tree)
    box_css = "width:%s;height:%s;min-width:0" % (width, height) + (";max-width:%s" % max_width if max_width else "")
    button = ""
    if _has_popup(tree):
        button = ('<button id="%s-popup" type="button" title="Enlarge" style="position:absolute;left:4px;top:4px;'
                  'z-index:2;border:1px solid #ccd;background:#fff;color:#556;border-radius:3px;'
                  'font-size:11px;line-height:14px;padding:1px 5px;cursor:pointer">&#x2922;</button>' % box)
    urls = config.get_script_urls()
    gl = needs_gl(tree)
    head = page_kit(gl, nonce) if with_runtime else ""
    call = _CALL % {"box": script_json(box), "data": script_json(data), "gl": "true" if gl else "false",
                    "urls": script_json(urls if urls.get("echarts") else {}), "missing": script_json(MISSING)}
    return (
        '<div class="vistana-wrap" style="position:relative">%(button)s'
        '<div class="vistana-chart" id="%(box)s" data-chart-id="%(cid)s" data-w="%(w)s" data-h="%(h)s" '
        'data-mw="%(mw)s" style="%(css)s"><div class="vistana-note" style="font:13px sans-serif;color:#777;'
        'padding:8px">Chart: run the cell to draw it.</div></div></div>\n'
        '<script type="application/json" id="%(data)s" class="vistana-option">%(json)s</script>\n'
        '%(head)s<script type="text/javascript"%(nonce)s>%(call)s</script>\n'
    ) % {
        "box": box, "button": button, "cid": html.escape(str(chart_id), quote=True),
        "w": html.escape(width, quote=True), "h": html.escape(height, quote=True),
        "mw": html.escape(max_width, quote=True), "css": html.escape(box_css, quote=True),
        "data": data, "json": script_json(tree), "head": head, "call": call, "nonce": _nonce(nonce),
    }


def trees_in_html(text):
    """The option trees embedded in HTML made by this library, in page order."""
    found = []
    for match in _OPTION.finditer(text or ""):
        try:
            found.append(json.loads(match.group(1)))
        except ValueError:
            continue
    return found


# Runs a UMD build with any AMD loader or CommonJS names of the page hidden, so that it always
# defines the global `echarts`; then tells waiting charts.
_WRAP = ("(function (define, module, exports, require) {\n%s\n}).call(window);\n")
_ANNOUNCE = ("(function () { var r = window.__vistanaRuntime = window.__vistanaRuntime || {}; r[%s] = true;"
             " try { window.dispatchEvent(new Event('vistana-runtime')); } catch (e) { } })();\n")


def runtime_code(kind="echarts"):
    """Script text that defines one part of the runtime unless the page has it, then announces it."""
    present = "window.echarts" if kind == "echarts" else "window['echarts-gl']"
    return "if (!%s) {\n%s}\n%s" % (present, _WRAP % runtime.runtime_source(kind), _ANNOUNCE % ('"%s"' % kind))


def runtime_script(gl=False, nonce=None):
    """One <script> element that defines the runtime (and the page's chart code) where missing."""
    parts = [runtime_code("echarts")] + ([runtime_code("echarts_gl")] if gl else []) + [page_code()]
    return '<script type="text/javascript" class="vistana-runtime"%s>\n%s</script>\n' % (_nonce(nonce), "".join(parts))
