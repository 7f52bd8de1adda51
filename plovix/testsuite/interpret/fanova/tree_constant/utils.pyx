# cython: annotation_typing=False
"""Tree walks of the constant-leaf tree unwrappers."""

import numpy as np

from ..cells import split_bounds


def search_nodes(tree, node_id=0, rule=None, lr=1.0):
    """Constant-leaf records of the leaves reachable from `node_id` of a scikit-learn tree.

    `tree` holds the arrays "value", "feature", "threshold", "children_left" and
    "children_right" (read, never changed). Each record is
    {"splits": {"f<j>": {"upper", "lower"}}, "values": leaf value x `lr`}; the left
    child takes x <= threshold, so a row lies in a leaf when lower < x <= upper on
    every feature of the leaf. `rule` holds bounds every leaf starts from.
    """
    value = tree["value"]
    feature = tree["feature"]
    threshold = tree["threshold"]
    left = tree["children_left"]
    right = tree["children_right"]
    records = []
    start = {k: dict(v) for k, v in (rule or {}).items()}
    stack = [(int(node_id), start)]
    while stack:
        node, bounds = stack.pop()
        if left[node] == -1:
            records.append({"splits": bounds, "values": float(np.ravel(value[node])[0]) * lr})
            continue
        lo, hi = split_bounds(bounds, "f%d" % int(feature[node]), float(threshold[node]))
        stack.append((int(right[node]), hi))
        stack.append((int(left[node]), lo))
    return records
