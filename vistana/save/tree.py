"""Tree diagrams (decision trees): boxes per node, elbow links."""

from .. import config
from .options import PT, _color, _list, _t, _title_of


def _draw_tree(ctx, series):
    trees = [s for s in series if s.get("type") == "tree"]
    s = trees[0]
    # every tree series (a chart of several trees has one per root), one after the other
    roots = [r for t in trees for r in _list(t.get("data")) if isinstance(r, dict)]
    if not roots:
        return
    nodes = []  # (node, depth, x, parent index)
    counter = [0]

    def place(node, depth, parent):
        idx = len(nodes)
        nodes.append([node, depth, 0.0, parent])
        kids = [k for k in (node.get("children") or []) if isinstance(k, dict)]
        if not kids:
            nodes[idx][2] = float(counter[0])
            counter[0] += 1
        else:
            xs = [place(k, depth + 1, idx) for k in kids]
            nodes[idx][2] = (nodes[xs[0]][2] + nodes[xs[-1]][2]) / 2.0
        return idx

    for k, root in enumerate(roots):
        if k:
            counter[0] += 1  # a free column between two trees
        place(root, 0, None)
    leaves = max(1, counter[0])
    depth = max(n[1] for n in nodes) + 1
    top = 56.0 if _title_of(ctx.options).get("text") else 20.0
    ax = ctx.fig.add_axes([0.02, 0.02, 0.96, 1 - top / ctx.height - 0.02])
    ax.set_axis_off()
    lr = s.get("orient") == "LR"

    def xy(n):
        a, b = n[2], n[1]
        return (b, -a) if lr else (a, -b)

    base_line = s.get("lineStyle") or {}
    for n in nodes:
        if n[3] is None:
            continue
        p = nodes[n[3]]
        (x0, y0), (x1, y1) = xy(p), xy(n)
        style = dict(base_line, **(n[0].get("lineStyle") or {}))
        kw = {"color": _color(style.get("color"), (0.6, 0.64, 0.68, 1)),
              "linewidth": float(style.get("width") or 1.2) * PT * 1.4, "zorder": 1}
        if lr:
            mid = (x0 + x1) / 2
            ax.plot([x0, mid, mid, x1], [y0, y0, y1, y1], **kw)
        else:
            mid = (y0 + y1) / 2
            ax.plot([x0, x0, x1, x1], [y0, mid, mid, y1], **kw)
    fs = max(4.0, min(9.0, 9.0 * 12 / max(leaves, 12)))
    base_item = s.get("itemStyle") or {}
    for n in nodes:
        x, y = xy(n)
        item = dict(base_item, **(n[0].get("itemStyle") or {}))
        face = _color(item.get("color"), (0.93, 0.95, 0.98, 1))
        edge = _color(item.get("borderColor"), _color(config.PALETTE[0]))
        label = n[0].get("name")
        label = n[0].get("id") if label is None else label
        ax.text(x, y, _t(label), ha="center", va="center", fontsize=fs, color=config.TEXT_COLOR, zorder=3,
                bbox={"boxstyle": "round,pad=0.35", "facecolor": face, "edgecolor": edge, "linewidth": 0.8})
    if lr:
        ax.set_xlim(-0.5, depth - 0.5)
        ax.set_ylim(-leaves + 0.4, 0.6)
    else:
        ax.set_xlim(-0.6, leaves - 0.4)
        ax.set_ylim(-depth + 0.5, 0.5)
