"""The outlier-detection dispatcher: one fresh detector per call, built on the dataset."""

from . import cblof as _cblof
from . import isolation_forest as _isolation_forest
from . import pca as _pca


class OutlierDetection:
    """Runs the outlier detectors on `dataset`."""

    def __init__(self, dataset):
        self.dataset = dataset

    def detect_outlier_pca(self, dataset="main", threshold=0.99, cumulative_variance_threshold=0.9,
                           method="mahalanobis", sparse_pca=False, alpha=1.0, random_state=0):
        return _pca.ODPCA(self.dataset).run(
            dataset=dataset, threshold=threshold,
            cumulative_variance_threshold=cumulative_variance_threshold, method=method,
            sparse_pca=sparse_pca, alpha=alpha, random_state=random_state)

    def detect_outlier_isolation_forest(self, dataset="main", threshold=0.99, n_estimators=100):
        return _isolation_forest.ODIsolationForest(self.dataset).run(
            dataset=dataset, threshold=threshold, n_estimators=n_estimators)

    def detect_outlier_cblof(self, dataset="main", threshold=0.99, method="kmeans", n_clusters=10,
                             cluster_threshold=0.1, use_weights=False, random_state=0):
        return _cblof.ODCBLOF(self.dataset).run(
            dataset=dataset, threshold=threshold, method=method, n_clusters=n_clusters,
            cluster_threshold=cluster_threshold, use_weights=use_weights,
            random_state=random_state)
