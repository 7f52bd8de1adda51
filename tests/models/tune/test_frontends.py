"""Grid and random search front ends, and what every front end shares."""

import numpy as np
import pytest
import scipy.stats as st
from sklearn.exceptions import FitFailedWarning
from sklearn.linear_model import LogisticRegression
from sklearn.metrics import accuracy_score, brier_score_loss, f1_score, log_loss, roc_auc_score
from sklearn.model_selection import GridSearchCV, KFold

from plovix.models.tune import ModelTuneGridSearch, ModelTuneRandomSearch
from plovix.models.tune.utils import METRIC_DICT
from plovix.models.wrappers.sklearn import PxSKLearnClassifier, PxSKLearnRegressor

from .conftest import ArrayData, FailingRidge, make_data

GRID = {"max_depth": [1, 2, 3], "min_samples_leaf": [1, 5]}


def test_grid_table_two_metrics_matches_sklearn(reg_data, tree_model):
    res = ModelTuneGridSearch(reg_data, tree_model).run(GRID, metric=("MSE", "R2"), cv=3)
    assert res.key == "model_tune_grid_search" and res.data == "toy" and res.model == "tree" and res.func is None
    assert list(res.table.columns) == ["max_depth", "min_samples_leaf", "MSE", "R2", "MSE_rank", "R2_rank", "Time"]
    assert list(res.options) == [("max_depth", "MSE"), ("max_depth", "R2"), ("min_samples_leaf", "MSE"),
                                 ("min_samples_leaf", "R2"), "parallel"]
    assert res.options[("max_depth", "R2")]["title"]["text"] == "HPO (Grid Search)"
    # the table holds natural values: a mean squared error is non-negative
    ref = GridSearchCV(tree_model, GRID, scoring="neg_mean_squared_error", cv=3).fit(reg_data.X, reg_data.y)
    mse = res.table["MSE"].sort_index().to_numpy()
    np.testing.assert_allclose(mse, -ref.cv_results_["mean_test_score"])
    assert (mse >= 0).all()
    assert np.all(np.diff(res.table["MSE_rank"].to_numpy()) >= 0)
    assert res.table.index[0] == int(np.argmin(mse))
    assert res.value is not None and res.value["params"][0] == {"max_depth": 1, "min_samples_leaf": 1}
    assert not hasattr(tree_model.estimator, "tree_")


def test_inputs_and_default_metric(reg_data, tree_model):
    res = ModelTuneRandomSearch(reg_data, tree_model).run({"max_depth": [1, 2]}, n_iter=2, cv=2)
    assert list(res.inputs) == ["cv", "dataset", "error_score", "metric", "n_iter", "n_jobs",
                                "param_distributions", "random_state"]
    assert res.inputs["metric"] is None and res.inputs["dataset"] == "train"
    assert reg_data.calls == ["train"]
    assert list(res.table.columns) == ["max_depth", "MSE", "MSE_rank", "Time"]
    assert list(res.options) == [("max_depth", "MSE"), "parallel"]


def test_classification_default_metric(clf_data, logit_model):
    res = ModelTuneGridSearch(clf_data, logit_model).run({"C": [0.1, 1.0]}, cv=2)
    assert list(res.table.columns) == ["C", "AUC", "AUC_rank", "Time"]
    assert ((res.table["AUC"] > 0.5) & (res.table["AUC"] <= 1)).all()


def test_random_search_repeatable_and_categorical_map(reg_data, tree_model):
    space = {"splitter": ["best", "random"], "max_depth": [1, 2, 3], "min_samples_leaf": st.randint(1, 5)}
    runs = [ModelTuneRandomSearch(reg_data, tree_model).run(space, n_iter=4, cv=2) for _ in range(2)]
    assert runs[0].value["params"] == runs[1].value["params"]
    axes = {a["name"]: a for a in runs[0].options["parallel"]["parallelAxis"]}
    assert axes["splitter"]["type"] == "category" and axes["splitter"]["data"][:2] == ["best", "random"]
    assert axes["max_depth"]["type"] == "value"


def test_categorical_params_rule():
    from plovix.models.tune.utils import categorical_params

    space = {"s": ["a", "b"], "i": [1, 2], "b": [True, False], "e": [], "t": ("x",), "d": st.uniform(0, 1),
             "m": ["a", 1]}
    out = categorical_params(space)
    assert list(out) == ["s", "e", "t"] and out["s"] is space["s"]


