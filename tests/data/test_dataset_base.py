import ast

import numpy as np
import pandas as pd
import pytest

from plovix.data.base import DataSetBase
from plovix.data.dataset_store import DatasetStore
from plovix.utils.constants import CATEGORICAL, CLASSIFICATION, NUMERICAL, REGRESSION


def frame(n=20):
    rng = np.random.default_rng(0)
    return pd.DataFrame({
        "x1": rng.normal(size=n),
        "x2": rng.normal(size=n),
        "color": np.array(["red", "blue", "green"])[np.arange(n) % 3],
        "w": rng.uniform(1, 2, size=n),
        "y": np.arange(n) % 2,
    })


@pytest.fixture
def ds():
    d = DatasetStore(name="base-test")
    d.load_dataframe(frame())
    return d


LOAD_CASES = [
    (frame(), [NUMERICAL, NUMERICAL, CATEGORICAL, NUMERICAL, CATEGORICAL], CLASSIFICATION),
    (frame().assign(y=np.linspace(0, 1, 20)),
     [NUMERICAL, NUMERICAL, CATEGORICAL, NUMERICAL, NUMERICAL], REGRESSION),
    (frame().assign(y=pd.Categorical(["a", "b"] * 10)),
     [NUMERICAL, NUMERICAL, CATEGORICAL, NUMERICAL, CATEGORICAL], CLASSIFICATION),
    # a constant measured target is a regression target, not a single class
    (frame().assign(y=3.5), [NUMERICAL, NUMERICAL, CATEGORICAL, NUMERICAL, NUMERICAL], REGRESSION),
]


@pytest.mark.parametrize("data, types, task", LOAD_CASES)
def test_load_and_describe(data, types, task):
    d = DatasetStore()
    d.load_dataframe(data)
    assert d.all_feature_names == ["x1", "x2", "color", "w", "y"]
    assert d.all_feature_types == types and d.task_type == task
    assert d.target_feature_name == "y" and d.feature_names == ["x1", "x2", "color", "w"]
    assert d.get_data_list() == ["main"] and d.shape == (20, 5) and d.n_features == 4
    for member in ("all_feature_names", "feature_names", "feature_types",
                   "protected_feature_names"):
        value = getattr(d, member)
        assert type(value) is list and getattr(d, member) is not value


@pytest.mark.parametrize("bad, error", [
    (frame().values, TypeError),
    (pd.DataFrame(), ValueError),
    (pd.DataFrame([[1, 2]], columns=["a", "a"]), ValueError),
    (pd.DataFrame([[1, 2]], columns=[1, "1"]), ValueError),
])
def test_refused_frames_change_nothing(ds, bad, error):
    before = ds.data
    with pytest.raises(error):
        ds.load_dataframe(bad)
    assert ds.data is before and ds.all_feature_names[-1] == "y"


def test_non_text_labels_become_text():
    d = DatasetStore()
    d.load_dataframe(pd.DataFrame({0: [1.0, 2.0], 1: [0, 1]}))
    assert d.all_feature_names == ["0", "1"]


def test_empty_dataset():
    d = DataSetBase()
    assert (d.name, d.experiment_name) == ("dataset", "default")
    assert d.data is None and d.raw_data is None and d.feature_schema is None
    assert d.all_feature_names == [] and d.task_type is None and d.shape == (0, 0)
    assert d.target_feature_name is None and d.n_features == 0
    for call in (lambda: d.get_data(), lambda: d.get_X_y_data(), lambda: d.train_x):
        with pytest.raises(ValueError, match="holds no data"):
            call()
    with pytest.raises(TypeError, match="'name'"):
        DataSetBase(name=None)


def test_rows_stay_aligned_across_members(ds):
    ds.set_sample_weight("w")
    ds.set_random_split(test_ratio=0.25, random_state=0)
    ds.set_active_samples(sample_idx=np.arange(0, 20, 2))
    assert ds.get_data_list() == ["main", "train", "test"]
    train, test = ds.feature_schema.raw_train_idx, ds.feature_schema.raw_test_idx
    assert np.intersect1d(train, test).size == 0 and np.union1d(train, test).size == 20
    names = ds.all_feature_names
    for split, x in (("main", ds.x), ("train", ds.train_x), ("test", ds.test_x)):
        X, y, w = ds.get_X_y_data(split)
        rows = ds.get_data(split, active_sample=True)
        assert rows.shape[0] == X.shape[0] == y.shape[0] == w.shape[0]
        assert y.shape[1] == 1
        for j, f in enumerate(ds.feature_names):
            assert (rows[:, names.index(f)] == X[:, j]).all()
        assert (X == x).all()
        np.testing.assert_array_equal(ds.get_protected_data(split), rows)
    assert ds.get_data("main").shape[0] == 20 and ds.get_data("main", active_sample=True).shape[0] == 10
    again = DatasetStore()
    again.load_dataframe(frame())
    again.set_random_split(test_ratio=0.25, random_state=0)
    np.testing.assert_array_equal(again.feature_schema.raw_train_idx, train)


