# cython: annotation_typing=False
"""`CompareFairness`: compare the models' fairness metrics over the configured groups."""

from ...utils.helper import strict_args


class CompareFairness:
    """Compare the models' fairness metrics over the configured groups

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
        self.key = "compare_fairness"

    @strict_args
    def run(self, group_config, favorable_label: int = 1, dataset: str = "test", metric: str = None,
            threshold: "Union[float, int]" = None):
        """Compare the models' fairness metrics over the configured groups.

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
        threshold : float or int, default=None
            Metric value that marks a slice as weak; None uses the whole-split value.

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "compare_fairness"
            - data : name of the dataset used
            - model : name of the models
            - inputs : the arguments of the call
            - value : dict of the detailed results
            - table : pandas.DataFrame of the results, or None
            - options : chart option structures of the results, or None
        """
        raise NotImplementedError(
            "CompareFairness.run is not available yet: it arrives with the model comparison tests.")