@pytest.mark.parametrize("cls, kwargs, name", [
    (ModelTuneRandomSearch, {"param_distributions": [{"a": [1]}]}, "param_distributions"),
    (ModelTuneRandomSearch, {"param_distributions": None}, "param_distributions"),
    (ModelTuneRandomSearch, {"param_distributions": {}, "n_iter": True}, "n_iter"),
    (ModelTuneRandomSearch, {"param_distributions": {}, "n_iter": 2.0}, "n_iter"),
    (ModelTuneRandomSearch, {"param_distributions": {}, "random_state": np.int64(1)}, "random_state"),
    (ModelTuneGridSearch, {"param_grid": {}, "dataset": None}, "dataset"),
    (ModelTuneGridSearch, {"param_grid": {}, "n_jobs": 1.0}, "n_jobs"),
])
def test_argument_types(reg_data, tree_model, cls, kwargs, name):
    with pytest.raises(TypeError, match="Argument '%s' has incorrect type" % name):
        cls(reg_data, tree_model).run(**kwargs)
    assert reg_data.calls == []


def test_metric_errors_come_before_reading(tree_model):
    data = make_data(task_type="Multiclass")
    with pytest.raises(TypeError):
        ModelTuneGridSearch(data, tree_model).run(GRID)
    with pytest.raises(KeyError):
        ModelTuneGridSearch(make_data(), tree_model).run(GRID, metric="RMSE")
    assert data.calls == []


def test_error_score(reg_data):
    model = PxSKLearnRegressor(FailingRidge(bad=(2.0,)), name="fr")
    with pytest.raises(ValueError, match="refused"):
        ModelTuneGridSearch(reg_data, model).run({"alpha": [1.0, 2.0]}, cv=2, error_score="raise")
    with pytest.warns(UserWarning):
        res = ModelTuneGridSearch(reg_data, model).run({"alpha": [1.0, 2.0]}, cv=2)
    assert np.isnan(res.table.loc[1, "MSE"]) and res.table.index[0] == 0


def test_single_holdout_pair_and_ties(reg_data, ridge_model):
    train, hold = np.arange(40), np.arange(40, 60)
    # alpha 0 twice gives equal scores: the tied rank-1 rows come first, in evaluation order
    res = ModelTuneGridSearch(reg_data, ridge_model).run({"alpha": [100.0, 0.0, 0.0]}, cv=[(train, hold)])
    assert list(res.table["MSE_rank"]) == [1, 1, 3] and list(res.table.index) == [1, 2, 0]
    fit = ridge_model.estimator.__class__(alpha=100.0).fit(reg_data.X[train], reg_data.y[train])
    expected = np.mean((fit.predict(reg_data.X[hold]) - reg_data.y[hold]) ** 2)
    assert res.table.loc[0, "MSE"] == pytest.approx(expected)


def test_parallel_run_equals_serial(reg_data, ridge_model):
    space = {"alpha": st.loguniform(1e-3, 1e2)}
    serial = ModelTuneRandomSearch(reg_data, ridge_model).run(space, n_iter=4, cv=KFold(3))
    parallel = ModelTuneRandomSearch(reg_data, ridge_model).run(space, n_iter=4, cv=KFold(3), n_jobs=2)
    assert serial.value["params"] == parallel.value["params"]
    np.testing.assert_array_equal(serial.table["MSE"].to_numpy(), parallel.table["MSE"].to_numpy())


def test_metric_dict_signs():
    assert {k: v._sign for k, v in METRIC_DICT.items()} == {
        "MSE": -1, "MAE": -1, "R2": 1, "ACC": 1, "AUC": 1, "F1": 1, "LogLoss": -1, "Brier": -1}


def _labelled_data(labels, n=80, seed=3, weights=True):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, 3))
    score = X @ np.array([1.0, -1.5, 0.5]) + rng.normal(scale=0.8, size=n)
    y = np.asarray(labels)[(score > 0).astype(int)]
    w = rng.uniform(0.2, 3.0, size=n) if weights else None
    return ArrayData(X, y.astype(float), "Classification", sample_weight=w)


