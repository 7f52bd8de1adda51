# cython: annotation_typing=False
"""Draws the correlation heat map of features. (Not built yet: the engine arrives with its own module.)"""


class ExploreCorrelation:

    def __init__(self, dataset):
        self.dataset = dataset
        self.key = "data_explore_correlation"

    def run(self, features: "Union[Tuple, List]" = None, dataset: str = "main", method: str = "pearson", sample_size: int = None, random_state: int = 0):
        """Draws the correlation heat map of features.

        Parameters
        ----------
        features : list or tuple, default=None
            The features; None uses every feature.

        dataset : {"main", "train", "test"}, default="main"
            The data split to use.

        method : str, default="pearson"
            The correlation measure.

        sample_size : int, default=None
            The number of rows drawn; None uses every row.

        random_state : int, default=0
            The seed of the row sample.

        Returns
        -------
        ValidationResult
            key "data_explore_correlation", data (the dataset name), inputs (the call's arguments),
            the correlation matrix as table and a heat map.
        """
        raise NotImplementedError("ExploreCorrelation.run is not built yet: the data_explore_correlation engine is missing.")
