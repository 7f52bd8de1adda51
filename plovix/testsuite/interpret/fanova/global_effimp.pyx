# cython: annotation_typing=False
"""`GlobalEffectImportance`: global effect-importance view of an interpreted model."""

from abc import abstractmethod

from ....utils.helper import strict_args
from .global_imp import importance_bars, importance_result


class GlobalEffectImportance:
    """Global effect-importance view; the host supplies `calculate_ei`."""

    @abstractmethod
    def calculate_ei(self, X):
        """(effect names, one importance per effect) on the feature matrix `X`."""

    @staticmethod
    def _visualize_ei(feature_names, feature_importance):
        return importance_bars(feature_names, feature_importance, "Effect Importance")

    @strict_args
    def run_ei(self, dataset: str = "test"):
        """Global effect importance: the share of the prediction's variance that each effect explains.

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
            - value : dict with "Name" (the main effects and "a & b" interactions)
              and "Importance" (their shares)
            - table : pandas.DataFrame with the columns "Name" and "Importance"
            - options : horizontal bar chart of the importances
        """
        return importance_result(self, dataset, self.calculate_ei, "Importance", self._visualize_ei)
