"""diagnose_robustness, 10 repeats x 4 noise levels on 100,000 rows, against a plain loop.

The contender perturbs one copy of the split per repeat and calls `predict` on
it, as one would write the test by hand; plovix draws all copies of a level and
predicts them in one call. Both run with OMP_NUM_THREADS fixed (1 unless set), turn
about, and the best and the median of the runs are compared. Run with the installed build:
python benchmarks/robustness.py
"""

import os
import tempfile
import time

import numpy as np
import pandas as pd

os.environ.setdefault("MLFLOW_HOME", tempfile.mkdtemp(prefix="pvx-bench-"))
# both sides on the same threads, set before any library starts its pool
os.environ.setdefault("OMP_NUM_THREADS", "1")

from plovix.data.dataset_store import DatasetStore  # noqa: E402
from plovix.models.wrappers.builtin.xgboost import PxXGBRegressor  # noqa: E402
from plovix.testsuite.utils.metric_tools import safe_mean_squared_error  # noqa: E402
from plovix.testsuite.validation_suite import ValidationSuite  # noqa: E402

N_ROWS, N_FEATURES, N_REPEATS, LEVELS = 100_000, 8, 10, (0.1, 0.2, 0.3, 0.4)
REPEATS = 5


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

    ours, theirs = [], []
    for _ in range(REPEATS):  # turn about, each side warmed up alike
        start = time.perf_counter()
        suite.diagnose_robustness(dataset="main", n_repeats=N_REPEATS, noise_levels=LEVELS)
        ours.append(time.perf_counter() - start)
        start = time.perf_counter()
        plain_loop(model, X_test, y_test.ravel())
        theirs.append(time.perf_counter() - start)
    print("rows %d, %d repeats x %d levels, %d runs each, OMP_NUM_THREADS=%s"
          % (X_test.shape[0], N_REPEATS, len(LEVELS), REPEATS, os.environ["OMP_NUM_THREADS"]))
    print("plovix diagnose_robustness: best %.2f s, median %.2f s" % (min(ours), np.median(ours)))
    print("plain per-repeat loop:      best %.2f s, median %.2f s" % (min(theirs), np.median(theirs)))
    print("ratio (loop / plovix):      best %.2f, median %.2f"
          % (min(theirs) / min(ours), np.median(theirs) / np.median(ours)))

if __name__ == "__main__":
    main()
