"""Feature selection by the permutation importance of a small boosted-tree model."""

import numpy as np
import pandas as pd
from sklearn.inspection import permutation_importance

import vistana

from ...models.wrappers.builtin.xgboost import PxXGBClassifier, PxXGBRegressor
from ...utils.constants import CLASSIFICATION, REGRESSION
from ...utils.helper import strict_args
from ...utils.results import ValidationResult
from .correlation import selection_result


class FeatureSelectBoostPerm:

    def __init__(self, dataset):
        self.dataset = dataset
        self.key = "data_fs_boostperm"

    @strict_args
    def run(self, dataset: str = "train", n_repeats: int = 10, threshold: float = 0.1, random_state: int = 0):
        """Selects important features using XGBoost model and permutation importance analysis.

        This function trains an XGBoost model, evaluates the importance of each feature through permutation
        analysis, selects the features whose normalised importance exceeds the threshold, and visualises the
        importance scores with a threshold line.

        Parameters
        ----------
        dataset : {"main", "train", "test"}, default="train"
            The dataset partition to use: "main" uses the full dataset, "train" and "test" the respective
            splits.
        n_repeats : int, default=10
            Number of permutation iterations per feature. Higher values give more stable importance scores
            but take longer.
        threshold : float, default=0.1
            Minimum normalised importance score; features with scores above it are selected.
        random_state : int, default=0
            Random seed for reproducible permutation results.

        Returns
        -------
        ValidationResult
            - key : "data_fs_boostperm"
            - data : Name of the dataset used
            - inputs : Input parameters
            - value : Dictionary with "selected", the list of selected feature names
            - table : Feature names, importance scores and selection status
            - options : Configuration of a horizontal bar plot of feature importance; run `results.plot()`
              to show it.

        Examples
        --------
        .. gallery:: feature_selection
        """
        inputs = {"dataset": dataset, "n_repeats": n_repeats, "random_state": random_state,
                  "threshold": threshold}
        ds = self.dataset
        if ds.task_type == REGRESSION:
            model = PxXGBRegressor(max_depth=2, n_estimators=500)
        elif ds.task_type == CLASSIFICATION:
            model = PxXGBClassifier(max_depth=2, n_estimators=500)
        else:
            raise ValueError("Unsupported task type %r: expected %r or %r."
                             % (ds.task_type, REGRESSION, CLASSIFICATION))
        x, y, _ = ds.get_X_y_data(dataset=dataset)
        model.fit(x, y)
        result = permutation_importance(estimator=model, X=x, y=y.ravel(), n_repeats=n_repeats,
                                        random_state=random_state)
        importance = np.clip(result.importances_mean, 0, np.inf)
        with np.errstate(invalid="ignore", divide="ignore"):
            importance = importance / np.sum(importance)
        feature_names = ds.feature_names
        return selection_result(self, feature_names, feature_names, importance, threshold, inputs,
                                "Feature Selection (XGB-PFI)")
