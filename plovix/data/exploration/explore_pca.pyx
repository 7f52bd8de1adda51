# cython: annotation_typing=False
"""Explores the data by principal component analysis. (Not built yet: the engine arrives with its own module.)"""


class ExplorePCA:

    def __init__(self, dataset):
        self.dataset = dataset
        self.key = "data_explore_pca"

    def run(self, features: "Union[Tuple, List]" = None, n_components: int = None, dataset: str = "main", sample_size: int = None, categorical_encoding: str = "ordinal", random_state: int = 0):
        """Explores the data by principal component analysis.

        Parameters
        ----------
        features : list or tuple, default=None
            The features; None uses every feature.

        n_components : int, default=None
            The number of components.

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
            key "data_explore_pca", data (the dataset name), inputs (the call's arguments),
            the component scatter and loadings charts.
        """
        raise NotImplementedError("ExplorePCA.run is not built yet: the data_explore_pca engine is missing.")
