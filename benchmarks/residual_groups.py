"""Forest proximity and k-medoids of the residual clustering: plovix against scikit-learn/NumPy.

Leaf-disagreement distance of n = 100,000 rows to m = 2,000 sample rows over the
leaves of a 100-tree forest, against scikit-learn's
``pairwise_distances(metric="hamming")`` on the leaf indices; then k-medoids on
the m x m matrix ("alternate" against a NumPy implementation of the same
iteration, and scikit-learn-extra's KMedoids when it loads). Target: at least 5x.
Run with the installed build: python benchmarks/residual_groups.py
"""

import time

import numpy as np
from sklearn.ensemble import RandomForestRegressor
from sklearn.metrics import pairwise_distances

from plovix.testsuite.utils.cluster_utils import KMedoids, leaf_disagreement

from _threads import one_and_all, scaling

N_ROWS, N_SAMPLE, N_TREES, N_CLUSTERS = 100_000, 2_000, 100, 10


def timed(func):
    start = time.perf_counter()
    out = func()
    return time.perf_counter() - start, out


def numpy_alternate(D, k, max_iter=300):
    medoids = np.argsort(D.sum(axis=1), kind="stable")[:k]
    for _ in range(max_iter):
        labels = np.argmin(D[medoids, :], axis=0)
        old = medoids.copy()
        for q in range(k):
            members = np.flatnonzero(labels == q)
            if members.size == 0:
                continue
            costs = D[np.ix_(members, members)].sum(axis=1)
            best = members[np.argmin(costs)]
            if costs.min() < costs[members == medoids[q]][0]:
                medoids[q] = best
        if np.array_equal(old, medoids):
            break
    return medoids, np.argmin(D[medoids, :], axis=0)


def main():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(N_ROWS, 8))
    y = np.abs(X[:, 0] * X[:, 1]) + rng.normal(scale=0.1, size=N_ROWS)
    forest = RandomForestRegressor(n_estimators=N_TREES, max_depth=5, random_state=0, n_jobs=2).fit(X, y)
    leaves = forest.apply(X)
    subidx = np.random.RandomState(0).choice(N_ROWS, N_SAMPLE, replace=False)

    t_one, t_ours, n_threads, ours = one_and_all(lambda: leaf_disagreement(leaves, subidx))
    t_peer, peer = timed(lambda: pairwise_distances(leaves, leaves[subidx], metric="hamming"))
    assert np.array_equal(ours, peer)
    print("leaf distance %d x %d, %d trees: plovix %s, scikit-learn %.2fs, ratio %.1fx (1 thread %.1fx)"
          % (N_ROWS, N_SAMPLE, N_TREES, scaling(t_one, t_ours, n_threads), t_peer, t_peer / t_ours,
             t_peer / t_one))
    del peer

    D = np.ascontiguousarray(ours[subidx])
    t_ours, km = timed(lambda: KMedoids(N_CLUSTERS, method="alternate").fit(D))
    t_peer, (medoids, labels) = timed(lambda: numpy_alternate(D, N_CLUSTERS))
    assert np.array_equal(np.sort(km.medoid_indices_), np.sort(medoids))
    print("k-medoids alternate on %d x %d: plovix %.3fs, NumPy %.3fs, ratio %.1fx"
          % (N_SAMPLE, N_SAMPLE, t_ours, t_peer, t_peer / t_ours))
    t_pam, _ = timed(lambda: KMedoids(N_CLUSTERS, method="pam").fit(D))
    print("k-medoids pam on %d x %d: plovix %.3fs" % (N_SAMPLE, N_SAMPLE, t_pam))
    try:
        from sklearn_extra.cluster import KMedoids as ExtraKMedoids
    except Exception as exc:  # built against NumPy 1, it fails to import under NumPy 2
        print("scikit-learn-extra KMedoids unavailable (%s): %s" % (type(exc).__name__, str(exc)[:80]))
        return
    for method in ("alternate", "pam"):
        t_ours, _ = timed(lambda: KMedoids(N_CLUSTERS, method=method).fit(D))
        t_peer, _ = timed(lambda: ExtraKMedoids(N_CLUSTERS, metric="precomputed", method=method,
                                                random_state=0).fit(D))
        print("k-medoids %s: plovix %.3fs, scikit-learn-extra %.3fs, ratio %.1fx"
              % (method, t_ours, t_peer, t_peer / t_ours))


if __name__ == "__main__":
    main()
