"""Permutation importance of a histogram gradient-boosting model on 5,000 rows x 20 features, 10
repeats: plovix's `PFIExplainer` against scikit-learn's `permutation_importance` on the same rows.

On one thread (the model's own threads limited to one for both) and with eight: scikit-learn with
`n_jobs=8`, plovix with eight threads. Prints the ratios (scikit-learn's time over ours: above 1
means faster; targets at least 1.5x on one thread and 1.0x on eight), that the importances are the
same, and the peak resident memory of our call over the rows' size (target at most 3x).

    python benchmarks/pfi.py [--rows 5000] [--features 20] [--repeats 10] [--threads 8] [--repeat 3]
"""

import argparse
import os
import tempfile
import tracemalloc

import numpy as np
from threadpoolctl import threadpool_limits

from _peak import load
from _threads import best_time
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
    parser.add_argument("--repeat", type=int, default=3)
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
    print("permutation importance, %d rows x %d features, %d repeats, histogram gradient boosting, best of %d"
          % (args.rows, args.features, args.repeats, args.repeat))
    for threads, goal in ((1, 1.5), (args.threads, 1.0)):
        previous = set_num_threads(threads)
        try:
            with threadpool_limits(limits=threads):
                t_ours, imp = best_time(ours, args.repeat)
                t_ref, ref = best_time(lambda: theirs(None if threads == 1 else threads), args.repeat)
        finally:
            set_num_threads(previous)
        print("  %d thread%s: plovix %.3f s | scikit-learn (n_jobs=%s) %.3f s | ratio %.2fx (target %.1fx) | "
              "same importances: %s, max |diff| %.1e"
              % (threads, "" if threads == 1 else "s", t_ours, "None" if threads == 1 else threads, t_ref,
                 t_ref / t_ours, goal, np.array_equal(imp, ref), np.max(np.abs(imp - ref))))
    # what the call allocates beyond what it is given: the rows read from the dataset, the permuted
    # copies and the predictions
    with threadpool_limits(limits=1):
        tracemalloc.start()
        ours()
        peak = tracemalloc.get_traced_memory()[1]
        tracemalloc.stop()
    size = X.nbytes + y.nbytes
    print("  memory: peak %.1f MB traced during the call; the rows %.1f MB: %.2fx (target at most 3x)"
          % (peak / 2 ** 20, size / 2 ** 20, peak / size))


if __name__ == "__main__":
    main()
