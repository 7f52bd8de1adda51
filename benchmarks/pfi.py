"""Permutation importance of a histogram gradient-boosting model on 5,000 rows x 20 features, 10
repeats: plovix's `PFIExplainer` against scikit-learn's `permutation_importance` on the same rows.

On one thread (the model's own threads limited to one for both; with --pin bound to that processor)
and with --threads: scikit-learn with `n_jobs` that many, plovix with that many threads. The two run in
turn, --repeat pairs; prints the median times and the median of the paired ratios (scikit-learn's time
over ours: above 1 means faster; targets at least 1.5x on one thread and 1.0x with threads), that the
importances are the same, and the peak traced memory of our call over the rows' size at each thread
count (target at most 3x: the kernel that predicts this model makes no copy of the rows).

    python benchmarks/pfi.py [--rows 5000] [--features 20] [--repeats 10] [--threads 8] [--repeat 5]
                             [--pin CPU]
"""

import argparse
import os
import tempfile
import time
import tracemalloc

import numpy as np
from threadpoolctl import threadpool_limits

from _peak import load
from explainers import make_data


def make_case(rows, features):
    from sklearn.ensemble import HistGradientBoostingRegressor

    from plovix.models.wrappers.sklearn import PxSKLearnRegressor

    ds, X, y = make_data(rows, features)
    model = PxSKLearnRegressor(HistGradientBoostingRegressor(max_iter=100, max_depth=4, random_state=0),
                               name="hgb")
    model.fit(X[:rows], y[:rows])
    return ds, model


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=5000)
    parser.add_argument("--features", type=int, default=20)
    parser.add_argument("--repeats", type=int, default=10)
    parser.add_argument("--threads", type=int, default=8)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--pin", type=int, default=None)
    args = parser.parse_args()
    os.environ.setdefault("MLFLOW_HOME", tempfile.mkdtemp(prefix="plovix_bench_"))
    from sklearn.inspection import permutation_importance

    from plovix.testsuite.explain.pfi import PFIExplainer
    from plovix.utils.threads import set_num_threads

    ds, model = make_case(args.rows, args.features)
    X, y, _ = ds.get_X_y_data(dataset="test")
    y = y.ravel()
    explainer = PFIExplainer(ds, model)

    def ours():
        return explainer.run(sample_size=None, n_repeats=args.repeats, random_state=0).value["Importance"]

    def theirs(n_jobs):
        ref = permutation_importance(estimator=model, X=X, y=y, n_repeats=args.repeats, random_state=0,
                                     n_jobs=n_jobs)
        return np.clip(ref.importances_mean, 0, None)

    print(load())
    print("permutation importance, %d rows x %d features, %d repeats, histogram gradient boosting, %d pairs"
          % (args.rows, args.features, args.repeats, args.repeat))
    saved_cpus = os.sched_getaffinity(0) if hasattr(os, "sched_getaffinity") else None
    for threads, goal in ((1, 1.5), (args.threads, 1.0)):
        previous = set_num_threads(threads)
        if threads == 1 and args.pin is not None and saved_cpus is not None:
            os.sched_setaffinity(0, {args.pin})
        try:
            with threadpool_limits(limits=threads):
                t_ours, t_ref, ratios = [], [], []
                for _ in range(args.repeat):
                    t_ours.append(timed(ours)[0])
                    t_ref.append(timed(lambda: theirs(None if threads == 1 else threads))[0])
                    ratios.append(t_ref[-1] / t_ours[-1])
                imp, ref = ours(), theirs(None if threads == 1 else threads)
                peak = traced_peak(ours)
        finally:
            set_num_threads(previous)
            if saved_cpus is not None:
                os.sched_setaffinity(0, saved_cpus)
        print("  %d thread%s: plovix %.3f s | scikit-learn (n_jobs=%s) %.3f s | ratio %.2fx (paired, min %.2fx "
              "max %.2fx; target %.1fx) | same importances: %s, max |diff| %.1e"
              % (threads, "" if threads == 1 else "s", np.median(t_ours), "None" if threads == 1 else threads,
                 np.median(t_ref), np.median(ratios), min(ratios), max(ratios), goal, np.array_equal(imp, ref),
                 np.max(np.abs(imp - ref))))
        # what the call allocates beyond what it is given: the rows read from the dataset, the permuted
        # row numbers and the predictions
        size = X.nbytes + y.nbytes
        print("  memory at %d thread%s: peak %.1f MB traced during the call; the rows %.1f MB: %.2fx "
              "(target at most 3x)" % (threads, "" if threads == 1 else "s", peak / 2 ** 20, size / 2 ** 20,
                                       peak / size))
    print(load())


def timed(func):
    start = time.perf_counter()
    out = func()
    return time.perf_counter() - start, out


def traced_peak(func):
    tracemalloc.start()
    try:
        func()
        return tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()


if __name__ == "__main__":
    main()
