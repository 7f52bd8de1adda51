import io
import json
import pickle

import numpy as np
import pandas as pd
import pytest
from sklearn.preprocessing import MinMaxScaler, QuantileTransformer

from plovix.data.dataset_store import DatasetStore
from plovix.data.preprocessing.base import Preprocessing, _Encoder
from plovix.data.preprocessing.encoding import CategoricalEncoding
from plovix.utils.constants import CATEGORICAL, CLASSIFICATION, NUMERICAL


def frame():
    return pd.DataFrame({
        "num": [1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0],
        "color": ["red", "blue", None, "red", "green", "blue", "red", "green"],
        "size": ["S", "M", "L", "M", "S", "L", "M", "S"],
        "y": ["no", "yes", "no", "yes", "no", "yes", "no", "yes"],
    })


@pytest.fixture
def ds():
    d = DatasetStore(name="enc")
    d.load_dataframe(frame())
    return d


def test_ordinal_round_trip_and_unseen(ds):
    step = CategoricalEncoding(ds)
    result = step.run(features="color")
    assert result.key == "data_preprocess_encoding" and result.value is step.config
    assert list(result.inputs) == ["dataset", "features", "method", "target"]
    assert step.config["color"]["encoder"] == ["blue", "green", "red"]
    out = step.transform(frame())["color"]
    assert out.columns.tolist() == ["color"]
    assert out["color"].tolist()[:2] == [2.0, 0.0] and np.isnan(out["color"][2])
    back = step.inverse_transform(out)["color"]
    assert back["color"].tolist()[:2] == ["red", "blue"] and pd.isna(back["color"][2])
    unseen = step.transform(frame().assign(color="purple"))["color"]
    assert unseen["color"].isna().all()


def test_onehot_names_order_and_inverse(ds):
    step = CategoricalEncoding(ds)
    step.run(features=["size", "nope"], method="onehot")
    assert list(step.config) == ["size"]
    out = step.transform(frame())["size"]
    assert out.columns.tolist() == ["size_L", "size_M", "size_S"]
    assert out.iloc[0].tolist() == [0.0, 0.0, 1.0]
    assert step.all_feature_names_out_ == ["num", "color", "size_L", "size_M", "size_S", "y"]
    assert step.transform(frame().assign(size="XL"))["size"].to_numpy().sum() == 0
    back = step.inverse_transform(pd.concat([frame(), out], axis=1))["size"]
    assert back["size"].tolist() == frame()["size"].tolist()


def test_refusals_come_before_any_change(ds):
    step = CategoricalEncoding(ds)
    step.run(features="size")
    before = step.config
    with pytest.raises(ValueError, match="role"):
        step.run(features=["y"], method="onehot")
    with pytest.raises(ValueError, match="ordinal"):
        step.run(method="count")
    assert step.config is before
    with pytest.raises(TypeError, match="'target'"):
        step.run(target=3)


def test_target_encoding_means(ds):
    ds.set_target("num")
    step = CategoricalEncoding(ds)
    step.run(features="size", method="target")
    out = step.transform(frame())["size"]["size"]
    assert out[0] == pytest.approx(np.mean([1.0, 5.0, 8.0]))
    assert step.inverse_transform(frame()) == {}
    assert step.transform(frame().assign(size="XL"))["size"]["size"][0] == pytest.approx(4.5)


def test_preprocess_keeps_roles_split_and_reverts(ds):
    ds.set_random_split(test_ratio=0.25, random_state=0)
    ds.set_active_samples(sample_idx=np.arange(6))
    ds.encode_categorical(features=["y", "color"], method="ordinal")
    ds.encode_categorical(features="size", method="onehot")
    ds.preprocess()
    assert ds.all_feature_names == ["num", "color", "size_L", "size_M", "size_S", "y"]
    assert ds.target_feature_name == "y" and ds.task_type == CLASSIFICATION
    assert ds.all_feature_types == [NUMERICAL, CATEGORICAL, CATEGORICAL, CATEGORICAL,
                                    CATEGORICAL, CATEGORICAL]
    X, y, _ = ds.get_X_y_data("train")
    assert X.dtype == np.float64 and set(np.unique(y)) <= {0.0, 1.0}
    assert ds.get_data("main", active_sample=True).shape[0] == 6
    pd.testing.assert_frame_equal(ds.transform(ds.raw_data), ds.data)
    raw_again = ds.inverse_transform(ds.data)
    assert raw_again.columns.tolist() == frame().columns.tolist()
    assert raw_again["size"].tolist() == frame()["size"].tolist()
    labelled = ds.raw_data.copy()
    labelled.index = range(10, 18)
    assert ds.transform(labelled).index.tolist() == list(range(10, 18))
    ds.reset_preprocess()
    assert ds.all_feature_names == frame().columns.tolist() and ds.data is ds.raw_data
    assert ds.get_data_list() == ["main", "train", "test"]


