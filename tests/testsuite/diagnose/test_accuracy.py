"""Accuracy table through the suite on the built-in samples."""

import re

import numpy as np
import pytest
from sklearn.metrics import mean_squared_error

from plovix.testsuite.diagnose.accuracy import AccuracyTable


def test_regression_defaults_give_the_metric_table_without_charts(reg_suite):
    res = reg_suite.diagnose_accuracy_table()
    assert res.key == "diagnose_accuracy_table" and res.inputs == {"metric": None, "test_dataset": "test",
                                                                   "train_dataset": "train"}
    assert list(res.table.columns) == ["MSE", "MAE", "R2"] and list(res.table.index) == ["train", "test", "GAP"]
    assert res.options == {}
    ds, model = reg_suite.get_dataset(), reg_suite.get_model()
    X, y, _ = ds.get_X_y_data(dataset="test")
    assert res.value["MSE"]["test"] == pytest.approx(mean_squared_error(np.ravel(y), model.predict(X)))
    for entry in res.value.values():
        assert entry["GAP"] == pytest.approx(entry["test"] - entry["train"])


def test_classification_defaults_draw_six_charts_with_their_areas(cls_suite):
    res = cls_suite.diagnose_accuracy_table()
    assert list(res.table.columns) == ["ACC", "AUC", "F1", "LogLoss", "Brier"]
    assert list(res.options) == [(kind, split) for split in ("train", "test")
                                 for kind in ("roc_auc", "precision_recall", "confusion_matrix")]
    assert re.fullmatch(r"ROC Curve \(train\) AUC = \d\.\d{4}", res.options[("roc_auc", "train")]["title"]["text"])
    assert re.fullmatch(r"PR Curve \(test\) PR AUC = \d\.\d{4}",
                        res.options[("precision_recall", "test")]["title"]["text"])
    assert res.options[("confusion_matrix", "test")]["title"]["text"] == "Confusion Matrix (test)"
    auc_in_title = float(res.options[("roc_auc", "test")]["title"]["text"].rsplit("= ", 1)[1])
    assert auc_in_title == pytest.approx(res.value["AUC"]["test"], abs=1e-4)


@pytest.mark.parametrize("metric, columns", [
    ("MSE", ["MSE"]),
    (("MAE", "R2"), ["MAE", "R2"]),
    (["R2", "R2"], ["R2"]),
    ([], []),
])
def test_metric_argument_chooses_the_columns(reg_suite, metric, columns):
    res = reg_suite.diagnose_accuracy_table(metric=metric)
    assert list(res.value) == columns and list(res.table.columns) == columns


def test_same_split_twice_keeps_one_row_and_the_charts_of_that_split(cls_suite):
    res = cls_suite.diagnose_accuracy_table(train_dataset="test", metric="ACC")
    assert list(res.value["ACC"]) == ["test", "GAP"] and res.value["ACC"]["GAP"] == 0
    assert list(res.options) == [("roc_auc", "test"), ("precision_recall", "test"), ("confusion_matrix", "test")]


@pytest.mark.parametrize("kwargs, error", [
    ({"metric": "mse"}, ValueError),
    ({"train_dataset": None}, TypeError),
])
def test_bad_arguments_are_refused(reg_suite, kwargs, error):
    with pytest.raises(error):
        AccuracyTable(reg_suite.get_dataset(), reg_suite.get_model()).run(**kwargs)


def test_chart_helpers_report_a_perfect_ranking_and_weighted_counts():
    y = np.array([0, 0, 1, 1])
    roc = AccuracyTable.plot_roc_curve(y, np.array([0.1, 0.2, 0.8, 0.9]), None)
    assert roc["title"]["text"] == "ROC Curve AUC = 1.0000"
    weighted = AccuracyTable.plot_confusion_matrix(y, np.array([0, 1, 1, 1]), np.array([1.0, 2.5, 1.0, 1.0]))
    cells = [item["value"] if isinstance(item, dict) else item for item in weighted["series"][0]["data"]]
    assert 2.5 in [float(v) for cell in cells for v in np.ravel(cell)]
    with pytest.raises(TypeError, match="title"):
        AccuracyTable.plot_roc_curve(y, y, None, title=None)


class _Recording:
    """A logistic model of the float columns that records the rows of each call."""

    classes_ = np.array([0, 1])
    name = "recording"

    def __init__(self):
        self.rows = []

    def predict_proba(self, X):
        self.rows.append(X.shape[0])
        score = np.asarray(X[:, 0], dtype=float) - np.asarray(X[:, 1], dtype=float)
        p = 1.0 / (1.0 + np.exp(-score))
        return np.column_stack([1.0 - p, p])

    def predict(self, X):
        return (self.predict_proba(X)[:, 1] > 0.5).astype(int)


