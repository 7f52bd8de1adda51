"""CatBoost models of the system, interpretable as functional-ANOVA models."""

from catboost import CatBoostClassifier, CatBoostRegressor

from ..sklearn import PxSKLearnClassifier, PxSKLearnRegressor
from .fanova_core import FANOVATreeInterpretBase
from ....utils.helper import strict_args

# CatBoost's own default tree depth, reported when no depth was given
_DEFAULT_DEPTH = 6


def _one_depth(kwargs):
    # the library calls the depth "depth" and takes "max_depth" as an alias: keep one
    if "max_depth" in kwargs and "depth" in kwargs:
        raise ValueError("Give the tree depth as either max_depth or depth, not both.")
    if "max_depth" in kwargs:
        kwargs["depth"] = kwargs.pop("max_depth")
    return kwargs


def _catboost_params(self, deep=True):
    """Get parameters for this estimator.

    Parameters
    ----------
    deep : bool, default=True
        Passed to the estimator's own `get_params`.

    Returns
    -------
    params : dict
        The parameters given to the estimator, the tree depth always under "max_depth"
        (CatBoost's default 6 when none was given).
    """
    params = dict(self.estimator.get_params(deep=deep))
    depth = params.pop("depth", None)
    if depth is None:
        depth = params.pop("max_depth", None)
    params["max_depth"] = _DEFAULT_DEPTH if depth is None else depth
    return params


def _catboost_set_params(self, **params):
    """Set the parameters of this estimator ("name", "estimator", or CatBoost's own; the
    depth under "max_depth" or "depth").

    Returns
    -------
    self : object
        The wrapper.
    """
    if "name" in params:
        self.name = params.pop("name")
    if "estimator" in params:
        self.estimator = params.pop("estimator")
    params = _one_depth(params)
    if params:
        self.estimator.set_params(**params)
    return self


class PxCatBoostRegressor(PxSKLearnRegressor, FANOVATreeInterpretBase):
    """A lightweight wrapper of CatBoost's `CatBoostRegressor`.

    Parameters
    ----------
    name : str, default=None
        The name of the model.
    *args
        Positional arguments passed to the underlying `CatBoostRegressor`.
    **kwargs
        Keyword arguments passed to the underlying `CatBoostRegressor` (the depth as
        `max_depth` or `depth`).
    """

    @strict_args
    def __init__(self, name: str = None, *args, **kwargs):
        PxSKLearnRegressor.__init__(self, name=name, estimator=CatBoostRegressor(*args, **_one_depth(kwargs)))

    get_params = _catboost_params
    set_params = _catboost_set_params


class PxCatBoostClassifier(PxSKLearnClassifier, FANOVATreeInterpretBase):
    """A lightweight wrapper of CatBoost's `CatBoostClassifier`.

    Only binary classifiers can be interpreted; they are unwrapped on the raw score.

    Parameters
    ----------
    name : str, default=None
        The name of the model.
    *args
        Positional arguments passed to the underlying `CatBoostClassifier`.
    **kwargs
        Keyword arguments passed to the underlying `CatBoostClassifier` (the depth as
        `max_depth` or `depth`).
    """

    @strict_args
    def __init__(self, name: str = None, *args, **kwargs):
        PxSKLearnClassifier.__init__(self, name=name, estimator=CatBoostClassifier(*args, **_one_depth(kwargs)))

    get_params = _catboost_params
    set_params = _catboost_set_params
