# cython: annotation_typing=False
"""`SHAPExplainer`: sHAP values of one sample against a background sample."""

from ...utils.helper import strict_args


class SHAPExplainer:
    """SHAP values of one sample against a background sample

    Parameters
    ----------
    dataset : DatasetStore
        The dataset whose splits are used.
    model : ModelBase
        The fitted model tested.
    """

    def __init__(self, dataset, model):
        self.dataset = dataset
        self.model = model
        self.key = "explain_shap"

    @strict_args
    def run(self, dataset: str = "test", sample_index: int = 0, baseline_dataset: str = "train",
            baseline_sample_index: int = None, baseline_sample_size: int = 500, random_state: int = 0):
        """SHAP values of one sample against a background sample.

        Parameters
        ----------
        dataset : {"main", "train", "test"}, default="test"
            Data split to use: "main", "train" or "test".
        sample_index : int, default=0
            Position, within the split, of the row explained.
        baseline_dataset : {"main", "train", "test"}, default="train"
            Data split the background rows are drawn from.
        baseline_sample_index : int, default=None
            Position of a single background row, or None for a random background sample.
        baseline_sample_size : int, default=500
            Number of background rows drawn when no background row is named.
        random_state : int, default=0
            Seed of the random steps.

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "explain_shap"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value : dict of the detailed results
            - table : pandas.DataFrame of the results, or None
            - options : chart option structures of the results, or None
        """
        raise NotImplementedError(
            "SHAPExplainer.run is not available yet: it arrives with the post-hoc explainers.")
