"""Boosted GLM-leaf trees against LightGBM's linear trees: 100,000 rows x 20 features, depth 1, 100 trees.

Data (simulated, seed 0): X ~ N(0, 1) with 20 independent columns;
    y = X @ beta + 1.5 * sin(2 * x0) + 2 * x1 * [x2 > 0] + |x3| + N(0, 0.5^2),
beta ~ N(0, 1) drawn once. 80,000 rows train, 20,000 rows test.

PxGLMLeafBoostRegressor runs all 100 trees (early stopping off) with its defaults
otherwise; LightGBM runs LGBMRegressor(linear_tree=True, max_depth=1, num_leaves=2,
n_estimators=100) with its defaults otherwise. Both are timed on one core and on
all cores (best of 3 fits); the ratio is ours / LightGBM. Run with the installed
build: python benchmarks/glm_boost.py
"""

import os
import time

import numpy as np

N_ROWS, N_FEATURES, N_TREES, REPEATS = 100_000, 20, 100, 3


def simulate():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(N_ROWS, N_FEATURES))
    beta = rng.normal(size=N_FEATURES)
    y = (X @ beta + 1.5 * np.sin(2 * X[:, 0]) + 2 * X[:, 1] * (X[:, 2] > 0) + np.abs(X[:, 3])
         + rng.normal(scale=0.5, size=N_ROWS))
    n_train = int(0.8 * N_ROWS)
    return X[:n_train], y[:n_train], X[n_train:], y[n_train:]


def best_of(make, X, y):
    times, model = [], None
    for _ in range(REPEATS):
        model = make()
        start = time.perf_counter()
        model.fit(X, y)
        times.append(time.perf_counter() - start)
    return min(times), model


def ours(threads):
    from plovix.models import PxGLMLeafBoostRegressor

    # the trees take their thread count from OMP_NUM_THREADS when it is set
    if threads is None:
        os.environ.pop("OMP_NUM_THREADS", None)
    else:
        os.environ["OMP_NUM_THREADS"] = str(threads)
    return lambda: PxGLMLeafBoostRegressor(n_estimators=N_TREES, max_depth=1, n_epoch_no_change=N_TREES)


def lightgbm(threads):
    from lightgbm import LGBMRegressor

    return lambda: LGBMRegressor(n_estimators=N_TREES, max_depth=1, num_leaves=2, linear_tree=True,
                                 n_jobs=-1 if threads is None else threads, verbose=-1)


def main():
    X, y, X_test, y_test = simulate()
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    saved = os.environ.get("OMP_NUM_THREADS")
    print("GLM-leaf boosting vs LightGBM linear trees: %d train rows x %d features, depth 1, %d trees, best of %d"
          % (len(y), N_FEATURES, N_TREES, REPEATS))
    print("machine: %d cores, load average %.1f" % (cores, os.getloadavg()[0]))
    results = {}
    for label, threads in (("1 core", 1), ("all %d cores" % cores, None)):
        t_ours, m_ours = best_of(ours(threads), X, y)
        t_lgbm, m_lgbm = best_of(lightgbm(threads), X, y)
        results[label] = (t_ours, t_lgbm)
        print("%-14s plovix %7.3f s   LightGBM %7.3f s   ratio %.2fx"
              % (label, t_ours, t_lgbm, t_ours / t_lgbm))
    if saved is None:
        os.environ.pop("OMP_NUM_THREADS", None)
    else:
        os.environ["OMP_NUM_THREADS"] = saved
    (one_ours, one_lgbm), (all_ours, all_lgbm) = results.values()
    print("scaling 1 core -> all cores: plovix %.2fx, LightGBM %.2fx" % (one_ours / all_ours, one_lgbm / all_lgbm))
    mse_ours = float(np.mean((m_ours.predict(X_test) - y_test) ** 2))
    mse_lgbm = float(np.mean((m_lgbm.predict(X_test) - y_test) ** 2))
    print("test MSE: plovix %.4f   LightGBM %.4f   (noise variance 0.25)" % (mse_ours, mse_lgbm))


if __name__ == "__main__":
    main()