def test_extra_data_follows_the_processed_layout(ds):
    ds.encode_categorical(features="size", method="onehot")
    ds.preprocess()
    ds.set_raw_extra_data(data=frame().iloc[:3], name="more")
    assert ds.get_data("more").shape == (3, len(ds.all_feature_names))
    ds.reset_preprocess()
    assert ds.get_data("more").shape == (3, 4)


def test_steps_file_round_trip_runs_no_code(ds, tmp_path):
    ds.encode_categorical(features="color", method="ordinal")
    ds.encode_categorical(features="size", method="onehot")
    path = str(tmp_path / "steps.pkl")
    ds.get_preprocessor().save(path)
    json.loads(open(path, encoding="utf-8").read())
    fresh = DatasetStore(name="enc")
    fresh.load_dataframe(frame())
    fresh.load_preprocessing(path)
    assert fresh.all_feature_names == frame().columns.tolist()
    pd.testing.assert_frame_equal(fresh.transform(frame()), ds.transform(frame()))
    with open(path, "rb") as handle:
        fresh.get_preprocessor().load(io.BytesIO(handle.read()))
    assert len(fresh.get_preprocessor().steps) == 2


@pytest.mark.parametrize("content", [
    pickle.dumps(["anything"]),
    json.dumps({"format": "plovix-preprocessing-steps", "version": 1, "steps": [
        {"module": "os", "name": "system", "state": {}}]}).encode(),
    json.dumps({"format": "plovix-preprocessing-steps", "version": 1, "steps": [
        {"module": "plovix.data.preprocessing.encoding", "name": "CategoricalEncoding",
         "state": {"$t": "dict", "v": [["x", {"$t": "function", "module": "os",
                                              "name": "system"}]]}}]}).encode(),
    json.dumps({"format": "plovix-preprocessing-steps", "version": 1, "steps": [
        {"module": "plovix.data.preprocessing.encoding", "name": "__builtins__.eval",
         "state": {}}]}).encode(),
])
def test_crafted_steps_files_are_refused(ds, tmp_path, content):
    path = tmp_path / "evil.pkl"
    path.write_bytes(content)
    tool = ds.get_preprocessor()
    with pytest.raises(ValueError):
        tool.load(str(path))
    assert tool.steps == []


@pytest.mark.parametrize("fitted", [
    MinMaxScaler(feature_range=(0, 2)).fit(np.array([[1.0], [3.0], [np.nan]])),
    QuantileTransformer(n_quantiles=3).fit(np.array([[1.0], [2.0], [5.0]])),
])
def test_fitted_transformers_survive_the_text_form(fitted):
    codec = _Encoder(dataset=None)
    state = {"scaler": fitted, "edges": np.array([-np.inf, 0.5, np.inf]), "pair": (1, "a"),
             "names": ["a", "b"], "code": np.int64(3)}
    back = codec.decode(json.loads(json.dumps(codec.encode(state), allow_nan=False)))
    X = np.array([[0.0], [2.0], [4.0]])
    np.testing.assert_allclose(back["scaler"].transform(X), fitted.transform(X))
    np.testing.assert_array_equal(back["edges"], state["edges"])
    assert back["pair"] == (1, "a") and back["code"] == 3 and type(back["code"]) is np.int64


def test_dispatcher_normalises_method_and_records_after_success(monkeypatch):
    import plovix.data.preprocessing.gapfill as gapfill

    class Step:
        def __init__(self, dataset):
            self.dataset = dataset

        def run(self, **kwargs):
            if kwargs["features"] == "bad":
                raise RuntimeError("fit failed")
            self.kwargs = kwargs
            return "result"

    monkeypatch.setattr(gapfill, "DataImputation", Step)
    tool = Preprocessing(dataset="ds")
    assert tool.impute_missing(method="most frequent") == "result"
    assert tool.steps[0].kwargs["method"] == "most_frequent"
    with pytest.raises(RuntimeError):
        tool.impute_missing(features="bad")
    assert len(tool.steps) == 1
    tool.reset()
    assert tool.steps == []
