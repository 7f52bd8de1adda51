import numpy as np
import pandas as pd
import pytest

from plovix.exceptions import InvalidArgument
from plovix.testsuite.diagnose.accuracy_by_slice import AccuracyBySlice
from plovix.testsuite.diagnose.slicing_overfit import SlicingOverfit
from plovix.testsuite.diagnose.slicing_robustness import SlicingRobustness
from plovix.testsuite.utils.slicing_utils import get_slicing_bins

from ..conftest import FnRegressor, make_store


@pytest.fixture(scope="module")
def half_wrong(shared_store):
    """The model below is exact for x0 < 0 and off by 1 for x0 >= 0."""
    rng = np.random.default_rng(4)
    n = 800
    frame = pd.DataFrame({"x0": rng.uniform(-1, 1, n), "x1": rng.uniform(-1, 1, n)})
    frame["y"] = frame.x0 + frame.x1
    return make_store(frame, "y", name="half")


@pytest.fixture(scope="module")
def half_model():
    return FnRegressor(lambda X: X[:, 0] + X[:, 1] + (X[:, 0] >= 0))


def test_weak_slices_are_the_wrong_half_and_come_first(half_wrong, half_model):
    edges = [-1, -0.5, 0, 0.5, 1]
    result = AccuracyBySlice(half_wrong, half_model).run(features=None, method="precompute",
                                                         bins={"x0": edges, "x1": edges})
    table = result.table
    assert list(table.columns) == ["Feature", "Segment", "Size", "MSE", "Threshold", "Weak"]
    assert isinstance(table.index, pd.RangeIndex) and all(type(i) is int for i in table.index)
    top = table.iloc[:2]
    assert (top["Feature"] == "x0").all() and top["Weak"].all() and np.allclose(top["MSE"], 1.0)
    x0 = [r for r in result.value if r["Feature"] == "x0"]
    assert [r["MSE"] for r in x0] == pytest.approx([0, 0, 1, 1])
    assert list(result.options) == ["x0", "x1"]
    assert result.inputs == {"bins": {"x0": edges, "x1": edges}, "dataset": "test", "features": None, "method": "precompute",
                             "metric": None, "n_estimators": 1000, "threshold": None}
    # Sample_ID names rows of the split's feature matrix
    X = half_wrong.get_X_y_data("test")[0]
    rows = X[x0[3]["Sample_ID"]]
    assert rows[:, 0].min() >= 0.0 and len(rows) == x0[3]["Size"]


def test_precompute_with_the_uniform_edges_repeats_the_slicing(half_wrong, half_model):
    data = half_wrong.get_data("test", active_sample=True)
    bins = get_slicing_bins(X=data, feature_names=list(half_wrong.all_feature_names),
                            feature_types=list(half_wrong.all_feature_types), method="uniform", bins=5)[0]
    uniform = AccuracyBySlice(half_wrong, half_model).run(features=("x0",), bins=5)
    given = AccuracyBySlice(dataset=half_wrong, model=half_model).run(features=("x0",), method="precompute",
                                                                      bins=bins)
    assert [r["Segment"] for r in uniform.value] == [r["Segment"] for r in given.value]
    assert [r["MSE"] for r in uniform.value] == [r["MSE"] for r in given.value]


def test_two_feature_slicing_and_a_given_threshold(half_wrong, half_model):
    result = AccuracyBySlice(half_wrong, half_model).run(features=("x0", "x1"), bins=2, threshold=0.5)
    assert len(result.value) == 4
    assert {r["Feature1"] for r in result.value} == {"x0"} and {r["Feature2"] for r in result.value} == {"x1"}
    assert sum(r["Size"] for r in result.value) == half_wrong.get_X_y_data("test")[0].shape[0]
    assert sum(r["Weak"] for r in result.value) == 2 and result.value[0]["Threshold"] == 0.5
    assert len(result.options["series"]) >= 3


