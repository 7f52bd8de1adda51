"""Process-wide settings of the package.

Each setting has a default, which the environment variable PLOVIX_ followed by the
setting's name in capitals replaces (read at every lookup), and a value that
`set_setting` gives it for the rest of the process.
"""

import os
import threading

_lock = threading.Lock()
_known = {}
_values = {}


def _positive_int(value):
    if isinstance(value, bool):
        raise ValueError("expected a whole number")
    if isinstance(value, str):
        number = int(value.strip())
    else:
        number = int(value)
        if number != value:
            raise ValueError("expected a whole number")
    if number < 1:
        raise ValueError("expected a whole number of at least 1")
    return number


def _positive_float(value):
    if isinstance(value, bool):
        raise ValueError("expected a number")
    number = float(value)
    if not number > 0:
        raise ValueError("expected a number above 0")
    return number


def _flag(value):
    if isinstance(value, bool):
        return value
    text = str(value).strip().lower()
    if text in ("1", "true", "yes", "on"):
        return True
    if text in ("0", "false", "no", "off", ""):
        return False
    raise ValueError("expected true or false")


def register_setting(name, default, parse, description=""):
    """Declare the setting `name` with its default and the function that checks a value."""
    with _lock:
        _known[name] = (default, parse, description)


def _entry(name):
    try:
        return _known[name]
    except KeyError:
        raise KeyError("Unknown setting %r; known settings: %s." % (name, ", ".join(sorted(_known))))


def _environment_name(name):
    return "PLOVIX_" + name.upper()


def get_setting(name):
    """The current value of the setting `name`."""
    default, parse, _ = _entry(name)
    with _lock:
        if name in _values:
            return _values[name]
    text = os.environ.get(_environment_name(name))
    if text is None:
        return default
    try:
        return parse(text)
    except (TypeError, ValueError) as exc:
        raise ValueError("The environment variable %s=%r is no valid value of the setting %r (%s)."
                         % (_environment_name(name), text, name, exc))


def set_setting(name, value):
    """Give the setting `name` the value `value` for the rest of the process."""
    _, parse, _ = _entry(name)
    try:
        checked = parse(value)
    except (TypeError, ValueError) as exc:
        raise ValueError("%r is no valid value of the setting %r (%s)." % (value, name, exc))
    with _lock:
        _values[name] = checked


def reset_setting(name=None):
    """Back to the default (or the environment's value) for `name`, or for every setting."""
    with _lock:
        if name is None:
            _values.clear()
        else:
            _entry(name)
            _values.pop(name, None)


def list_settings():
    """Every setting with its current value and its description."""
    return {name: {"value": get_setting(name), "description": _known[name][2]}
            for name in sorted(_known)}


register_setting(
    "onehot_max_categories", 1000, _positive_int,
    "Most categories a column may have to be one-hot encoded; a column with more is refused.")
register_setting(
    "store_lock_timeout", 900.0, _positive_float,
    "Seconds to wait for another process that holds the tracking store's lock.")
register_setting(
    "store_messages", False, _flag,
    "Show the tracking library's messages while it creates the store's tables.")
