"""vistana: chart option trees in the ECharts option format, drawn as HTML or saved as pictures.

Builders (``barplot``, ``lineplot``, ``scatterplot``, ``histplot``, ``kdeplot``, ``boxplot``,
``heatmap``, ``barstemplot``, ``treeplot``, ``scatter3Dplot``, ``parallelplot``) return a
``VistanaChart``; its ``set_*``/``add_*`` methods change it in place and ``render()`` gives
the option tree. ``SubPlots`` lays several charts out on a grid. ``vistana_plot`` draws a
tree as HTML in the notebook, ``vistana_save`` writes it as a png, jpg or svg picture.

Charts draw offline: the ECharts runtime (and ECharts GL for 3-D charts) comes from an
installed package and is inlined into the page once; ``set_script_urls`` loads it from a URL
instead. Clicks on charts with ``set_event`` or ``add_share_data`` run Python handlers in the
kernel and fill ``Figure`` boxes.
"""

__version__ = "0.1.0"

from . import config, events, formatters, plot, render, runtime  # noqa: F401
from .plot import utils as _plot_utils  # noqa: F401
from .config import get_script_urls, reset_script_urls, set_script_urls  # noqa: F401
from .core import OptionNode, VistanaChart  # noqa: F401
from .layout import SubPlots  # noqa: F401
from .plot import (  # noqa: F401
    auto_round_num,
    barplot,
    barstemplot,
    boxplot,
    get_itemheight,
    heatmap,
    histplot,
    kdeplot,
    lineplot,
    parallelplot,
    scatter3Dplot,
    scatterplot,
    treeplot,
)
from .events import add_share_data, get_resource  # noqa: F401
from .render.kernel import load_runtime, reset_runtime  # noqa: F401
from .render.notebook import Figure, vistana_plot  # noqa: F401
from .render.page import chart_html  # noqa: F401

__all__ = [
    "VistanaChart", "SubPlots", "Figure", "OptionNode",
    "barplot", "lineplot", "scatterplot", "histplot", "kdeplot", "boxplot", "heatmap",
    "barstemplot", "treeplot", "scatter3Dplot", "parallelplot",
    "vistana_plot", "vistana_save", "chart_html", "auto_round_num", "get_itemheight",
    "add_share_data", "get_resource", "set_script_urls", "get_script_urls", "reset_script_urls",
    "load_runtime", "reset_runtime",
]


def __getattr__(name):
    # pictures are drawn with matplotlib, imported with the first saved picture
    if name == "vistana_save":
        from .save import vistana_save

        globals()[name] = vistana_save
        return vistana_save
    raise AttributeError("module %r has no attribute %r" % (__name__, name))
