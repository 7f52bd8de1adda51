"""Parallel coordinates: one polyline per row across the axes."""

import numpy as np

from .. import config
from .axes import _draw_colorbars
from .options import PT, _cmap, _color, _list, _num, _t


def _draw_parallel(ctx, series):
    axes = [a for a in _list(ctx.options.get("parallelAxis")) if isinstance(a, dict)]
    if not axes:
        return
    axes = sorted(axes, key=lambda a: int(a.get("dim", 0)))
    top = 70.0
    ax = ctx.fig.add_axes([0.06, 0.08, 0.86 if ctx.maps else 0.9, 1 - top / ctx.height - 0.08])
    scales = []
    for a in axes:
        dim = int(a.get("dim", 0))
        if a.get("type") == "category":
            cats = [str(c) for c in (a.get("data") or [])]
            scales.append(("cat", cats, 0, max(1, len(cats) - 1)))
        else:
            vals = [_num(p[dim]) for s in series for p in _list(s.get("data"))
                    if isinstance(p, list) and len(p) > dim]
            vals = [v for v in vals if np.isfinite(v)]
            lo = a.get("min") if isinstance(a.get("min"), (int, float)) else (min(vals) if vals else 0.0)
            hi = a.get("max") if isinstance(a.get("max"), (int, float)) else (max(vals) if vals else 1.0)
            if hi == lo:
                hi = lo + 1.0
            scales.append(("val", None, float(lo), float(hi)))

    def norm(k, v):
        kind, cats, lo, hi = scales[k]
        if kind == "cat":
            sv = str(v)
            return (cats.index(sv) / hi) if sv in cats else np.nan
        return (_num(v) - lo) / (hi - lo)

    dims = [int(a.get("dim", 0)) for a in axes]
    for i, s in enumerate(series):
        color = ctx.series_color(s, i)
        vm = ctx.visualmap_for(i)
        opacity = float((s.get("lineStyle") or {}).get("opacity", 0.5))
        for p in _list(s.get("data")):
            if not isinstance(p, list):
                continue
            ys = [norm(k, p[d]) if d < len(p) else np.nan for k, d in enumerate(dims)]
            c = color
            if vm is not None:
                lo, hi = _num(vm.get("min")), _num(vm.get("max"))
                dim = int(vm.get("dimension", 0))
                v = _num(p[dim]) if dim < len(p) else np.nan
                c = _cmap(vm)((v - lo) / (hi - lo) if hi > lo and np.isfinite(v) else 0.5)
            ax.plot(range(len(dims)), ys, color=c, alpha=opacity, linewidth=1.2)
    for k, a in enumerate(axes):
        ax.axvline(k, color=_color(config.AXIS_COLOR), linewidth=1)
        kind, cats, lo, hi = scales[k]
        ticks = [(j / hi, c) for j, c in enumerate(cats)] if kind == "cat" else \
            [((v - lo) / (hi - lo), "%.3g" % v) for v in np.linspace(lo, hi, 5)]
        for y, text in ticks:
            ax.text(k + 0.03, y, _t(text), fontsize=8 * PT, va="center", color=config.TEXT_COLOR)
        ax.text(k, 1.04, _t(a.get("name", "")), ha="center", va="bottom", fontsize=11 * PT, color=config.TEXT_COLOR)
    ax.set_xlim(-0.2, len(dims) - 0.6)
    ax.set_ylim(-0.03, 1.1)
    ax.set_axis_off()
    _draw_colorbars(ctx, series)
