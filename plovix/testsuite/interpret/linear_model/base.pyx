# cython: annotation_typing=False
"""`InterpretLinearModel`: composed interpreter of a penalised linear model."""

from ....utils.helper import strict_args


class InterpretLinearModel:
    """Composed interpreter of a penalised linear model

    Built as ``model.interpret(dataset)``.
    """

    def __init__(self, dataset, model):
        self.dataset = dataset
        self.model = model

    @strict_args
    def run_coef(self, features: "Union[str, Tuple[str]]" = None):
        """Coefficients of the linear model.

        Parameters
        ----------
        features : str or Tuple of str, default=None
            Feature name(s) to analyse; None means every active feature.

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "interpret_coef"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value : dict of the detailed results
            - table : pandas.DataFrame of the results, or None
            - options : chart option structures of the results, or None
        """
        raise NotImplementedError(
            "InterpretLinearModel.run_coef is not available yet: it arrives with the effect and importance interpretation.")
