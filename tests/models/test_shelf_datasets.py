"""The shelf and the pre-scored models on real dataset objects."""

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LinearRegression
from sklearn.tree import DecisionTreeClassifier

from plovix.data.dataset_store import DatasetStore
from plovix.models import (
    ModelShelf,
    PxScoredClassifier,
    PxScoredRegressor,
    PxSKLearnClassifier,
    PxSKLearnRegressor,
    PxXGBClassifier,
    PxXGBRegressor,
)


def _sample(name, rows=600):
    ds = DatasetStore(name=name)
    ds.load(name)
    ds.set_active_samples(np.arange(rows))
    ds.set_random_split(test_ratio=0.25, random_state=0)
    return ds


@pytest.mark.parametrize(
    "sample,models,metric",
    [
        ("CaliforniaHousing",
         lambda: [PxSKLearnRegressor(LinearRegression(), name="lr"),
                  PxXGBRegressor(name="xgb", max_depth=2, n_estimators=20, n_jobs=1)], "test MSE"),
        ("TaiwanCredit",
         lambda: [PxSKLearnClassifier(DecisionTreeClassifier(max_depth=3), name="lr"),
                  PxXGBClassifier(name="xgb", max_depth=2, n_estimators=20, n_jobs=1)], "test AUC"),
    ],
)
def test_sample_round_trip_through_the_store(store, sample, models, metric):
    ds = _sample(sample)
    shelf = ModelShelf(ds, name="samples-" + sample)
    for model in models():
        shelf.add_model(model)
    shelf.train_all(silent=True)
    board = shelf.leaderboard(order_by=metric)
    assert set(board.index) == {"lr", "xgb"} and np.all(np.isfinite(board[metric].astype(float)))
    shelf.register("xgb")
    shelf.register("xgb")
    X_test = ds.get_X_y_data("test")[0]
    for version, expected in [(None, "xgb-2"), (1, "xgb-1")]:
        loaded = shelf.load_registered_model("xgb", version=version)
        assert loaded.name == expected
        assert np.allclose(loaded.predict(X_test), shelf.get_model("xgb").predict(X_test))
    rows = shelf.list_registered_models(name="xgb")
    assert [int(v) for v in rows["Version"]] == [2, 1] and rows["Tags"][0]["dataset"] == sample
    shelf.delete_registered_model("xgb", sample)
    assert "xgb" not in list(shelf.list_registered_models()["Name"])


def test_scored_models_on_a_dataset_store(store):
    rng = np.random.default_rng(0)
    frame = pd.DataFrame(rng.normal(size=(50, 2)), columns=["a", "b"])
    frame["pred"] = frame["a"] * 2
    frame["proba"] = 1 / (1 + np.exp(-frame["a"]))
    frame["y"] = frame["a"] * 2 + rng.normal(scale=0.1, size=50)
    ds = DatasetStore(name="scored")
    ds.load_dataframe(frame)
    ds.set_prediction("pred")
    ds.set_prediction_proba("proba")
    ds.set_random_split(test_ratio=0.2, random_state=1)
    X_test = ds.get_X_y_data("test")[0]
    test_rows = np.asarray(ds.feature_schema.raw_test_idx)
    reg = PxScoredRegressor(ds)
    assert np.allclose(reg.predict(X_test), frame["pred"].to_numpy()[test_rows])
    clf = PxScoredClassifier(ds)
    assert np.allclose(clf.predict_proba(X_test)[:, 1], frame["proba"].to_numpy()[test_rows])
    with pytest.raises(ValueError, match="Prediction for this X not available."):
        reg.predict(X_test[::-1])
