# cython: annotation_typing=False
"""Unwrappers of scikit-learn random forests into functional-ANOVA form."""

import numpy as np

from ..base import InterpretConstantTreeBase
from ..utils import search_nodes


def _forest_records(model, values_of):
    estimators = model.estimators_
    lr = 1.0 / len(estimators)
    leaf_nodes = []
    for est in estimators:
        t = est.tree_
        tree = {"value": values_of(t.value), "feature": t.feature, "threshold": t.threshold,
                "children_left": t.children_left, "children_right": t.children_right}
        leaf_nodes.extend(search_nodes(tree=tree, node_id=0, rule={}, lr=lr))
    return leaf_nodes


class InterpretRFRegressor(InterpretConstantTreeBase):
    """Unwrapper of a fitted random-forest regressor; the raw output is `predict`."""

    RIGHT_INCLUDE = True
    # the trees compare the input rounded to 32 bits with double thresholds
    FLOAT32 = True

    def _leaf_flatting(self):
        return _forest_records(self.model, lambda v: v), 0


def _class1_share(value):
    v = np.asarray(value, dtype=np.float64)
    total = v[:, 0, :].sum(axis=1)
    share = np.divide(v[:, 0, 1], total, out=np.zeros_like(total), where=total > 0)
    return share.reshape(-1, 1, 1)


class InterpretRFClassifier(InterpretRFRegressor):
    """Unwrapper of a fitted binary random-forest classifier on the probability level:
    the raw output is the class-1 probability."""

    def _leaf_flatting(self):
        if len(self.model.classes_) != 2:
            raise ValueError("Only binary classification is supported for interpretation.")
        return _forest_records(self.model, _class1_share), 0
