# cython: annotation_typing=False
"""Explores the relation of two features. (Not built yet: the engine arrives with its own module.)"""


class Explore2D:

    def __init__(self, dataset):
        self.dataset = dataset
        self.key = "data_explore2d"

    def run(self, feature_x: str, feature_y: str, feature_color: str = None, dataset: str = "main", sample_method: str = "random", sample_size: int = None, smoother_order: int = None, random_state: int = 0):
        """Explores the relation of two features.

        Parameters
        ----------
        feature_x : str
            The feature on the x axis.

        feature_y : str
            The feature on the y axis.

        feature_color : str, default=None
            The feature that colours the points.

        dataset : {"main", "train", "test"}, default="main"
            The data split to use.

        sample_method : str, default="random"
            How rows are drawn.

        sample_size : int, default=None
            The number of rows drawn; None uses every row.

        smoother_order : int, default=None
            The order of the fitted smoother; None draws none.

        random_state : int, default=0
            The seed of the row sample.

        Returns
        -------
        ValidationResult
            key "data_explore2d", data (the dataset name), inputs (the call's arguments),
            one chart.
        """
        raise NotImplementedError("Explore2D.run is not built yet: the data_explore2d engine is missing.")
