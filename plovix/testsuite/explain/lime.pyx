# cython: annotation_typing=False
"""`LIMEExplainer`: lIME explanation of one sample."""

from ...utils.helper import strict_args


class LIMEExplainer:
    """LIME explanation of one sample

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
        self.key = "explain_lime"

    @strict_args
    def run(self, dataset: str = "test", sample_index: int = 0, centered: bool = True, random_state: int = 0):
        """LIME explanation of one sample.

        Parameters
        ----------
        dataset : {"main", "train", "test"}, default="test"
            Data split to use: "main", "train" or "test".
        sample_index : int, default=0
            Position, within the split, of the row explained.
        centered : bool, default=True
            Whether feature values are centred by their mean.
        random_state : int, default=0
            Seed of the random steps.

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "explain_lime"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value : dict of the detailed results
            - table : pandas.DataFrame of the results, or None
            - options : chart option structures of the results, or None
        """
        raise NotImplementedError(
            "LIMEExplainer.run is not available yet: it arrives with the post-hoc explainers.")
