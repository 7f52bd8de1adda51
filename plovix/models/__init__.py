"""The system's model classes and the model shelf.

Names are resolved on first use, so importing a single submodule (``plovix.models.base``)
does not load every model family.
"""

import importlib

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
    "ModelShelf": ".model_shelf",
}

__all__ = sorted(_EXPORTS)


def __getattr__(name):
    module = _EXPORTS.get(name)
    if module is None:
        raise AttributeError("module %r has no attribute %r" % (__name__, name))
    value = getattr(importlib.import_module(module, __name__), name)
    globals()[name] = value
    return value


def __dir__():
    return sorted(set(globals()) | set(_EXPORTS))