@pytest.mark.parametrize("metric, func, proba", [
    ("F1", f1_score, False),
    ("AUC", roc_auc_score, True),
    ("LogLoss", log_loss, True),
    ("Brier", brier_score_loss, True),
    ("ACC", accuracy_score, False),
])
def test_binary_scores_take_the_second_class_and_weights(metric, func, proba):
    # labels {1, 2}: the positive class is 2 (the model's classes_[1]); the fold is scored with its weights
    data = _labelled_data([1, 2])
    train, hold = np.arange(50), np.arange(50, 80)
    model = PxSKLearnClassifier(LogisticRegression(C=0.5), name="logit")
    res = ModelTuneGridSearch(data, model).run({"C": [0.5]}, metric=metric, cv=[(train, hold)])
    fit = LogisticRegression(C=0.5).fit(data.X[train], data.y[train], sample_weight=data.sample_weight[train])
    truth = (data.y[hold] == 2).astype(float)
    answer = fit.predict_proba(data.X[hold])[:, 1] if proba else (fit.predict(data.X[hold]) == 2).astype(float)
    expected = func(truth, answer, sample_weight=data.sample_weight[hold])
    assert res.table[metric].iloc[0] == pytest.approx(expected, rel=1e-9)
    unweighted = func(truth, answer)
    assert abs(expected - unweighted) > 1e-6


@pytest.mark.parametrize("metric, task, labels, error, words", [
    ("mse", "Regression", None, KeyError, ['Unknown metric \'mse\'', '"MSE"', '"Brier"']),
    (("MSE", "rmse"), "Regression", None, ValueError, ["Unknown metric 'rmse'"]),
    (5, "Regression", None, TypeError, ["metric must be a metric name or a tuple of names", "got 5"]),
    ((), "Regression", None, TypeError, ["metric must be"]),
    ("AUC", "Regression", None, ValueError, ['"AUC" scores a classification', '"MSE", "MAE" or "R2"']),
    (("MSE", "ACC"), "Regression", None, ValueError, ['"ACC" scores a classification']),
    ("AUC", "Classification", [0, 1, 2], ValueError, ['"AUC" needs a target with two classes', "has 3 (0, 1, 2)"]),
    (("ACC", "F1"), "Classification", [0, 1, 2], ValueError, ['"F1" needs a target with two classes']),
])
def test_metrics_refused_in_words(tree_model, metric, task, labels, error, words):
    data = make_data(task)
    if labels is not None:
        data.y = np.asarray(labels, dtype=float)[np.arange(data.y.shape[0]) % len(labels)]
    for cls, space in ((ModelTuneGridSearch, GRID), (ModelTuneRandomSearch, GRID)):
        with pytest.raises(error) as info:
            cls(data, tree_model).run(space, metric=metric, cv=2)
        for word in words:
            assert word in str(info.value)
    assert not hasattr(tree_model.estimator, "tree_")


def test_three_classes_accuracy_still_scores(tree_model):
    data = make_data("Classification")
    data.y = np.arange(data.y.shape[0]) % 3 * 1.0
    model = PxSKLearnClassifier(LogisticRegression(), name="logit")
    res = ModelTuneGridSearch(data, model).run({"C": [1.0]}, metric="ACC", cv=2)
    assert np.isfinite(res.table["ACC"]).all()


def test_large_grid_says_its_fits_and_progress(reg_data, ridge_model, capsys):
    space = {"alpha": list(np.linspace(0.01, 10.0, 250))}
    res = ModelTuneGridSearch(reg_data, ridge_model).run(space, cv=4)
    lines = capsys.readouterr().out.splitlines()
    assert lines[0] == "Grid search: 250 candidates x 4 folds = 1000 fits."
    assert len(lines) == 11 and lines[-1].startswith("Grid search: 1000 of 1000 fits done (100%)")
    # batches change nothing in the results
    ref = GridSearchCV(ridge_model, space, scoring="neg_mean_squared_error", cv=4).fit(reg_data.X, reg_data.y)
    np.testing.assert_allclose(res.table["MSE"].sort_index().to_numpy(), -ref.cv_results_["mean_test_score"])
    ModelTuneGridSearch(reg_data, ridge_model).run({"alpha": [1.0, 2.0]}, cv=4)
    assert capsys.readouterr().out == ""


def test_large_grid_keeps_a_failing_batch(reg_data):
    # the batch of the first 100 candidates fails whole: it is scored NaN, the search goes on
    model = PxSKLearnRegressor(FailingRidge(bad=tuple(range(1, 101))), name="fr")
    space = {"alpha": [float(a) for a in range(1, 1001)]}
    with pytest.warns(FitFailedWarning, match="Every fit of 100 candidate"):
        res = ModelTuneGridSearch(model=model, dataset=reg_data).run(space, cv=2)
    mse = res.table["MSE"].sort_index().to_numpy()
    assert np.isnan(mse[:100]).all() and np.isfinite(mse[100:]).all()
    assert [p["alpha"] for p in res.value["params"]] == space["alpha"]
    assert list(res.value["param_alpha"][:3]) == [1.0, 2.0, 3.0]
    assert res.table.index[0] == 100 and (res.table.loc[list(range(100)), "MSE_rank"] == 901).all()
