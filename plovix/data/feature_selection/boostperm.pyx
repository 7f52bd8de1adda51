# cython: annotation_typing=False
"""Selects features by the permutation importance of a boosted-tree model. (Not built yet: the engine arrives with its own module.)"""


class FeatureSelectBoostPerm:

    def __init__(self, dataset):
        self.dataset = dataset
        self.key = "data_fs_boostperm"

    def run(self, dataset: str = "train", n_repeats: int = 10, threshold: float = 0.1, random_state: int = 0):
        """Selects features by the permutation importance of a boosted-tree model.

        Parameters
        ----------
        dataset : {"main", "train", "test"}, default="train"
            The data split to use.

        n_repeats : int, default=10
            The number of permutations per feature.

        threshold : float, default=0.1
            The share of importance a feature must reach.

        random_state : int, default=0
            The seed.

        Returns
        -------
        ValidationResult
            key "data_fs_boostperm", data (the dataset name), inputs (the call's arguments),
            value "selected".
        """
        raise NotImplementedError("FeatureSelectBoostPerm.run is not built yet: the data_fs_boostperm engine is missing.")
