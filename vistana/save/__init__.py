"""Saving option trees as pictures (png, jpg, svg), drawn with matplotlib.

The drawing reads the ECharts option format itself (grids, axes with their grid index,
series with their axis indices, visual maps, mark lines), so trees that callers edited
after rendering save as they display.

- ``picture``: ``vistana_save`` and ``draw_figure``, which picks the drawer of a tree;
- ``options``: reading option values (colours, lengths, numbers) and the drawing context;
- ``axes``: grid rectangles, axis scales and styling, colour bars and legends;
- ``cartesian``: series on x/y axes (bars, lines, scatters, boxes, heat maps, mark lines);
- ``chart3d``, ``tree``, ``parallel``: the charts without a cartesian grid.
"""

from .picture import FORMATS, draw_figure, vistana_save  # noqa: F401

__all__ = ["vistana_save", "draw_figure"]
