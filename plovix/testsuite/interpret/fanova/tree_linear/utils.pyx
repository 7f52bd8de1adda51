# cython: annotation_typing=False
"""Tree walks and spline bases of the linear-leaf tree unwrappers."""

import numpy as np

from ..cells import split_bounds

# LightGBM reads an input no farther from zero than its 32-bit 1e-35 as zero
LGBM_ZERO_THRESHOLD = float(np.float32(1e-35))

# ---------------------------------------------------------------------------
# LightGBM trees and B-spline bases
# ---------------------------------------------------------------------------

def search_nodes_lgbm(tree_structure, rule=None, lr=1.0, n_features=0):
    """Leaf records of one tree of a LightGBM model dump.

    Each record is {"splits": {"f<j>": {"lower", "upper"}}, "coef": dense slopes over
    `n_features` columns, "intercept": the leaf's constant}; a row lies in a leaf when
    lower < x <= upper on every feature of its "splits" (LightGBM sends x <= threshold
    left). The dump's leaf values already carry the tree's shrinkage, so `lr` is not
    applied again. Inputs must be finite: the routing of missing values is not kept.
    `rule` holds bounds that every leaf starts from (usually empty).
    """
    records = []
    start = {k: dict(v) for k, v in (rule or {}).items()}
    stack = [(tree_structure, start)]
    while stack:
        node, bounds = stack.pop()
        if "leaf_value" in node or "split_feature" not in node:
            coef = np.zeros(n_features, dtype=np.float64)
            features = node.get("leaf_features") or []
            if features:
                coef[np.asarray(features, dtype=np.int64)] = np.asarray(node["leaf_coeff"], dtype=np.float64)
            intercept = node["leaf_const"] if "leaf_const" in node else node["leaf_value"]
            records.append({"splits": bounds, "coef": coef, "intercept": float(intercept)})
            continue
        if node.get("decision_type", "<=") != "<=":
            raise ValueError("Categorical splits are not supported.")
        if node.get("missing_type") == "Zero":
            raise ValueError("Models that treat zeros as missing values are not supported.")
        left, right = split_bounds(bounds, "f%d" % int(node["split_feature"]), float(node["threshold"]))
        # right pushed first so that the left subtree comes out first
        stack.append((node["right_child"], right))
        stack.append((node["left_child"], left))
    return records


def create_basis(x, degree, knot_vector):
    """B-spline design matrix: one row per point of `x` (an (n, 1) matrix or a vector),
    one column per basis function of the given degree over `knot_vector`.

    Points are clamped into [knot_vector[0], knot_vector[-1]] first, so that points
    beyond the ends take the end values; the right end belongs to the last span.
    Rows sum to 1. A knot vector without any span (all knots equal) puts every point
    on the first function.
    """
    x = np.asarray(x, dtype=np.float64).reshape(-1)
    t = np.asarray(knot_vector, dtype=np.float64)
    k = int(degree)
    n_basis = len(t) - k - 1
    if n_basis < 1:
        raise ValueError("knot_vector is too short for the degree.")
    lo, hi = t[0], t[-1]
    x = np.clip(x, lo, hi)
    n = x.shape[0]
    m = len(t) - 1
    spans = np.nonzero(t[1:] > t[:-1])[0]
    if spans.size == 0:
        out = np.zeros((n, n_basis))
        out[:, 0] = 1.0
        return out
    # degree 0: the span holding each point, the last non-empty span taking the right end
    span = np.searchsorted(t, x, side="right") - 1
    span = np.where(x >= hi, spans[-1], span)
    span = np.clip(span, 0, m - 1)
    B = np.zeros((n, m))
    B[np.arange(n), span] = 1.0
    for d in range(1, k + 1):
        nb = m - d
        new = np.zeros((n, nb))
        for i in range(nb):
            den1 = t[i + d] - t[i]
            den2 = t[i + d + 1] - t[i + 1]
            term = np.zeros(n)
            if den1 > 0:
                term += (x - t[i]) / den1 * B[:, i]
            if den2 > 0:
                term += (t[i + d + 1] - x) / den2 * B[:, i + 1]
            new[:, i] = term
        B = new
    return B


# ---------------------------------------------------------------------------
# GLM trees
# ---------------------------------------------------------------------------

def search_nodes_glmtree(tree=None, node_id=0, rule=None, lr=1.0):
    """Leaf records of a tree with linear leaves given as node arrays.

    `tree` holds "coef" (nodes x p), "intercept", "threshold", "feature",
    "children_left" and "children_right"; a negative child marks a leaf. Each record
    is {"splits": {"f<j>": {"lower", "upper"}}, "coef": the leaf's slopes x `lr`,
    "intercept": its constant x `lr`}; the left child takes x <= threshold.
    """
    left = tree["children_left"]
    right = tree["children_right"]
    records = []
    start = {k: dict(v) for k, v in (rule or {}).items()}
    stack = [(int(node_id), start)]
    while stack:
        node, bounds = stack.pop()
        if left[node] < 0:
            records.append({"splits": bounds,
                            "coef": np.asarray(tree["coef"][node], dtype=np.float64) * lr,
                            "intercept": float(tree["intercept"][node]) * lr})
            continue
        lo, hi = split_bounds(bounds, "f%d" % int(tree["feature"][node]), float(tree["threshold"][node]))
        stack.append((int(right[node]), hi))
        stack.append((int(left[node]), lo))
    return records
