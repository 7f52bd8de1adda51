# cython: annotation_typing=False
"""`LLMDigest`: summary table of the top local linear models of a ReLU network."""

from ....utils.helper import strict_args
from ....utils.results import ValidationResult


class LLMDigest:
    """Digest view; the host supplies `summarize`."""

    @strict_args
    def run_llm_digest(self, dataset: str = "test"):
        """Summary of the top local linear models of the network.

        Parameters
        ----------
        dataset : {"main", "train", "test"}, default="test"
            Data split to use: "main", "train" or "test".

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "llm_digest"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - table : pandas.DataFrame, one row per local linear model: sample count,
              response mean and standard deviation, and the model's error (MSE) or
              AUC on its own rows and on all rows
        """
        inputs = {"dataset": dataset}
        X, y, sample_weight = self.dataset.get_X_y_data(dataset=dataset)
        res_table = self.summarize(X, y, sample_weight)
        return ValidationResult(key="llm_digest", data=self.dataset.name, model=self.model.name,
                                inputs=inputs, table=res_table)
