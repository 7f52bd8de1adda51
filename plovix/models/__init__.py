"""The system's model classes and the model shelf.

Names are resolved on first use, so importing a single submodule (``plovix.models.base``)
does not load every model family. The neural-tree models need PyTorch (the extra
``plovix[torch]``); without it they are left out of ``from plovix.models import *`` and
naming them raises an ImportError that says how to install it.
"""

import importlib
import importlib.util

_EXPORTS = {
    "PxSKLearnRegressor": ".wrappers.sklearn",
    "PxSKLearnClassifier": ".wrappers.sklearn",
    "PxRegressor": ".wrappers.arbitrary",
    "PxClassifier": ".wrappers.arbitrary",
    "PxScoredRegressor": ".wrappers.scored",
    "PxScoredClassifier": ".wrappers.scored",
    "PxRandomForestRegressor": ".wrappers.builtin.randomforest",
    "PxRandomForestClassifier": ".wrappers.builtin.randomforest",
    "PxXGBRegressor": ".wrappers.builtin.xgboost",
    "PxXGBClassifier": ".wrappers.builtin.xgboost",
    "PxElasticNet": ".wrappers.builtin.linear_model",
    "PxLogisticRegression": ".wrappers.builtin.linear_model",
    "PxGLMTreeRegressor": ".glmtree.glmtree",
    "PxGLMLeafBoostRegressor": ".glmtree.glmleafboost",
    "PxGLMLeafBoostClassifier": ".glmtree.glmleafboost",
    "PxGradientBoostingRegressor": ".wrappers.builtin.gradientboosting",
    "PxGradientBoostingClassifier": ".wrappers.builtin.gradientboosting",
    "PxDecisionTreeRegressor": ".wrappers.builtin.decision_tree",
    "PxDecisionTreeClassifier": ".wrappers.builtin.decision_tree",
    "PxLGBMRegressor": ".wrappers.builtin.lightgbm",
    "PxLGBMClassifier": ".wrappers.builtin.lightgbm",
    "PxCatBoostRegressor": ".wrappers.builtin.catboost",
    "PxCatBoostClassifier": ".wrappers.builtin.catboost",
    "PxMoERegressor": ".wrappers.builtin.moe",
    "PxMoEClassifier": ".wrappers.builtin.moe",
    "PxReLUDNNRegressor": ".wrappers.builtin.relu_dnn",
    "PxReLUDNNClassifier": ".wrappers.builtin.relu_dnn",
    "PxNetTreeRegressor": ".wrappers.builtin.nettree",
    "PxNetTreeClassifier": ".wrappers.builtin.nettree",
    "ModelShelf": ".model_shelf",
}

_NEEDS_TORCH = ("PxNetTreeRegressor", "PxNetTreeClassifier")



def _have_torch():
    try:
        return importlib.util.find_spec("torch") is not None
    except (ImportError, ValueError):  # a broken or blocked install counts as none
        return False


__all__ = sorted(name for name in _EXPORTS if name not in _NEEDS_TORCH or _have_torch())


def __getattr__(name):
    module = _EXPORTS.get(name)
    if module is None:
        raise AttributeError("module %r has no attribute %r" % (__name__, name))
    value = getattr(importlib.import_module(module, __name__), name)
    globals()[name] = value
    return value


def __dir__():
    return sorted(set(globals()) | set(_EXPORTS))
