"""The entry point: one option tree to one picture file."""

import os

from matplotlib.figure import Figure as _MplFigure

from .. import config
from .axes import _draw_legend
from .cartesian import _draw_cartesian
from .chart3d import _draw_3d
from .options import PT, _Ctx, _list, _px, _t, _title_of
from .parallel import _draw_parallel
from .tree import _draw_tree

FORMATS = {"png": "png", "jpg": "jpeg", "jpeg": "jpeg", "svg": "svg"}


def vistana_save(options, file_name="vistana_chart", format="png", dpi=100):  # noqa: A002
    """Write the chart of one option tree to ``file_name`` + "." + format.

    ``format`` is "png", "jpg" or "svg"; a ``file_name`` that already ends in that format's
    extension ("bar.png") is taken as it is, and missing folders are created. The picture has the tree's "figsize" (pixels) at 100 dpi, with
    its title, axis names, legend and colour scale. Returns the written path.
    """
    if not isinstance(options, dict):
        raise ValueError("vistana_save saves one option tree, a dict.")
    if not isinstance(format, str) or format.lower() not in FORMATS:
        raise ValueError("format must be 'png', 'jpg' or 'svg'.")
    if file_name is None or str(file_name) == "":
        raise ValueError("file_name must name the picture file.")
    fmt = format.lower()
    ext = "jpg" if fmt == "jpeg" else fmt
    path = os.fspath(file_name)
    # a name that already ends in this format's extension is taken as it is
    if os.path.splitext(path)[1].lower().lstrip(".") not in {k for k, v in FORMATS.items() if v == FORMATS[fmt]}:
        path = "%s.%s" % (path, ext)
    folder = os.path.dirname(path)
    if folder:
        os.makedirs(folder, exist_ok=True)
    fig = draw_figure(options)
    kwargs = {}
    if FORMATS[fmt] == "jpeg":
        kwargs["pil_kwargs"] = {"quality": 92}
    fig.savefig(path, format=FORMATS[fmt], dpi=dpi, facecolor="white", **kwargs)
    return path


def draw_figure(options):
    """A matplotlib figure of one option tree."""
    size = options.get("figsize") if isinstance(options.get("figsize"), dict) else {}
    width = _px(size.get("width"), 0, config.DEFAULT_FIGSIZE["width"]) or config.DEFAULT_FIGSIZE["width"]
    height = _px(size.get("height"), 0, config.DEFAULT_FIGSIZE["height"]) or config.DEFAULT_FIGSIZE["height"]
    width, height = max(width, 50.0), max(height, 50.0)
    fig = _MplFigure(figsize=(width / 100.0, height / 100.0), dpi=100, facecolor="white")
    ctx = _Ctx(fig, options, width, height)
    title = _title_of(options)
    if title.get("text") and title.get("show", True) is not False:
        style = title.get("textStyle") or {}
        fs = float(style.get("fontSize") or config.TITLE_SIZE) * PT
        fig.text(0.5, 1 - (_px(title.get("top"), height, 6) or 6) / height, _t(title["text"]),
                 ha="center", va="top", fontsize=fs, color=style.get("color") or config.TEXT_COLOR,
                 fontweight="bold" if style.get("fontWeight") == "bold" else "normal")
    series = [s for s in _list(options.get("series")) if isinstance(s, dict)]
    types = {str(s.get("type", "")) for s in series}
    if "grid3D" in options or any(t.endswith("3D") for t in types):
        _draw_3d(ctx, series)
    elif "tree" in types:
        _draw_tree(ctx, series)
    elif options.get("parallelAxis") or "parallel" in types:
        _draw_parallel(ctx, series)
    else:
        _draw_cartesian(ctx, series)
    _draw_legend(ctx, series)
    return fig
