# cython: annotation_typing=False
"""`RebinForFairness`: mitigate unfairness by rebinning numerical features."""

from ...utils.helper import strict_args


class RebinForFairness:
    """Mitigate unfairness by rebinning numerical features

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
        self.key = "diagnose_rebin_for_fairness"

    @strict_args
    def run(self, group_config, favorable_label: int = 1, dataset: str = "test", metric: str = None,
            performance_metric: str = None, binning_features: "Union[str, Tuple]" = None,
            binning_method: str = "uniform", bins: "Union[int, Dict]" = 10):
        """Mitigate unfairness by rebinning numerical features.

        Parameters
        ----------
        group_config : dict
            Fairness group configuration: group name -> {"feature", "protected", "reference", "by_weights"}.
        favorable_label : int, default=1
            Label of the favourable outcome.
        dataset : {"main", "train", "test"}, default="test"
            Data split to use: "main", "train" or "test".
        metric : str, default=None
            Metric name; None uses the task type's default.
        performance_metric : str, default=None
            Performance metric reported next to the fairness metric.
        binning_features : str or Tuple, default=None
            Feature(s) rebinned; None uses every numerical feature.
        binning_method : str, default="uniform"
            Binning method of the rebinning.
        bins : int or Dict, default=10
            Number of bins per feature, or a dict of precomputed bin edges per feature.

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "diagnose_rebin_for_fairness"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value : dict of the detailed results
            - table : pandas.DataFrame of the results, or None
            - options : chart option structures of the results, or None
        """
        raise NotImplementedError(
            "RebinForFairness.run is not available yet: it arrives with the diagnostic tests.")
