"""The model catalogue of the dashboard's model panels.

Four process-wide tables:

- `MODEL_NAME_GENERAL`: model type key -> display name (the "Model Type" choices, in order);
- `MODEL_NAME_DICT`: model type key -> (regression class key, classification class key);
- `MODEL_DICT`: class key (the class's ``__name__``) -> model class;
- `MODEL_PARAM_DICT`: class key -> parameter name -> {"default", "type", "info", "label"?},
  in the order the panels show the parameters.

"default" is text for scalar parameters ("None" is no value) and a list for `list`
parameters; "type" is a one-argument converter of a widget's value; "info" is a list of
choices or {"step", "min", "max"} (the default bounds of a search). The monotone-capable
classes end with "mono_increasing_list" then "mono_decreasing_list", whose choices the
panels fill with the dataset's feature names.

A family whose library is missing is left out of the tables; the rest still loads. Every
class that can be registered has an entry (possibly empty), so a loaded model of any
class finds its parameter list.
"""

import ast

from ...models.glmtree.glmleafboost import PxGLMLeafBoostClassifier, PxGLMLeafBoostRegressor
from ...models.glmtree.glmtree import PxGLMTreeRegressor
from ...models.wrappers.arbitrary import PxClassifier, PxRegressor
from ...models.wrappers.builtin.decision_tree import PxDecisionTreeClassifier, PxDecisionTreeRegressor
from ...models.wrappers.builtin.gradientboosting import PxGradientBoostingClassifier, PxGradientBoostingRegressor
from ...models.wrappers.builtin.linear_model import PxElasticNet, PxLogisticRegression
from ...models.wrappers.builtin.moe import PxMoEClassifier, PxMoERegressor
from ...models.wrappers.builtin.randomforest import PxRandomForestClassifier, PxRandomForestRegressor
from ...models.wrappers.builtin.relu_dnn import PxReLUDNNClassifier, PxReLUDNNRegressor
from ...models.wrappers.builtin.xgboost import PxXGBClassifier, PxXGBRegressor
from ...models.wrappers.scored import PxScoredClassifier, PxScoredRegressor
from ...models.wrappers.sklearn import PxSKLearnClassifier, PxSKLearnRegressor

MONOTONE_PARAMS = ("mono_increasing_list", "mono_decreasing_list")


def str_to_bool(value):
    """"True"/"False" (any letter case) or a bool as a bool; other values raise ValueError."""
    if isinstance(value, bool):
        return value
    text = str(value).strip().lower()
    if text == "true":
        return True
    if text == "false":
        return False
    raise ValueError("Expected True or False, got %r." % (value,))


def positive_int_tuple(value):
    """A tuple of positive ints from its text ("(20, 10)", "20"); other values raise ValueError."""
    if isinstance(value, str):
        try:
            value = ast.literal_eval(value.strip())
        except (ValueError, SyntaxError):
            raise ValueError("Expected a tuple of positive integers, got %r." % (value,))
    if isinstance(value, int) and not isinstance(value, bool):
        value = (value,)
    if (not isinstance(value, (tuple, list)) or not value
            or not all(isinstance(item, int) and not isinstance(item, bool) and item > 0 for item in value)):
        raise ValueError("Expected a tuple of positive integers, got %r." % (value,))
    return tuple(value)


def _int(default, low, high, step=1):
    return {"default": default, "type": int, "info": {"step": step, "min": low, "max": high}}


def _float(default, low, high, step=0.01):
    return {"default": default, "type": float, "info": {"step": step, "min": low, "max": high}}


def _choice(default, choices):
    return {"default": default, "type": str, "info": list(choices)}


def _bool(default):
    return {"default": default, "type": str_to_bool, "info": ["True", "False"]}


def _monotone():
    return {MONOTONE_PARAMS[0]: {"default": [], "type": list, "info": [], "label": "Monotone Increasing"},
            MONOTONE_PARAMS[1]: {"default": [], "type": list, "info": [], "label": "Monotone Decreasing"}}


