"""ReLU networks of the system, interpretable through their local linear models."""

from sklearn.neural_network import MLPRegressor, MLPClassifier

from ..sklearn import PxSKLearnClassifier, PxSKLearnRegressor, _estimator_params
from ....utils.helper import strict_args


def _relu_kwargs(kwargs):
    activation = kwargs.pop("activation", "relu")
    if activation != "relu":
        raise ValueError("A ReLU network takes activation='relu' only, not %r." % (activation,))
    kwargs["activation"] = "relu"
    return kwargs


def _interpret(self, dataset):
    """Interpret the network on a dataset through its local linear models.

    Parameters
    ----------
    dataset : DatasetStore
        The dataset whose splits are interpreted.

    Returns
    -------
    InterpretReLUDNN
    """
    from ....testsuite.interpret.orvane.base import InterpretReLUDNN
    return InterpretReLUDNN(model=self, dataset=dataset)


class PxReLUDNNRegressor(PxSKLearnRegressor):
    """A ReLU network regressor: scikit-learn's `MLPRegressor` with ReLU units.

    Parameters
    ----------
    name : str, default=None
        The name of the model.
    *args
        Positional arguments passed to the underlying `MLPRegressor`.
    **kwargs
        Keyword arguments passed to the underlying `MLPRegressor`; `activation`
        must be "relu" when given.
    """

    @strict_args
    def __init__(self, name: str = None, *args, **kwargs):
        PxSKLearnRegressor.__init__(self, name=name, estimator=MLPRegressor(*args, **_relu_kwargs(kwargs)))

    get_params = _estimator_params
    interpret = _interpret


class PxReLUDNNClassifier(PxSKLearnClassifier):
    """A ReLU network binary classifier: scikit-learn's `MLPClassifier` with ReLU units.

    Its local linear models are those of the logit of the positive class.

    Parameters
    ----------
    name : str, default=None
        The name of the model.
    *args
        Positional arguments passed to the underlying `MLPClassifier`.
    **kwargs
        Keyword arguments passed to the underlying `MLPClassifier`; `activation`
        must be "relu" when given.
    """

    @strict_args
    def __init__(self, name: str = None, *args, **kwargs):
        PxSKLearnClassifier.__init__(self, name=name, estimator=MLPClassifier(*args, **_relu_kwargs(kwargs)))

    get_params = _estimator_params
    interpret = _interpret
