"""Particle-swarm search and its front end."""

import importlib.util
import json
import subprocess
import sys
import textwrap

import numpy as np
import pytest
from sklearn.exceptions import FitFailedWarning
from sklearn.linear_model import Ridge
from sklearn.model_selection import KFold
from sklearn.tree import DecisionTreeRegressor

from plovix.models.tune.pso import (ModelTunePSO, PSOSearchCV, _costs, compute_pbest, create_swarm, star_gbest,
                                    star_velocity)
from plovix.models.tune.utils import METRIC_DICT, candidate_key
from plovix.models.wrappers.sklearn import PxSKLearnRegressor

from .conftest import FailingRidge

MSE = {"MSE": METRIC_DICT["MSE"]}


def _search(bounds, types=None, **kwargs):
    return PSOSearchCV(None, bounds, param_types=types, **kwargs)


def test_encoding():
    search = _search({"a": [0.0, 1.0], "v": [np.zeros(3), np.ones(3)], "c": ["x", "y", "z"]},
                     {"c": "categorical"})
    assert search.dimensions == 5
    assert [list(i) for i in search.index_list] == [[0], [1, 2, 3], [4]]
    np.testing.assert_array_equal(search.bounds[0], [0, 0, 0, 0, -0.5])
    np.testing.assert_array_equal(search.bounds[1], [1, 1, 1, 1, 2.5])
    assert search.options == {"c1": 0.3, "c2": 0.5, "w": 0.9}
    assert _search({"a": [0, 1]}).param_types == {}


@pytest.mark.parametrize("bounds, types, coords, expected", [
    (["x", "y", "z"], "categorical", [-0.5, 1.4, 2.5, 9.0], ["x", "y", "z", "z"]),
    # an even number of categories: the upper bound n - 0.5 rounds to n, clamped to the last one
    (["x", "y"], "categorical", [1.5, 0.5, -3.0], ["y", "x", "x"]),
    (["p", "q", "r", "s"], "categorical", [3.5], ["s"]),
    ([1, 2.5], "categorical", [0.0, 1.0], [1.0, 2.5]),
    ([1, "a"], "categorical", [0.0, 1.0], ["1", "a"]),
    ([1, 5], "int", [2.5, 3.5, 7.2], [2, 4, 5]),
    ([0.0, 1.0], "float", [0.25, 3.0], [0.25, 1.0]),
    ([0.0, 1.0], None, [0.25, -3.0], [0.25, 0.0]),
])
def test_decoding(bounds, types, coords, expected):
    search = _search({"p": bounds}, None if types is None else {"p": types})
    values = [c["p"] for c in search._get_params(np.array(coords).reshape(-1, 1))]
    assert values == expected and [type(v) for v in values] == [type(e) for e in expected]


def test_vector_decoding():
    search = _search({"v": [np.zeros(3), np.ones(3)], "s": [np.array([1.0]), np.array([2.0])]})
    cand = search._get_params([[0.1, 2.0, 0.3, 1.5]])[0]
    np.testing.assert_array_equal(cand["v"], [0.1, 1.0, 0.3])
    assert cand["s"] == 1.5 and isinstance(cand["s"], float)


def test_search_rows_verbose_and_repeatable(reg_data, ridge_model, capsys):
    kw = dict(n_iter=2, n_particles=4, scoring=MSE, refit=False, cv=2, random_state=3)
    state = np.random.get_state()[1].copy()
    first = PSOSearchCV(ridge_model, {"alpha": [0.01, 10.0]}, verbose=1, **kw).fit(reg_data.X, reg_data.y)
    lines = capsys.readouterr().out.splitlines()
    assert [ln for ln in lines if ln.startswith("PSO")] == ["PSO iteration 0.", "PSO iteration 1."]
    # the process-wide generator is left alone
    np.testing.assert_array_equal(np.random.get_state()[1], state)
    params = first.cv_results_["params"]
    # each parameter set once: the personal bests were met before as positions
    keys = [candidate_key(candidate) for candidate in params]
    assert len(params) == 8 and len(set(keys)) == 8
    second = PSOSearchCV(ridge_model, {"alpha": [0.01, 10.0]}, **kw).fit(reg_data.X, reg_data.y)
    assert capsys.readouterr().out == ""
    assert second.cv_results_["params"] == params


