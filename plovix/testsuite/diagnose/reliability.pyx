# cython: annotation_typing=False
"""`ReliabilityTest`: coverage and width of split-conformal prediction intervals."""

from ...utils.helper import strict_args


class ReliabilityTest:
    """Coverage and width of split-conformal prediction intervals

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
        self.key = "diagnose_reliability"

    @strict_args
    def run(self, train_dataset: str = "test", test_dataset: str = "test", test_size: float = 0.5,
            alpha: float = 0.1, max_depth: int = 5, width_threshold: float = 0.1, random_state: int = 0):
        """Coverage and width of split-conformal prediction intervals.

        Parameters
        ----------
        train_dataset : {"main", "train", "test"}, default="test"
            Data split of the reference (training) rows: "main", "train" or "test".
        test_dataset : {"main", "train", "test"}, default="test"
            Data split of the evaluated rows: "main", "train" or "test".
        test_size : float, default=0.5
            Share of the rows held out for calibration.
        alpha : float, default=0.1
            Miscoverage level of the conformal intervals.
        max_depth : int, default=5
            Largest depth of the trees of the surrogate or residual model.
        width_threshold : float, default=0.1
            Interval width above which a row counts as unreliable.
        random_state : int, default=0
            Seed of the random steps.

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "diagnose_reliability"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value : dict of the detailed results
            - table : pandas.DataFrame of the results, or None
            - options : chart option structures of the results, or None
        """
        test_size = float(test_size)
        alpha = float(alpha)
        width_threshold = float(width_threshold)
        raise NotImplementedError(
            "ReliabilityTest.run is not available yet: it arrives with the diagnostic tests.")
