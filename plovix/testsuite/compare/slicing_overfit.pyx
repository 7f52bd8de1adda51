# cython: annotation_typing=False
"""`CompareSlicingOverfit`: compare the models' train-test gap per slice of one feature."""

from ...utils.helper import strict_args


class CompareSlicingOverfit:
    """Compare the models' train-test gap per slice of one feature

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
        self.key = "compare_slicing_overfit"

    @strict_args
    def run(self, features: str, train_dataset: str = "train", test_dataset: str = "test", metric: str = None,
            method: str = "uniform", bins: "Union[int, Dict]" = 10, n_estimators: int = 1000,
            threshold: "Union[float, int]" = None):
        """Compare the models' train-test gap per slice of one feature.

        Parameters
        ----------
        features : str
            Feature name(s) to analyse; None means every active feature.
        train_dataset : {"main", "train", "test"}, default="train"
            Data split of the reference (training) rows: "main", "train" or "test".
        test_dataset : {"main", "train", "test"}, default="test"
            Data split of the evaluated rows: "main", "train" or "test".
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
            - key : "compare_slicing_overfit"
            - data : name of the dataset used
            - model : name of the models
            - inputs : the arguments of the call
            - value : dict of the detailed results
            - table : pandas.DataFrame of the results, or None
            - options : chart option structures of the results, or None
        """
        raise NotImplementedError(
            "CompareSlicingOverfit.run is not available yet: it arrives with the model comparison tests.")
