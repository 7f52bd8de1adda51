"""Decision-tree models of the system, drawn as tree diagrams."""

from sklearn.tree import DecisionTreeRegressor, DecisionTreeClassifier

from ..sklearn import PxSKLearnClassifier, PxSKLearnRegressor, _estimator_params
from ....utils.helper import strict_args


class PxDecisionTreeRegressor(PxSKLearnRegressor):
    """A lightweight wrapper of scikit-learn's `DecisionTreeRegressor`.

    Parameters
    ----------
    name : str, default=None
        The name of the model.
    *args
        Positional arguments passed to the underlying `DecisionTreeRegressor`.
    **kwargs
        Keyword arguments passed to the underlying `DecisionTreeRegressor`.
    """

    @strict_args
    def __init__(self, name: str = None, *args, **kwargs):
        PxSKLearnRegressor.__init__(self, name=name, estimator=DecisionTreeRegressor(*args, **kwargs))

    get_params = _estimator_params


class PxDecisionTreeClassifier(PxSKLearnClassifier):
    """A lightweight wrapper of scikit-learn's `DecisionTreeClassifier`.

    Parameters
    ----------
    name : str, default=None
        The name of the model.
    *args
        Positional arguments passed to the underlying `DecisionTreeClassifier`.
    **kwargs
        Keyword arguments passed to the underlying `DecisionTreeClassifier`.
    """

    @strict_args
    def __init__(self, name: str = None, *args, **kwargs):
        PxSKLearnClassifier.__init__(self, name=name, estimator=DecisionTreeClassifier(*args, **kwargs))

    get_params = _estimator_params
