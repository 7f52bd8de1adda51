"""The library's own label functions.

An option tree holds a label function as "<option>_func": {"arguments", "body"}, a JavaScript
function the page builds. Trees are stored and drawn again later, so a page only ever gets
functions of the table below: a body is accepted when it is one of these templates with
plain values (a whole number, JSON data) in its holes, and is then written out anew from the
template. Any other body is left out of the chart.
"""

import json
import re
import warnings

_INT = object()
_JSON = object()
_DIGITS = re.compile(r"\d{1,3}")
_ESCAPE = ("function (s) { return String(s === undefined ? '' : s).replace(/&/g, '&amp;')"
           ".replace(/</g, '&lt;').replace(/>/g, '&gt;'); }")


def _scalar(v):
    return v is None or isinstance(v, (str, int, float, bool))


def _labels(v):
    # row and column labels of a heat map
    return isinstance(v, list) and len(v) == 2 and all(isinstance(a, list) and all(map(_scalar, a)) for a in v)


def _mapping(v):
    return isinstance(v, dict) and all(_scalar(x) for x in v.values())


# name: (arguments, pieces); a piece is literal text, _INT (a number of decimals) or a pair
# (_JSON, check) for JSON data the check accepts.
TABLE = {
    # rounds numbers (and numbers in arrays) for display; text is escaped
    "round": ("value", [
        "var p = ", _INT, ";"
        "function f(v){ if (typeof v === 'number' && isFinite(v)) {"
        " return (Math.round(v) === v) ? String(v) : v.toFixed(p); }"
        " if (Array.isArray(v)) { return v.map(f).join(', '); }"
        " return (v === null || v === undefined) ? '-' : String(v).replace(/&/g, '&amp;')"
        ".replace(/</g, '&lt;').replace(/>/g, '&gt;'); }"
        "return f(value);"]),
    # the value of a heat-map cell
    "cell_label": ("p", ["var v = p.value[2]; return (typeof v === 'number') ? v.toFixed(", _INT, ") : '';"]),
    # a heat-map cell's row and column labels with its value
    "cell_tooltip": ("p", [
        "var n = ", (_JSON, _labels), "; var v = p.value || []; var x = n[0][v[0]], y = n[1][v[1]];"
        "var t = (typeof v[2] === 'number') ? v[2].toFixed(", _INT, ") : '-';"
        "var e = " + _ESCAPE + ";"
        "return e(x) + ' / ' + e(y) + ': <b>' + t + '</b>';"]),
    # a category label followed by its value text
    "label_value": ("value", [
        "var m = ", (_JSON, _mapping), "; return (m[value] !== undefined && m[value] !== '') ? "
        "value + ' = ' + m[value] : value;"]),
    # a value axis's numbers as the runtime writes them ("150,000"), but none at its first tick: the
    # vertical axis of a 3-D box starts at the corner where the first axis starts too
    "after_first_tick": ("value,index", [
        "if (index === 0) { return ''; } var t = String(value).split('.');"
        "return t[0].replace(/([0-9]{1,3})(?=(?:[0-9]{3})+(?![0-9]))/g, '$1,') + (t.length > 1 ? '.' + t[1] : '');"]),
    # an interval label "[a, b)" shown as its midpoint
    "interval_midpoint": ("value,index", [
        "return ((parseFloat(value.split(',')[0].slice(1))+"
        "parseFloat(value.split(',')[1].slice(0,-1)))/2).toFixed(2);"]),
    # the same midpoint in four significant digits, a large one whole (16970, not 16970.50);
    # the two-decimal one above stays readable in trees stored before
    "interval_middle": ("value,index", [
        "var a = value.split(','); var m = (parseFloat(a[0].slice(1)) + parseFloat(a[1].slice(0, -1))) / 2;"
        "return (Math.abs(m) >= 1e4 && Math.abs(m) < 1e15) ? String(Math.round(m)) "
        ": String(parseFloat(m.toPrecision(4)));"]),
}


