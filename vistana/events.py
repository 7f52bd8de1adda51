"""Kernel-side registry of chart click events.

``VistanaChart.set_event`` and ``add_share_data`` register a handler under an event id;
``dispatch_click`` is what a click runs once it reaches the kernel (through the chart widget's
comm): it checks the click against the drawn chart, records the clicked category for
``get_resource`` and calls the handler. Everything runs on the kernel's thread, one event at a
time, so nothing here is locked.
"""

import collections
import json
import logging
import secrets

log = logging.getLogger("vistana")

# Registrations kept (each may hold a whole suite); the oldest go first.
LIMIT = 256
# Chart widgets kept per registration: redrawing a chart closes the oldest drawings beyond this.
WIDGETS_PER_EVENT = 8
MAX_PAYLOAD = 16 * 1024
MAX_NAME = 1024

_registry = collections.OrderedDict()
_keys = {}


class Entry:
    """One registration: handler, the object handed to it, the box it fills, the click state."""

    __slots__ = ("event_id", "kind", "func", "py_input", "link_id", "key", "state", "widgets")

    def __init__(self, event_id, kind, func, py_input, link_id):
        self.event_id = event_id
        self.kind = kind
        self.func = func
        self.py_input = py_input
        self.link_id = link_id
        self.key = secrets.token_hex(16)
        self.state = {}
        self.widgets = []

    def adopt(self, widget):
        """Keep ``widget`` as a drawing of this registration; close the oldest beyond the bound."""
        self.widgets = [w for w in self.widgets if w.comm is not None] + [widget]
        while len(self.widgets) > max(1, int(WIDGETS_PER_EVENT)):
            self.widgets.pop(0).close()

    def drop(self):
        # the registration is gone: its handler, data and drawings are released
        for widget in self.widgets:
            widget.close()
        self.widgets = []
        self.func = self.py_input = None


def _register(event_id, kind, func, py_input, link_id):
    event_id = str(event_id)
    old = _registry.pop(event_id, None)
    entry = Entry(event_id, kind, func, py_input, link_id)
    if old is not None:
        # drawings of the old registration stay on the page (their clicks now say so) until evicted
        _keys.pop(old.key, None)
        entry.widgets = old.widgets
    _registry[event_id] = entry
    _keys[entry.key] = event_id
    while len(_registry) > max(1, int(LIMIT)):
        _, gone = _registry.popitem(last=False)
        _keys.pop(gone.key, None)
        gone.drop()
    return entry


def register_event(event_id, func=None, link_id=None, additional_info=None):
    """Register a chart's click handler (``VistanaChart.set_event``); the latest one of an id wins."""
    if not callable(func):
        raise TypeError("The click handler must be callable, not %s." % type(func).__name__)
    return _register(event_id, "event", func, additional_info, link_id)


def add_share_data(id=None, data=None):  # noqa: A002 - keyword name used by callers
    """Register ``data`` under the event id ``id``.

    A click on a drawn tree whose "event" holds that id calls ``data["func"](js_input, data)``
    and shows the returned text in the box named by the event's "link_id". Registering an id
    again replaces the entry and its click state.
    """
    if id is None:
        raise TypeError("add_share_data needs the event id.")
    if not isinstance(data, dict) or not callable(data.get("func")):
        raise TypeError("Shared data must be a dict holding the click handler under \"func\".")
    _register(id, "share", data["func"], data, data.get("link_id"))


def release(event_id):
    """Forget the registration of ``event_id`` (its chart was replaced): handler, data and drawings go.

    Clicks on drawings left of it then say the link has expired. An unknown id is ignored.
    """
    entry = _registry.pop(str(event_id), None) if event_id is not None else None
    if entry is not None:
        _keys.pop(entry.key, None)
        entry.drop()


def lookup(event_id):
    """The live registration of ``event_id``, or None."""
    if event_id is None:
        return None
    return _registry.get(str(event_id))


def get_resource(event_id):
    """The click state of the chart with that event id: "selected" is the category clicked last.

    An unknown id, or a chart not clicked yet, gives {}. The dict is a copy.
    """
    entry = lookup(event_id)
    return dict(entry.state) if entry is not None else {}


def _categories(tree, series_index):
    series = tree.get("series") if isinstance(tree, dict) else None
    if not isinstance(series, list) or not 0 <= series_index < len(series) or not isinstance(series[series_index], dict):
        return None
    s = series[series_index]
    labels = s.get("x_value")
    if isinstance(labels, list):
        return [str(v) for v in labels]
    data = s.get("data")
    if isinstance(data, list):
        # bars drawn from a category axis: the axis holds the labels
        for key in ("xAxis", "yAxis"):
            axes = tree.get(key)
            axes = axes if isinstance(axes, list) else [axes]
            for ax in axes:
                if isinstance(ax, dict) and ax.get("type") == "category" and isinstance(ax.get("data"), list):
                    return [str(v) for v in ax["data"]]
    return None


def _refuse(why, payload):
    log.warning("vistana: click refused (%s): %.200r", why, payload)
    return None


def dispatch_click(payload, tree, key):
    """Run the click ``payload`` sent by the page for the chart drawn from ``tree``.

    Returns None when the click is refused (nothing is called and no state changes),
    otherwise (kind, value, entry): ("ok", handler result), ("error", one-line message) or
    ("refused", a note for the user about an expired link).
    """
    if not isinstance(payload, dict):
        return _refuse("not a dict", payload)
    try:
        size = len(json.dumps(payload))
    except (TypeError, ValueError):
        return _refuse("not JSON", payload)
    if size > MAX_PAYLOAD:
        return _refuse("too large", "%d bytes" % size)
    if payload.get("key") != key or not isinstance(key, str) or not key:
        return _refuse("not this chart's key", payload)
    event_id = _keys.get(key)
    if event_id is None:
        entry = Entry(None, None, None, None, None)
        return ("refused", "This chart's click link has expired: draw the chart again.", entry)
    entry = _registry[event_id]
    series_index, data_index, name = payload.get("series_index"), payload.get("data_index"), payload.get("name")
    if type(series_index) is not int or type(data_index) is not int:
        return _refuse("indices are not integers", payload)
    labels = _categories(tree, series_index)
    if labels is None or not 0 <= data_index < len(labels):
        return _refuse("index outside the drawn categories", payload)
    if not isinstance(name, str) or len(name) > MAX_NAME or name != labels[data_index]:
        return _refuse("name does not match the drawn category", payload)
    selected = labels[data_index]
    # the user did click it, whatever the handler then does
    entry.state["selected"] = selected
    entry.state["n_clicks"] = entry.state.get("n_clicks", 0) + 1
    value = None
    series = tree["series"][series_index]
    if isinstance(series.get("data"), list) and data_index < len(series["data"]):
        item = series["data"][data_index]
        value = item.get("value") if isinstance(item, dict) else item
    js_input = {"selected": selected, "event_id": entry.event_id, "type_": "click",
                "series_index": series_index, "data_index": data_index, "value": value}
    try:
        result = entry.func(js_input, entry.py_input)
    except Exception as exc:  # the page shows it; KeyboardInterrupt passes
        log.exception("vistana: the click handler of event %s raised", entry.event_id)
        line = "%s: %s" % (type(exc).__name__, exc)
        return ("error", line.splitlines()[0][:500] if line else type(exc).__name__, entry)
    return ("ok", result, entry)

