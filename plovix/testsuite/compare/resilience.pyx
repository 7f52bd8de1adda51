# cython: annotation_typing=False
"""`CompareResilience`: compare the models' performance on their worst rows."""

from ...utils.helper import strict_args


class CompareResilience:
    """Compare the models' performance on their worst rows

    Parameters
    ----------
    dataset : DatasetStore
        The dataset whose splits are used.
    model : list of ModelBase
        The fitted models compared; the first is the reference.
    """

    def __init__(self, dataset, model):
        self.dataset = dataset
        self.model = model
        self.key = "compare_resilience"

    @strict_args
    def run(self, dataset: str = "test", method: str = "worst-sample", metric: str = None,
            alphas: tuple = None, n_clusters: int = 10, random_state: int = 0):
        """Compare the models' performance on their worst rows.

        Parameters
        ----------
        dataset : {"main", "train", "test"}, default="test"
            Data split to use: "main", "train" or "test".
        method : str, default="worst-sample"
            Binning method of the slices: "uniform", "quantile", "auto-xgb1" or "precompute".
        metric : str, default=None
            Metric name; None uses the task type's default.
        alphas : tuple, default=None
            Worst-sample ratios evaluated; None uses the default grid.
        n_clusters : int, default=10
            Number of clusters.
        random_state : int, default=0
            Seed of the random steps.

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "compare_resilience"
            - data : name of the dataset used
            - model : name of the models
            - inputs : the arguments of the call
            - value : dict of the detailed results
            - table : pandas.DataFrame of the results, or None
            - options : chart option structures of the results, or None
        """
        raise NotImplementedError(
            "CompareResilience.run is not available yet: it arrives with the model comparison tests.")