def test_scoring_must_be_a_dict(reg_data, ridge_model):
    search = PSOSearchCV(ridge_model, {"alpha": [0.01, 10.0]}, scoring="neg_mean_squared_error", n_iter=1)
    with pytest.raises(TypeError, match="scoring"):
        search.fit(reg_data.X, reg_data.y)


def test_first_iteration_all_failing_goes_on(reg_data):
    # one fold of every candidate fails, so every mean score is NaN and no global best can be
    # told apart: the swarm still moves
    rows = np.arange(60)
    cv = [(rows[:40], rows[40:]), (rows[40:], rows[:40])]
    model = PxSKLearnRegressor(FailingRidge(min_rows=30), name="fr")
    search = PSOSearchCV(model, {"alpha": [1, 5]}, n_iter=2, n_particles=3, scoring=MSE, refit=False, cv=cv,
                         random_state=0)
    with pytest.warns(UserWarning):
        search.fit(reg_data.X, reg_data.y)
    assert np.isnan(search.cv_results_["mean_test_MSE"]).all() and len(search.cv_results_["params"]) == 6
    # a failed personal best counts as the worst cost, so a working position replaces it
    swarm = create_swarm(2, 1, search.options, search.bounds, np.random.RandomState(0))
    swarm.pbest_cost = _costs([np.nan, 1.0])
    swarm.current_cost = _costs([-5.0, np.nan])
    pos, cost = compute_pbest(swarm)
    assert list(cost) == [5.0, -1.0]


def test_same_draws_as_the_swarm_backend(tmp_path):
    # the backend reconfigures logging and writes a file when imported: import it only in a child process
    if importlib.util.find_spec("pyswarms") is None:
        pytest.skip("pyswarms is not installed")
    script = textwrap.dedent("""
        import json, numpy as np
        import pyswarms.backend as P
        from pyswarms.backend.topology import Star
        np.random.seed(7)
        opts = {"c1": 0.3, "c2": 0.5, "w": 0.9}
        bounds = (np.array([0.0, -1.0, 2.0]), np.array([1.0, 1.0, 5.0]))
        s = P.create_swarm(n_particles=4, dimensions=3, options=opts, bounds=bounds)
        t = Star()
        out = [s.position.tolist(), s.velocity.tolist()]
        s.pbest_cost = np.full(4, np.inf)
        s.current_cost = np.array([3.0, 1.0, 2.0, 5.0])
        s.pbest_pos, s.pbest_cost = P.compute_pbest(s)
        s.best_pos, s.best_cost = t.compute_gbest(s)
        s.velocity = t.compute_velocity(s)
        s.position = t.compute_position(s)
        out += [s.velocity.tolist(), s.position.tolist()]
        print(json.dumps(out))
    """)
    done = subprocess.run([sys.executable, "-c", script], cwd=tmp_path, capture_output=True, text=True,
                          check=True)
    ref = json.loads(done.stdout.strip().splitlines()[-1])
    rng = np.random.RandomState(7)
    s = create_swarm(4, 3, {"c1": 0.3, "c2": 0.5, "w": 0.9},
                     (np.array([0.0, -1.0, 2.0]), np.array([1.0, 1.0, 5.0])), rng)
    got = [s.position.tolist(), s.velocity.tolist()]
    s.current_cost = np.array([3.0, 1.0, 2.0, 5.0])
    s.pbest_pos, s.pbest_cost = compute_pbest(s)
    s.best_pos, s.best_cost = star_gbest(s)
    s.velocity = star_velocity(s, rng)
    s.position = s.position + s.velocity
    got += [s.velocity.tolist(), s.position.tolist()]
    np.testing.assert_allclose(np.array(got), np.array(ref), rtol=0, atol=1e-15)


