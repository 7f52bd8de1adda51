"""HTML drawing of option trees."""

from . import local_server, utils  # noqa: F401
from .utils import Figure, chart_html, vistana_plot  # noqa: F401
