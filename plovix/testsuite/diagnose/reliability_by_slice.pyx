# cython: annotation_typing=False
"""`ReliabilityBySlice`: width of the conformal prediction intervals per slice of one or two features."""

from ...utils.helper import strict_args


class ReliabilityBySlice:
    """Width of the conformal prediction intervals per slice of one or two features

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
        self.key = "diagnose_reliability_by_slice"

    @strict_args
    def run(self, features: "Union[str, Tuple]" = None, train_dataset: str = "test",
            test_dataset: str = "test", test_size: float = 0.5, method: str = "uniform",
            bins: "Union[int, Dict]" = 10, n_estimators: int = 1000, threshold: "Union[float, int]" = None,
            metric: str = "width", alpha: float = 0.1, max_depth: int = 5, random_state: int = 0):
        """Width of the conformal prediction intervals per slice of one or two features.

        Parameters
        ----------
        features : str or Tuple, default=None
            Feature name(s) to analyse; None means every active feature.
        train_dataset : {"main", "train", "test"}, default="test"
            Data split of the reference (training) rows: "main", "train" or "test".
        test_dataset : {"main", "train", "test"}, default="test"
            Data split of the evaluated rows: "main", "train" or "test".
        test_size : float, default=0.5
            Share of the rows held out for calibration.
        method : str, default="uniform"
            Binning method of the slices: "uniform", "quantile", "auto-xgb1" or "precompute".
        bins : int or Dict, default=10
            Number of bins per feature, or a dict of precomputed bin edges per feature.
        n_estimators : int, default=1000
            Number of trees of the surrogate or residual model.
        threshold : float or int, default=None
            Metric value that marks a slice as weak; None uses the whole-split value.
        metric : str, default="width"
            Metric name; None uses the task type's default.
        alpha : float, default=0.1
            Miscoverage level of the conformal intervals.
        max_depth : int, default=5
            Largest depth of the trees of the surrogate or residual model.
        random_state : int, default=0
            Seed of the random steps.

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "diagnose_reliability_by_slice"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value : dict of the detailed results
            - table : pandas.DataFrame of the results, or None
            - options : chart option structures of the results, or None
        """
        test_size = float(test_size)
        alpha = float(alpha)
        raise NotImplementedError(
            "ReliabilityBySlice.run is not available yet: it arrives with the diagnostic tests.")
