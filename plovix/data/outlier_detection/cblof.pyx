# cython: annotation_typing=False
"""Outlier detection by cluster-based local outlier factors (CBLOF) on k-means clusters."""

import numpy as np
from sklearn.cluster import KMeans

from ...utils.helper import strict_args
from ...utils.results import ValidationResult
from ..utils.preprocess import preprocess_data
from .pca import _outlier_result


def _large_clusters(labels, n_clusters, cluster_threshold):
    """The fewest clusters, largest first, that hold at least (1 - cluster_threshold) of rows."""
    sizes = np.bincount(labels, minlength=n_clusters)
    order = np.argsort(-sizes, kind="stable")
    needed = (1.0 - cluster_threshold) * labels.size
    large = np.zeros(n_clusters, dtype=bool)
    total = 0
    for cluster in order:
        if total >= needed and large.any():
            break
        large[cluster] = True
        total += sizes[cluster]
    return large, sizes


class ODCBLOF:

    def __init__(self, dataset):
        self.dataset = dataset
        self.key = "data_outlier_cblof"

    @staticmethod
    def _score_func(transform, centers, labels_of, large, sizes, use_weights):
        large_centers = centers[large]

        def score(X):
            Z = transform(X)
            labels = labels_of(Z)
            own = np.linalg.norm(Z - centers[labels], axis=1)
            to_large = np.sqrt(((Z[:, None, :] - large_centers[None, :, :]) ** 2).sum(axis=2))
            nearest_large = to_large.min(axis=1)
            scores = np.where(large[labels], own, nearest_large)
            if use_weights:
                scores = scores * sizes[labels]
            return scores

        return score

    @strict_args
    def run(self, dataset: str = "main", threshold: float = 0.99, method: str = "kmeans",
            n_clusters: int = 10, cluster_threshold: float = 0.1, use_weights: "bool" = False,
            random_state: int = 0):
        """Performs outlier detection using cluster-based local outlier factors (CBLOF).

        Parameters
        ----------
        dataset : {"main", "train", "test"}, default="main"
            The data split to use.
        threshold : float, default=0.99
            The quantile of the scores above which rows are outliers.
        method : {"kmeans"}, default="kmeans"
            The clustering method.
        n_clusters : int, default=10
            The number of clusters.
        cluster_threshold : float, default=0.1
            The share of rows left to the small clusters: the large clusters are the fewest,
            largest first, that hold at least 1 - cluster_threshold of the rows.
        use_weights : bool, default=False
            If True, a row's score is multiplied by the size of its cluster.
        random_state : int, default=0
            The seed of the clustering.

        Returns
        -------
        ValidationResult
            - key : "data_outlier_cblof"
            - data : Name of the dataset used
            - inputs : Input parameters
            - table : dict of "outliers" and "non-outliers", the raw rows of each, indexed by
              their positions in the split
            - func : the fitted score function of raw rows (larger is more outlying)
            - options : Histogram of the outlier scores with the cut-off marked
        """
        threshold, cluster_threshold = float(threshold), float(cluster_threshold)
        inputs = {"cluster_threshold": cluster_threshold, "dataset": dataset,
                  "method": method, "n_clusters": n_clusters, "random_state": random_state,
                  "threshold": threshold, "use_weights": use_weights}
        if method != "kmeans":
            raise ValueError("Invalid method; must be 'kmeans'.")
        ds = self.dataset
        X = ds.get_X_y_data(dataset=dataset)[0]
        scaled_X, transform = preprocess_data(X, feature_types=ds.feature_types,
                                              feature_names=ds.feature_names)
        model = KMeans(n_clusters=n_clusters, random_state=random_state, n_init="auto")
        labels = model.fit_predict(scaled_X)
        large, sizes = _large_clusters(labels, n_clusters, cluster_threshold)
        score = self._score_func(transform, model.cluster_centers_, model.predict, large,
                                 sizes.astype(float), bool(use_weights))
        return _outlier_result(self, X, score(X), threshold, inputs, score)
