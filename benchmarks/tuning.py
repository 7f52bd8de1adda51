"""Tuning searches: the grid-search front end against scikit-learn's GridSearchCV, and the
particle swarm's own cost per iteration beside the cost of its fits.

1. Grid search: `ModelTuneGridSearch.run` (search, ranked table, box plots and the
   parallel chart) against `GridSearchCV` alone, on the same grid, model and folds of
   a sample of the California housing data; both tables must hold the same scores and
   ranks.
2. Swarm: in one `PSOSearchCV` search, the time spent in the base class's candidate
   evaluations (the fits and scores) against the time of the search loop outside them
   (decoding, costs, the star-topology step), per iteration; and the whole search
   against the same candidates evaluated in the same batches without a swarm.

Run with the installed build: python benchmarks/tuning.py
"""

import time

import numpy as np
from sklearn.model_selection import GridSearchCV, KFold
from sklearn.model_selection._search import BaseSearchCV
from sklearn.tree import DecisionTreeRegressor

from plovix.data.utils.loading import load_builtin_data
from plovix.models.tune import ModelTuneGridSearch, PSOSearchCV
from plovix.models.tune.utils import METRIC_DICT
from plovix.models.wrappers.sklearn import PxSKLearnRegressor

N_ROWS, REPEATS = 4000, 3
GRID = {"max_depth": [2, 4, 6, 8, None], "min_samples_leaf": [1, 5, 20, 50]}
N_ITER, N_PARTICLES = 10, 8


class ArrayData:
    name = "CaliforniaHousing"
    task_type = "Regression"

    def __init__(self, X, y):
        self.X, self.y = X, y

    def get_X_y_data(self, dataset="train"):
        return self.X, self.y, None


class TimedPSO(PSOSearchCV):
    """Records the time spent inside the base class's evaluations."""

    def _run_search(self, evaluate_candidates):
        self.inside_ = 0.0

        def timed(candidates):
            start = time.perf_counter()
            try:
                return evaluate_candidates(candidates)
            finally:
                self.inside_ += time.perf_counter() - start

        start = time.perf_counter()
        PSOSearchCV._run_search(self, timed)
        self.loop_ = time.perf_counter() - start


class FixedBatches(BaseSearchCV):
    """Evaluates given candidate batches, one base-class call per batch."""

    def __init__(self, estimator, batches, *, scoring=None, cv=None, refit=False):
        self.batches = batches
        super().__init__(estimator=estimator, scoring=scoring, cv=cv, refit=refit)

    def _run_search(self, evaluate_candidates):
        for batch in self.batches:
            evaluate_candidates(batch)


def best_of(func):
    times = []
    out = None
    for _ in range(REPEATS):
        start = time.perf_counter()
        out = func()
        times.append(time.perf_counter() - start)
    return min(times), out


def main():
    frame = load_builtin_data("CaliforniaHousing").head(N_ROWS)
    X = frame.iloc[:, :-1].to_numpy()
    y = frame.iloc[:, -1].to_numpy()
    data = ArrayData(X, y)
    model = PxSKLearnRegressor(DecisionTreeRegressor(random_state=0), name="tree")
    cv = KFold(5)

    t_ours, res = best_of(lambda: ModelTuneGridSearch(data, model).run(GRID, metric="MSE", cv=cv))
    t_ref, ref = best_of(lambda: GridSearchCV(model, GRID, scoring={"MSE": METRIC_DICT["MSE"]}, cv=cv,
                                              refit=False).fit(X, y))
    table = res.table.sort_index()
    same = (np.allclose(table["MSE"].to_numpy(), -ref.cv_results_["mean_test_MSE"], rtol=0, atol=0)
            and np.array_equal(table["MSE_rank"].to_numpy(), ref.cv_results_["rank_test_MSE"]))
    n_cand = len(res.value["params"])
    print("grid search: %d candidates x 5 folds on %d rows (best of %d)" % (n_cand, N_ROWS, REPEATS))
    print("  ModelTuneGridSearch.run (search, table, charts): %.3f s" % t_ours)
    print("  GridSearchCV alone                             : %.3f s" % t_ref)
    print("  ratio plovix / scikit-learn: %.2f   same ranked table: %s" % (t_ours / t_ref, same))

    bounds = {"max_depth": [1, 12], "min_samples_leaf": [1, 60], "max_features": [0.3, 1.0]}
    types = {"max_depth": "int", "min_samples_leaf": "int"}

    def swarm():
        return TimedPSO(model, bounds, param_types=types, n_iter=N_ITER, n_particles=N_PARTICLES,
                           scoring={"MSE": METRIC_DICT["MSE"]}, cv=cv, refit=False, random_state=0).fit(X, y)

    t_pso, pso = best_of(swarm)
    params = pso.cv_results_["params"]
    batches = [params[i:i + N_PARTICLES] for i in range(0, len(params), N_PARTICLES)]
    t_fix, fixed = best_of(lambda: FixedBatches(model, batches, scoring={"MSE": METRIC_DICT["MSE"]}, cv=cv)
                           .fit(X, y))
    same = np.array_equal(fixed.cv_results_["mean_test_MSE"], pso.cv_results_["mean_test_MSE"])
    print("particle swarm: %d iterations x %d particles (%d candidates, 5 folds each)"
          % (N_ITER, N_PARTICLES, len(params)))
    own = pso.loop_ - pso.inside_
    print("  PSOSearchCV.fit                          : %.3f s" % t_pso)
    print("  same candidates in the same batches      : %.3f s" % t_fix)
    print("  evaluations (fits, scores) per iteration : %.2f ms" % (1000.0 * pso.inside_ / N_ITER))
    print("  swarm's own work per iteration           : %.3f ms" % (1000.0 * own / N_ITER))
    print("  ratio swarm work / evaluations: %.5f   whole search / same batches: %.3f   same scores: %s"
          % (own / pso.inside_, t_pso / t_fix, same))


if __name__ == "__main__":
    main()
