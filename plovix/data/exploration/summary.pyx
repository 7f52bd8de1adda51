# cython: annotation_typing=False
"""Summarizes the dataset: an overview table and one statistics table per feature type. (Not built yet: the engine arrives with its own module.)"""


class DataSummary:

    def __init__(self, dataset):
        self.dataset = dataset
        self.key = "data_summary"

    def run(self, dataset: str = "main"):
        """Summarizes the dataset: an overview table and one statistics table per feature type.

        Parameters
        ----------
        dataset : {"main", "train", "test"}, default="main"
            The data split to summarize.

        Returns
        -------
        ValidationResult
            key "data_summary", data (the dataset name), inputs (the call's arguments),
            tables of the overview and of the numerical and categorical features.
        """
        raise NotImplementedError("DataSummary.run is not built yet: the data_summary engine is missing.")
