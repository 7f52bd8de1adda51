"""diagnose_robustness, 10 repeats x 4 noise levels on 100,000 rows, against a plain loop.

The contender perturbs one copy of the split per repeat and calls `predict` on
it, as one would write the test by hand; plovix draws all copies of a level and
predicts them in one call. Run with the installed build:
python benchmarks/robustness.py
"""

import os
import tempfile
import time

import numpy as np
import pandas as pd

os.environ.setdefault("MLFLOW_HOME", tempfile.mkdtemp(prefix="pvx-bench-"))

from plovix.data.dataset_store import DatasetStore  # noqa: E402
from plovix.models.wrappers.builtin.xgboost import PxXGBRegressor  # noqa: E402
from plovix.testsuite.utils.metric_tools import safe_mean_squared_error  # noqa: E402
from plovix.testsuite.validation_suite import ValidationSuite  # noqa: E402

N_ROWS, N_FEATURES, N_REPEATS, LEVELS = 100_000, 8, 10, (0.1, 0.2, 0.3, 0.4)
REPEATS = 3


def plain_loop(model, X, y):
    rng = np.random.default_rng(0)
    sd = X.std(axis=0)
    scores = {}
    for level in LEVELS:
        row = []
        for _ in range(N_REPEATS):
            copy = X.copy()
            for j in range(X.shape[1]):
                copy[:, j] += rng.standard_normal(X.shape[0]) * level * sd[j]
            row.append(safe_mean_squared_error(y, model.predict(copy)))
        scores[level] = row
    return scores


def main():
    rng = np.random.default_rng(0)
    frame = pd.DataFrame(rng.normal(size=(N_ROWS, N_FEATURES)), columns=["x%d" % j for j in range(N_FEATURES)])
    frame["y"] = frame.x0 * 2 + np.sin(frame.x1) + rng.normal(scale=0.3, size=N_ROWS)
    ds = DatasetStore(name="bench")
    ds.load_dataframe(frame)
    ds.set_target("y")
    ds.set_random_split(test_ratio=0.5, random_state=0)
    X, y, _ = ds.get_X_y_data("train")
    model = PxXGBRegressor(name="xgb", n_estimators=50, max_depth=3, n_jobs=1).fit(X, y.ravel())
    suite = ValidationSuite(dataset=ds, model=model, name="bench-robustness")
    X_test, y_test, _ = ds.get_X_y_data("main")

    ours = theirs = float("inf")
    for _ in range(REPEATS):  # best of a few, each side warmed up alike
        start = time.perf_counter()
        suite.diagnose_robustness(dataset="main", n_repeats=N_REPEATS, noise_levels=LEVELS)
        ours = min(ours, time.perf_counter() - start)
        start = time.perf_counter()
        plain_loop(model, X_test, y_test.ravel())
        theirs = min(theirs, time.perf_counter() - start)
    print("rows %d, %d repeats x %d levels (best of %d; the test draws and predicts on one thread, as the loop)"
          % (X_test.shape[0], N_REPEATS, len(LEVELS), REPEATS))
    print("plovix diagnose_robustness: %.2f s" % ours)
    print("plain per-repeat loop:      %.2f s" % theirs)
    print("ratio (loop / plovix):      %.2f" % (theirs / ours))


if __name__ == "__main__":
    main()
