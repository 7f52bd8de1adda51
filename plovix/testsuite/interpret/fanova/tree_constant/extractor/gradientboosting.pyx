# cython: annotation_typing=False
"""Unwrappers of scikit-learn gradient-boosting models into functional-ANOVA form."""

import numpy as np

from ..base import InterpretConstantTreeBase
from ..utils import search_nodes


class InterpretGBDT(InterpretConstantTreeBase):
    """Common base of the gradient-boosting unwrappers: routing constants and constructor."""

    RIGHT_INCLUDE = True
    # the trees compare the input rounded to 32 bits with double thresholds
    FLOAT32 = True

    def _tree_records(self):
        leaf_nodes = []
        lr = self.model.learning_rate
        for est in np.asarray(self.model.estimators_).ravel():
            t = est.tree_
            tree = {"value": t.value, "feature": t.feature, "threshold": t.threshold,
                    "children_left": t.children_left, "children_right": t.children_right}
            leaf_nodes.extend(search_nodes(tree=tree, node_id=0, rule={}, lr=lr))
        return leaf_nodes


class InterpretGBDTRegressor(InterpretGBDT):
    """Unwrapper of a fitted gradient-boosting regressor; the raw output is `predict`."""

    def _leaf_flatting(self):
        init = self.model.init_
        if isinstance(init, str) and init == "zero":
            intercept = np.float64(0.0)
        elif hasattr(init, "constant_"):
            intercept = np.ravel(init.constant_)[0]
        else:
            raise ValueError("Only a constant initial estimator is supported.")
        return self._tree_records(), intercept


class InterpretGBDTClassifier(InterpretGBDT):
    """Unwrapper of a fitted binary gradient-boosting classifier on the log-odds scale."""

    def _leaf_flatting(self):
        if len(self.model.classes_) > 2:
            raise ValueError("Multi-class models are not supported.")
        init = self.model.init_
        if isinstance(init, str) and init == "zero":
            intercept = np.float64(0.0)
        elif hasattr(init, "class_prior_"):
            p = init.class_prior_[1]
            intercept = np.log(p / (1 - p))
            # the exponential loss starts from half the log-odds
            if getattr(self.model, "loss", None) == "exponential":
                intercept = intercept / 2.0
        else:
            raise ValueError("Only a constant initial estimator is supported.")
        return self._tree_records(), intercept
