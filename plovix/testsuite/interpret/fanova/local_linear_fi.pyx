# cython: annotation_typing=False
"""`LocalLinearFeatureImportance`: one-sample local-linear feature-importance view."""

from ....utils.helper import strict_args


class LocalLinearFeatureImportance:
    """One-sample local-linear feature-importance view

    Built as ``LocalLinearFeatureImportance(dataset, model)``.
    """

    def __init__(self, dataset, model):
        self.dataset = dataset
        self.model = model

    @strict_args
    def run_local_linear_fi(self, dataset: str = "test", sample_index: int = 0, centered: bool = True):
        """Local feature importance of one sample from its local linear model.

        Parameters
        ----------
        dataset : {"main", "train", "test"}, default="test"
            Data split to use: "main", "train" or "test".
        sample_index : int, default=0
            Position, within the split, of the row explained.
        centered : bool, default=True
            Whether feature values are centred by their mean.

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "interpret_local_linear_fi"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value : dict of the detailed results
            - table : pandas.DataFrame of the results, or None
            - options : chart option structures of the results, or None
        """
        raise NotImplementedError(
            "LocalLinearFeatureImportance.run_local_linear_fi is not available yet: it arrives with the effect and importance interpretation.")
