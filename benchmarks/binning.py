"""Quantile and uniform bins for a 1,000,000 x 20 table: plovix against NumPy and pandas.

Each contender computes the edges of every feature and the bin number of
every row. Run with the installed build: python benchmarks/binning.py
"""

import time

import numpy as np
import pandas as pd

from plovix.testsuite.utils.slicing_utils import assign_table_bins, get_slicing_bins

from _threads import one_and_all, scaling

N_ROWS, N_FEATURES, N_BINS, REPEATS = 1_000_000, 20, 10, 5


def best_of(func):
    times = []
    for _ in range(REPEATS):
        start = time.perf_counter()
        out = func()
        times.append(time.perf_counter() - start)
    return min(times), out


def plovix_bins(X, method):
    edges = get_slicing_bins(X=X, method=method, bins=N_BINS)[0]
    codes = assign_table_bins(X, [edges[j] for j in range(X.shape[1])])
    return [codes[:, j] for j in range(X.shape[1])]


def numpy_quantile_bins(X):
    edges = np.quantile(X, np.linspace(0, 1, N_BINS + 1), axis=0)
    return [np.digitize(X[:, j], np.unique(edges[:, j])[1:-1]) for j in range(X.shape[1])]


def numpy_uniform_bins(X):
    lo, hi = X.min(axis=0), X.max(axis=0)
    return [np.digitize(X[:, j], np.linspace(lo[j], hi[j], N_BINS + 1)[1:-1]) for j in range(X.shape[1])]


def pandas_qcut_bins(frame):
    return [pd.qcut(frame[c], N_BINS, labels=False, duplicates="drop") for c in frame.columns]


def main():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(N_ROWS, N_FEATURES))
    X[:, 1] = np.round(X[:, 1])  # a feature with heavy ties
    frame = pd.DataFrame(X)

    t_pq1, t_pq, n_threads, ours = one_and_all(lambda: plovix_bins(X, "quantile"), REPEATS)
    t_nq, ref = best_of(lambda: numpy_quantile_bins(X))
    t_pd, _ = best_of(lambda: pandas_qcut_bins(frame))
    t_pu1, t_pu, _, ours_u = one_and_all(lambda: plovix_bins(X, "uniform"), REPEATS)
    t_nu, ref_u = best_of(lambda: numpy_uniform_bins(X))
    same = all(np.array_equal(a, b) for a, b in zip(ours, ref)) and \
        all(np.array_equal(a, b) for a, b in zip(ours_u, ref_u))

    print("binning %d rows x %d features, %d bins (best of %d)" % (N_ROWS, N_FEATURES, N_BINS, REPEATS))
    print("  quantile  plovix %.3f s | numpy quantile+digitize %.3f s | pandas qcut %.3f s" % (t_pq, t_nq, t_pd))
    print("  uniform   plovix %.3f s | numpy linspace+digitize %.3f s" % (t_pu, t_nu))
    print("  ratio quantile vs numpy: %.2fx faster (target >= 3x)" % (t_nq / t_pq))
    print("  ratio quantile vs pandas: %.2fx faster" % (t_pd / t_pq))
    print("  ratio uniform vs numpy: %.2fx faster" % (t_nu / t_pu))
    print("  plovix quantile: %s; ratio vs numpy on 1 thread %.2fx" % (scaling(t_pq1, t_pq, n_threads), t_nq / t_pq1))
    print("  plovix uniform:  %s; ratio vs numpy on 1 thread %.2fx" % (scaling(t_pu1, t_pu, n_threads), t_nu / t_pu1))
    print("  bin numbers identical to numpy: %s" % same)


if __name__ == "__main__":
    main()
