# cython: annotation_typing=False
"""`LocalFeatureImportance`: one-sample feature-importance view of an interpreted model."""

from ....utils.helper import strict_args


class LocalFeatureImportance:
    """One-sample feature-importance view of an interpreted model

    Built as ``LocalFeatureImportance(dataset, model)``.
    """

    def __init__(self, dataset, model):
        self.dataset = dataset
        self.model = model

    @strict_args
    def run_local_imp(self, dataset: str = "test", sample_index: int = 0, centered: bool = True):
        """Local feature importance: each feature's contribution to one sample's prediction.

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
            - key : "interpret_fi_local"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value : dict of the detailed results
            - table : pandas.DataFrame of the results, or None
            - options : chart option structures of the results, or None
        """
        raise NotImplementedError(
            "LocalFeatureImportance.run_local_imp is not available yet: it arrives with the effect and importance interpretation.")
