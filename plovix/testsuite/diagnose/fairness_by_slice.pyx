# cython: annotation_typing=False
"""`FairnessBySlice`: fairness metric per slice of one or two features."""

from ...utils.helper import strict_args


class FairnessBySlice:
    """Fairness metric per slice of one or two features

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
        self.key = "diagnose_fairness_by_slice"

    @strict_args
    def run(self, group_config, features: "Union[str, Tuple]" = None, favorable_label: int = 1,
            dataset: str = "test", metric: str = None, method: str = "uniform", bins: "Union[int, Dict]" = 10,
            n_estimators: int = 1000, threshold: "Union[float, int]" = None):
        """Fairness metric per slice of one or two features.

        Parameters
        ----------
        group_config : dict
            Fairness group configuration: group name -> {"feature", "protected", "reference", "by_weights"}.
        features : str or Tuple, default=None
            Feature name(s) to analyse; None means every active feature.
        favorable_label : int, default=1
            Label of the favourable outcome.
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

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "diagnose_fairness_by_slice"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value : dict of the detailed results
            - table : pandas.DataFrame of the results, or None
            - options : chart option structures of the results, or None
        """
        raise NotImplementedError(
            "FairnessBySlice.run is not available yet: it arrives with the diagnostic tests.")
