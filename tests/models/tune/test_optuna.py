"""Optuna search and its front end."""

import sys

import numpy as np
import pytest
import scipy.stats as st
from sklearn.exceptions import FitFailedWarning

from plovix.models.tune import ModelTuneGridSearch
from plovix.models.tune.optuna import ModelTuneOptuna, OptunaSearchCV
from plovix.models.tune.utils import METRIC_DICT
from plovix.models.wrappers.sklearn import PxSKLearnRegressor

from .conftest import FailingRidge

optuna = pytest.importorskip("optuna")

MSE = {"MSE": METRIC_DICT["MSE"]}
MISSING = 'This API requires optuna. Please run "pip install optuna" in terminal.'


class Trial:
    """Records what a search asks of a trial."""

    def __getattr__(self, name):
        return lambda *args: (name,) + args


@pytest.mark.parametrize("space, expected", [
    ([0.01, 0.1], ("suggest_categorical", "p", [0.01, 0.1])),
    (st.uniform(0, 1), ("suggest_float", "p", pytest.approx(1e-5), pytest.approx(0.99999))),
    (st.norm, ("suggest_float", "p", pytest.approx(-4.26489, abs=1e-5), pytest.approx(4.26489, abs=1e-5))),
    (st.randint(1, 11), ("suggest_int", "p", 1, 10)),
])
def test_suggest_param(space, expected):
    search = OptunaSearchCV(None, {}, None)
    assert search._suggest_param(Trial(), "p", space) == expected


def test_unsupported_space():
    with pytest.raises(ValueError, match="Unsupported parameter type for p: <class 'tuple'>"):
        OptunaSearchCV(None, {}, None)._suggest_param(Trial(), "p", (0.01, 0.1))


def test_search_trials_rows_and_best(reg_data, ridge_model):
    search = OptunaSearchCV(ridge_model, {"alpha": st.uniform(0.01, 10.0), "fit_intercept": [True, False]},
                            optuna.samplers.RandomSampler(seed=0), n_iter=5, scoring=MSE, refit=False, cv=2)
    assert search.study is None and search.best_params_ is None
    search.fit(reg_data.X, reg_data.y)
    trials = search.study.trials
    assert len(trials) == 5 and len(search.cv_results_["params"]) == 5
    for k, trial in enumerate(trials):
        assert search.cv_results_["params"][k] == trial.params
        assert trial.value == search.cv_results_["mean_test_MSE"][k]
    assert search.best_params_ == search.study.best_params and search.best_score_ == search.study.best_value


def test_missing_optuna_raises(reg_data, ridge_model, monkeypatch, capsys):
    monkeypatch.setitem(sys.modules, "optuna", None)
    front = ModelTuneOptuna(reg_data, ridge_model)
    with pytest.raises(TypeError, match="Argument 'n_iter'"):
        front.run({"alpha": [1.0]}, n_iter=1.5)
    for _ in range(2):
        with pytest.raises(ImportError, match="pip install optuna"):
            front.run({"alpha": [1.0]})
    assert reg_data.calls == []
    with pytest.raises(ImportError) as err:
        OptunaSearchCV(ridge_model, {"alpha": [1.0]}, None, scoring=MSE, refit=False).fit(reg_data.X, reg_data.y)
    assert str(err.value) == MISSING and capsys.readouterr().out == ""


@pytest.mark.parametrize("sampler", ["TPE", "cmaes", "bayes"])
def test_unknown_sampler_fails_before_any_fit(reg_data, sampler):
    model = PxSKLearnRegressor(FailingRidge(bad=(1.0,)), name="fr")
    with pytest.raises(ValueError, match="Unknown sampler"):
        ModelTuneOptuna(reg_data, model).run({"alpha": [1.0]}, sampler=sampler, error_score="raise")
    assert reg_data.calls == ["train"]


