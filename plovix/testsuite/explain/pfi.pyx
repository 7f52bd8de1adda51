# cython: annotation_typing=False
"""`PFIExplainer`: permutation feature importance of the model on one split."""

from ...utils.helper import strict_args


class PFIExplainer:
    """Permutation feature importance of the model on one split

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
        self.key = "explain_pfi"

    @strict_args
    def run(self, dataset: str = "test", sample_size: int = 5000, n_repeats: int = 10, random_state: int = 0):
        """Permutation feature importance of the model on one split.

        Parameters
        ----------
        dataset : {"main", "train", "test"}, default="test"
            Data split to use: "main", "train" or "test".
        sample_size : int, default=5000
            Largest number of rows used; a larger split is subsampled without replacement.
        n_repeats : int, default=10
            Number of repetitions of each random perturbation.
        random_state : int, default=0
            Seed of the random steps.

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "explain_pfi"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value : dict of the detailed results
            - table : pandas.DataFrame of the results, or None
            - options : chart option structures of the results, or None
        """
        raise NotImplementedError(
            "PFIExplainer.run is not available yet: it arrives with the post-hoc explainers.")
