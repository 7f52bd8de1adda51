import numpy as np
import pandas as pd
import pytest

from plovix.testsuite.diagnose.reliability import ReliabilityTest, conformal_quantile

from ..conftest import FnClassifier, FnRegressor, make_store


@pytest.fixture(scope="module")
def homoscedastic(shared_store):
    rng = np.random.default_rng(3)
    n = 6000
    frame = pd.DataFrame({"x0": rng.normal(size=n), "x1": rng.normal(size=n)})
    frame["y"] = frame.x0 + rng.normal(size=n)
    return make_store(frame, "y", name="homo")


@pytest.mark.parametrize("alpha", [0.1, 0.3])
def test_regression_coverage_is_near_the_target(homoscedastic, alpha):
    model = FnRegressor(lambda X: X[:, 0])
    result = ReliabilityTest(homoscedastic, model).run(alpha=alpha, max_depth=2)
    assert result.value["Avg.Coverage"] == pytest.approx(1 - alpha, abs=0.04)
    # noise sd 1: the central 1 - alpha interval of a normal
    width = {0.1: 2 * 1.645, 0.3: 2 * 1.036}[alpha]
    assert result.value["Avg.Width"] == pytest.approx(width, rel=0.15)


def test_layout_and_calibration_rows_left_out(regression, reg_model):
    result = ReliabilityTest(dataset=regression, model=reg_model).run(test_size=0.5, width_threshold=0.2)
    interval = result.value["interval"]
    n_split = regression.get_X_y_data("test")[0].shape[0]
    evaluated = interval["sample_idx"]
    assert len(evaluated) == n_split // 2
    assert {len(v) for v in interval.values()} == {len(evaluated)}
    assert np.all(interval["Lower"] <= interval["Upper"])
    assert np.all(interval["Coverage"] == ((interval["y"] >= interval["Lower"]) & (interval["y"] <= interval["Upper"])))
    info = result.value["data_info"]
    assert info["name1"] == "Unreliable" and info["name2"] == "Reliable"
    assert sorted(info["sample_idx1"] + info["sample_idx2"]) == sorted(int(i) for i in evaluated)
    assert len(info["sample_idx1"]) == int(np.ceil(0.2 * len(evaluated)))
    widest = np.sort(interval["Width"])[::-1][:len(info["sample_idx1"])]
    flagged = interval["Width"][np.isin(evaluated, info["sample_idx1"])]
    assert np.sort(flagged)[::-1] == pytest.approx(widest)
    assert list(result.table.columns) == ["Avg.Width", "Avg.Coverage", "Expected Coverage", "Size"]
    assert result.table.shape == (1, 4) and result.table["Expected Coverage"][0] == pytest.approx(0.9)


def test_different_splits_calibrate_on_one_and_evaluate_all_of_the_other(regression, reg_model):
    result = ReliabilityTest(regression, reg_model).run(train_dataset="train", test_dataset="test")
    n_test = regression.get_X_y_data("test")[0].shape[0]
    assert result.table["Size"][0] == n_test
    assert result.value["data_info"]["dataset1"] == "test"


def test_perfect_classifier_gives_singleton_sets(classification):
    y_by_x = {}
    X, y, _ = classification.get_X_y_data("test")
    for row, label in zip(X, y.ravel()):
        y_by_x[tuple(row)] = label
    perfect = FnClassifier(lambda A: np.array([y_by_x[tuple(r)] for r in A], dtype=float))
    result = ReliabilityTest(classification, perfect).run()
    interval = result.value["interval"]
    assert np.all(interval["Width"] == 1) and np.all(interval["Coverage"] == 1)
    assert interval["Set"].shape == (len(interval["sample_idx"]), 2)


def test_classifier_sets_cover_near_the_target(classification, clf_model):
    result = ReliabilityTest(classification, clf_model).run(alpha=0.2)
    assert result.value["Avg.Coverage"] == pytest.approx(0.8, abs=0.07)
    assert set(np.unique(result.value["interval"]["Width"])) <= {0.0, 1.0, 2.0}


def test_conformal_quantile_rank_and_alpha_zero():
    scores = np.arange(1.0, 11.0)
    assert conformal_quantile(scores, 0.1) == 10.0  # ceil(11 * 0.9) = 10th of 10
    assert conformal_quantile(scores, 0.5) == 6.0
    assert conformal_quantile(scores, 0.0) == 10.0  # finite: the largest score


@pytest.mark.parametrize("kwargs, text", [
    ({"alpha": 1.5}, "alpha must lie between 0 and 1."),
    ({"test_size": 1.0}, "test_size must lie strictly between 0 and 1."),
])
def test_refusals(regression, reg_model, kwargs, text):
    with pytest.raises(ValueError, match=text):
        ReliabilityTest(regression, reg_model).run(**kwargs)
