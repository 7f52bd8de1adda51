"""Chart builders; each returns a VistanaChart."""

from . import utils  # noqa: F401
from .basic import barplot, boxplot, heatmap, histplot, kdeplot, lineplot, scatterplot  # noqa: F401
from .special import barstemplot, parallelplot, scatter3Dplot, treeplot  # noqa: F401
from .utils import auto_round_num, get_itemheight  # noqa: F401
