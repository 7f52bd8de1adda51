"""LightGBM models of the system, interpretable as functional-ANOVA models."""

from lightgbm import LGBMClassifier, LGBMRegressor

from ..sklearn import PxSKLearnClassifier, PxSKLearnRegressor
from .fanova_core import FANOVATreeInterpretBase
from ....utils.helper import strict_args


def _lgbm_params(self, deep=True):
    """Get parameters for this estimator.

    Parameters
    ----------
    deep : bool, default=True
        Passed to the estimator's own `get_params`.

    Returns
    -------
    params : dict
        The estimator's parameters, with "linear_trees" telling whether the leaves hold
        linear models (LightGBM takes either spelling, "linear_tree" or "linear_trees").
    """
    params = self.estimator.get_params(deep=deep)
    params["linear_trees"] = bool(params.get("linear_trees") or params.get("linear_tree"))
    return params


class PxLGBMRegressor(PxSKLearnRegressor, FANOVATreeInterpretBase):
    """A lightweight wrapper of LightGBM's `LGBMRegressor` (constant or linear leaves).

    Interpretation needs `max_depth` 1 or 2 (LightGBM's default -1 sets no limit).

    Parameters
    ----------
    name : str, default=None
        The name of the model.
    *args
        Positional arguments passed to the underlying `LGBMRegressor`.
    **kwargs
        Keyword arguments passed to the underlying `LGBMRegressor`.
    """

    @strict_args
    def __init__(self, name: str = None, *args, **kwargs):
        PxSKLearnRegressor.__init__(self, name=name, estimator=LGBMRegressor(*args, **kwargs))

    get_params = _lgbm_params


class PxLGBMClassifier(PxSKLearnClassifier, FANOVATreeInterpretBase):
    """A lightweight wrapper of LightGBM's `LGBMClassifier` (constant or linear leaves).

    Interpretation needs `max_depth` 1 or 2 and two classes; it is on the raw score.

    Parameters
    ----------
    name : str, default=None
        The name of the model.
    *args
        Positional arguments passed to the underlying `LGBMClassifier`.
    **kwargs
        Keyword arguments passed to the underlying `LGBMClassifier`.
    """

    @strict_args
    def __init__(self, name: str = None, *args, **kwargs):
        PxSKLearnClassifier.__init__(self, name=name, estimator=LGBMClassifier(*args, **kwargs))

    get_params = _lgbm_params
