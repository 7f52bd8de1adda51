# cython: annotation_typing=False
"""`LocalLinearFeatureImportance`: one-sample local-linear feature-importance view."""

from abc import abstractmethod

import numpy as np
import pandas as pd

from ....utils.helper import strict_args
from ....utils.results import ValidationResult
from .local_imp import local_bars


class LocalLinearFeatureImportance:
    """One-sample local-linear feature-importance view; the host supplies `calculate_local_linear_fi`."""

    @abstractmethod
    def calculate_local_linear_fi(self, X, sample_index, centered):
        """(feature names, scores, the row's values, prediction) of row `sample_index` of `X`."""

    @strict_args
    def run_local_linear_fi(self, dataset: str = "test", sample_index: int = 0, centered: bool = True):
        """Local feature importance of one sample from its local linear model.

        Each feature's score is its weight in the linear model that holds at the
        sample, times the sample's value of the feature.

        Parameters
        ----------
        dataset : {"main", "train", "test"}, default="test"
            Data split to use: "main", "train" or "test".
        sample_index : int, default=0
            Position, within the split, of the row explained.
        centered : bool, default=True
            Whether each feature's contribution is taken relative to its mean over
            the split.

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "interpret_local_linear_fi"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value : dict with "Name" (the features), "Importance" (their scores)
              and "Values" (the sample's feature values)
            - table : pandas.DataFrame with the columns "Name", "Importance", "Values"
            - options : bar-stem chart titled with the prediction and the actual value
        """
        inputs = {"centered": centered, "dataset": dataset, "sample_index": sample_index}
        X, y, _ = self.dataset.get_X_y_data(dataset=dataset)
        names, scores, values, prediction = self.calculate_local_linear_fi(X, sample_index, centered)
        scores = np.asarray(scores, dtype=float)
        values = np.asarray(values)
        value = {"Name": list(names), "Importance": scores, "Values": values}
        table = pd.DataFrame(value)
        options = local_bars(names, values, scores, y[sample_index], prediction)
        return ValidationResult(key="interpret_local_linear_fi", data=self.dataset.name, model=self.model.name,
                                inputs=inputs, value=value, table=table, options=options)
