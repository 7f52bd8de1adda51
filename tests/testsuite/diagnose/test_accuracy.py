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
