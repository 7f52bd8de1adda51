"""Time to accuracy of boosted GLM-leaf trees against LightGBM's linear trees.

The data are those of glm_boost.py (80,000 simulated train rows x 20 features,
20,000 test rows). The target is LightGBM linear_tree's best test MSE over a small
sweep of its trees, leaves and learning rate; we report the wall time each needs to
reach it (ours: the fastest fit of a short sweep of depth, trees and learning rate
that gets there), and the reverse (the time LightGBM needs to reach our best, if it
does), with plain LightGBM and XGBoost at their best for context.

Run with the installed build: python benchmarks/glm_time_to_accuracy.py [--threads N]
[--pin CPU]; thread count 0 means all cores.
"""

import argparse
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from glm_boost import N_FEATURES, Threads, all_cores, lightgbm_linear, mse, ours, simulate, timed_fit  # noqa: E402


def time_to_accuracy(X, y, X_test, y_test, threads=0, pin=None):
    with Threads(threads, pin):
        _time_to_accuracy(X, y, X_test, y_test, threads)


def _time_to_accuracy(X, y, X_test, y_test, threads):
    from lightgbm import LGBMRegressor
    from xgboost import XGBRegressor

    n_jobs = threads if threads else all_cores()
    print("\n== time to accuracy (%d threads, one fit each) ==" % n_jobs)
    best_linear = (np.inf, None, None)
    linear_runs = []
    for depth in (1, 2, 3):
        for n_trees in (100, 300):
            for rate in (0.1, 0.3):
                t, model = timed_fit(lightgbm_linear(depth, threads, n_trees, learning_rate=rate), X, y, 1)
                score = mse(model, X_test, y_test)
                linear_runs.append((t, score))
                if score < best_linear[0]:
                    best_linear = (score, t, "depth %d, %d trees, rate %.1f" % (depth, n_trees, rate))
    target, t_linear, setting = best_linear
    print("LightGBM linear_tree best: test MSE %.4f in %.3f s (%s)" % (target, t_linear, setting))
    best_ours = (np.inf, None, None)
    reached = None
    for depth in (1, 2, 3):
        for rate, counts in ((1.0, (5, 10, 20, 40, 100)), (0.3, (20, 40, 100, 200))):
            for n_trees in counts:
                t, model = timed_fit(ours(depth, n_trees, rate), X, y, 1)
                score = mse(model, X_test, y_test)
                label = "depth %d, %d trees, rate %.1f" % (depth, n_trees, rate)
                if score < best_ours[0]:
                    best_ours = (score, t, label)
                if score <= target and (reached is None or t < reached[0]):
                    reached = (t, "%s, MSE %.4f" % (label, score))
    if reached is None:
        print("plovix does not reach it in the sweep")
    else:
        print("plovix reaches it in %.3f s (%s): %.2fx faster" % (reached[0], reached[1], t_linear / reached[0]))
    print("plovix best: test MSE %.4f in %.3f s (%s)" % best_ours)
    times = [t for t, score in linear_runs if score <= best_ours[0]]
    if times:
        print("LightGBM linear_tree reaches our best in %.3f s" % min(times))
    else:
        print("LightGBM linear_tree does not reach our best test MSE in its sweep")
    for name, make in (
            ("LightGBM", lambda n, d, r: LGBMRegressor(n_estimators=n, num_leaves=2 ** d, max_depth=d,
                                                       learning_rate=r, n_jobs=n_jobs, verbose=-1)),
            ("XGBoost", lambda n, d, r: XGBRegressor(n_estimators=n, max_depth=d, learning_rate=r,
                                                     tree_method="hist", n_jobs=n_jobs))):
        best = (np.inf, None, None)
        for depth in (3, 6):
            for n_trees, rate in ((300, 0.1), (1000, 0.05)):
                t, model = timed_fit(lambda: make(n_trees, depth, rate), X, y, 1)
                score = mse(model, X_test, y_test)
                if score < best[0]:
                    best = (score, t, "depth %d, %d trees, rate %.2f" % (depth, n_trees, rate))
        print("%s (constant leaves) best: test MSE %.4f in %.3f s (%s)" % ((name,) + best))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--threads", type=int, default=0)
    parser.add_argument("--pin", type=int, default=None)
    args = parser.parse_args()
    X, y, X_test, y_test = simulate()
    print("GLM-leaf boosting vs LightGBM linear trees, time to accuracy: %d train rows x %d features"
          % (len(y), N_FEATURES))
    print("machine: %d cores, load average %.1f %.1f %.1f" % ((all_cores(),) + os.getloadavg()))
    time_to_accuracy(X, y, X_test, y_test, args.threads, args.pin)


if __name__ == "__main__":
    main()
