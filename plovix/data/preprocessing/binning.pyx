# cython: annotation_typing=False
"""Bins numerical features. (Not built yet: the engine arrives with its own module.)"""


class NumericalBinning:

    def __init__(self, dataset):
        self.dataset = dataset
        self.key = "data_preprocess_binning"

    def run(self, features: "Union[str, Tuple]" = None, dataset: str = "main", method: str = "uniform", bins: "Union[int, Dict]" = 10):
        """Bins numerical features.

        Parameters
        ----------
        features : str or tuple, default=None
            Feature names to process. If None, all numerical features are processed.

        dataset : {"main", "train", "test"}, default="main"
            The data to fit the bin edges.

        method : {"uniform", "quantile", "precompute"}, default="uniform"
            How bin edges are found.

        bins : int or dict, default=10
            The number of bins, or the bin edges per feature for "precompute".

        Returns
        -------
        ValidationResult
            key "data_preprocess_binning", data (the dataset name), inputs (the call's arguments),
            value per feature "fidx", "bins", "feature_names_out".
        """
        raise NotImplementedError("NumericalBinning.run is not built yet: the data_preprocess_binning engine is missing.")