def _entry(*items, monotone=False):
    entry = {}
    for name, description in items:
        entry[name] = description
    if monotone:
        entry.update(_monotone())
    return entry


def _xgb_params():
    return _entry(("n_estimators", _int("100", 1, 1000)), ("max_depth", _int("2", 1, 10)),
                  ("learning_rate", _float("0.3", 0.001, 1.0)), ("subsample", _float("1.0", 0.1, 1.0)),
                  ("reg_lambda", _float("1.0", 0.0, 100.0)), ("random_state", _int("0", 0, 10000)),
                  monotone=True)


def _lgbm_params():
    return _entry(("n_estimators", _int("100", 1, 1000)), ("max_depth", _int("2", 1, 10)),
                  ("learning_rate", _float("0.1", 0.001, 1.0)), ("min_child_samples", _int("20", 1, 1000)),
                  ("reg_lambda", _float("0.0", 0.0, 100.0)), ("random_state", _int("0", 0, 10000)),
                  monotone=True)


def _catboost_params():
    return _entry(("n_estimators", _int("100", 1, 1000)), ("max_depth", _int("2", 1, 10)),
                  ("learning_rate", _float("0.1", 0.001, 1.0)), ("l2_leaf_reg", _float("3.0", 0.0, 100.0)),
                  ("random_state", _int("0", 0, 10000)),
                  # off by default: training would otherwise write a log folder into the working folder
                  ("allow_writing_files", _bool("False")))


def _gbdt_params():
    return _entry(("n_estimators", _int("100", 1, 1000)), ("max_depth", _int("2", 1, 10)),
                  ("learning_rate", _float("0.1", 0.001, 1.0)), ("subsample", _float("1.0", 0.1, 1.0)),
                  ("random_state", _int("0", 0, 10000)))


def _rf_params():
    return _entry(("n_estimators", _int("100", 1, 1000)), ("max_depth", _int("2", 1, 10)),
                  ("min_samples_leaf", _int("1", 1, 1000)), ("random_state", _int("0", 0, 10000)))


def _glmtree_params():
    return _entry(("n_estimators", _int("100", 1, 1000)), ("max_depth", _int("1", 1, 1)),
                  ("learning_rate", _float("1.0", 0.01, 1.0)), ("min_samples_leaf", _int("50", 1, 1000)),
                  ("reg_lambda", _float("0.1", 0.0, 10.0)), ("random_state", _int("0", 0, 10000)))


def _dt_params(criteria):
    return _entry(("max_depth", _int("2", 1, 10)), ("min_samples_leaf", _int("1", 1, 1000)),
                  ("criterion", _choice(criteria[0], criteria)), ("random_state", _int("0", 0, 10000)))


def _moe_params():
    return _entry(("n_clusters", _int("3", 1, 20)), ("max_depth", _int("2", 1, 10)),
                  ("n_estimators", _int("100", 1, 1000)), ("learning_rate", _float("0.1", 0.001, 1.0)),
                  ("random_state", _int("0", 0, 10000)), monotone=True)


def _relu_params():
    return _entry(("hidden_layer_sizes", {"default": "(20, 10)", "type": positive_int_tuple, "info": None}),
                  ("alpha", _float("0.0001", 0.0, 1.0, step=0.0001)),
                  ("learning_rate_init", _float("0.001", 0.0001, 1.0, step=0.0001)),
                  ("max_iter", _int("200", 1, 10000)), ("random_state", _int("0", 0, 10000)))


def _glm_regression_params():
    return _entry(("alpha", _float("0.01", 0.0, 10.0)), ("l1_ratio", _float("0.5", 0.0, 1.0)),
                  ("fit_intercept", _bool("True")))


def _glm_classification_params():
    return _entry(("C", _float("1.0", 0.001, 100.0)), ("max_iter", _int("100", 1, 10000)),
                  ("fit_intercept", _bool("True")))


MODEL_NAME_GENERAL = {}
MODEL_NAME_DICT = {}
MODEL_DICT = {}
MODEL_PARAM_DICT = {}
# families left out because their library could not be imported: type key -> reason
MISSING_FAMILIES = {}