def formatter(name, *values):
    """The option value of the named label function, its holes filled with ``values``."""
    arguments, pieces = TABLE[name]
    values = list(values)
    holes = [p for p in pieces if not isinstance(p, str)]
    if len(holes) != len(values):
        raise TypeError("The label function %r has %d holes to fill, got %d values."
                        % (name, len(holes), len(values)))
    body = []
    for piece in pieces:
        if isinstance(piece, str):
            body.append(piece)
        elif piece is _INT:
            digits = int(values.pop(0))
            if not 0 <= digits <= 100:
                raise ValueError("The label function %r takes a number of decimals from 0 to 100, got %d."
                                 % (name, digits))
            body.append("%d" % digits)
        else:
            body.append(json.dumps(values.pop(0), ensure_ascii=False, allow_nan=False))
    return {"arguments": arguments, "body": "".join(body)}


def _no_constant(text):
    raise ValueError(text)


_DECODER = json.JSONDecoder(parse_constant=_no_constant)


def _match(pieces, body):
    """The hole values when ``body`` is the template ``pieces`` filled in, else None."""
    pos, values = 0, []
    for piece in pieces:
        if isinstance(piece, str):
            if not body.startswith(piece, pos):
                return None
            pos += len(piece)
        elif piece is _INT:
            found = _DIGITS.match(body, pos)
            if found is None:
                return None
            values.append(int(found.group()))
            pos = found.end()
        else:
            try:
                value, pos = _DECODER.raw_decode(body, pos)
            except ValueError:
                return None
            if not piece[1](value):
                return None
            values.append(value)
    return values if pos == len(body) else None


def _arguments(value):
    if isinstance(value, (list, tuple)):
        value = ",".join(str(a) for a in value)
    return ",".join(a.strip() for a in str(value or "").split(",") if a.strip())


# Where the library puts each label function: (option key, key of the object that holds it).
# Tooltips are HTML, so only the functions that escape their text may stand in one.
PLACES = {
    "round": {("valueFormatter_func", "tooltip")},
    "cell_label": {("formatter_func", "label")},
    "cell_tooltip": {("formatter_func", "tooltip")},
    "label_value": {("formatter_func", "axisLabel")},
    "interval_midpoint": {("formatter_func", "axisLabel")},
    "interval_middle": {("formatter_func", "axisLabel")},
    "after_first_tick": {("formatter_func", "axisLabel")},
}


def _recognise(value):
    if not isinstance(value, dict) or not isinstance(value.get("body"), str):
        return None, None
    arguments = _arguments(value.get("arguments"))
    for name, (args, pieces) in TABLE.items():
        if args != arguments:
            continue
        values = _match(pieces, value["body"])
        if values is not None:
            try:
                return name, formatter(name, *values)
            except ValueError:
                # the template with a value it never takes (500 decimals): not the library's own
                return None, None
    return None, None


def holes(value):
    """The name and the hole values of one of the library's label functions, or (None, None)."""
    name, out = _recognise(value)
    if out is None:
        return None, None
    return name, _match(TABLE[name][1], out["body"])


def recognise(value):
    """The canonical option value of one of the library's label functions, or None."""
    return _recognise(value)[1]


def vet(value, path="options", key=None, holder=None):
    """``recognise``, with a warning when a label function is left out.

    Given the option ``key`` and the key of the object ``holder`` that holds it, a function
    the library never puts there is left out as well.
    """
    name, out = _recognise(value)
    if out is None:
        warnings.warn("A label function that is not one of the library's own was left out of the chart (%s)."
                      % path, stacklevel=3)
        return None
    if key is not None and (key, holder) not in PLACES[name]:
        warnings.warn("The label function %r was left out of the chart: the library never puts it there (%s)."
                      % (name, path), stacklevel=3)
        return None
    return out
