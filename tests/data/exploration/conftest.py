import numpy as np
import pandas as pd
import pytest


class TableDataset:
    """The slice of the dataset object that the exploration engines read."""

    def __init__(self, frame, types, name="toy"):
        self.name = name
        self.all_feature_names = list(frame.columns)
        self.all_feature_types = list(types)
        self._splits = {"main": frame.to_numpy(dtype=object), "train": frame.iloc[::2].to_numpy(dtype=object)}

    def get_data(self, dataset="main"):
        return self._splits[dataset].copy()


@pytest.fixture
def toy():
    """40 rows of numerical, categorical, mixed and date columns, with gaps."""
    rng = np.random.default_rng(7)
    n = 40
    a = rng.normal(size=n)
    a[3], a[5] = np.nan, np.inf
    b = 2 * a + rng.normal(scale=0.1, size=n)
    b[5] = 1.0
    cat = rng.choice(["x", "y", "z"], size=n).astype(object)
    cat[7] = None
    frame = pd.DataFrame({
        "a": a,
        "b": b,
        "cat": cat,
        "mix": [str(i) if i % 3 else "t%d" % (i % 2) for i in range(n)],
        "when": pd.date_range("2024-01-01", periods=n, freq="D").strftime("%Y-%m-%d"),
        "grp": rng.choice([1, 2, 3], size=n),
        "c": rng.normal(size=n),
    })
    types = ["numerical", "numerical", "categorical", "mixed", "date", "categorical", "numerical"]
    return TableDataset(frame, types)


@pytest.fixture
def make_dataset():
    return TableDataset
