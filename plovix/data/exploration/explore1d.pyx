# cython: annotation_typing=False
"""Explores the distribution of one feature. (Not built yet: the engine arrives with its own module.)"""


class Explore1D:

    def __init__(self, dataset):
        self.dataset = dataset
        self.key = "data_explore1d"

    def run(self, feature: str, dataset: str = "main", plot_type: str = "density", bins: int = 10, sample_size: int = None, random_state: int = 0):
        """Explores the distribution of one feature.

        Parameters
        ----------
        feature : str
            The feature to show.

        dataset : {"main", "train", "test"}, default="main"
            The data split to use.

        plot_type : {"density", "histogram"}, default="density"
            The chart of a numerical feature.

        bins : int, default=10
            The number of histogram bins.

        sample_size : int, default=None
            The number of rows drawn; None uses every row.

        random_state : int, default=0
            The seed of the row sample.

        Returns
        -------
        ValidationResult
            key "data_explore1d", data (the dataset name), inputs (the call's arguments),
            one chart.
        """
        raise NotImplementedError("Explore1D.run is not built yet: the data_explore1d engine is missing.")
