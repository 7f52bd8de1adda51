import numpy as np
import pandas as pd
import pytest


class RowsDataset:
    def __init__(self, frame, splits=None, name="rows"):
        self.name = name
        self.all_feature_names = list(frame.columns)
        self.frame = frame
        self.splits = splits or {}

    def get_data(self, dataset="main"):
        if dataset == "main":
            return self.frame.to_numpy()
        return self.frame.iloc[self.splits[dataset]].to_numpy()


@pytest.fixture
def rows_dataset():
    """100 rows; "group" holds two classes in the ratio 70 : 30; train = first 40 rows."""
    frame = pd.DataFrame({"x": np.arange(100.0), "group": np.repeat(["p", "q"], [70, 30])})
    return RowsDataset(frame, splits={"train": np.arange(40)})
