# cython: annotation_typing=False
"""Unwrapper of boosted GLM-leaf trees into functional-ANOVA form."""

import warnings

import numpy as np

from ..base import InterpretLinearTreeBase
from ..utils import search_nodes_glmtree
from ...cells import bound_positions, cut_points, fill_cells, fill_cells_2d
from ...constants import EFFECT_NAME

_INF = float("inf")


def glmtree_description(tree):
    """The node-array description of a fitted GLM tree (its `tree_` mapping), as the tree walk reads it.

    Node ids of the mapping start at 1, root first; a leaf gets -2 as child, feature and threshold.
    """
    nodes = list(tree.tree_.values())
    leaf = [node["is_leaf"] for node in nodes]
    return {
        "coef": np.array([node["coef"] for node in nodes], dtype=np.float64),
        "intercept": np.array([node["intercept"] for node in nodes], dtype=np.float64),
        "threshold": [-2 if is_leaf else node["threshold"] for node, is_leaf in zip(nodes, leaf)],
        "feature": [-2 if is_leaf else node["feature"] for node, is_leaf in zip(nodes, leaf)],
        "children_left": [-2 if is_leaf else node["left_child_id"] - 1 for node, is_leaf in zip(nodes, leaf)],
        "children_right": [-2 if is_leaf else node["right_child_id"] - 1 for node, is_leaf in zip(nodes, leaf)],
    }


class InterpretBGLMTree(InterpretLinearTreeBase):
    """Unwrapper of boosted GLM-leaf trees of depth at most 1, on the model's raw output.

    A tree splitting feature s at t has two leaves, each with a constant and a slope per
    feature. The constants and the slopes on s make a piecewise-linear main effect of s;
    the slope on every other feature j makes an interaction of s and j, piecewise in s
    and linear in j. A tree without a split adds its constant to the intercept and its
    slopes to uncut linear main effects. Purification then moves the linear marginals of
    the interactions into the main effects. Trees that clip their predictions
    (`clip_predict`) are unwrapped without the clipping, so the effects reproduce the
    unclipped output only.

    Parameters
    ----------
    model : PxGLMLeafBoostRegressor, PxGLMLeafBoostClassifier or PxGLMTreeRegressor
        The fitted model.
    feature_names : list of str
        The feature names, in column order.
    feature_types : list of str
        The feature types, in column order.
    purification : bool, default=True
        Whether to purify the interactions and centre the main effects.
    sample_size : int, default=1000
        Number of training rows (at most) that weigh the cells when purifying.
    is_boost : bool, default=False
        True: `model` is a boosted ensemble (`estimators_` weighted by `learning_rates_`);
        False: `model` is one fitted GLM tree (weight 1).
    """

    def __init__(self, model, feature_names, feature_types, purification=True, sample_size=1000, is_boost=False):
        InterpretLinearTreeBase.__init__(self, model=model, feature_names=feature_names,
                                         feature_types=feature_types, purification=purification,
                                         sample_size=sample_size)
        self.is_boost = is_boost

    def _weighted_trees(self):
        if self.is_boost:
            return list(zip(self.model.estimators_, self.model.learning_rates_))
        return [(self.model, 1)]

    def _leaf_flatting(self):
        depth = self.model.max_depth
        if depth is None or depth > 1:
            raise ValueError("Does not support max_depth > 1.")
        trees = self._weighted_trees()
        if any(tree.clip_predict for tree, _ in trees):
            warnings.warn("The trees clip their predictions; the effects reproduce the unclipped output.",
                          UserWarning, stacklevel=3)
        leaf_nodes = []
        for tree, lr in trees:
            leaf_nodes.extend(search_nodes_glmtree(tree=glmtree_description(tree), node_id=0, rule={}, lr=lr))
        return leaf_nodes, 0

    def _leaf_rearrangement(self):
        if len(self.leaf_nodes_) == 0:
            return
        p = self.n_features_in_
        constant = 0.0
        flat_slopes = np.zeros(p)
        main_boxes = {}  # j -> rows (lower, upper, slope on j, constant)
        pair_boxes = {}  # (a, b) -> rows (lower a, upper a, lower b, upper b, slope on a, slope on b)
        for leaf in self.leaf_nodes_:
            coef = np.asarray(leaf["coef"], dtype=np.float64)
            keys = list(leaf["splits"])
            if not keys:
                constant += float(leaf["intercept"])
                flat_slopes += coef
                continue
            if len(keys) > 1:
                raise ValueError("Does not support max_depth > 1.")
            s = int(keys[0][1:])
            lo, up = leaf["splits"][keys[0]]["lower"], leaf["splits"][keys[0]]["upper"]
            main_boxes.setdefault(s, []).append((lo, up, coef[s], float(leaf["intercept"])))
            for j in np.nonzero(coef)[0]:
                j = int(j)
                if j == s:
                    continue
                if s < j:
                    box = (lo, up, -_INF, _INF, 0.0, coef[j])
                else:
                    box = (-_INF, _INF, lo, up, coef[j], 0.0)
                pair_boxes.setdefault((min(s, j), max(s, j)), []).append(box)
        mains = {}
        for j in sorted(main_boxes):
            rows = np.array(main_boxes[j], dtype=np.float64)
            splits = cut_points(rows[:, :2])
            cells = fill_cells(bound_positions(splits, rows[:, 0]), bound_positions(splits, rows[:, 1]),
                               rows[:, 2:], len(splits) - 1)
            mains[self.feature_names[j]] = {"fidx": [j], "splits": splits, "coef": cells[:, 0],
                                            "intercept": cells[:, 1]}
        for j in np.nonzero(flat_slopes)[0]:
            j = int(j)
            name = self.feature_names[j]
            if name not in mains:
                mains[name] = {"fidx": [j], "splits": np.array([-_INF, _INF]), "coef": np.zeros(1),
                               "intercept": np.zeros(1)}
            mains[name]["coef"] = mains[name]["coef"] + flat_slopes[j]
        inters = {}
        for a, b in sorted(pair_boxes):
            rows = np.array(pair_boxes[(a, b)], dtype=np.float64)
            splits1 = cut_points(rows[:, :2])
            splits2 = cut_points(rows[:, 2:4])
            cells = fill_cells_2d(bound_positions(splits1, rows[:, 0]), bound_positions(splits1, rows[:, 1]),
                                  bound_positions(splits2, rows[:, 2]), bound_positions(splits2, rows[:, 3]),
                                  rows[:, 4:], len(splits1) - 1, len(splits2) - 1)
            K1, K2 = len(splits1) - 1, len(splits2) - 1
            inters[self.feature_names[a] + " & " + self.feature_names[b]] = {
                "fidx": [a, b], "splits1": splits1, "splits2": splits2, "coef1": cells[:, :, 0],
                "coef2": cells[:, :, 1], "intercept": np.zeros((K1, K2))}
        self.intercept_ += constant
        self.effects_[EFFECT_NAME[1]] = dict(sorted(mains.items(), key=lambda kv: kv[1]["fidx"][0]))
        self.effects_[EFFECT_NAME[2]] = inters
