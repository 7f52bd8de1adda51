"""Boosted GLM-leaf trees against LightGBM's linear trees: 100,000 rows x 20 features, 100 trees.

Data (simulated, seed 0): X ~ N(0, 1) with 20 independent columns;
    y = X @ beta + 1.5 * sin(2 * x0) + 2 * x1 * [x2 > 0] + |x3| + N(0, 0.5^2),
beta ~ N(0, 1) drawn once. 80,000 rows train, 20,000 rows test.

Per fit, at depth 1, 2 and 3: PxGLMLeafBoostRegressor runs all 100 trees (early
stopping off) with its defaults otherwise; LightGBM runs LGBMRegressor(linear_tree=True,
max_depth=d, num_leaves=2**d, n_estimators=100) with its defaults otherwise. Both are
timed on one core and on all cores (best of --repeats fits); the ratio is LightGBM's
time / ours, so above 1.0x we are faster. Our speed-up curve over thread counts
(1, 2, 4, 8, all) follows, with a check that every thread count gives the same
predictions, then the peak memory of one fit against the size of X.

Run with the installed build: python benchmarks/glm_boost.py [--depths 1,2,3]
[--threads 1,2,4,8,0] [--repeats 3] [--pin CPU];
thread count 0 means all cores. With --pin the one-thread runs are bound to that processor.
"""

import argparse
import os
import subprocess
import sys
import time

import numpy as np

N_ROWS, N_FEATURES, N_TREES = 100_000, 20, 100


def simulate():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(N_ROWS, N_FEATURES))
    beta = rng.normal(size=N_FEATURES)
    y = (X @ beta + 1.5 * np.sin(2 * X[:, 0]) + 2 * X[:, 1] * (X[:, 2] > 0) + np.abs(X[:, 3])
         + rng.normal(scale=0.5, size=N_ROWS))
    n_train = int(0.8 * N_ROWS)
    return X[:n_train], y[:n_train], X[n_train:], y[n_train:]


def all_cores():
    return len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()


class Threads:
    """Run ours with `count` threads (0: all cores); with `pin`, a one-thread run is bound
    to that processor, and the affinity is restored afterwards."""

    def __init__(self, count, pin=None):
        self.count, self.pin = count, pin

    def __enter__(self):
        self.saved_env = os.environ.get("OMP_NUM_THREADS")
        self.saved_cpus = os.sched_getaffinity(0) if hasattr(os, "sched_getaffinity") else None
        if self.count == 0:
            os.environ.pop("OMP_NUM_THREADS", None)
        else:
            # the trees take their thread count from OMP_NUM_THREADS when it is set
            os.environ["OMP_NUM_THREADS"] = str(self.count)
        if self.count == 1 and self.pin is not None and self.saved_cpus is not None:
            os.sched_setaffinity(0, {self.pin})
        return self

    def __exit__(self, *exc):
        if self.saved_env is None:
            os.environ.pop("OMP_NUM_THREADS", None)
        else:
            os.environ["OMP_NUM_THREADS"] = self.saved_env
        if self.saved_cpus is not None:
            os.sched_setaffinity(0, self.saved_cpus)


def timed_fit(make, X, y, repeats):
    times, model = [], None
    for _ in range(repeats):
        model = make()
        start = time.perf_counter()
        model.fit(X, y)
        times.append(time.perf_counter() - start)
    return min(times), model


def ours(depth, n_trees=N_TREES, learning_rate=1.0):
    from plovix.models import PxGLMLeafBoostRegressor

    return lambda: PxGLMLeafBoostRegressor(n_estimators=n_trees, max_depth=depth, learning_rate=learning_rate,
                                           n_epoch_no_change=n_trees)


def lightgbm_linear(depth, threads, n_trees=N_TREES, leaves=None, learning_rate=0.1):
    from lightgbm import LGBMRegressor

    return lambda: LGBMRegressor(n_estimators=n_trees, max_depth=depth, num_leaves=leaves or 2 ** depth,
                                 learning_rate=learning_rate, linear_tree=True,
                                 n_jobs=threads if threads else all_cores(), verbose=-1)


