# cython: annotation_typing=False
"""Unwrapper of XGBoost tree models into functional-ANOVA form."""

import json

import numpy as np

from ..base import InterpretConstantTreeBase
from ...cells import split_bounds


def _walk(node, names, bounds, records, weight=1.0):
    stack = [(node, bounds)]
    while stack:
        node, bounds = stack.pop()
        if "leaf" in node:
            records.append({"splits": bounds, "values": float(np.float32(node["leaf"])) * weight})
            continue
        if "split_condition" not in node:
            raise ValueError("Categorical splits are not supported.")
        split = node["split"]
        j = names.index(split) if names is not None else int(split[1:])
        yes, no = split_bounds(bounds, "f%d" % j, float(np.float32(node["split_condition"])))
        children = {c["nodeid"]: c for c in node["children"]}
        stack.append((children[node["no"]], no))
        stack.append((children[node["yes"]], yes))


_IDENTITY = ("reg:squarederror", "reg:absoluteerror", "reg:pseudohubererror", "reg:quantileerror",
             "binary:logitraw", "rank:pairwise", "rank:ndcg", "rank:map")
_LOGIT = ("binary:logistic", "reg:logistic")
_LOG = ("count:poisson", "reg:gamma", "reg:tweedie", "survival:cox")


def _stored_margin(config, objective):
    """The margin of the stored base score (32-bit, as the booster uses it), or None."""
    text = str(config["learner"]["learner_model_param"]["base_score"]).strip("[] ")
    try:
        values = [float(v) for v in text.split(",")]
    except ValueError:
        return None
    if len(values) != 1:
        return None
    p = np.float32(values[0])
    with np.errstate(divide="ignore", invalid="ignore"):
        if objective in _IDENTITY:
            return float(p)
        if objective in _LOGIT:
            return float(np.float32(-np.log(np.float32(1.0) / p - np.float32(1.0))))
        if objective in _LOG:
            return float(np.float32(np.log(p)))
    return None


def _tree_weights(booster, n_trees):
    """The weight of each dumped tree: 1 for gbtree, the stored drop weights for dart."""
    model = json.loads(booster.save_raw("json"))
    gbm = model["learner"]["gradient_booster"]
    if gbm.get("name") != "dart":
        return [1.0] * n_trees
    weights = gbm.get("weight_drop")
    if weights is None or len(weights) != n_trees:
        raise ValueError("This dart booster does not give one weight per tree (%s weights for %d trees); "
                         "it cannot be unwrapped." % ("no" if weights is None else len(weights), n_trees))
    return [float(w) for w in weights]


class InterpretXGBoot(InterpretConstantTreeBase):
    """Unwrapper of a fitted XGBoost regressor or binary classifier on the output margin.

    XGBoost sends x < threshold to "yes" and works on 32-bit inputs. Inputs must be
    finite: the routing of missing values is not kept.
    """

    RIGHT_INCLUDE = False
    FLOAT32 = True

    def _leaf_flatting(self):
        booster = self.model.get_booster()
        config = json.loads(booster.save_config())
        objective = config["learner"]["objective"]["name"]
        if objective.startswith("multi:") or int(config["learner"]["learner_model_param"].get("num_class", "0")) > 1:
            raise ValueError("Multi-class models are not supported.")
        if config["learner"]["gradient_booster"].get("name", "gbtree") not in ("gbtree", "dart"):
            raise ValueError("Only tree boosters are supported.")
        best = getattr(self.model, "best_iteration", None)
        try:
            rounds = booster.num_boosted_rounds()
        except AttributeError:
            rounds = None
        if best is not None and rounds is not None and best + 1 < rounds:
            booster = booster[: best + 1]
        names = booster.feature_names
        names = list(names) if names is not None else None
        dump = booster.get_dump(dump_format="json")
        weights = _tree_weights(booster, len(dump))
        records = []
        for text, weight in zip(dump, weights):
            _walk(json.loads(text), names, {}, records, weight)
        margin = _stored_margin(config, objective)
        if margin is None:
            margin = self._measured_margin(booster, records)
        return records, margin

    def _measured_margin(self, booster, records):
        # objectives of unknown link: the margin the trees start from, measured on
        # training rows
        import xgboost as xgb

        rows = self._fit_rows
        rows = rows[np.isfinite(rows).all(axis=1)][:64]
        if rows.shape[0] == 0:
            return 0.0
        margin = booster.predict(xgb.DMatrix(rows.astype(np.float32)), output_margin=True)
        leaves = np.zeros(rows.shape[0])
        x32 = rows.astype(np.float32).astype(np.float64)
        for r in records:
            inside = np.ones(rows.shape[0], dtype=bool)
            for key, b in r["splits"].items():
                x = x32[:, int(key[1:])]
                inside &= (x >= b["lower"]) & (x < b["upper"])
            leaves += np.where(inside, r["values"], 0.0)
        return float(np.mean(np.asarray(margin, dtype=np.float64).reshape(-1) - leaves))
