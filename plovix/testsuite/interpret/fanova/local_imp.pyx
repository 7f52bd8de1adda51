# cython: annotation_typing=False
"""`LocalFeatureImportance`: one-sample feature-importance view of an interpreted model."""

from abc import abstractmethod

import vistana as mc
import numpy as np
import pandas as pd

from ....utils.helper import strict_args
from ....utils.results import ValidationResult


def local_bars(names, values, scores, target, prediction):
    """Bar-stem chart of one sample's scores, ordered by magnitude (largest last)."""
    sort_ind = np.argsort(np.abs(scores))
    chart = mc.barstemplot(x=np.asarray(names)[sort_ind], y=scores[sort_ind], value=values[sort_ind])
    chart.set_tooltip(precision=4)
    chart.set_title("Predicted: " + format(np.asarray(prediction).item(), "0.4f")
                    + " | Actual: " + format(np.asarray(target).item(), "0.4f"))
    return chart.render()


class LocalFeatureImportance:
    """One-sample feature-importance view; the host supplies `calculate_local_imp` and `predict_main_effect`."""

    @abstractmethod
    def calculate_local_imp(self, X):
        """(feature names, scores, prediction) of one sample's row `X`."""

    @abstractmethod
    def predict_main_effect(self, X):
        """n x p main-effect contributions of the rows of `X`."""

    @staticmethod
    def _visualize_local_imp(names, values, scores, target, prediction):
        return local_bars(names, values, scores, target, prediction)

    @strict_args
    def run_local_imp(self, dataset: str = "test", sample_index: int = 0, centered: bool = True):
        """Local feature importance: each feature's contribution to one sample's prediction.

        Parameters
        ----------
        dataset : {"main", "train", "test"}, default="test"
            Data split to use: "main", "train" or "test".
        sample_index : int, default=0
            Position, within the split, of the row explained.
        centered : bool, default=True
            Whether each feature's mean main effect over the split is subtracted.

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "interpret_fi_local"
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
        feature_values = X[sample_index]
        feature_names, feature_scores, prediction = self.calculate_local_imp(X=feature_values)
        if centered:
            main_effect_mean = np.mean(self.predict_main_effect(X), axis=0)
            feature_scores = np.asarray(feature_scores) - main_effect_mean
        value = {"Name": feature_names, "Importance": feature_scores, "Values": feature_values}
        table = pd.DataFrame(value)
        options = self._visualize_local_imp(names=feature_names, values=feature_values, scores=feature_scores,
                                            target=y[sample_index], prediction=prediction)
        return ValidationResult(key="interpret_fi_local", data=self.dataset.name, model=self.model.name,
                                inputs=inputs, value=value, table=table, options=options)