def test_front_end(reg_data, ridge_model):
    args = {"seed": 3}
    space = {"alpha": st.uniform(0.01, 10.0), "solver": ["svd", "cholesky"], "max_iter": st.randint(5, 50)}
    runs = [ModelTuneOptuna(reg_data, ridge_model).run(space, n_iter=4, sampler="random", sampler_args=args,
                                                       metric=("MSE", "MAE"), cv=2) for _ in range(2)]
    res = runs[0]
    assert args == {"seed": 3} and res.inputs["sampler_args"] is args
    assert runs[1].value["params"] == res.value["params"]
    assert res.key == "model_tune_optuna"
    assert list(res.inputs) == ["cv", "dataset", "error_score", "metric", "n_iter", "n_jobs",
                                "param_distributions", "random_state", "sampler", "sampler_args"]
    assert list(res.table.columns) == ["alpha", "solver", "max_iter", "MSE", "MAE", "MSE_rank", "MAE_rank",
                                       "mean_fit_time"]
    assert len(res.options) == 7 and list(res.options)[-1] == "parallel"
    assert res.options[("solver", "MAE")]["title"]["text"] == "HPO (Optuna Search)"
    axes = {a["name"]: a["type"] for a in res.options["parallel"]["parallelAxis"]}
    assert axes["solver"] == "category" and axes["alpha"] == "value"
    assert not hasattr(ridge_model.estimator, "coef_")


def test_front_end_default_sampler_and_raise(reg_data):
    model = PxSKLearnRegressor(FailingRidge(bad=(1.0,)), name="fr")
    res = ModelTuneOptuna(reg_data, model).run({"alpha": [2.0, 3.0]}, n_iter=2, cv=2)
    # a value the sampler suggests twice is fitted once: one row per distinct set
    alphas = [candidate["alpha"] for candidate in res.value["params"]]
    assert res.inputs["sampler_args"] is None and len(res.table) == len(set(alphas)) >= 1
    with pytest.raises(ValueError, match="refused"):
        ModelTuneOptuna(reg_data, model).run({"alpha": [1.0]}, n_iter=1, cv=2, error_score="raise")


def test_failing_candidate_is_scored_and_the_study_goes_on(reg_data, ridge_model):
    # the second of three trials fails every fit: it keeps its row, scored NaN, and the third trial runs
    model = PxSKLearnRegressor(FailingRidge(bad=(2.0,)), name="fr")
    space = {"alpha": [1.0, 2.0, 3.0]}
    sampler_args = {"search_space": space}
    with pytest.warns(FitFailedWarning, match="Every fit of 1 candidate"):
        res = ModelTuneOptuna(reg_data, model).run(space, n_iter=3, sampler="grid", sampler_args=sampler_args,
                                                   cv=2)
    alphas = [p["alpha"] for p in res.value["params"]]
    assert sorted(alphas) == [1.0, 2.0, 3.0] and list(res.value["param_alpha"]) == alphas
    failed = alphas.index(2.0)
    mse = res.value["mean_test_MSE"]
    assert np.isnan(mse[failed]) and res.value["rank_test_MSE"][failed] == 3
    ref = ModelTuneGridSearch(reg_data, ridge_model).run({"alpha": [1.0, 3.0]}, cv=2)
    expected = dict(zip([1.0, 3.0], ref.table["MSE"].sort_index()))
    for position, alpha in enumerate(alphas):
        if alpha != 2.0:
            assert -mse[position] == pytest.approx(expected[alpha])
    assert res.table.index[-1] == failed


def test_optuna_refuses_no_trials_and_all_failing(reg_data):
    model = PxSKLearnRegressor(FailingRidge(bad=(1.0,)), name="fr")
    with pytest.raises(ValueError, match="n_iter must be at least 1; got 0"):
        ModelTuneOptuna(reg_data, model).run({"alpha": [1.0]}, n_iter=0)
    assert reg_data.calls == []
    with pytest.raises(ValueError, match="fits failed"):
        ModelTuneOptuna(reg_data, model).run({"alpha": [1.0]}, n_iter=2, cv=2)
