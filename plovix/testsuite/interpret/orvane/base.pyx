# cython: annotation_typing=False
"""`InterpretReLUDNN`: composed interpreter of a ReLU network through its local linear models."""

from ....utils.helper import strict_args


class InterpretReLUDNN:
    """Composed interpreter of a ReLU network through its local linear models

    Built as ``model.interpret(dataset)``.
    """

    def __init__(self, dataset, model):
        self.dataset = dataset
        self.model = model

    @strict_args
    def run_llm_digest(self, dataset: str = "test"):
        """Summary of the local linear models met on one split.

        Parameters
        ----------
        dataset : {"main", "train", "test"}, default="test"
            Data split to use: "main", "train" or "test".

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "interpret_llm_digest"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value : dict of the detailed results
            - table : pandas.DataFrame of the results, or None
            - options : chart option structures of the results, or None
        """
        raise NotImplementedError(
            "InterpretReLUDNN.run_llm_digest is not available yet: it arrives with the effect and importance interpretation.")

    @strict_args
    def run_llm_pc(self, dataset: str = "test"):
        """Parallel coordinates of the local linear models' coefficients.

        Parameters
        ----------
        dataset : {"main", "train", "test"}, default="test"
            Data split to use: "main", "train" or "test".

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "interpret_llm_pc"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value : dict of the detailed results
            - table : pandas.DataFrame of the results, or None
            - options : chart option structures of the results, or None
        """
        raise NotImplementedError(
            "InterpretReLUDNN.run_llm_pc is not available yet: it arrives with the effect and importance interpretation.")

    @strict_args
    def run_llm_trace(self, feature: str, dataset: str = "test", nllms: int = 30):
        """Trace of one feature's coefficient over the largest local linear models.

        Parameters
        ----------
        feature : str
            Feature name to analyse.
        dataset : {"main", "train", "test"}, default="test"
            Data split to use: "main", "train" or "test".
        nllms : int, default=30
            Number of local linear models shown.

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "interpret_llm_trace"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value : dict of the detailed results
            - table : pandas.DataFrame of the results, or None
            - options : chart option structures of the results, or None
        """
        raise NotImplementedError(
            "InterpretReLUDNN.run_llm_trace is not available yet: it arrives with the effect and importance interpretation.")

    @strict_args
    def run_llm_spread(self, dataset: str = "test"):
        """Spread of every feature's coefficient over the local linear models.

        Parameters
        ----------
        dataset : {"main", "train", "test"}, default="test"
            Data split to use: "main", "train" or "test".

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "interpret_llm_spread"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value : dict of the detailed results
            - table : pandas.DataFrame of the results, or None
            - options : chart option structures of the results, or None
        """
        raise NotImplementedError(
            "InterpretReLUDNN.run_llm_spread is not available yet: it arrives with the effect and importance interpretation.")