def test_split_only_active_rows_and_numeric_x():
    d = DatasetStore()
    d.load_dataframe(frame().drop(columns=["color"]))
    d.set_active_samples(sample_idx=list(range(10)))
    d.set_random_split(test_ratio=0.5, random_state=1)
    assert set(d.feature_schema.raw_train_idx) | set(d.feature_schema.raw_test_idx) == set(range(10))
    X, y, w = d.get_X_y_data("train")
    assert X.dtype == np.float64 and w is None and y.shape == (5, 1)
    with pytest.raises(ValueError):
        d.set_active_samples(sample_idx=[1, 1])
    with pytest.raises(ValueError):
        d.set_active_samples(sample_idx=[25])


@pytest.mark.parametrize("call, match", [
    (lambda d: d.get_data("train"), "no train/test split"),
    (lambda d: d.get_X_y_data("nope"), "Unknown data split 'nope'; available: main."),
    (lambda d: d.set_target(None) or d.get_X_y_data(), "no target feature"),
    (lambda d: d.set_task_type("regression"), "Invalid task type"),
    (lambda d: d.delete_extra_data("train"), "Only extra data can be deleted"),
])
def test_split_and_role_errors(ds, call, match):
    with pytest.raises(ValueError, match=match):
        call(ds)


def test_given_split_positions(ds):
    ds.set_train_idx(np.arange(10))
    assert ds.get_data_list() == ["main"]
    with pytest.raises(ValueError, match="overlap"):
        ds.set_test_idx([9, 10])
    ds.set_test_idx(np.arange(10, 20))
    assert ds.train_x.shape[0] == 10 and ds.test_x.shape[0] == 10


def test_extra_data(ds):
    extra = frame(6)
    ds.set_raw_extra_data(data=extra[["y", "x1", "x2", "color", "w"]], name="later")
    assert ds.get_data_list() == ["main", "later"]
    assert ds.get_data("later").shape == (6, 5)
    assert ds.get_X_y_data("later")[0].shape == (6, 4)
    with pytest.raises(ValueError):
        ds.set_raw_extra_data(data=extra.drop(columns=["w"]), name="bad")
    with pytest.raises(ValueError):
        ds.set_raw_extra_data(data=extra, name="test")
    ds.delete_extra_data("later")
    assert ds.get_data_list() == ["main"]


def test_task_type_choice_survives_target_move(ds):
    ds.set_task_type("Regression")
    ds.set_target("color")
    assert ds.task_type == REGRESSION
    ds.load_dataframe(frame())
    ds.set_target("color")
    assert ds.task_type == CLASSIFICATION


def test_refused_target_move_keeps_target(ds):
    ds.set_sample_weight("w")
    with pytest.raises(ValueError, match="already assigned to be sample_weight"):
        ds.set_target("w")
    with pytest.raises(ValueError, match="Invalid feature name"):
        ds.set_target("typo")
    assert ds.target_feature_name == "y"


