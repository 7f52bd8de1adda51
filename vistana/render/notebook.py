"""Drawing option trees in the notebook: chart outputs, clickable chart widgets and empty chart boxes."""

import html
import math

import numpy as np

from .. import config, core, events
from . import kernel
from .page import _chart_html, check_tree, css_length, snapshot


def _shell():
    try:
        from IPython import get_ipython
    except ImportError:
        return None
    ip = get_ipython()
    if ip is None or getattr(ip, "kernel", None) is None:
        return None
    return ip


def vistana_plot(options, return_html=False, silent=False):
    """Draw one option tree in the notebook output.

    With ``return_html=True`` the HTML is returned as text; with ``silent=True`` nothing
    is drawn. A tree whose "link_id" names a live chart box (``Figure``) is drawn into that
    box; a tree whose click "event" is registered becomes a clickable chart widget.
    Outside a notebook kernel nothing is drawn.
    """
    check_tree(options)
    tree = snapshot(options)
    shell = _shell()
    text = None
    if return_html:
        # a kernel's page gets the runtime once; a page made elsewhere carries its own
        text = _chart_html(tree, with_runtime=kernel.take_runtime(tree) if shell is not None else True)
    if not silent and shell is not None:
        _draw(tree, text)
    return text


def _draw(tree, text):
    from IPython.display import HTML, display

    from . import widget

    box = widget.live_box(tree.get("link_id"))
    if box is not None:
        box.set_tree(tree)
        return
    entry = events.lookup(((tree.get("event") or {}) if isinstance(tree.get("event"), dict) else {}).get("event_id"))
    if entry is not None:
        display(widget.ChartWidget.for_tree(tree, entry))
        return
    if text is None:
        text = _chart_html(tree, with_runtime=kernel.take_runtime(tree))
    display(HTML(text))


class Figure:
    """An empty chart box with a known id, which linked charts ("link_id") and clicks fill.

    ``figsize`` is (width, height) in hundreds of pixels; the width may be a CSS length text.
    """

    def __init__(self, chart_id=None, figsize=(6, 4)):
        if chart_id is None:
            chart_id = core.new_chart_id()
        if not isinstance(chart_id, str) or not chart_id:
            raise TypeError("chart_id must be a non-empty text.")
        if not isinstance(figsize, (tuple, list)) or len(figsize) != 2:
            raise TypeError("figsize must be a (width, height) pair.")
        self.chart_id = chart_id
        w, h = figsize
        width = css_length(w) if isinstance(w, str) else ("%gpx" % (float(w) * 100) if _number(w) else None)
        height = "%gpx" % (float(h) * 100) if _number(h) else None
        self.width = width or "%dpx" % config.DEFAULT_FIGSIZE["width"]
        self.height = height or "%dpx" % config.DEFAULT_FIGSIZE["height"]
        self.figsize = {"width": w * 100 if _number(w) else w, "height": h * 100 if _number(h) else h}

    def html(self):
        return ('<div class="vistana-figure" id="%s" style="width:%s;max-width:100%%;height:%s"></div>'
                % (html.escape(self.chart_id, quote=True), html.escape(self.width), html.escape(self.height)))

    def show(self):
        """Put the empty box into the current output (a chart widget inside a kernel)."""
        shell = _shell()
        if shell is None:
            return
        from IPython.display import display

        from . import widget

        display(widget.ChartWidget.box(self.chart_id, self.width, self.height))

    def _repr_html_(self):
        return self.html()


def _number(value):
    return isinstance(value, (int, float, np.integer, np.floating)) and not isinstance(value, bool) \
        and math.isfinite(float(value)) and float(value) > 0


core.set_drawer(vistana_plot)
