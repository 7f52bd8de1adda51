"""Drift test on two samples of 500,000 rows x 30 columns against SciPy, column by column.

Times `get_data_distance` (scores and density charts) for "KS" and "WD1" on one thread and on
`--threads` threads against SciPy's `ks_2samp` and `wasserstein_distance` over the same columns, and
PSI for reference, then prints the ratios (SciPy time / our time: above 1 means faster than SciPy).
Targets: at least 8x (KS) and 12x (WD1) on eight threads, 2x on one. Then the peak resident memory
of one call over the two samples' size (target at most 3x).

    python benchmarks/drift.py [--rows 500000] [--cols 30] [--repeat 3] [--threads 8]
"""

import argparse
import time

import numpy as np
from scipy.stats import ks_2samp, wasserstein_distance

from _peak import load, peak_of, resident
from plovix.testsuite.utils.distance_utils import get_data_distance
from plovix.utils.threads import set_num_threads

TARGETS = {"KS": (8.0, 2.0), "WD1": (12.0, 2.0)}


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
    parser.add_argument("--threads", type=int, default=8)
    args = parser.parse_args()

    start = resident()  # the interpreter and its libraries, before the samples
    rng = np.random.default_rng(0)
    X = rng.normal(size=(args.rows, args.cols))
    Y = rng.normal(loc=np.linspace(0, 0.5, args.cols), scale=1.0, size=(args.rows, args.cols))
    # a few tied, rounded columns, as real data has
    X[:, ::5] = np.round(X[:, ::5], 1)
    Y[:, ::5] = np.round(Y[:, ::5], 1)
    names = ["x%d" % j for j in range(args.cols)]

    peers = {"KS": lambda a, b: ks_2samp(a, b).statistic, "WD1": wasserstein_distance}
    every = args.threads

    def timed(threads, **kwargs):
        previous = set_num_threads(threads)
        try:
            return best_of(args.repeat, lambda: get_data_distance(X=X, Y=Y, feature_names=names, **kwargs))
        finally:
            set_num_threads(previous)

    print(load())
    print("drift test: %d rows x %d columns per sample, best of %d, 1 and %d threads"
          % (args.rows, args.cols, args.repeat, every))
    for metric, peer in peers.items():
        one, (scores, _) = timed(1, distance_metric=metric)
        ours, (scores_all, _) = timed(every, distance_metric=metric)
        assert scores == scores_all
        theirs, ref = best_of(args.repeat, lambda: [peer(X[:, j], Y[:, j]) for j in range(args.cols)])
        worst = max(abs(scores[n] - r) for n, r in zip(names, ref))
        goal_all, goal_one = TARGETS[metric]
        print("%-4s plovix %.3f s (1 thread) %.3f s (%d threads, %.1fx)   scipy %.3f s   "
              "ratio scipy/plovix %.2fx (target %.0fx) and 1 thread %.2fx (target %.0fx)   max |diff| %.2e"
              % (metric, one, ours, every, one / ours, theirs, theirs / ours, goal_all, theirs / one, goal_one,
                 worst))
    for method in ("uniform", "quantile"):
        one, _ = timed(1, distance_metric="PSI", psi_method=method)
        ours, _ = timed(every, distance_metric="PSI", psi_method=method)
        print("PSI  %-8s plovix %.3f s (1 thread) %.3f s (%d threads, %.1fx)" % (method, one, ours, every, one / ours))
    size = X.nbytes + Y.nbytes
    previous = set_num_threads(every)
    try:
        for metric in ("KS", "PSI"):
            _, _, peak = peak_of(lambda: get_data_distance(X=X, Y=Y, feature_names=names, distance_metric=metric))
            if peak is not None:
                # the samples themselves included, the libraries loaded before them not
                print("memory %-3s peak %.0f MB resident over the %.0f MB of the libraries; samples %.0f MB: "
                      "%.2fx the samples (target at most 3x)"
                      % (metric, (peak - start) / 2 ** 20, start / 2 ** 20, size / 2 ** 20, (peak - start) / size))
    finally:
        set_num_threads(previous)

if __name__ == "__main__":
    main()