def test_registry_round_trip():
    d = DatasetStore(name="round-trip")
    data = frame().assign(when=pd.date_range("2024-01-01", periods=20), flag=[True, False] * 10)
    data = data[["x1", "x2", "color", "when", "flag", "w", "y"]]
    d.load_dataframe(data)
    d.set_sample_weight("w")
    d.set_feature_type("x2", CATEGORICAL)
    d.set_random_split(test_ratio=0.25, random_state=3)
    d.set_active_samples(sample_idx=np.arange(16))
    d.set_raw_extra_data(data=data.iloc[:4], name="extra one")
    tags = {"preprocessing": {"global_settings": {"split": "0.25"}, "features": [1, 2]}}
    d.register(name="rt-data", tags=tags)
    assert d.name == "rt-data"
    listing = d.list_registered_data("rt-data")
    assert listing["Name"].tolist() == ["rt-data"] and listing["Tags"][0]["splitted"] == "True"
    sizes = ast.literal_eval(listing["Tags"][0]["data_splits"])
    assert list(sizes) == ["main", "train", "test", "extra one"]
    assert all(type(v) is int for v in sizes.values()) and sizes["main"] == 16

    back = DatasetStore()
    back.load_registered_data("rt-data")
    assert back.name == "rt-data" and back.feature_schema.tags == tags
    assert back.all_feature_types == d.all_feature_types and back.task_type == d.task_type
    assert back.sample_weight_name == "w" and back.get_data_list() == d.get_data_list()
    assert back.data.dtypes.to_dict() == d.data.dtypes.to_dict()
    pd.testing.assert_frame_equal(back.data, d.data)
    for split in d.get_data_list():
        for got, want in zip(back.get_X_y_data(split), d.get_X_y_data(split)):
            np.testing.assert_array_equal(got, want)

    with pytest.raises(ValueError, match="registered before"):
        d.register(name="rt-data")
    d.delete_extra_data("extra one")
    d.register(name="rt-data", override=True)
    listing = d.list_registered_data("rt-data")
    assert len(listing) == 1 and "extra one" not in listing["Tags"][0]["data_splits"]
    d.delete_registered_data("rt-data")
    assert d.list_registered_data("rt-data").empty
    with pytest.raises(ValueError, match="Cannot find registered dataset rt-data."):
        back.load_registered_data("rt-data")


def test_unsplit_builtin_registration_and_empty_registry(mlflow_home):
    d = DatasetStore()
    listing = d.list_registered_data()
    assert listing.empty and listing.columns.tolist() == ["Name", "Updated Time", "Tags"]
    d.load("SimuCredit")
    assert d.name == "SimuCredit" and d.get_data_list() == ["main"]
    with pytest.raises(ValueError, match="holds no data"):
        DatasetStore().register(name="nothing")
    d.register(name="Demo-SimuCredit")
    assert d.list_registered_data()["Tags"][0]["splitted"] == "False"


@pytest.mark.parametrize("sample, target, task", [
    ("BikeSharing", "cnt", REGRESSION), ("TaiwanCredit", "FlagDefault", CLASSIFICATION),
    ("SimuCredit", "Status", CLASSIFICATION), ("CaliforniaHousing", "MedHouseVal", REGRESSION),
])
def test_each_builtin_sample_loads_unsplit(sample, target, task):
    d = DatasetStore()
    d.load(sample)
    assert (d.name, d.target_feature_name, d.task_type) == (sample, target, task)
    assert d.get_data_list() == ["main"]
    d.set_random_split(test_ratio=0.2, random_state=0)
    assert d.train_x.shape[1] == d.n_features and d.test_y.shape[1] == 1


def _blocks_frame(kind):
    rng = np.random.default_rng(9)
    n = 23
    frame = pd.DataFrame({"a": rng.normal(size=n), "b": rng.integers(0, 5, n)})
    if kind == "text":
        frame["c"] = rng.choice(["u", "v"], size=n).astype(object)
    elif kind == "numeric text":
        frame["c"] = [str(v) for v in rng.integers(0, 9, n)]
    elif kind == "flag":
        frame["c"] = rng.random(n) < 0.5
    frame["y"] = rng.normal(size=n)
    return frame


@pytest.mark.parametrize("kind", ["numbers", "text", "numeric text", "flag"])
@pytest.mark.parametrize("split", ["main", "test"])
def test_row_blocks_of_X_are_those_of_get_X_y_data(kind, split):
    ds = DatasetStore(name="blocks")
    ds.load_dataframe(_blocks_frame(kind))
    ds.set_random_split(test_ratio=0.4, random_state=2)
    ds.set_active_samples(np.arange(0, 23, 3))  # only some rows are active
    X, y, w = ds.get_X_y_data(dataset=split)
    blocks, by, bw = ds._X_y_blocks(split, 2)
    blocks = list(blocks)
    assert max(b.shape[0] for b in blocks) == 2 and all(b.dtype == X.dtype for b in blocks)
    np.testing.assert_array_equal(np.concatenate(blocks), X)
    np.testing.assert_array_equal(by, y)
    assert bw is None and w is None
