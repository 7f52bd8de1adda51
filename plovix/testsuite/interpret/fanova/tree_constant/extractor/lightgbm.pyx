# cython: annotation_typing=False
"""Unwrapper of constant-leaf LightGBM models into functional-ANOVA form."""

from ..base import InterpretConstantTreeBase
from ...tree_linear.utils import LGBM_ZERO_THRESHOLD, search_nodes_lgbm


class InterpretLGBM(InterpretConstantTreeBase):
    """Unwrapper of a fitted LightGBM regressor or binary classifier on its raw score.

    LightGBM sends x <= threshold left and compares in double precision, reading values
    within 1e-35 of zero as zero; its first tree carries the initial score. Inputs must
    be finite.
    """

    RIGHT_INCLUDE = True
    FLOAT32 = False
    ZERO_THRESHOLD = LGBM_ZERO_THRESHOLD

    def _leaf_flatting(self):
        dump = self.model.booster_.dump_model()
        if int(dump.get("num_tree_per_iteration", 1)) > 1:
            raise ValueError("Multi-class models are not supported.")
        records = []
        for tree in dump["tree_info"]:
            for leaf in search_nodes_lgbm(tree["tree_structure"], rule={}, lr=tree["shrinkage"],
                                          n_features=self.n_features_in_):
                records.append({"splits": leaf["splits"], "values": leaf["intercept"]})
        return records, 0
