# cython: annotation_typing=False
"""Scales numerical features. (Not built yet: the engine arrives with its own module.)"""


class NumericalScaling:

    def __init__(self, dataset):
        self.dataset = dataset
        self.key = "data_preprocess_scaling"

    def run(self, features: "Union[str, Tuple]" = None, dataset: str = "main", method: str = "minmax", minmax_range: "Optional[tuple]" = (0, 1), n_quantiles: int = 1000):
        """Scales numerical features.

        Parameters
        ----------
        features : str or tuple, default=None
            Feature names to process. If None, all numerical features are processed.

        dataset : {"main", "train", "test"}, default="main"
            The data to fit the scaler.

        method : {"standardize", "minmax", "quantile", "log1p", "square"}, default="minmax"
            The scaling method.

        minmax_range : tuple, default=(0, 1)
            The target range of "minmax".

        n_quantiles : int, default=1000
            The number of quantiles of "quantile".

        Returns
        -------
        ValidationResult
            key "data_preprocess_scaling", data (the dataset name), inputs (the call's arguments),
            value per feature "fidx", "scaler", "feature_names_out".
        """
        raise NotImplementedError("NumericalScaling.run is not built yet: the data_preprocess_scaling engine is missing.")
