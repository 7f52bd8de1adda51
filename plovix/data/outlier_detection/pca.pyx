# cython: annotation_typing=False
"""Performs outlier detection using principal component analysis. (Not built yet: the engine arrives with its own module.)"""


class ODPCA:

    def __init__(self, dataset):
        self.dataset = dataset
        self.key = "data_outlier_pca"

    def run(self, dataset: str = "main", threshold: float = 0.99, cumulative_variance_threshold: float = 0.9, method: str = "mahalanobis", sparse_pca: bool = False, alpha: float = 1.0, random_state: int = 0):
        """Performs outlier detection using principal component analysis.

        Parameters
        ----------
        dataset : {"main", "train", "test"}, default="main"
            The data split to use.

        threshold : float, default=0.99
            The quantile of the scores above which rows are outliers.

        cumulative_variance_threshold : float, default=0.9
            The share of variance the kept components explain.

        method : {"mahalanobis", "reconst_error"}, default="mahalanobis"
            The score.

        sparse_pca : bool, default=False
            Use sparse PCA.

        alpha : float, default=1.0
            The sparsity of sparse PCA.

        random_state : int, default=0
            The seed.

        Returns
        -------
        ValidationResult
            key "data_outlier_pca", data (the dataset name), inputs (the call's arguments),
            table "outliers" and "non-outliers", func the score function.
        """
        raise NotImplementedError("ODPCA.run is not built yet: the data_outlier_pca engine is missing.")
