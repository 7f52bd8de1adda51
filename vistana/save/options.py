"""Reading ECharts option values for matplotlib: text, colours, lengths, numbers, colour maps."""

import re

from matplotlib import colors as mcolors

from .. import config

PT = 0.72  # points per pixel at 100 dpi


def _t(text):
    """Plain text for matplotlib: "$" would start mathematical typesetting."""
    return "" if text is None else str(text).replace("$", r"\$")


def _list(value):
    if value is None:
        return []
    return value if isinstance(value, list) else [value]


_RGBA = re.compile(r"rgba?\(\s*([\d.]+)\s*,\s*([\d.]+)\s*,\s*([\d.]+)\s*(?:,\s*([\d.]+)\s*)?\)")


def _color(value, default=None):
    if value is None or isinstance(value, (dict, list)):
        return default
    text = str(value).strip()
    m = _RGBA.fullmatch(text)
    if m:
        r, g, b = (float(m.group(i)) / 255.0 for i in (1, 2, 3))
        a = float(m.group(4)) if m.group(4) is not None else 1.0
        return (min(r, 1), min(g, 1), min(b, 1), min(max(a, 0), 1))
    try:
        return mcolors.to_rgba(text)
    except ValueError:
        return default


def _px(value, total, default=0.0):
    if value is None:
        return default
    if isinstance(value, str):
        text = value.strip()
        if text.endswith("%"):
            try:
                return float(text[:-1]) / 100.0 * total
            except ValueError:
                return default
        if text in ("center", "middle"):
            return None
        text = text[:-2] if text.endswith("px") else text
        try:
            return float(text)
        except ValueError:
            return default
    try:
        return float(value)
    except (TypeError, ValueError):
        return default


def _num(v):
    if v is None:
        return float("nan")
    if isinstance(v, dict):
        v = v.get("value")
    try:
        return float(v)
    except (TypeError, ValueError):
        return float("nan")


def _cmap(vm):
    colors = ((vm or {}).get("inRange") or {}).get("color") or config.VIRIDIS
    if isinstance(colors, str):
        colors = [colors]
    colors = [_color(c, (0.5, 0.5, 0.5, 1)) for c in colors]
    if len(colors) == 1:
        colors = colors * 2
    return mcolors.LinearSegmentedColormap.from_list("vistana", colors)


def _text_width(labels, size=11):
    if not labels:
        return 0.0
    return max(len(str(s)) for s in labels) * size * 0.58


def _title_of(options):
    title = options.get("title")
    if isinstance(title, list):
        title = title[0] if title else None
    return title if isinstance(title, dict) else {}


class _Ctx:
    """What every drawer of one picture shares: figure, tree, size, palette, visual maps, legend handles."""

    def __init__(self, fig, options, width, height):
        self.fig = fig
        self.options = options
        self.width = width
        self.height = height
        self.palette = [c for c in (options.get("color") or config.PALETTE) if isinstance(c, str)] or config.PALETTE
        self.maps = [vm for vm in _list(options.get("visualMap")) if isinstance(vm, dict)]
        self.handles = {}

    def series_color(self, s, i):
        style = s.get("itemStyle") or {}
        c = _color(style.get("color"))
        if c is None:
            c = _color((s.get("lineStyle") or {}).get("color"))
        return c or _color(self.palette[i % len(self.palette)])

    def visualmap_for(self, index):
        for vm in self.maps:
            idx = vm.get("seriesIndex")
            if idx is None or index in _list(idx):
                return vm
        return None

    def handle(self, s, artist):
        name = s.get("name")
        if name in (None, "") or s.get("legend_entry") is False or name in self.handles:
            return
        self.handles[str(name)] = artist
