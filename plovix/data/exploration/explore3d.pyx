# cython: annotation_typing=False
"""Draws a three-dimensional scatter of three features. (Not built yet: the engine arrives with its own module.)"""


class Explore3D:

    def __init__(self, dataset):
        self.dataset = dataset
        self.key = "data_explore3d"

    def run(self, feature_x: str, feature_y: str, feature_z: str, feature_color: str = None, dataset: str = "main", sample_method: str = "random", sample_size: int = 1000, random_state: int = 0):
        """Draws a three-dimensional scatter of three features.

        Parameters
        ----------
        feature_x : str
            The feature on the x axis.

        feature_y : str
            The feature on the y axis.

        feature_z : str
            The feature on the z axis.

        feature_color : str, default=None
            The feature that colours the points.

        dataset : {"main", "train", "test"}, default="main"
            The data split to use.

        sample_method : str, default="random"
            How rows are drawn.

        sample_size : int, default=1000
            The number of rows drawn.

        random_state : int, default=0
            The seed of the row sample.

        Returns
        -------
        ValidationResult
            key "data_explore3d", data (the dataset name), inputs (the call's arguments),
            one chart.
        """
        raise NotImplementedError("Explore3D.run is not built yet: the data_explore3d engine is missing.")
