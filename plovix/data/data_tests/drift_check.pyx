# cython: annotation_typing=False
"""Evaluates the distributional differences between two data samples using various distance metrics. (Not built yet: the engine arrives with its own module.)"""

import numpy as np


class DriftCheckTest:

    def __init__(self, dataset):
        self.dataset = dataset
        self.key = "drift_check"

    def run(self, dataset1: str = "train", dataset2: str = "test", sample_idx1: "Union[Tuple[int], np.ndarray]" = None, sample_idx2: "Union[Tuple[int], np.ndarray]" = None, name1: str = None, name2: str = None, distance_metric: str = "PSI", psi_method: str = "uniform", psi_bins: int = 10):
        """Evaluates the distributional differences between two data samples using various distance metrics.

        Parameters
        ----------
        dataset1 : {"main", "train", "test"}, default="train"
            The first sample.

        dataset2 : {"main", "train", "test"}, default="test"
            The second sample.

        sample_idx1 : array of int, default=None
            Rows of the first sample; None uses all.

        sample_idx2 : array of int, default=None
            Rows of the second sample; None uses all.

        name1 : str, default=None
            The first sample's name; None uses dataset1.

        name2 : str, default=None
            The second sample's name; None uses dataset2.

        distance_metric : {"PSI", "WD1", "KS"}, default="PSI"
            The distance.

        psi_method : {"uniform", "quantile"}, default="uniform"
            The PSI binning.

        psi_bins : int, default=10
            The number of PSI bins.

        Returns
        -------
        ValidationResult
            key "drift_check", data (the dataset name), inputs (the call's arguments),
            value "Distance_Scores".
        """
        raise NotImplementedError("DriftCheckTest.run is not built yet: the drift_check engine is missing.")
