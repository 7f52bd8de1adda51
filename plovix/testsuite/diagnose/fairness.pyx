# cython: annotation_typing=False
"""`FairnessTest`: fairness metric of every configured protected group against its reference group."""

from ...utils.helper import strict_args


class FairnessTest:
    """Fairness metric of every configured protected group against its reference group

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
        self.key = "diagnose_fairness"

    @strict_args
    def run(self, group_config, favorable_label: int = 1, dataset: str = "test", metric: str = None,
            threshold: "Union[float, int]" = None):
        """Fairness metric of every configured protected group against its reference group.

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
            - key : "diagnose_fairness"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value : dict of the detailed results
            - table : pandas.DataFrame of the results, or None
            - options : chart option structures of the results, or None
        """
        raise NotImplementedError(
            "FairnessTest.run is not available yet: it arrives with the diagnostic tests.")
