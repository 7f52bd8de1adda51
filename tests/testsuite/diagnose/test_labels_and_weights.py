"""Class labels other than 0/1, targets that are not binary, and sample weights in the fairness tests."""

import numpy as np
import pandas as pd
import pytest
from sklearn.metrics import f1_score, log_loss

from plovix.testsuite.diagnose.accuracy import AccuracyTable
from plovix.testsuite.diagnose.fairness import FairnessTest
from plovix.testsuite.diagnose.robustness import RobustnessTest
from plovix.testsuite.diagnose.threshold_for_fairness import ThresholdForFairness
from plovix.testsuite.explain.pfi import PFIExplainer

from ..conftest import FnClassifier, make_store


class LabelledClassifier(FnClassifier):
    """FnClassifier whose two classes carry the given labels."""

    def __init__(self, func, classes, name="labelled"):
        FnClassifier.__init__(self, func, name=name)
        self.classes_ = np.asarray(classes)

    def predict(self, X):
        return np.where(self.predict_proba(X)[:, 1] >= 0.5, self.classes_[1], self.classes_[0])


def _frame(n=400, seed=7):
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({"x0": rng.normal(size=n), "x1": rng.normal(size=n), "g": rng.integers(0, 2, n),
                          "w": rng.integers(1, 5, n).astype(float)})
    frame["y"] = (frame.x0 + rng.normal(scale=0.8, size=n) > 0).astype(int)
    return frame


def _proba(X):
    return 1 / (1 + np.exp(-1.5 * X[:, 0]))


@pytest.fixture(scope="module")
def relabelled(shared_store):
    """The same rows twice: target 0/1, and target 1/2 (2 the positive class)."""
    frame = _frame()
    shifted = frame.assign(y=frame.y + 1)
    return (make_store(frame, "y", categorical=("g",), name="zero_one"),
            make_store(shifted, "y", categorical=("g",), name="one_two"))


def test_labels_one_and_two_score_as_zero_and_one(relabelled):
    plain, shifted = relabelled
    ours = AccuracyTable(shifted, LabelledClassifier(_proba, [1, 2])).run().table
    reference = AccuracyTable(plain, FnClassifier(_proba)).run().table
    pd.testing.assert_frame_equal(ours, reference)
    # independently: F1 of class 2 and the log loss on the 1/2 labels
    X, y, _ = shifted.get_X_y_data("test")
    model = LabelledClassifier(_proba, [1, 2])
    assert ours.loc["test", "F1"] == pytest.approx(f1_score(y.ravel(), model.predict(X), pos_label=2))
    assert ours.loc["test", "LogLoss"] == pytest.approx(log_loss(y.ravel(), model.predict_proba(X), labels=[1, 2]))


def test_fairness_with_labels_one_and_two(relabelled):
    plain, shifted = relabelled
    config = {"g": {"feature": "g", "protected": 0, "reference": 1}}
    for metric in ("AIR", "PR", "RR"):
        ours = FairnessTest(shifted, LabelledClassifier(_proba, [1, 2])).run(config, metric=metric)
        reference = FairnessTest(plain, FnClassifier(_proba)).run(config, metric=metric)
        assert ours.value["g"]["score"] == pytest.approx(reference.value["g"]["score"])
    ours = ThresholdForFairness(shifted, LabelledClassifier(_proba, [1, 2])).run(config, proba_cutoff=3)
    reference = ThresholdForFairness(plain, FnClassifier(_proba)).run(config, proba_cutoff=3)
    pd.testing.assert_frame_equal(ours.table["Performance"], reference.table["Performance"])
    pd.testing.assert_frame_equal(ours.table["Fairness"], reference.table["Fairness"])


@pytest.mark.parametrize("labels, match", [
    ([0, 1, 2], "binary classification only: the target has 3 classes"),
    # a regression user of a constant whole-number target is told how to say so
    ([1, 1, 1], r"The target has one class \(1\).*for a regression, set the dataset's task type"),
])
@pytest.mark.parametrize("run", [
    lambda ds, m: AccuracyTable(ds, m).run(),
    lambda ds, m: RobustnessTest(ds, m).run(),
    lambda ds, m: FairnessTest(ds, m).run({"g": {"feature": "g", "protected": 0, "reference": 1}}),
    lambda ds, m: PFIExplainer(ds, m).run(n_repeats=2),
], ids=["accuracy", "robustness", "fairness", "pfi"])
def test_targets_that_are_not_binary_are_refused(shared_store, labels, match, run):
    frame = _frame(n=90)
    frame["y"] = np.resize(labels, len(frame))
    ds = make_store(frame, "y", categorical=("g",), name="odd_target")
    # a constant numeric target is typed numerical: the one-class case is a classification by choice
    ds.set_task_type("Classification")
    with pytest.raises(ValueError, match=match):
        run(ds, FnClassifier(_proba))


def _weighted_store(frame):
    ds = make_store(frame, "y", categorical=("g",), name="weighted")
    ds.set_sample_weight("w")
    return ds


def test_fairness_takes_the_sample_weights(shared_store):
    frame = _frame()
    config = {"g": {"feature": "g", "protected": 0, "reference": 1}}
    weighted = _weighted_store(frame)
    X, _, w = weighted.get_X_y_data("test")
    model = FnClassifier(_proba)
    prediction = model.predict(X)
    g = weighted.get_protected_data("test")[:, list(weighted.all_feature_names).index("g")].astype(float)
    want = (np.sum(w * prediction * (g == 0)) / np.sum(w * (g == 0))) / \
        (np.sum(w * prediction * (g == 1)) / np.sum(w * (g == 1)))
    result = FairnessTest(weighted, model).run(config)
    assert result.value["g"]["score"] == pytest.approx(want)
    unweighted = FairnessTest(make_store(frame.drop(columns="w"), "y", categorical=("g",)), model).run(config)
    assert unweighted.value["g"]["score"] != pytest.approx(want)


def test_favourable_label_zero_scores_class_zero_on_both_sides(shared_store):
    frame = _frame()
    ds = make_store(frame, "y", categorical=("g",), name="class_zero")
    model = FnClassifier(_proba)
    X, y, _ = ds.get_X_y_data("test")
    y = y.ravel()
    prediction = model.predict(X)
    g = ds.get_protected_data("test")[:, list(ds.all_feature_names).index("g")].astype(float)
    config = {"g": {"feature": "g", "protected": 0, "reference": 1}}

    def precision0(rows):
        return np.mean(y[rows & (prediction == 0)] == 0)

    def recall0(rows):
        return np.mean(prediction[rows & (y == 0)] == 0)

    for metric, func in (("PR", precision0), ("RR", recall0)):
        want = func(g == 0) / func(g == 1)
        got = FairnessTest(ds, model).run(config, metric=metric, favorable_label=0).value["g"]["score"]
        assert got == pytest.approx(want)
