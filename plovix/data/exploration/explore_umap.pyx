# cython: annotation_typing=False
"""Explores the data by a UMAP embedding. (Not built yet: the engine arrives with its own module.)"""


class ExploreUMAP:

    def __init__(self, dataset):
        self.dataset = dataset
        self.key = "data_explore_umap"

    def run(self, features: "Union[Tuple, List]" = None, n_neighbors: int = 15, n_components: int = 3, metric: str = "euclidean", dataset: str = "main", sample_size: int = None, categorical_encoding: str = "ordinal", random_state: int = 0):
        """Explores the data by a UMAP embedding.

        Parameters
        ----------
        features : list or tuple, default=None
            The features; None uses every feature.

        n_neighbors : int, default=15
            The size of the local neighbourhood.

        n_components : int, default=3
            The dimension of the embedding.

        metric : str, default="euclidean"
            The distance between rows.

        dataset : {"main", "train", "test"}, default="main"
            The data split to use.

        sample_size : int, default=None
            The number of rows drawn; None uses every row.

        categorical_encoding : str, default="ordinal"
            The encoding of categorical features.

        random_state : int, default=0
            The seed of the row sample.

        Returns
        -------
        ValidationResult
            key "data_explore_umap", data (the dataset name), inputs (the call's arguments),
            the embedding scatter chart.
        """
        raise NotImplementedError("ExploreUMAP.run is not built yet: the data_explore_umap engine is missing.")
