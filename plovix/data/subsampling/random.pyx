# cython: annotation_typing=False
"""Draws a random subsample of the rows of a data split. (Not built yet: the engine arrives with its own module.)"""


class SubsampleRandom:

    def __init__(self, dataset):
        self.dataset = dataset
        self.key = "subsample_random"

    def run(self, dataset: str = "main", sample_size: "[int, float]" = 0.2, shuffle: bool = True, stratify: str = None, random_state: int = 0):
        """Draws a random subsample of the rows of a data split.

        Parameters
        ----------
        dataset : {"main", "train", "test"}, default="main"
            The data split to sample.

        sample_size : int or float, default=10
            The number of rows, or their share when below 1.

        shuffle : bool, default=True
            Shuffle before drawing.

        stratify : str, default=None
            The feature to stratify by.

        random_state : int, default=0
            The seed.

        Returns
        -------
        ValidationResult
            key "subsample_random", data (the dataset name), inputs (the call's arguments),
            value "sample_idx", the positions of the drawn rows.
        """
        raise NotImplementedError("SubsampleRandom.run is not built yet: the subsample_random engine is missing.")
