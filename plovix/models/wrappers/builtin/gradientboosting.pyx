"""Scikit-learn gradient-boosting models of the system, interpretable as functional-ANOVA models."""

from sklearn.ensemble import GradientBoostingClassifier, GradientBoostingRegressor

from ..sklearn import PxSKLearnClassifier, PxSKLearnRegressor, _estimator_params
from .fanova_core import FANOVATreeInterpretBase
from ....utils.helper import strict_args


class PxGradientBoostingRegressor(PxSKLearnRegressor, FANOVATreeInterpretBase):
    """A lightweight wrapper of scikit-learn's `GradientBoostingRegressor`.

    Parameters
    ----------
    name : str, default=None
        The name of the model.
    *args
        Positional arguments passed to the underlying `GradientBoostingRegressor`.
    **kwargs
        Keyword arguments passed to the underlying `GradientBoostingRegressor`.
    """

    @strict_args
    def __init__(self, name: str = None, *args, **kwargs):
        PxSKLearnRegressor.__init__(self, name=name, estimator=GradientBoostingRegressor(*args, **kwargs))

    get_params = _estimator_params


class PxGradientBoostingClassifier(PxSKLearnClassifier, FANOVATreeInterpretBase):
    """A lightweight wrapper of scikit-learn's `GradientBoostingClassifier`.

    Only binary classifiers can be interpreted; they are unwrapped on the log-odds scale.

    Parameters
    ----------
    name : str, default=None
        The name of the model.
    *args
        Positional arguments passed to the underlying `GradientBoostingClassifier`.
    **kwargs
        Keyword arguments passed to the underlying `GradientBoostingClassifier`.
    """

    @strict_args
    def __init__(self, name: str = None, *args, **kwargs):
        PxSKLearnClassifier.__init__(self, name=name, estimator=GradientBoostingClassifier(*args, **kwargs))

    get_params = _estimator_params
