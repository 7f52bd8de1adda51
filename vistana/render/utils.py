"""The drawing names under their older import path (``vistana.render.utils``).

Page building lives in ``vistana.render.page``, notebook drawing in ``vistana.render.notebook``.
"""

from .notebook import Figure, vistana_plot  # noqa: F401
from .page import (  # noqa: F401
    MISSING,
    OWN_KEYS,
    box_size,
    chart_html,
    check_tree,
    css_items,
    css_length,
    css_text,
    needs_gl,
    page_code,
    page_kit,
    page_policy,
    runtime_code,
    runtime_script,
    script_json,
    snapshot,
    trees_in_html,
)
