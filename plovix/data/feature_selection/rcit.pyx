# cython: annotation_typing=False
"""Selects features by randomized conditional independence tests. (Not built yet: the engine arrives with its own module.)"""


class FeatureSelectRCIT:

    def __init__(self, dataset):
        self.dataset = dataset
        self.key = "data_fs_rcit"

    def run(self, dataset: str = "train", threshold: float = 1e-6, n_fourier: int = 25, n_fourier2: int = 5, n_forwards: int = 2, random_state: int = 0):
        """Selects features by randomized conditional independence tests.

        Parameters
        ----------
        dataset : {"main", "train", "test"}, default="train"
            The data split to use.

        threshold : float, default=1e-6
            The p-value threshold.

        n_fourier : int, default=25
            The number of random Fourier features of the conditioning set.

        n_fourier2 : int, default=5
            The number of random Fourier features of the tested pair.

        n_forwards : int, default=2
            The number of forward-backward rounds.

        random_state : int, default=0
            The seed.

        Returns
        -------
        ValidationResult
            key "data_fs_rcit", data (the dataset name), inputs (the call's arguments),
            value "step_logs" and "selected".
        """
        raise NotImplementedError("FeatureSelectRCIT.run is not built yet: the data_fs_rcit engine is missing.")
