import numpy as np
import pandas as pd
import pytest


class TableDataset:
    """The members of a dataset that the preprocessing steps read, over a data frame."""

    def __init__(self, frame, types, target=None, splits=None, name="toy"):
        self.name = name
        self.all_feature_names = list(frame.columns)
        self.all_feature_types = list(types)
        self.feature_names = [c for c in frame.columns if c != target]
        self.frame = frame
        self.splits = splits or {}

    def get_data(self, dataset="main"):
        if dataset == "main":
            return self.frame.to_numpy()
        if dataset not in self.splits:
            raise ValueError("unknown split %r" % dataset)
        return self.frame.iloc[self.splits[dataset]].to_numpy()


@pytest.fixture
def make_dataset():
    return TableDataset


@pytest.fixture
def mixed_dataset():
    """a, c numerical; b categorical codes; y the numerical target; train = first 6 rows."""
    frame = pd.DataFrame({
        "a": [1.0, 2.0, np.nan, 4.0, 5.0, 6.0, 7.0, 8.0],
        "b": [0.0, 1.0, 1.0, np.nan, 2.0, 1.0, 0.0, 2.0],
        "c": [10.0, 20.0, 30.0, 40.0, 50.0, 60.0, 70.0, -1.0],
        "y": [0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5],
    })
    return TableDataset(frame, ["numerical", "categorical", "numerical", "numerical"], target="y",
                        splits={"train": np.arange(6), "test": np.arange(6, 8)})
