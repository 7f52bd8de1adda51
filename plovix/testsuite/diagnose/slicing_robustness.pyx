# cython: annotation_typing=False
"""`SlicingRobustness`: performance under input perturbation per slice of one or two features."""

from ...utils.helper import strict_args


class SlicingRobustness:
    """Performance under input perturbation per slice of one or two features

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
        self.key = "diagnose_slicing_robustness"

    @strict_args
    def run(self, features: "Union[str, Tuple]" = None, dataset: str = "test", method: str = "uniform",
            bins: "Union[int, Dict]" = 10, metric: str = None, n_estimators: int = 1000,
            threshold: "Union[float, int]" = None, n_repeats: int = 10,
            perturb_features: "Union[str, Tuple]" = None, perturb_method: str = "normal",
            noise_levels: "Union[float, int]" = 0.1, random_state: int = 0):
        """Performance under input perturbation per slice of one or two features.

        Parameters
        ----------
        features : str or Tuple, default=None
            Feature name(s) to analyse; None means every active feature.
        dataset : {"main", "train", "test"}, default="test"
            Data split to use: "main", "train" or "test".
        method : str, default="uniform"
            Binning method of the slices: "uniform", "quantile", "auto-xgb1" or "precompute".
        bins : int or Dict, default=10
            Number of bins per feature, or a dict of precomputed bin edges per feature.
        metric : str, default=None
            Metric name; None uses the task type's default.
        n_estimators : int, default=1000
            Number of trees of the surrogate or residual model.
        threshold : float or int, default=None
            Metric value that marks a slice as weak; None uses the whole-split value.
        n_repeats : int, default=10
            Number of repetitions of each random perturbation.
        perturb_features : str or Tuple, default=None
            Feature(s) perturbed; None perturbs every active feature.
        perturb_method : str, default="normal"
            Perturbation: "normal" (Gaussian noise) or "quantile".
        noise_levels : float or int, default=0.1
            Size(s) of the perturbation.
        random_state : int, default=0
            Seed of the random steps.

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "diagnose_slicing_robustness"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value : dict of the detailed results
            - table : pandas.DataFrame of the results, or None
            - options : chart option structures of the results, or None
        """
        raise NotImplementedError(
            "SlicingRobustness.run is not available yet: it arrives with the diagnostic tests.")
