"""Drift test on two samples of 500,000 rows x 30 columns against SciPy, column by column.

Times `get_data_distance` (scores and charts) for "KS" and "WD1" on one thread and on every thread
available against SciPy's `ks_2samp` and `wasserstein_distance` over the same columns, and PSI for
reference, then prints the ratios (SciPy time / our time: above 1 means faster than SciPy).

    python benchmarks/drift.py [--rows 500000] [--cols 30] [--repeat 3]
"""

import argparse
import time

import numpy as np
from scipy.stats import ks_2samp, wasserstein_distance

from plovix.testsuite.utils.distance_utils import get_data_distance
from plovix.utils.threads import get_num_threads, set_num_threads


def best_of(repeat, func):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        out = func()
        times.append(time.perf_counter() - start)
    return min(times), out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=500_000)
    parser.add_argument("--cols", type=int, default=30)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()

    rng = np.random.default_rng(0)
    X = rng.normal(size=(args.rows, args.cols))
    Y = rng.normal(loc=np.linspace(0, 0.5, args.cols), scale=1.0, size=(args.rows, args.cols))
    # a few tied, rounded columns, as real data has
    X[:, ::5] = np.round(X[:, ::5], 1)
    Y[:, ::5] = np.round(Y[:, ::5], 1)
    names = ["x%d" % j for j in range(args.cols)]

    peers = {"KS": lambda a, b: ks_2samp(a, b).statistic, "WD1": wasserstein_distance}
    every = get_num_threads()

    def timed(threads, **kwargs):
        previous = set_num_threads(threads)
        try:
            return best_of(args.repeat, lambda: get_data_distance(X=X, Y=Y, feature_names=names, **kwargs))
        finally:
            set_num_threads(previous)

    print("drift test: %d rows x %d columns per sample, best of %d, 1 and %d threads"
          % (args.rows, args.cols, args.repeat, every))
    for metric, peer in peers.items():
        one, (scores, _) = timed(1, distance_metric=metric)
        ours, (scores_all, _) = timed(every, distance_metric=metric)
        assert scores == scores_all
        theirs, ref = best_of(args.repeat, lambda: [peer(X[:, j], Y[:, j]) for j in range(args.cols)])
        worst = max(abs(scores[n] - r) for n, r in zip(names, ref))
        print("%-4s plovix %.3f s (1 thread) %.3f s (%d threads, %.1fx)   scipy %.3f s   "
              "ratio scipy/plovix %.2fx (1 thread %.2fx)   max |diff| %.2e"
              % (metric, one, ours, every, one / ours, theirs, theirs / ours, theirs / one, worst))
    for method in ("uniform", "quantile"):
        one, _ = timed(1, distance_metric="PSI", psi_method=method)
        ours, _ = timed(every, distance_metric="PSI", psi_method=method)
        print("PSI  %-8s plovix %.3f s (1 thread) %.3f s (%d threads, %.1fx)" % (method, one, ours, every, one / ours))

if __name__ == "__main__":
    main()
