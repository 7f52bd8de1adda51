"""Distribution drift between two samples of a dataset, column by column."""

import numpy as np
import pandas as pd

from ...testsuite.utils.distance_utils import get_data_distance
from ...utils.helper import strict_args
from ...utils.results import ValidationResult


def _positions(sample_idx):
    idx = np.asarray(sample_idx)
    if idx.size == 0:  # an empty tuple converts to floats
        idx = idx.astype(np.int64)
    return idx


def _sample(ds, split, sample_idx):
    """The split's features and target side by side, at the given row positions.

    Read from the dataset's frame in the columns' own types when it offers one (values as
    `get_X_y_data` gives them, without a matrix of Python objects for every cell), else
    from `get_X_y_data`.
    """
    frame_and_rows = getattr(ds, "_frame_and_rows", None)
    if frame_and_rows is None:
        x, y, _ = ds.get_X_y_data(dataset=split)
        return _rows(np.asarray(x), np.asarray(y).reshape(len(y), -1), sample_idx)
    if ds.target_feature_name is None:  # the dataset's own error
        ds.get_X_y_data(dataset=split)
    frame, rows = frame_and_rows(split, True)
    if sample_idx is not None:
        rows = rows[_positions(sample_idx)]
    return frame[list(ds.feature_names) + [ds.target_feature_name]].iloc[rows]


def _rows(x, y, sample_idx):
    if sample_idx is None:
        return np.hstack([x, y])
    idx = _positions(sample_idx)
    return np.hstack([x[idx], y[idx]])


class DriftCheckTest:
    """Evaluates the distributional differences between two data samples using various distance metrics.

    Only features in X and y are compared.
    """

    def __init__(self, dataset):
        self.dataset = dataset
        self.key = "drift_check"

    @strict_args
    def run(self, dataset1: str = "train", dataset2: str = "test", sample_idx1=None, sample_idx2=None,
            name1: "Optional[str]" = None, name2: "Optional[str]" = None, distance_metric: str = "PSI",
            psi_method: str = "uniform", psi_bins: int = 10):
        """Evaluates the distributional differences between two data samples using various distance metrics.

        Only features in X and y are compared: the dataset's active features followed by its target.

        Parameters
        ----------
        dataset1 : {"main", "train", "test"}, default="train"
            Split of the first sample.
        dataset2 : {"main", "train", "test"}, default="test"
            Split of the second sample.
        sample_idx1 : tuple of int or np.ndarray of int, default=None
            Row positions within the first split; None uses all rows.
        sample_idx2 : tuple of int or np.ndarray of int, default=None
            Row positions within the second split; None uses all rows.
        name1 : str, default=None
            Label of the first sample in the charts; None uses the value of `dataset1`.
        name2 : str, default=None
            Label of the second sample in the charts; None uses the value of `dataset2`.
        distance_metric : {"PSI", "WD1", "KS"}, default="PSI"
            - "PSI": Population Stability Index.
            - "WD1": Wasserstein Distance.
            - "KS": Kolmogorov-Smirnov test.
        psi_method : {"uniform", "quantile"}, default="uniform"
            Binning strategy of the PSI; used only with "PSI".
        psi_bins : int, default=10
            Number of bins of the PSI; used only with "PSI".

        Returns
        -------
        ValidationResult
            - key : "drift_check"
            - data : Name of the dataset
            - inputs : Input parameters
            - value : Dictionary with "Distance_Scores", the distance of each feature between the two
              samples
            - table : The distance scores as a DataFrame
            - options : Dictionary of visualizations configuration; run `results.plot(name=xxx)` to show
              - "summary" : Horizontal bar plot visualizing the distance metric for each feature.
              - ("density", <feature name>) : Density distribution comparison plots for two set of samples.
        """
        inputs = {"dataset1": dataset1, "dataset2": dataset2, "distance_metric": distance_metric,
                  "name1": name1, "name2": name2, "psi_bins": psi_bins, "psi_method": psi_method,
                  "sample_idx1": sample_idx1, "sample_idx2": sample_idx2}
        if name1 is None:
            name1 = dataset1
        if name2 is None:
            name2 = dataset2
        if name1 == name2:
            raise ValueError("name1 and name2 should be different.")
        ds = self.dataset
        sample1 = _sample(ds, dataset1, sample_idx1)
        sample2 = _sample(ds, dataset2, sample_idx2)
        scores, options = get_data_distance(
            X=sample1, Y=sample2, x_name=name1, y_name=name2,
            feature_names=list(ds.feature_names) + [ds.target_feature_name],
            feature_types=list(ds.feature_types) + [ds.target_feature_type],
            distance_metric=distance_metric, psi_method=psi_method, psi_bins=psi_bins)
        value = {"Distance_Scores": scores}
        table = pd.DataFrame({"Distance_Scores": pd.Series(scores, dtype=float)})
        table.index.name = "Feature"
        return ValidationResult(key=self.key, data=ds.name, value=value, table=table, options=options,
                                inputs=inputs)
