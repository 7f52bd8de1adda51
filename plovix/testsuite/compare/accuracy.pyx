# cython: annotation_typing=False
"""`CompareAccuracyTable`: compare the models' performance on training and test datasets."""

from ...utils.helper import strict_args


class CompareAccuracyTable:
    """Compare the models' performance on training and test datasets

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
        self.key = "compare_accuracy_table"

    @strict_args
    def run(self, train_dataset: str = "train", test_dataset: str = "test",
            metric: "Union[str, Tuple]" = None):
        """Compare the models' performance on training and test datasets.

        Parameters
        ----------
        train_dataset : {"main", "train", "test"}, default="train"
            Data split of the reference (training) rows: "main", "train" or "test".
        test_dataset : {"main", "train", "test"}, default="test"
            Data split of the evaluated rows: "main", "train" or "test".
        metric : str or Tuple, default=None
            Metric name; None uses the task type's default.

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "compare_accuracy_table"
            - data : name of the dataset used
            - model : name of the models
            - inputs : the arguments of the call
            - value : dict of the detailed results
            - table : pandas.DataFrame of the results, or None
            - options : chart option structures of the results, or None
        """
        raise NotImplementedError(
            "CompareAccuracyTable.run is not available yet: it arrives with the model comparison tests.")