@pytest.fixture(scope="module")
def text_dataset(shared_store):
    import pandas as pd

    from plovix.data.dataset_store import DatasetStore

    rng = np.random.default_rng(12)
    n = 700
    frame = pd.DataFrame({"a": rng.normal(size=n), "b": rng.normal(size=n),
                          "region": rng.choice(["north", "south"], size=n).astype(object)})
    frame["y"] = (frame["a"] - frame["b"] + rng.normal(size=n) > 0).astype(int)
    ds = DatasetStore(name="text")
    ds.load_dataframe(frame)
    ds.set_random_split(test_ratio=0.3, random_state=0)
    w = rng.random(n)
    return ds, frame, w


def test_splits_are_predicted_in_row_blocks_with_the_values_of_whole_splits(text_dataset, monkeypatch):
    from sklearn.metrics import accuracy_score, roc_auc_score

    from plovix.testsuite.diagnose import accuracy

    ds, _, _ = text_dataset
    model = _Recording()
    whole = AccuracyTable(ds, model).run()
    assert max(model.rows) == 490  # the train split in one call
    monkeypatch.setattr(accuracy, "ROWS_PER_BLOCK", 64)
    model.rows = []
    blocked = AccuracyTable(ds, model).run()
    assert max(model.rows) == 64
    assert blocked.value == whole.value
    assert all(blocked.options[k]["series"] == whole.options[k]["series"] for k in whole.options)
    X, y, _ = ds.get_X_y_data(dataset="test")
    assert blocked.value["ACC"]["test"] == pytest.approx(accuracy_score(y.ravel(), model.predict(X)))
    assert blocked.value["AUC"]["test"] == pytest.approx(roc_auc_score(y.ravel(), model.predict_proba(X)[:, 1]))


def _frame_with_text(n, seed):
    import pandas as pd

    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({"x%d" % j: rng.normal(size=n) for j in range(8)})
    frame["code"] = rng.integers(0, 4, n)
    frame["region"] = rng.choice(np.array(["north", "south", "east"], dtype=object), size=n)
    frame["y"] = frame["x0"] + rng.normal(size=n)
    return frame


def _traced_peak(func):
    import gc
    import tracemalloc

    gc.collect()
    tracemalloc.start()
    try:
        func()
        return tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()


def test_a_split_with_text_columns_is_never_one_matrix_of_objects(shared_store, monkeypatch):
    from plovix.data.dataset_store import DatasetStore
    from plovix.models.wrappers.arbitrary import PxRegressor
    from plovix.testsuite.diagnose import accuracy

    frame = _frame_with_text(40000, 3)
    ds = DatasetStore(name="memory")
    ds.load_dataframe(frame)
    ds.set_random_split(test_ratio=0.2, random_state=0)
    monkeypatch.setattr(accuracy, "ROWS_PER_BLOCK", 1024)
    size = frame.memory_usage(deep=True).sum()
    model = PxRegressor(lambda X: np.asarray(X[:, 0], dtype=float), name="first")
    # the train split as objects alone would be about 2.4x the frame
    assert _traced_peak(lambda: AccuracyTable(ds, model).run()) < 0.8 * size


def _luminance(colour):
    channels = [int(colour.lstrip("#")[i:i + 2], 16) / 255.0 for i in (0, 2, 4)]
    linear = [c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4 for c in channels]
    return 0.2126 * linear[0] + 0.7152 * linear[1] + 0.0722 * linear[2]


def _contrast(a, b):
    high, low = sorted((_luminance(a), _luminance(b)), reverse=True)
    return (high + 0.05) / (low + 0.05)


def test_confusion_counts_read_on_the_lightest_and_the_darkest_cell():
    y = np.array([0, 0, 0, 0, 1, 1])
    tree = AccuracyTable.plot_confusion_matrix(y, np.array([0, 0, 0, 1, 1, 1]), None)
    label = tree["series"][0]["label"]
    shades = tree["visualMap"]["inRange"]["color"]
    # the text itself or its outline stands out from every shade of the scale
    for shade in (shades[0], shades[-1]):
        best = max(_contrast(label["color"], shade),
                   _contrast(label.get("textBorderColor", label["color"]), shade) if label.get("textBorderWidth") else 0)
        assert best >= 4.5, (shade, label)
