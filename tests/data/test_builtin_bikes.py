"""The shipped BikeSharing sample works with the default calls."""

import numpy as np
import pandas as pd

from plovix.data.dataset_store import DatasetStore


def test_month_is_a_number_and_default_calls_run():
    ds = DatasetStore(name="bikes")
    ds.load("BikeSharing")
    months = pd.to_numeric(ds.to_df(raw_data=True)["mnth"])
    assert sorted(months.unique()) == list(range(1, 13))
    ds.set_active_samples(np.arange(0, 8000, 20))
    types = dict(zip(ds.all_feature_names, ds.all_feature_types))
    assert types["mnth"] != "date"
    ds.explore1d("mnth")
    ds.explore2d("mnth", "cnt")
    ds.impute_missing()
    ds.set_random_split(test_ratio=0.3, random_state=0)
    ds.feature_select_corr(dataset="train")