def test_import_touches_no_file_or_logger(tmp_path):
    (tmp_path / "report.log").write_text("keep")
    script = textwrap.dedent("""
        import logging
        other = logging.getLogger("someone.else")
        handler = logging.NullHandler(); handler.set_name("file_default")
        logging.getLogger().addHandler(handler)
        import plovix.models.tune.pso
        assert not other.disabled
        assert handler in logging.getLogger().handlers
        print("ok")
    """)
    done = subprocess.run([sys.executable, "-c", script], cwd=tmp_path, capture_output=True, text=True)
    assert done.stdout.strip() == "ok", done.stderr
    assert (tmp_path / "report.log").read_text() == "keep"


def test_front_end_table_and_charts(reg_data, ridge_model):
    res = ModelTunePSO(reg_data, ridge_model).run({"alpha": [0.01, 10.0], "solver": ["svd", "cholesky"]},
                                                  {"solver": "categorical"}, n_iter=2, n_particles=3, cv=2,
                                                  metric="MSE")
    assert res.key == "model_tune_pso" and res.inputs["param_types"] == {"solver": "categorical"}
    assert list(res.inputs) == ["cv", "dataset", "error_score", "metric", "n_iter", "n_jobs", "n_particles",
                                "param_bounds", "param_types", "random_state"]
    assert list(res.table.columns) == ["alpha", "solver", "MSE", "MSE_rank", "mean_fit_time"]
    assert len(res.table) == 6 and (res.table["MSE"] >= 0).all()
    assert list(res.options) == [("alpha", "MSE"), ("solver", "MSE"), "parallel"]
    assert res.options[("alpha", "MSE")]["title"]["text"] == "HPO (PSO Search)"
    assert not hasattr(ridge_model.estimator, "coef_")


class VectorRidge(FailingRidge):
    """Ridge with a vector parameter `shift` (its values are only checked)."""

    def __init__(self, alpha=1.0, bad=(), shift=None):
        super().__init__(alpha=alpha, bad=bad)
        self.shift = shift


def test_front_end_vector_parameter(reg_data):
    model = PxSKLearnRegressor(VectorRidge(), name="vr")
    bounds = {"shift": [np.zeros(3), np.ones(3)], "alpha": [np.array([0.1]), np.array([5.0])]}
    res = ModelTunePSO(reg_data, model).run(bounds, n_iter=1, n_particles=2, cv=2)
    cols = list(res.table.columns)
    assert "alpha" in cols and cols[-3:] == ["MSE", "MSE_rank", "mean_fit_time"]
    assert ("alpha", "MSE") in res.options and ("shift", "MSE") not in res.options
    assert len(res.value["params"]) == 2
    shift_axis = [a for a in res.options["parallel"]["parallelAxis"] if a["name"] == "shift"]
    assert shift_axis and shift_axis[0]["type"] == "category"


@pytest.mark.parametrize("kwargs, name", [
    ({"param_types": ["int"]}, "param_types"),
    ({"n_particles": True}, "n_particles"),
    ({"n_particles": 3.0}, "n_particles"),
    ({"random_state": None}, "random_state"),
])
def test_front_end_argument_types(reg_data, ridge_model, kwargs, name):
    with pytest.raises(TypeError, match="Argument '%s' has incorrect type" % name):
        ModelTunePSO(reg_data, ridge_model).run({"alpha": [0.1, 1.0]}, **kwargs)


