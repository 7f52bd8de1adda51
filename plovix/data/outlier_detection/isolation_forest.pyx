# cython: annotation_typing=False
"""Performs outlier detection using an isolation forest. (Not built yet: the engine arrives with its own module.)"""


class ODIsolationForest:

    def __init__(self, dataset):
        self.dataset = dataset
        self.key = "data_outlier_isolationforest"

    def run(self, dataset: str = "main", threshold: float = 0.99, n_estimators: int = 100):
        """Performs outlier detection using an isolation forest.

        Parameters
        ----------
        dataset : {"main", "train", "test"}, default="main"
            The data split to use.

        threshold : float, default=0.99
            The quantile of the scores above which rows are outliers.

        n_estimators : int, default=100
            The number of trees.

        Returns
        -------
        ValidationResult
            key "data_outlier_isolationforest", data (the dataset name), inputs (the call's arguments),
            table "outliers" and "non-outliers", func the score function.
        """
        raise NotImplementedError("ODIsolationForest.run is not built yet: the data_outlier_isolationforest engine is missing.")
