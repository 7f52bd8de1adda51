"""Drawing option trees: HTML pages (``page``), notebook outputs (``notebook``, ``kernel``) and
clickable chart widgets (``widget``)."""

import sys as _sys
import types as _types

from .. import events as _events
from . import kernel, notebook, page, utils  # noqa: F401
from .notebook import Figure, vistana_plot  # noqa: F401
from .page import chart_html  # noqa: F401

# The click-event registry's older import path, ``vistana.render.local_server.utils``, kept for
# code written against it: no server ever stood behind the name, the registry is ``vistana.events``.
local_server = _types.ModuleType(__name__ + ".local_server", "Older import path of ``vistana.events``.")
local_server.utils = _events
_sys.modules[local_server.__name__] = local_server
_sys.modules[local_server.__name__ + ".utils"] = _events
