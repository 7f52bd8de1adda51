"""Full correlation matrix: plovix's calculate_corr against pandas and a per-pair SciPy loop.

Run from a checkout with the package installed:  python benchmarks/correlation.py [--rows N] [--cols P]
Prints one line per measure: our time on one thread and on every available core (the setting
"num_threads", default the cores of the process), the peer's time, and the ratio peer / ours on all
threads (above 1: we are faster).
"""

import argparse
import itertools
import time

import numpy as np
import pandas as pd
import scipy.stats

from plovix.data.utils.correlation import calculate_corr

from _threads import one_and_all


def _timed(func, repeat=1):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        out = func()
        best = min(best, time.perf_counter() - start)
    return best, out


def _scipy_loop(frame, pair_stat, symmetric=True):
    cols = list(frame.columns)
    values = {c: frame[c].to_numpy() for c in cols}
    out = pd.DataFrame(np.eye(len(cols)), index=cols, columns=cols)
    pairs = itertools.combinations(cols, 2) if symmetric else itertools.permutations(cols, 2)
    for a, b in pairs:
        v = pair_stat(values[a], values[b])
        out.loc[a, b] = v
        if symmetric:
            out.loc[b, a] = v
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--rows", type=int, default=100_000)
    parser.add_argument("--cols", type=int, default=30)
    parser.add_argument("--repeat", type=int, default=3, help="best of N for the fast measures")
    args = parser.parse_args()

    rng = np.random.default_rng(0)
    n, p = args.rows, args.cols
    base = rng.normal(size=(n, p))
    # a mix of continuous, rounded (tied) and nonlinear columns
    base[:, 1::3] = np.round(base[:, 1::3], 1)
    base[:, 2::3] = np.sin(base[:, 0:1] * 2.0) + 0.3 * base[:, 2::3]
    names = ["f%d" % i for i in range(p)]
    frame = pd.DataFrame(base, columns=names)
    types = ["numerical"] * p

    def ours(method):
        return calculate_corr(data=base, features=names, feature_names=names, feature_types=types, method=method)

    print("calculate_corr on %d rows x %d columns (%d pairs)" % (n, p, p * (p - 1) // 2))
    rows = []
    for method in ("pearson", "spearman"):
        t_one, t_ours, n_threads, a = one_and_all(lambda: ours(method), args.repeat)
        t_peer, b = _timed(lambda: frame.corr(method=method), args.repeat)
        assert np.allclose(a.to_numpy(), b.to_numpy(), atol=1e-9), method
        rows.append((method, "pandas DataFrame.corr", t_one, t_ours, t_peer))

    t_one, t_ours, n_threads, a = one_and_all(lambda: ours("kendall"))
    t_peer, b = _timed(lambda: _scipy_loop(frame, lambda x, y: scipy.stats.kendalltau(x, y).statistic))
    assert np.allclose(a.to_numpy(), b.to_numpy(), atol=1e-9), "kendall"
    rows.append(("kendall", "scipy.stats.kendalltau per pair", t_one, t_ours, t_peer))

    if hasattr(scipy.stats, "chatterjeexi"):
        t_one, t_ours, n_threads, a = one_and_all(lambda: ours("xicor"))
        t_peer, b = _timed(lambda: _scipy_loop(
            frame, lambda x, y: scipy.stats.chatterjeexi(x, y).statistic, symmetric=False))
        # ties in x are ordered differently (random here, by position there): compare tie-free columns only
        free = [c for i, c in enumerate(names) if i % 3 != 1]
        assert np.allclose(a.loc[free, free].to_numpy(), b.loc[free, free].to_numpy(), atol=1e-9), "xicor"
        rows.append(("xicor", "scipy.stats.chatterjeexi per pair", t_one, t_ours, t_peer))
    else:
        print("xicor: this SciPy has no chatterjeexi, skipped")

    print("ours on 1 thread and on %d threads" % n_threads)
    for method, peer, t_one, t_ours, t_peer in rows:
        print("%-9s ours %8.3f s / %8.3f s   %-34s %8.3f s   ratio %6.2fx (1 thread %5.2fx)"
              % (method, t_one, t_ours, peer, t_peer, t_peer / t_ours, t_peer / t_one))


if __name__ == "__main__":
    main()