def mse(model, X, y):
    return float(np.mean((model.predict(X) - y) ** 2))


def per_fit(depths, repeats, pin, X, y, X_test, y_test):
    cores = all_cores()
    print("\n== per fit, %d trees (ratio = LightGBM time / ours; >= 1.0x: ours faster) ==" % N_TREES)
    for depth in depths:
        # all cores first: LightGBM's threads started while the process is bound to one
        # processor (--pin) stay on it, which would time its all-core fits on one core
        for label, threads in (("%d threads" % cores, 0), ("1 thread", 1)):
            with Threads(threads, pin):
                t_ours, m_ours = timed_fit(ours(depth), X, y, repeats)
                t_lgbm, m_lgbm = timed_fit(lightgbm_linear(depth, threads), X, y, repeats)
            print("depth %d %-11s plovix %7.3f s  LightGBM %7.3f s  ratio %5.2fx   test MSE %.4f vs %.4f  (load %.1f)"
                  % (depth, label, t_ours, t_lgbm, t_lgbm / t_ours, mse(m_ours, X_test, y_test),
                     mse(m_lgbm, X_test, y_test), os.getloadavg()[0]))


def speedup(depths, thread_counts, pin, X, y, X_test):
    cores = all_cores()
    print("\n== our speed-up over threads (best of 1 fit each), predictions compared with 1 thread ==")
    for depth in depths:
        base_time, base_pred, cells = None, None, []
        for threads in thread_counts:
            n = threads or cores
            with Threads(threads, pin):
                t, model = timed_fit(ours(depth), X, y, 1)
            pred = model.predict(X_test)
            if base_time is None:
                base_time, base_pred = t, pred
            same = "same" if np.array_equal(pred, base_pred) else "DIFFERENT"
            cells.append("%d: %.3f s %.2fx %s" % (n, t, base_time / t, same))
        print("depth %d  " % depth + " | ".join(cells))


_MEMORY = """
import sys
sys.path.insert(0, %(here)r)
from %(module)s import simulate, ours
X, y, _, _ = simulate()
model = ours(%(depth)d)()
def status(key):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith(key))
# start the peak from what the process holds now (imports and data included)
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
before = status("VmRSS:")
model.fit(X, y)
print(X.nbytes, max(0, status("VmHWM:") - before))
"""


def memory(depths, module="glm_boost"):
    """Peak memory of one fit of `module`'s model (its `simulate` and `ours`) per depth."""
    print("\n== peak memory of one fit beyond what the process held before, against X's size ==")
    here = os.path.dirname(os.path.abspath(__file__))
    for depth in depths:
        # run in the benchmarks' folder: from the repository's root, "-c" would import the
        # uncompiled source tree in place of the installed package
        out = subprocess.run([sys.executable, "-c", _MEMORY % {"here": here, "depth": depth, "module": module}],
                             capture_output=True, text=True, check=True, cwd=here).stdout.split()
        size, extra = int(out[0]), int(out[1])
        print("depth %d  X %.1f MB, fit peak +%.1f MB = %.2fx X" % (depth, size / 2 ** 20, extra / 2 ** 20,
                                                                 extra / size))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--depths", default="1,2,3")
    parser.add_argument("--threads", default="1,2,4,8,0")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--pin", type=int, default=None)
    args = parser.parse_args()
    depths = [int(d) for d in args.depths.split(",")]
    thread_counts = [int(t) for t in args.threads.split(",")]
    X, y, X_test, y_test = simulate()
    print("GLM-leaf boosting vs LightGBM linear trees: %d train rows x %d features" % (len(y), N_FEATURES))
    print("machine: %d cores, load average %.1f %.1f %.1f" % ((all_cores(),) + os.getloadavg()))
    per_fit(depths, args.repeats, args.pin, X, y, X_test, y_test)
    speedup(depths, thread_counts, args.pin, X, y, X_test)
    memory(depths)


if __name__ == "__main__":
    main()