def _add_family(key, display_name, regressor, classifier, regressor_params, classifier_params):
    MODEL_NAME_GENERAL[key] = display_name
    MODEL_NAME_DICT[key] = (regressor.__name__, classifier.__name__)
    MODEL_DICT[regressor.__name__] = regressor
    MODEL_DICT[classifier.__name__] = classifier
    MODEL_PARAM_DICT[regressor.__name__] = regressor_params
    MODEL_PARAM_DICT[classifier.__name__] = classifier_params


def _add_optional_family(key, display_name, module, regressor_name, classifier_name, params):
    import importlib
    try:
        loaded = importlib.import_module(module)
    except ImportError as exc:
        MISSING_FAMILIES[key] = str(exc)
        return
    _add_family(key, display_name, getattr(loaded, regressor_name), getattr(loaded, classifier_name),
                params(), params())


_add_family("xgboost", "XGBoost", PxXGBRegressor, PxXGBClassifier, _xgb_params(), _xgb_params())
_add_optional_family("lgbm", "LightGBM", "plovix.models.wrappers.builtin.lightgbm", "PxLGBMRegressor",
                     "PxLGBMClassifier", _lgbm_params)
_add_optional_family("catboost", "CatBoost", "plovix.models.wrappers.builtin.catboost", "PxCatBoostRegressor",
                     "PxCatBoostClassifier", _catboost_params)
_add_family("glm", "GLM", PxElasticNet, PxLogisticRegression, _glm_regression_params(),
            _glm_classification_params())
_add_family("glmtree", "GLMTree Boosting", PxGLMLeafBoostRegressor, PxGLMLeafBoostClassifier,
            _glmtree_params(), _glmtree_params())
_add_family("gbdt", "Gradient Boosting", PxGradientBoostingRegressor, PxGradientBoostingClassifier,
            _gbdt_params(), _gbdt_params())
_add_family("rf", "Random Forest", PxRandomForestRegressor, PxRandomForestClassifier, _rf_params(), _rf_params())
_add_family("dt", "Decision Tree", PxDecisionTreeRegressor, PxDecisionTreeClassifier,
            _dt_params(["squared_error", "absolute_error", "friedman_mse"]), _dt_params(["gini", "entropy", "log_loss"]))
_add_family("moe", "Mixture of Experts", PxMoERegressor, PxMoEClassifier, _moe_params(), _moe_params())
_add_family("reludnn", "ReLU DNN", PxReLUDNNRegressor, PxReLUDNNClassifier, _relu_params(), _relu_params())

# Registrable classes the panels do not train: an entry (possibly empty) lets a loaded model
# of them find its parameter list. They need more than defaults to be built, so they are no
# keys of MODEL_DICT.
for _cls in (PxRegressor, PxClassifier, PxScoredRegressor, PxScoredClassifier):
    MODEL_PARAM_DICT.setdefault(_cls.__name__, {})
# a wrapped scikit-learn model reports its name and the estimator it wraps
for _cls in (PxSKLearnRegressor, PxSKLearnClassifier):
    MODEL_PARAM_DICT.setdefault(_cls.__name__, _entry(
        ("name", {"default": "None", "type": str, "info": None}),
        ("estimator", {"default": "None", "type": str, "info": None})))
MODEL_PARAM_DICT.setdefault(PxGLMTreeRegressor.__name__, _entry(
    ("max_depth", _int("1", 1, 10)), ("min_samples_leaf", _int("50", 1, 1000))))
# the neural-tree models load their network library on import: named here, not imported
for _name in ("PxNetTreeRegressor", "PxNetTreeClassifier"):
    MODEL_PARAM_DICT.setdefault(_name, _entry(
        ("n_estimators", _int("10", 1, 1000)), ("max_depth", _int("1", 1, 1)),
        ("learning_rate", _float("0.3", 0.001, 1.0)), ("reg_lambda", _float("0.1", 0.0, 10.0)),
        ("nn_epochs", _int("100", 1, 10000)), ("random_state", _int("0", 0, 10000))))
del _cls, _name
