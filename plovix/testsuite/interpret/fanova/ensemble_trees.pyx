# cython: annotation_typing=False
"""`InterpretEnsembleTree`: picks the unwrapper of a fitted tree-ensemble model by its class name."""

import importlib

from ....utils.helper import strict_args

_PKG = "plovix.testsuite.interpret.fanova."

# (class names, depth limit or None, unwrapper module, unwrapper class, keyword set);
# walked from the top, the first row naming the class is taken.
_ROWS = (
    (("PxCatBoostRegressor", "PxCatBoostClassifier"), 2, "tree_constant.extractor.catboost",
     "InterpretCATBoost", "A"),
    (("PxXGBRegressor", "PxXGBClassifier"), 2, "tree_constant.extractor.xgboost", "InterpretXGBoot", "A"),
    (("PxGLMLeafBoostRegressor", "PxGLMLeafBoostClassifier"), 1, "tree_linear.extractor.glmleafboost",
     "InterpretBGLMTree", "B+boost"),
    (("PxNetTreeRegressor", "PxNetTreeClassifier"), 1, "tree_linear.extractor.nettree", "InterpretNetTree", "B"),
    (("PxLGBMRegressor", "PxLGBMClassifier"), 2, None, None, None),
    (("PxRandomForestRegressor",), 2, "tree_constant.extractor.randomforest", "InterpretRFRegressor", "A"),
    (("PxRandomForestClassifier",), 2, "tree_constant.extractor.randomforest", "InterpretRFClassifier", "A"),
    (("PxGradientBoostingRegressor",), 2, "tree_constant.extractor.gradientboosting",
     "InterpretGBDTRegressor", "A"),
    (("PxGradientBoostingClassifier",), 2, "tree_constant.extractor.gradientboosting",
     "InterpretGBDTClassifier", "A"),
)

# libraries whose absence makes an unwrapper module unimportable, by module
_LIBRARIES = {"tree_constant.extractor.catboost": "catboost", "tree_constant.extractor.xgboost": "xgboost",
              "tree_constant.extractor.lightgbm": "lightgbm", "tree_linear.extractor.lightgbm": "lightgbm",
              "tree_linear.extractor.nettree": "torch"}


def _unwrapper_class(module, name):
    # imported per row, so that one missing family leaves the others usable
    try:
        mod = importlib.import_module(_PKG + module)
    except ImportError as exc:
        library = _LIBRARIES.get(module)
        if library is not None and getattr(exc, "name", None) == library:
            raise ImportError("Unwrapping this model needs the '%s' package, which is not installed."
                              % library) from exc
        raise ImportError("The unwrapper %s (module %s) is not available: %s" % (name, _PKG + module, exc)) from exc
    return getattr(mod, name)


def _too_deep(depth, limit):
    # None, and for the library tree families a depth of 0 or below, mean no limit
    if depth is None:
        return True
    if limit == 2 and not isinstance(depth, bool) and isinstance(depth, (int, float)) and depth <= 0:
        return True
    return depth > limit


class InterpretEnsembleTree:
    """Unwrap a fitted tree-ensemble model into functional-ANOVA form.

    Supports the system's XGBoost, CatBoost, LightGBM (constant and linear leaves),
    scikit-learn random-forest and gradient-boosting models, and the GLM-tree and
    neural-tree boosters. The unwrapper chosen by the model's class name is built with
    the settings given; every attribute the dispatcher lacks (`fit`, `effects_`,
    `intercept_`, `_predict_effect` ...) is read from it. Random-forest classifiers
    are unwrapped on the probability level; the other classifiers on their raw score
    (log-odds), so the unwrapped results of the other classifiers are not
    probabilities.

    Parameters
    ----------
    model : object
        A fitted ensemble tree model.
    feature_names : list of str
        The feature names.
    feature_types : list of str
        The feature types.
    purification : bool, default=True
        Whether to perform purification.
    tolerance : float, default=1e-3
        The stopping threshold of purification algorithm.
    sample_size : int, default=1000
        Number of rows (at most) used by the purification.

    Attributes
    ----------
    intercept_ : float
        The intercept term of the unwrapped model.
    effects_ : dict
        The dictionary containing all the unwrapped information.
    """

    @strict_args
    def __init__(self, model, feature_names, feature_types, purification=True, tolerance: float = 0.001,
                 sample_size: int = 1000):
        tolerance = float(tolerance)
        name = model.__class__.__name__
        for names, limit, module, cls_name, keywords in _ROWS:
            if name not in names:
                continue
            params = model.get_params()
            depth = params.get("max_depth")
            if _too_deep(depth, limit):
                raise ValueError("Does not support max_depth > %d." % limit)
            if module is None:
                if params.get("linear_trees"):
                    module, cls_name, keywords = "tree_linear.extractor.lightgbm", "InterpretLGBMLinear", "B"
                else:
                    module, cls_name, keywords = "tree_constant.extractor.lightgbm", "InterpretLGBM", "A"
            cls = _unwrapper_class(module, cls_name)
            kwargs = {"model": model, "feature_names": feature_names, "feature_types": feature_types,
                      "purification": purification}
            if keywords == "A":
                kwargs["tolerance"] = tolerance
            kwargs["sample_size"] = sample_size
            if keywords == "B+boost":
                kwargs["is_boost"] = True
            self.__dict__["__unp__"] = cls(**kwargs)
            return
        raise ValueError("Not supported estimator.")

    def __getattr__(self, attr):
        try:
            unwrapper = self.__dict__["__unp__"]
        except KeyError:
            raise AttributeError("'InterpretEnsembleTree' object has no attribute '%s'" % attr)
        return getattr(unwrapper, attr)
