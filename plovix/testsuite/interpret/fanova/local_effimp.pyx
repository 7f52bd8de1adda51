# cython: annotation_typing=False
"""`LocalEffectImportance`: one-sample effect-importance view of an interpreted model."""

from abc import abstractmethod

import vistana as mc
import numpy as np
import pandas as pd

from ....utils.helper import strict_args
from ....utils.results import ValidationResult
from .local_imp import local_bars


class LocalEffectImportance:
    """One-sample effect-importance view; the host supplies `calculate_local_effimp`."""

    @abstractmethod
    def calculate_local_effimp(self, X):
        """(effect names, values shown, scores, prediction) of one sample's 1 x p row `X`."""

    @staticmethod
    def _visualize_local_effimp(names, values, scores, target, prediction):
        return local_bars(names, values, scores, target, prediction)

    @strict_args
    def run_local_effimp(self, dataset: str = "test", sample_index: int = 0):
        """Local effect importance: each effect's contribution to one sample's prediction.

        Parameters
        ----------
        dataset : {"main", "train", "test"}, default="test"
            Data split to use: "main", "train" or "test".
        sample_index : int, default=0
            Position, within the split, of the row explained.

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "interpret_local_effimp"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value : dict with "Name" (the effects), "Importance" (their
              contributions) and "Values" (the sample's values of each effect)
            - table : pandas.DataFrame with the columns "Name", "Importance", "Values"
            - options : bar-stem chart titled with the prediction and the actual value
        """
        inputs = {"dataset": dataset, "sample_index": sample_index}
        X, y, _ = self.dataset.get_X_y_data(dataset=dataset)
        feature_values = X[[sample_index]]
        effect_names, effect_values, effect_scores, prediction = self.calculate_local_effimp(feature_values)
        value = {"Name": effect_names, "Importance": effect_scores, "Values": effect_values}
        table = pd.DataFrame(value)
        options = self._visualize_local_effimp(names=effect_names, values=effect_values, scores=effect_scores,
                                               target=y[sample_index], prediction=prediction)
        return ValidationResult(key="interpret_local_effimp", data=self.dataset.name, model=self.model.name,
                                inputs=inputs, value=value, table=table, options=options)
