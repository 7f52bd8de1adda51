# cython: annotation_typing=False
"""Performs data imputation for missing values with optional indicator columns. (Not built yet: the engine arrives with its own module.)"""

import numpy as np


class DataImputation:

    def __init__(self, dataset):
        self.dataset = dataset
        self.key = "data_preprocess_imputing"

    def run(self, features: "Union[str, Tuple]" = None, dataset: str = "main", method: str = "mean", fill_value: "Union[int, float, str]" = None, missing_values: "Union[int, float, str]" = np.nan, special_values: "Union[int, float, str, list, tuple]" = None, add_indicators: bool = True):
        """Performs data imputation for missing values with optional indicator columns.

        Parameters
        ----------
        features : str or tuple, default=None
            Feature names to process. If None, all features in the dataset will be processed.

        dataset : {"main", "train", "test"}, default="main"
            The data to fit the imputer.

        method : str, default='mean'
            The imputation strategy: "mean", "median", "most_frequent" or "constant"; categorical features fall back to "most_frequent".

        missing_values : int, float, str, np.nan, None or pandas.NA, default=np.nan
            The placeholder for missing values.

        fill_value : str or numerical value, default=None
            The value used by "constant".

        add_indicators : bool, default=True
            If True, adds columns indicating where missing and special values were imputed.

        special_values : list, optional, default=None
            Special values treated as missing.

        Returns
        -------
        ValidationResult
            key "data_preprocess_imputing", data (the dataset name), inputs (the call's arguments),
            value per feature "fidx", "imputer", "feature_names_out".
        """
        raise NotImplementedError("DataImputation.run is not built yet: the data_preprocess_imputing engine is missing.")
