"""Random-forest models of the system, interpretable as functional-ANOVA models."""

from sklearn.ensemble import RandomForestRegressor, RandomForestClassifier

from ..sklearn import PxSKLearnClassifier, PxSKLearnRegressor, _estimator_params
from .fanova_core import FANOVATreeInterpretBase
from ....utils.helper import strict_args


class PxRandomForestRegressor(PxSKLearnRegressor, FANOVATreeInterpretBase):
    """A lightweight wrapper of scikit-learn's `RandomForestRegressor`.

    Parameters
    ----------
    name : str, default=None
        The name of the model.
    *args
        Positional arguments passed to the underlying `RandomForestRegressor`.
    **kwargs
        Keyword arguments passed to the underlying `RandomForestRegressor`.
    """

    @strict_args
    def __init__(self, name: str = None, *args, **kwargs):
        PxSKLearnRegressor.__init__(self, name=name, estimator=RandomForestRegressor(*args, **kwargs))

    get_params = _estimator_params


class PxRandomForestClassifier(PxSKLearnClassifier, FANOVATreeInterpretBase):
    """A lightweight wrapper of scikit-learn's `RandomForestClassifier`.

    Parameters
    ----------
    name : str, default=None
        The name of the model.
    *args
        Positional arguments passed to the underlying `RandomForestClassifier`.
    **kwargs
        Keyword arguments passed to the underlying `RandomForestClassifier`.
    """

    @strict_args
    def __init__(self, name: str = None, *args, **kwargs):
        PxSKLearnClassifier.__init__(self, name=name, estimator=RandomForestClassifier(*args, **kwargs))

    get_params = _estimator_params
