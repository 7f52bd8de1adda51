"""Grid and random search front ends, and what every front end shares."""

import numpy as np
import pytest
import scipy.stats as st
from sklearn.model_selection import GridSearchCV, KFold

from plovix.models.tune import ModelTuneGridSearch, ModelTuneRandomSearch
from plovix.models.tune.utils import METRIC_DICT
from plovix.models.wrappers.sklearn import PxSKLearnRegressor

from .conftest import FailingRidge, make_data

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
