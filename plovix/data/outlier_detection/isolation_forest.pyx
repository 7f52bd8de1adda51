"""Outlier detection by an isolation forest."""

import numpy as np
from sklearn.ensemble import IsolationForest

from ...utils.helper import strict_args
from ...utils.results import ValidationResult
from ..utils.preprocess import preprocess_data
from .pca import _outlier_result


class ODIsolationForest:
    """Performs outlier detection using the Isolation Forest algorithm."""

    def __init__(self, dataset):
        self.dataset = dataset
        self.key = "data_outlier_isolationforest"

    @staticmethod
    def _wrapper_func(transform, model):

        def decision_function(data):
            return -model.decision_function(transform(data))

        return decision_function

    @strict_args
    def run(self, dataset: str = "main", threshold: float = 0.99, n_estimators: int = 100):
        """Performs outlier detection using the Isolation Forest algorithm.

        Every row of the split is scored by an isolation forest fitted on the encoded, standardised rows;
        rows whose score lies above a quantile of all scores are outliers.

        Parameters
        ----------
        dataset : {"main", "train", "test"}, default="main"
            The split to analyse.
        threshold : float, default=0.99
            Quantile level of the scores above which rows are outliers, between 0 and 1; a higher value
            flags fewer rows.
        n_estimators : int, default=100
            Number of trees of the isolation forest.

        Returns
        -------
        ValidationResult
            - key : "data_outlier_isolationforest"
            - data : Name of the dataset
            - inputs : Input parameters
            - table : Dictionary with
                - "outliers" : DataFrame of the identified outlier samples
                - "non-outliers" : DataFrame of the normal samples
            - func : Callable that computes outlier scores for new data
            - options : Histogram of the outlier scores (density on the y axis); run `results.plot()` to
              show it.
        """
        inputs = {"dataset": dataset, "n_estimators": n_estimators, "threshold": threshold}
        ds = self.dataset
        X = ds.get_X_y_data(dataset=dataset)[0]
        scaled_X, transform = preprocess_data(X, feature_types=ds.feature_types,
                                              feature_names=ds.feature_names)
        # Unseeded, as before, but drawing from a generator of its own rather
        # than from NumPy's process-wide one.
        model = IsolationForest(n_estimators=n_estimators, random_state=np.random.RandomState())
        model.fit(scaled_X)
        decision_function = self._wrapper_func(transform, model)
        return _outlier_result(self, X, decision_function(X), threshold, inputs, decision_function)
