# cython: annotation_typing=False
"""`GlobalFeatureImportance`: global feature-importance view of an interpreted model."""

from abc import abstractmethod

import vistana as mc
import numpy as np
import pandas as pd

from ....utils.helper import strict_args
from ....utils.results import ValidationResult


def importance_bars(names, scores, title):
    """Horizontal bars of signed scores, ordered by magnitude (largest last)."""
    order = np.argsort(np.abs(np.asarray(scores, dtype=float)))
    chart = mc.barplot(x=np.asarray(names)[order], y=np.asarray(scores)[order], orient="horizontal")
    chart.set_title(title)
    chart.set_xaxis(axis_name="Importance")
    chart.set_tooltip(precision=4)
    return chart.render()


def importance_result(host, dataset, hook, column, visualize):
    """The result of a global importance view: the hook's (names, scores) on the split, its table and bars."""
    inputs = {"dataset": dataset}
    X, _, _ = host.dataset.get_X_y_data(dataset=dataset)
    names, scores = hook(X)
    value = {"Name": names, column: scores}
    table = pd.DataFrame(value)
    options = visualize(names, scores)
    return ValidationResult(key="interpret_ei", data=host.dataset.name, model=host.model.name,
                            inputs=inputs, value=value, table=table, options=options)


class GlobalFeatureImportance:
    """Global feature-importance view; the host supplies `calculate_fi`."""

    @abstractmethod
    def calculate_fi(self, X):
        """(feature names, one score per feature) on the feature matrix `X`."""

    @staticmethod
    def _visualize_fi(feature_names, feature_importance):
        return importance_bars(feature_names, feature_importance, "Feature Importance")

    @strict_args
    def run_fi(self, dataset: str = "test"):
        """Global feature importance: how much each feature contributes to the model's predictions.

        Parameters
        ----------
        dataset : {"main", "train", "test"}, default="test"
            Data split to use: "main", "train" or "test".

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "interpret_ei"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value : dict with "Name" (the features) and "Score" (their importance)
            - table : pandas.DataFrame with the columns "Name" and "Score"
            - options : horizontal bar chart of the importances
        """
        return importance_result(self, dataset, self.calculate_fi, "Score", self._visualize_fi)
