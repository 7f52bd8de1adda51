# cython: annotation_typing=False
"""`CompareSlicingRobustness`: compare the models' performance under perturbation per slice of one feature."""

from ...utils.helper import strict_args


class CompareSlicingRobustness:
    """Compare the models' performance under perturbation per slice of one feature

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
        self.key = "compare_slicing_robustness"

    @strict_args
    def run(self, features: str, dataset: str = "test", metric: str = None, method: str = "uniform",
            bins: "Union[int, Dict]" = 10, n_estimators: int = 1000, threshold: "Union[float, int]" = None,
            n_repeats: int = 10, perturb_features: "Union[str, Tuple]" = None, perturb_method: str = "normal",
            noise_levels: "Union[float, int]" = 0.1, random_state: int = 0):
        """Compare the models' performance under perturbation per slice of one feature.

        Parameters
        ----------
        features : str
            Feature name(s) to analyse; None means every active feature.
        dataset : {"main", "train", "test"}, default="test"
            Data split to use: "main", "train" or "test".
        metric : str, default=None
            Metric name; None uses the task type's default.
        method : str, default="uniform"
            Binning method of the slices: "uniform", "quantile", "auto-xgb1" or "precompute".
        bins : int or Dict, default=10
            Number of bins per feature, or a dict of precomputed bin edges per feature.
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
            - key : "compare_slicing_robustness"
            - data : name of the dataset used
            - model : name of the models
            - inputs : the arguments of the call
            - value : dict of the detailed results
            - table : pandas.DataFrame of the results, or None
            - options : chart option structures of the results, or None
        """
        raise NotImplementedError(
            "CompareSlicingRobustness.run is not available yet: it arrives with the model comparison tests.")
