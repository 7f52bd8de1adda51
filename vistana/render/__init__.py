"""Drawing option trees: HTML pages (``page``), notebook outputs (``notebook``, ``kernel``) and
clickable chart widgets (``widget``)."""

from . import kernel, local_server, notebook, page, utils  # noqa: F401
from .notebook import Figure, vistana_plot  # noqa: F401
from .page import chart_html  # noqa: F401
