# cython: annotation_typing=False
"""`LLMSpread`: coefficients of the local linear models of a ReLU network."""

from ....utils.helper import strict_args
from ....utils.results import ValidationResult


class LLMSpread:
    """Spread view; the host supplies `get_llm_statistics`, `calculate_fi` and `get_all_bias_weight`."""

    @strict_args
    def run_llm_spread(self, dataset: str = "test"):
        """Coefficients of the local linear models: how each feature's weight spreads across them.

        Parameters
        ----------
        dataset : {"main", "train", "test"}, default="test"
            Data split to use: "main", "train" or "test".

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "llm_spread"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value : dict with "feature_names", "all_bias_weight" (one row per
              local linear model: bias, then one weight per feature), "count_llms"
              (samples of each model) and "feature_importance"
        """
        inputs = {"dataset": dataset}
        X, y, _ = self.dataset.get_X_y_data(dataset=dataset)
        n_llms, all_bias_weight, sample_idx_by_llms, count_llms, ymean_llms, ystd_llms = \
            self.get_llm_statistics(X, y)
        feature_names, feature_importance = self.calculate_fi(X)
        all_bias_weight = self.get_all_bias_weight()
        res_value = {"feature_names": feature_names, "all_bias_weight": all_bias_weight,
                     "count_llms": count_llms, "feature_importance": feature_importance}
        return ValidationResult(key="llm_spread", data=self.dataset.name, model=self.model.name,
                                inputs=inputs, value=res_value)
