# cython: annotation_typing=False
"""Selects features by their correlation with the target. (Not built yet: the engine arrives with its own module.)"""


class FeatureSelectCORR:

    def __init__(self, dataset):
        self.dataset = dataset
        self.key = "data_fs_corr"

    def run(self, dataset: str = "train", method: str = "pearson", threshold: float = 0.2, random_state: int = 0):
        """Selects features by their correlation with the target.

        Parameters
        ----------
        dataset : {"main", "train", "test"}, default="train"
            The data split to use.

        method : str, default="pearson"
            The correlation measure.

        threshold : float, default=0.2
            The smallest absolute correlation kept.

        random_state : int, default=0
            The seed.

        Returns
        -------
        ValidationResult
            key "data_fs_corr", data (the dataset name), inputs (the call's arguments),
            value "selected".
        """
        raise NotImplementedError("FeatureSelectCORR.run is not built yet: the data_fs_corr engine is missing.")
