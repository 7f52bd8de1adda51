"""XGBoost models of the system, interpretable as functional-ANOVA models."""

from xgboost import XGBRegressor, XGBClassifier

from ..sklearn import PxSKLearnClassifier, PxSKLearnRegressor, _estimator_params
from .fanova_core import FANOVATreeInterpretBase
from ....utils.helper import strict_args


class PxXGBRegressor(PxSKLearnRegressor, FANOVATreeInterpretBase):
    """A lightweight wrapper of XGBoost's `XGBRegressor`.

    Parameters
    ----------
    name : str, default=None
        The name of the model.
    *args
        Positional arguments passed to the underlying `XGBRegressor`.
    **kwargs
        Keyword arguments passed to the underlying `XGBRegressor`.
    """

    @strict_args
    def __init__(self, name: str = None, *args, **kwargs):
        PxSKLearnRegressor.__init__(self, name=name, estimator=XGBRegressor(*args, **kwargs))

    get_params = _estimator_params


class PxXGBClassifier(PxSKLearnClassifier, FANOVATreeInterpretBase):
    """A lightweight wrapper of XGBoost's `XGBClassifier`.

    Parameters
    ----------
    name : str, default=None
        The name of the model.
    *args
        Positional arguments passed to the underlying `XGBClassifier`.
    **kwargs
        Keyword arguments passed to the underlying `XGBClassifier`.
    """

    @strict_args
    def __init__(self, name: str = None, *args, **kwargs):
        PxSKLearnClassifier.__init__(self, name=name, estimator=XGBClassifier(*args, **kwargs))

    get_params = _estimator_params