@pytest.mark.parametrize("features, text", [
    (["x0"], "features must be a string, tuple, or None."),
    (("x0", "x1", "x0"), "features tuple must contain 1 or 2 elements."),
    ("zz", "Feature 'zz' is not in the provided feature_names list."),
])
def test_features_refused(half_wrong, half_model, features, text):
    with pytest.raises(InvalidArgument, match=text):
        AccuracyBySlice(half_wrong, half_model).run(features=features)


def test_classification_slices_with_auc(classification, clf_model):
    result = AccuracyBySlice(classification, clf_model).run(features="g", method="quantile")
    assert [r["Segment"] for r in result.value] == [0, 1]
    assert all(0.5 < r["AUC"] <= 1 for r in result.value)


def test_overfit_of_a_memorising_model(regression):
    X_train, y_train, _ = regression.get_X_y_data("train")
    known = {tuple(r): v for r, v in zip(X_train, y_train.ravel())}
    memorise = FnRegressor(lambda X: np.array([known.get(tuple(r), 0.0) for r in X]))
    result = SlicingOverfit(regression, memorise).run(features="x0", bins=3)
    gaps = [r["MSE Gap"] for r in result.value]
    assert all(g > 0 for g in gaps)
    assert all(r["train-MSE"] == 0 for r in result.value)
    assert list(result.table.columns) == ["Feature", "Segment", "train-Size", "test-Size", "MSE Gap", "Threshold",
                                          "Weak"]
    assert result.table["MSE Gap"].is_monotonic_decreasing
    # the segment's rows of both splits, named in "main"
    main = regression.get_X_y_data("main")[0]
    first = result.value[0]
    assert first["Sample_Dataset"] == "main" and len(first["Sample_ID"]) == first["train-Size"] + first["test-Size"]
    for record in result.value:
        lo, hi = record["Segment_Info"]["lower"], record["Segment_Info"]["upper"]
        values = main[record["Sample_ID"], 0]
        # bins come from the train split: outer segments take the test rows beyond its range
        if record is not result.value[0]:
            assert np.all(values >= lo)
        if record is not result.value[-1]:
            assert np.all(values < hi)


def test_overfit_two_features_sizes_and_constant_model(regression):
    constant = FnRegressor(lambda X: np.zeros(X.shape[0]))
    result = SlicingOverfit(regression, constant).run(features=("x0", "c"), bins=2, metric="MAE")
    record = result.value[0]
    assert "Size" not in record and {"train-Size", "test-Size", "Feature1", "Segment2"} <= set(record)
    total = sum(r["train-Size"] + r["test-Size"] for r in result.value)
    assert total == regression.get_X_y_data("main")[0].shape[0]
    assert abs(result.value[0]["Threshold"]) < 0.2  # a constant model hardly overfits
    with pytest.raises(ValueError, match="train_dataset and test_dataset must be different."):
        SlicingOverfit(regression, constant).run(train_dataset="test")


def test_robustness_by_slice(regression, reg_model):
    quiet = SlicingRobustness(regression, reg_model).run(features="x0", noise_levels=0, n_repeats=2)
    plain = AccuracyBySlice(regression, reg_model).run(features="x0")
    assert [r["MSE"] for r in quiet.value] == pytest.approx([r["MSE"] for r in plain.value])
    ignored = SlicingRobustness(regression, reg_model).run(features="x0", perturb_features="x1",
                                                          noise_levels=(1.0,), n_repeats=2)
    assert [r["MSE"] for r in ignored.value] == pytest.approx([r["MSE"] for r in plain.value])
    a = SlicingRobustness(regression, reg_model).run(n_repeats=2, random_state=3)
    b = SlicingRobustness(regression, reg_model).run(n_repeats=2, random_state=3)
    assert a.table.equals(b.table) and list(a.options) == ["x0", "x1", "c"]
    assert a.table["Threshold"][0] > plain.table["Threshold"][0]
    with pytest.raises(ValueError, match="noise_levels must be a single level for sliced robustness."):
        SlicingRobustness(regression, reg_model).run(noise_levels=(0.1, 0.2))
