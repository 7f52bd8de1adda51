# cython: annotation_typing=False
"""Unwrapper of LightGBM models with linear leaves into functional-ANOVA form."""

import numpy as np

from ..base import InterpretLinearTreeBase
from ..utils import LGBM_ZERO_THRESHOLD, search_nodes_lgbm
from ...cells import bound_positions, box_bounds, cut_points, fill_cells, fill_cells_2d
from ...constants import EFFECT_NAME

_INF = float("inf")


class InterpretLGBMLinear(InterpretLinearTreeBase):
    """Unwrapper of a fitted LightGBM model whose leaves hold linear models, on its raw score.

    Leaves bounded by one feature make piecewise-linear main effects, leaves bounded by
    two make interactions; a tree without splits adds its constant to the intercept
    and its slopes to uncut linear main effects. Inputs must be finite.
    """

    ZERO_THRESHOLD = LGBM_ZERO_THRESHOLD

    def _leaf_flatting(self):
        dump = self.model.booster_.dump_model()
        if int(dump.get("num_tree_per_iteration", 1)) > 1:
            raise ValueError("Multi-class models are not supported.")
        leaf_nodes = []
        for tree in dump["tree_info"]:
            leaf_nodes.extend(search_nodes_lgbm(tree["tree_structure"], rule={}, lr=tree["shrinkage"],
                                                n_features=self.n_features_in_))
        return leaf_nodes, 0

    def _leaf_rearrangement(self):
        if len(self.leaf_nodes_) == 0:
            return
        signatures = []
        for leaf in self.leaf_nodes_:
            keys = list(leaf["splits"].keys())
            if len(keys) > 2:
                raise ValueError("Does not support max_depth > 2.")
            signatures.append(sorted(keys + ["none"] * (2 - len(keys))))
        effect_name, effect_idx = np.unique(np.array(signatures, dtype=str), axis=0, return_inverse=True)
        effect_idx = np.asarray(effect_idx).reshape(-1)
        mains, inters = {}, {}
        constant = 0.0
        flat_slopes = np.zeros(self.n_features_in_)
        for g, row in enumerate(effect_name):
            idx_list = np.nonzero(effect_idx == g)[0]
            leaves = [self.leaf_nodes_[i] for i in idx_list]
            intercept_all = np.array([leaf["intercept"] for leaf in leaves], dtype=np.float64)
            coef_all = np.array([np.asarray(leaf["coef"], dtype=np.float64) for leaf in leaves])
            if row[0] == "none":
                # trees without any split
                constant += float(intercept_all.sum())
                flat_slopes += coef_all.sum(axis=0)
                continue
            if row[1] == "none":
                key = row[0]
                j = int(key[1:])
                lo, up = box_bounds(leaves, key)
                splits = cut_points(np.concatenate([lo, up]))
                cells = fill_cells(bound_positions(splits, lo), bound_positions(splits, up),
                                   np.column_stack([coef_all[:, j], intercept_all]), len(splits) - 1)
                mains[self.feature_names[j]] = {"fidx": [j], "splits": splits, "coef": cells[:, 0],
                                                "intercept": cells[:, 1]}
                continue
            ja, jb = int(row[0][1:]), int(row[1][1:])
            a, b = min(ja, jb), max(ja, jb)
            ka, kb = "f%d" % a, "f%d" % b
            lo1, up1 = box_bounds(leaves, ka)
            lo2, up2 = box_bounds(leaves, kb)
            splits1 = cut_points(np.concatenate([lo1, up1]))
            splits2 = cut_points(np.concatenate([lo2, up2]))
            cells = fill_cells_2d(bound_positions(splits1, lo1), bound_positions(splits1, up1),
                                  bound_positions(splits2, lo2), bound_positions(splits2, up2),
                                  np.column_stack([coef_all[:, a], coef_all[:, b], intercept_all]),
                                  len(splits1) - 1, len(splits2) - 1)
            name = self.feature_names[a] + " & " + self.feature_names[b]
            inters[name] = {"fidx": [a, b], "splits1": splits1, "splits2": splits2,
                            "coef1": cells[:, :, 0], "coef2": cells[:, :, 1], "intercept": cells[:, :, 2]}
        for j in np.nonzero(flat_slopes)[0]:
            j = int(j)
            name = self.feature_names[j]
            whole = np.array([-_INF, _INF])
            if name not in mains:
                mains[name] = {"fidx": [j], "splits": whole, "coef": np.zeros(1), "intercept": np.zeros(1)}
            entry = mains[name]
            entry["coef"] = entry["coef"] + flat_slopes[j]
        self.intercept_ += constant
        self.effects_[EFFECT_NAME[1]] = mains
        self.effects_[EFFECT_NAME[2]] = inters
