# cython: annotation_typing=False
"""`GlobalFeatureImportance`: global feature-importance view of an interpreted model."""

from ....utils.helper import strict_args


class GlobalFeatureImportance:
    """Global feature-importance view of an interpreted model

    Built as ``GlobalFeatureImportance(dataset, model)``.
    """

    def __init__(self, dataset, model):
        self.dataset = dataset
        self.model = model

    @strict_args
    def run_fi(self, dataset: str = "test"):
        """Global feature importance: the variance of each feature's total effect.

        Parameters
        ----------
        dataset : {"main", "train", "test"}, default="test"
            Data split to use: "main", "train" or "test".

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "interpret_fi"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value : dict of the detailed results
            - table : pandas.DataFrame of the results, or None
            - options : chart option structures of the results, or None
        """
        raise NotImplementedError(
            "GlobalFeatureImportance.run_fi is not available yet: it arrives with the effect and importance interpretation.")