def test_parallel_equals_serial(reg_data, ridge_model):
    kw = dict(n_iter=2, n_particles=3, cv=KFold(2))
    serial = ModelTunePSO(reg_data, ridge_model).run({"alpha": [0.01, 10.0]}, **kw)
    parallel = ModelTunePSO(reg_data, ridge_model).run({"alpha": [0.01, 10.0]}, n_jobs=2, **kw)
    assert serial.value["params"] == parallel.value["params"]
    np.testing.assert_array_equal(serial.value["mean_test_MSE"], parallel.value["mean_test_MSE"])


@pytest.mark.parametrize("bounds, types, kwargs, words", [
    ({}, None, {}, ["param_bounds is empty"]),
    ({"loss": ["squared_error", "absolute_error"]}, None, {},
     ["'loss' are not numbers", 'declare it "categorical" in param_types']),
    ({"c": []}, {"c": "categorical"}, {}, ["categorical parameter 'c' has no categories"]),
    ({"alpha": [5.0, 1.0]}, None, {}, ["bounds of 'alpha' are swapped: low 5.0 is above high 1.0"]),
    ({"alpha": [1.0]}, None, {}, ["bounds of 'alpha' must be [low, high]"]),
    ({"v": [np.array([0.0, 2.0]), np.array([1.0, 1.0])]}, None, {}, ["bounds of 'v' are swapped"]),
    ({"alpha": [1.0, 5.0]}, None, {"n_iter": 0}, ["n_iter must be at least 1; got 0"]),
    ({"alpha": [1.0, 5.0]}, None, {"n_particles": 0}, ["n_particles must be at least 1; got 0"]),
])
def test_swarm_refuses_in_words(reg_data, ridge_model, bounds, types, kwargs, words):
    with pytest.raises(ValueError) as info:
        ModelTunePSO(reg_data, ridge_model).run(bounds, types, cv=2, **kwargs)
    for word in words:
        assert word in str(info.value)
    assert not hasattr(ridge_model.estimator, "coef_")


def test_swarm_declared_words_and_equal_bounds(reg_data):
    model = PxSKLearnRegressor(DecisionTreeRegressor(random_state=0), name="tree")
    res = ModelTunePSO(reg_data, model).run({"criterion": ["squared_error", "absolute_error"], "max_depth": [2, 2]},
                                            {"criterion": "categorical", "max_depth": "int"}, n_iter=1,
                                            n_particles=2, cv=2)
    assert set(res.table["criterion"]) <= {"squared_error", "absolute_error"} and set(res.table["max_depth"]) == {2}


class FailingFirst(Ridge):
    """Ridge whose first `FailingFirst.left` fits fail, whatever its parameters."""

    left = 0

    def fit(self, X, y, sample_weight=None):
        if FailingFirst.left > 0:
            FailingFirst.left -= 1
            raise ValueError("not yet")
        return super().fit(X, y, sample_weight=sample_weight)


def test_swarm_goes_on_when_a_whole_iteration_fails(reg_data):
    # the 4 fits of the first batch (2 particles x 2 folds) fail: that batch scores NaN, the swarm goes on
    model = PxSKLearnRegressor(FailingFirst(), name="ff")
    search = PSOSearchCV(model, {"alpha": [0.0, 1.0]}, n_iter=2, n_particles=2, scoring=MSE, refit=False, cv=2,
                         random_state=0)
    FailingFirst.left = 4
    with pytest.warns(FitFailedWarning, match="Every fit of 2 candidate"):
        search.fit(reg_data.X, reg_data.y)
    res = search.cv_results_
    mse = res["mean_test_MSE"]
    # the failed first positions are not fitted again as personal bests: the next iteration's are new
    # (both particles of the second iteration land on the bound 1.0: one set, fitted once)
    assert res["params"][2:] == [{"alpha": 1.0}] and np.isnan(mse[:2]).all() and np.isfinite(mse[2:]).all()
    assert list(res["rank_test_MSE"][:2]) == [2, 2]
    FailingFirst.left = 10 ** 6
    with pytest.raises(ValueError, match="fits failed"):
        search.fit(reg_data.X, reg_data.y)
    FailingFirst.left = 0
