"""Library-wide settings: script locations and the default look of charts."""

import os

# Where pages get ECharts (and ECharts GL for 3-D charts). None means the copy shipped by an
# installed package, inlined into the page (see vistana.runtime): nothing leaves the machine.
# A URL (any the browser can reach) loads it from there instead.
DEFAULT_ECHARTS_URL = None
DEFAULT_ECHARTS_GL_URL = None

_urls = {
    "echarts": os.environ.get("VISTANA_ECHARTS_URL") or DEFAULT_ECHARTS_URL,
    "echarts_gl": os.environ.get("VISTANA_ECHARTS_GL_URL") or DEFAULT_ECHARTS_GL_URL,
}


def set_script_urls(echarts=None, echarts_gl=None):
    """Load ECharts (and its GL extension, for 3-D charts) from URLs instead of the bundled copy.

    Any URL the notebook's browser can reach works, e.g. a copy served by the notebook server.
    None leaves a setting as it is; ``reset_script_urls`` goes back to the bundled copy. The
    environment variables ``VISTANA_ECHARTS_URL`` and ``VISTANA_ECHARTS_GL_URL`` give the
    starting values.
    """
    for key, value in (("echarts", echarts), ("echarts_gl", echarts_gl)):
        if value is None:
            continue
        if not isinstance(value, str) or not value.strip():
            raise ValueError("A script URL must be a non-empty string.")
        _urls[key] = value.strip()


def get_script_urls():
    """The current script URLs as a dict with "echarts" and "echarts_gl" (None: bundled copy)."""
    return dict(_urls)


def reset_script_urls():
    """Go back to the bundled runtime."""
    _urls["echarts"] = DEFAULT_ECHARTS_URL
    _urls["echarts_gl"] = DEFAULT_ECHARTS_GL_URL


# Categorical palette: distinct hues of similar weight, readable on white.
PALETTE = [
    "#3b6fb6", "#e8853d", "#4f9e5d", "#c9473f", "#8667b8",
    "#8d6a55", "#d57db0", "#6f7378", "#b3a93a", "#3aa7b8",
]
# Continuous scales (low -> high).
SEQUENTIAL = ["#f3f7fb", "#c5dbee", "#7fb2da", "#3b7fc0", "#1d4a88"]
DIVERGING = ["#2f6aa8", "#9cc3e2", "#f5f5f5", "#eba286", "#b8352e"]
VIRIDIS = ["#440154", "#3b528b", "#21918c", "#5ec962", "#fde725"]

FONT_FAMILY = "sans-serif"
TEXT_COLOR = "#333333"
AXIS_COLOR = "#8a8f98"
SPLIT_COLOR = "#e6e8eb"
TITLE_SIZE = 16
LABEL_SIZE = 12

# Figure size in pixels when the caller sets none.
DEFAULT_FIGSIZE = {"width": 600, "height": 450}

# Scatter charts switch to the large-data mode of ECharts above this many points.
LARGE_THRESHOLD = 2000
# A 3-D scatter with sampling keeps at most this many points.
SAMPLING_LIMIT = 10000

# room at the top left of a chart for its box's enlarge button (about 22 px wide)
POPUP_ROOM = 24
