"""3-D scatters (grid3D)."""

import numpy as np

from .. import config
from .axes import _draw_colorbars
from .options import PT, _cmap, _list, _num, _px, _t


def _draw_3d(ctx, series):
    opts = ctx.options
    grid = opts.get("grid3D") if isinstance(opts.get("grid3D"), dict) else {}
    top = _px(grid.get("top"), ctx.height, 30) or 30
    ax = ctx.fig.add_axes([0.02, 0.04, 0.8 if ctx.maps else 0.94, 1 - (top + 20) / ctx.height],
                          projection="3d")
    for i, s in enumerate(series):
        pts = [p.get("value") if isinstance(p, dict) else p for p in _list(s.get("data"))]
        pts = np.asarray([[_num(v) for v in p[:4]] + [np.nan] * (4 - len(p[:4]))
                          for p in pts if isinstance(p, list) and len(p) >= 3], dtype=float)
        if pts.size == 0:
            continue
        size = s.get("symbolSize") or 4
        area = (float(size if not isinstance(size, list) else size[0]) * PT * 1.2) ** 2
        vm = ctx.visualmap_for(i)
        if vm is not None and vm.get("show", True) is not False:
            dim = int(vm.get("dimension", 3))
            artist = ax.scatter(pts[:, 0], pts[:, 1], pts[:, 2], c=pts[:, min(dim, 3)], cmap=_cmap(vm),
                                vmin=_num(vm.get("min")), vmax=_num(vm.get("max")), s=area, depthshade=False,
                                linewidths=0, alpha=0.85)
        else:
            artist = ax.scatter(pts[:, 0], pts[:, 1], pts[:, 2], color=ctx.series_color(s, i), s=area,
                                depthshade=False, linewidths=0, alpha=0.8)
        ctx.handle(s, artist)
    for key, setter in (("xAxis3D", ax.set_xlabel), ("yAxis3D", ax.set_ylabel), ("zAxis3D", ax.set_zlabel)):
        axis = opts.get(key) if isinstance(opts.get(key), dict) else {}
        if axis.get("name"):
            setter(_t(axis["name"]), fontsize=config.LABEL_SIZE * PT, color=config.TEXT_COLOR)
        lo, hi = axis.get("min"), axis.get("max")
        if isinstance(lo, (int, float)) and isinstance(hi, (int, float)):
            {"xAxis3D": ax.set_xlim, "yAxis3D": ax.set_ylim, "zAxis3D": ax.set_zlim}[key](lo, hi)
    ax.tick_params(labelsize=9 * PT)
    try:
        ax.set_box_aspect((float(grid.get("boxWidth", 100)), float(grid.get("boxDepth", 100)),
                           float(grid.get("boxHeight", 100))))
    except (TypeError, ValueError):
        pass
    _draw_colorbars(ctx, series)
