"""Kernel-side state of chart click events.

A chart with ``set_event`` and shared data registered with ``add_share_data`` are kept
here under their event id. ``dispatch`` is what a click runs once it reaches the kernel:
it records the clicked value and calls the handler. Carrying the click from the browser
to the kernel is the dashboard's part.
"""

_resources = {}


def register_event(event_id, func=None, link_id=None, additional_info=None):
    entry = _resources.setdefault(str(event_id), {})
    entry.update({"func": func, "link_id": link_id, "additional_info": additional_info})
    return entry


def add_share_data(id=None, data=None):  # noqa: A002 - keyword name used by callers
    """Register data shared with the click handler of the charts whose event id is ``id``."""
    if id is None:
        raise ValueError("add_share_data needs the event id.")
    if data is not None and not isinstance(data, dict):
        raise ValueError("Shared data must be a dict.")
    entry = _resources.setdefault(str(id), {})
    entry["share_data"] = data
    if data and data.get("func") is not None:
        entry["func"] = data["func"]
    if data and data.get("link_id") is not None:
        entry["link_id"] = data["link_id"]
    return entry


def get_resource(event_id):
    """The state of the chart with that event id; "selected" is the value clicked last."""
    return _resources.setdefault(str(event_id), {})


def dispatch(event_id, js_input):
    """Run the handler of a click: remember the selection and return the handler's HTML text."""
    entry = _resources.get(str(event_id))
    if entry is None:
        raise KeyError("No chart is registered under event id %r." % (event_id,))
    if not isinstance(js_input, dict) or "selected" not in js_input:
        raise ValueError("A click needs the clicked value under 'selected'.")
    entry["selected"] = js_input["selected"]
    func = entry.get("func")
    if func is None:
        return None
    if entry.get("share_data") is not None and entry.get("additional_info") is None:
        return func(js_input, entry["share_data"])
    return func(js_input, entry.get("additional_info"))
