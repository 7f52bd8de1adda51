# cython: annotation_typing=False
"""`ThresholdForFairness`: mitigate unfairness by moving the probability cut-off."""

from ...utils.helper import strict_args


class ThresholdForFairness:
    """Mitigate unfairness by moving the probability cut-off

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
        self.key = "diagnose_threshold_for_fairness"

    @strict_args
    def run(self, group_config, favorable_label: int = 1, dataset: str = "test", metric: str = None,
            performance_metric: str = None, proba_cutoff: "Union[int, Tuple]" = 20):
        """Mitigate unfairness by moving the probability cut-off.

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
        proba_cutoff : int or Tuple, default=20
            Number of probability cut-offs, or the cut-offs themselves.

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "diagnose_threshold_for_fairness"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value : dict of the detailed results
            - table : pandas.DataFrame of the results, or None
            - options : chart option structures of the results, or None
        """
        raise NotImplementedError(
            "ThresholdForFairness.run is not available yet: it arrives with the diagnostic tests.")
