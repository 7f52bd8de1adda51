"""Chart widgets: clickable charts and the chart boxes that clicks fill, over Jupyter comm messages.

A click in the page calls ``vue_click`` on the kernel's thread, in order with every other widget
event; the reply is drawn by setting the target box's traits, so every view of the box follows.
"""

import json
import logging
import weakref

import ipyvue
import traitlets

from .. import config, events
from . import kernel, page

log = logging.getLogger("vistana")

# Clicks are tiny; anything larger is refused unread.
MAX_PAYLOAD = 16 * 1024

_TEMPLATE = """<template>
  <div class="vistana-wrap" :style="wrap_style" @click.stop="">
    <div ref="box" class="vistana-chart" :data-chart-id="chart_id" :data-box-id="box_id" :style="box_style"></div>
    <div ref="busy" class="vistana-busy"
         style="display:none;position:absolute;left:0;top:0;right:0;bottom:0;background:rgba(255,255,255,.45)"></div>
    <div ref="lost" class="vistana-lost" style="display:none;font:13px sans-serif;color:#8a1f1f;padding:4px 8px">
      No answer from the kernel (was it restarted?): run the cell again.</div>
    <div v-if="message" class="vistana-message" style="font:13px sans-serif;color:#555;padding:6px 8px">{{ message }}</div>
    <div v-if="error" class="vistana-error"
         style="font:13px sans-serif;color:#8a1f1f;background:#fdecea;padding:4px 8px;border-radius:3px">
      <span>{{ error }}</span>
      <span class="vistana-dismiss" style="cursor:pointer;margin-left:8px" @click.stop="error = ''">&#x2715;</span>
    </div>
  </div>
</template>
<script>
%(code)s
module.exports = {
  mounted() { this.render(); },
  beforeDestroy() {
    if (window.__vistana && this.$refs.box) { window.__vistana.release(this.$refs.box); }
  },
  watch: {
    tree() { this.render(); },
    done() {
      clearTimeout(this._waiting);
      if (this.$refs.busy) { this.$refs.busy.style.display = "none"; }
      if (this.$refs.lost) { this.$refs.lost.style.display = "none"; }
    },
    runtime(text) {
      if (!text) { return; }
      var s = document.createElement("script");
      s.text = text;
      document.head.appendChild(s);
      this.runtime = "";
    }
  },
  methods: {
    render() {
      var el = this.$refs.box, self = this;
      if (!el) { return; }
      if (!this.tree) {
        if (window.__vistana) { window.__vistana.release(el); }
        el.textContent = this.text || "";
        el.setAttribute("data-vistana-ready", String((parseInt(el.getAttribute("data-vistana-ready") || "0", 10) || 0) + 1));
        return;
      }
      el.textContent = "";
      var cfg = JSON.parse(this.tree), gl = this.gl, urls = this.urls ? JSON.parse(this.urls) : {};
      if (!urls.echarts) {
        // ask the kernel for the runtime when no output of this page brought it
        setTimeout(function () {
          if (!window.echarts || (gl && !window["echarts-gl"])) { self.need_runtime({gl: gl}); }
        }, 500);
      }
      var stamp = (this._stamp = (this._stamp || 0) + 1);
      window.__vistana.show(el, cfg, {gl: gl, urls: urls, follow: this.follow, patience: 8000}).then(function (chart) {
        if (!chart || stamp !== self._stamp) { return; }
        if (self.event_key) {
          chart.on("click", function (p) {
            if (p.componentType !== "series") { return; }
            var clicked = (chart.getOption().series || [])[p.seriesIndex] || {};
            if (clicked.selectedMode === "single") {
              // a second click on the chosen bar would take the mark off the bar that is shown
              setTimeout(function () { chart.dispatchAction({type: "select", seriesIndex: p.seriesIndex, dataIndex: p.dataIndex}); }, 0);
            }
            if (self.$refs.busy) { self.$refs.busy.style.display = "block"; }
            clearTimeout(self._waiting);
            // a kernel that was restarted or stopped never answers: say so instead of waiting forever
            self._waiting = setTimeout(function () {
              if (self.$refs.busy) { self.$refs.busy.style.display = "none"; }
              if (self.$refs.lost) { self.$refs.lost.style.display = "block"; }
            }, self.answer_timeout);
            self.click({key: self.event_key, series_index: p.seriesIndex, data_index: p.dataIndex, name: p.name});
          });
        }
      });
    }
  }
};
</script>
"""

# box id -> the box widget shown last under that id
_boxes = weakref.WeakValueDictionary()


