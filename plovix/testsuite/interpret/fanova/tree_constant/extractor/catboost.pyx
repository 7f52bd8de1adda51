# cython: annotation_typing=False
"""Unwrapper of CatBoost models (oblivious trees) into functional-ANOVA form."""

import re

import numpy as np

from ..base import InterpretConstantTreeBase


_FLOAT_SPLIT = re.compile(r"^\s*(\d+), bin=(\S+)\s*$")
_CATEGORICAL = "Categorical splits are not supported"


def _tree_splits(model, i):
    try:
        return model._get_tree_splits(i, None)
    except Exception as exc:
        # the library cannot print one-hot splits of categorical features without the data
        cat = getattr(model, "get_cat_feature_indices", None)
        if callable(cat) and len(cat()) > 0:
            raise ValueError("%s: the model has categorical features (columns %s)."
                             % (_CATEGORICAL, ", ".join(str(c) for c in cat()))) from exc
        raise


def _float_split(text, i):
    """(feature index, printed border) of a split on a float feature."""
    found = _FLOAT_SPLIT.match(text)
    if found is None:
        raise ValueError("%s: tree %d splits on %r." % (_CATEGORICAL, i, text))
    return int(found.group(1)), float(found.group(2))


class InterpretCATBoost(InterpretConstantTreeBase):
    RIGHT_INCLUDE = True
    # the library borders its features as 32-bit floats: x goes to bit 1 when float32(x) > border
    FLOAT32 = True

    def _leaf_flatting(self):
        model = self.model
        leaf_values = np.asarray(model.get_leaf_values(), dtype=np.float64).ravel()
        leaf_counts = model._object._get_tree_leaf_counts()
        if len(leaf_values) != int(np.sum(leaf_counts)):
            raise ValueError("Multi-class models are not supported.")
        # the raw formula value is scale * (sum of the leaf values) + bias
        scale, bias = model.get_scale_and_bias()
        scale = float(np.ravel(scale)[0])
        borders = model.get_borders()
        leaf_nodes = []
        intercept = 0
        offset = 0
        for i in range(model.tree_count_):
            n = int(leaf_counts[i])
            values = leaf_values[offset:offset + n]
            offset += n
            splits = []
            for text in _tree_splits(model, i):
                j, printed = _float_split(text, i)
                own = np.asarray(borders[j], dtype=np.float64)
                splits.append((j, float(own[np.argmin(np.abs(own - printed))])))
            w = int(np.log2(n))
            for leaf in range(n):
                bits = ("{:0" + str(w) + "b}").format(leaf)[::-1] if w > 0 else "0"
                box = {}
                invalid = False
                for k, (j, border) in enumerate(splits):
                    key = "f" + str(j)
                    if key not in box:
                        box[key] = {"upper": np.inf, "lower": -np.inf}
                    if bits[k] == "0":
                        box[key]["upper"] = min(box[key]["upper"], border)
                    else:
                        box[key]["lower"] = max(box[key]["lower"], border)
                    if box[key]["upper"] < box[key]["lower"]:
                        invalid = True
                if invalid:
                    continue
                value = values[leaf] * scale
                if not box:
                    intercept += value
                else:
                    leaf_nodes.append({"splits": box, "values": value})
        return leaf_nodes, intercept + float(np.ravel(bias)[0])
