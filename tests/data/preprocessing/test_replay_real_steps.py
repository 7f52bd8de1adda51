import os
import uuid

import numpy as np
import pandas as pd
import pytest

from plovix.data.dataset_store import DatasetStore
from plovix.utils.constants import CATEGORICAL, NUMERICAL
from plovix.utils.mlflow import run_folder


def raw():
    rng = np.random.default_rng(1)
    n = 40
    return pd.DataFrame({
        "age": np.where(np.arange(n) % 7 == 0, np.nan, rng.uniform(18, 80, size=n)),
        "income": rng.lognormal(10, 0.5, size=n),
        "city": np.array(["Oslo", "Rome", "Lima", None])[np.arange(n) % 4],
        "y": rng.normal(size=n),
    })


@pytest.fixture
def prepared():
    ds = DatasetStore(name="chain")
    ds.load_dataframe(raw())
    ds.impute_missing(features=["age", "city"], method="most frequent")
    ds.bin_numerical(features="age", method="uniform", bins=4)
    ds.scale_numerical(features="income", method="log1p")
    ds.encode_categorical(features="city", method="ordinal")
    return ds


@pytest.mark.filterwarnings("ignore")
def test_chain_layout_types_and_round_trips(prepared):
    ds = prepared
    ds.set_random_split(test_ratio=0.25, random_state=0)
    ds.preprocess()
    names = ds.all_feature_names
    assert names[:2] == ["age", "age_missing_nan"] and names[-1] == "y"
    types = dict(zip(names, ds.all_feature_types))
    assert types["age"] == CATEGORICAL and types["age_missing_nan"] == CATEGORICAL
    assert types["income"] == NUMERICAL and types["city"] == CATEGORICAL
    assert ds.target_feature_name == "y" and ds.get_data_list() == ["main", "train", "test"]
    assert ds.get_X_y_data("train")[0].dtype == np.float64
    pd.testing.assert_frame_equal(ds.transform(ds.raw_data), ds.data)
    back = ds.inverse_transform(ds.data)
    assert back.columns.tolist() == raw().columns.tolist()
    np.testing.assert_allclose(back["income"], raw()["income"])
    edges = ds.get_preprocessor().steps[1].config["age"]["bins"]
    assert set(np.round(back["age"].dropna(), 9)) <= set(np.round((edges[:-1] + edges[1:]) / 2, 9))
    np.testing.assert_array_equal(back["age"].isna(), raw()["age"].isna())


@pytest.mark.filterwarnings("ignore")
def test_saved_steps_replay_identically(prepared, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    client = prepared._client()
    run = client.create_run(client.create_experiment("replay-" + uuid.uuid4().hex[:8]))
    prepared.save_preprocessing(None, run.info.run_id)
    fresh = DatasetStore(name="chain")
    fresh.load_dataframe(raw())
    fresh.load_preprocessing(str(tmp_path / "chain.pkl"))
    assert fresh.all_feature_names == raw().columns.tolist()
    fresh.preprocess()
    prepared.preprocess()
    pd.testing.assert_frame_equal(fresh.data, prepared.data)
    pd.testing.assert_frame_equal(fresh.inverse_transform(fresh.data),
                                  prepared.inverse_transform(prepared.data))
    stored = os.path.join(run_folder(run.info), "artifacts", "chain.pkl")
    assert open(stored, "rb").read() == (tmp_path / "chain.pkl").read_bytes()


def test_new_load_drops_recorded_steps(prepared):
    prepared.load_dataframe(raw())
    assert prepared.get_preprocessor().steps == []


@pytest.mark.filterwarnings("ignore")
def test_inverse_restores_missing_values_through_later_steps():
    # a later step must not drop the indicator columns the imputation reads on the way back
    ds = DatasetStore(name="chain_nan")
    ds.load_dataframe(raw())
    ds.impute_missing(features=["age"], method="mean")
    ds.scale_numerical(features=["age", "income"], method="standardize")
    ds.preprocess()
    back = ds.inverse_transform(ds.data)
    assert back.columns.tolist() == raw().columns.tolist()
    np.testing.assert_array_equal(back["age"].isna(), raw()["age"].isna())
    np.testing.assert_allclose(back["age"].dropna(), raw()["age"].dropna())