def live_box(box_id):
    """The chart box shown under ``box_id`` that still lives, or None."""
    if not isinstance(box_id, str) or not box_id:
        return None
    box = _boxes.get(box_id)
    if box is None or box.comm is None:
        return None
    return box


class ChartWidget(ipyvue.VueTemplate):
    """One chart (or an empty chart box) drawn from an option tree snapshot."""

    template = traitlets.Unicode().tag(sync=True)
    tree = traitlets.Unicode("").tag(sync=True)
    text = traitlets.Unicode("").tag(sync=True)
    message = traitlets.Unicode("").tag(sync=True)
    error = traitlets.Unicode("").tag(sync=True)
    # counts the clicks the kernel has answered; the page hides its busy veil on each
    done = traitlets.Int(0).tag(sync=True)
    # milliseconds the page waits for the kernel's answer to a click
    answer_timeout = traitlets.Int(30000).tag(sync=True)
    gl = traitlets.Bool(False).tag(sync=True)
    follow = traitlets.Bool(True).tag(sync=True)
    chart_id = traitlets.Unicode("").tag(sync=True)
    box_id = traitlets.Unicode("").tag(sync=True)
    event_key = traitlets.Unicode("").tag(sync=True)
    urls = traitlets.Unicode("").tag(sync=True)
    runtime = traitlets.Unicode("").tag(sync=True)
    wrap_style = traitlets.Dict({}).tag(sync=True)
    box_style = traitlets.Dict({}).tag(sync=True)

    def __init__(self, **kwargs):
        kwargs.setdefault("template", _TEMPLATE % {"code": page.page_code()})
        super().__init__(**kwargs)
        self._tree = None

    # -- construction
    @classmethod
    def for_tree(cls, tree, entry=None):
        """A chart widget for ``tree``; with a registry ``entry`` its bars are clickable."""
        widget = cls()
        widget._sized(tree)
        widget.set_tree(tree)
        if entry is not None:
            widget.event_key = entry.key
            widget.event_id = entry.event_id
            widget.link_id = tree["event"].get("link_id") or entry.link_id
            entry.adopt(widget)
        return widget

    @classmethod
    def box(cls, box_id, width, height):
        """An empty box that linked charts and click replies fill; the latest box of an id wins."""
        widget = cls(box_id=box_id, box_style={"width": width, "height": height, "max-width": "100%",
                                               "min-width": "0"},
                     wrap_style={"position": "relative"})
        widget.follow = False
        _boxes[box_id] = widget
        return widget

    def _sized(self, tree):
        width, height, max_width = page.box_size(tree)
        style = {"width": width, "height": height, "min-width": "0"}
        if max_width:
            style["max-width"] = max_width
        self.box_style = style
        self.wrap_style = dict(page.css_items(tree.get("style")), position="relative")
        self.follow = tree.get("auto_size", True) is not False

    # -- drawing
    def set_tree(self, tree):
        """Draw ``tree`` (a snapshot) in this widget, replacing what it showed."""
        self._tree = tree
        urls = config.get_script_urls()
        self.gl = page.needs_gl(tree)
        self.urls = json.dumps(urls) if urls.get("echarts") else ""
        self.chart_id = str(tree.get("chart_id") or "")
        self.text = ""
        self.tree = json.dumps(tree, allow_nan=False)

    def set_text(self, text):
        self._tree = None
        self.tree = ""
        self.text = text

    # -- messages from the page
    def vue_need_runtime(self, data=None):
        gl = bool(data.get("gl")) if isinstance(data, dict) else False
        kinds = ["echarts", "echarts_gl"] if gl else ["echarts"]
        self.runtime = "".join(page.runtime_code(kind) for kind in kinds)
        kernel.session.sent.update(kinds)

    def vue_click(self, data=None):
        try:
            outcome = events.dispatch_click(data, self._tree, self.event_key)
        finally:
            self.done += 1
        if outcome is None:
            return
        kind, value, entry = outcome
        # the box the drawn tree's event names, which the chart was drawn to fill
        link_id = getattr(self, "link_id", None) or entry.link_id
        target = live_box(link_id) if link_id else None
        if kind == "refused":
            self.message = value
            return
        if kind == "error":
            self.error = value
            return
        self.error = ""
        if value is None:
            return
        into = target if target is not None else self
        if not isinstance(value, str):
            self.error = "The click handler returned a %s, not a text." % type(value).__name__
            return
        trees = page.trees_in_html(value)
        if into is self:
            # no box to fill: a text reply shows under the chart, a chart reply is reported
            self.message = "The linked chart box is not on the page." if trees else value
        elif trees:
            # a handler's reply is drawn as every other tree: read as data from elsewhere
            into.set_tree(page.snapshot(trees[0]))
        else:
            into.set_text(value)
