"""Peak memory of loading, splitting, summarising, the drift test, the accuracy table and permutation
importance on a 1,000,000 x 50 frame (44 float, 3 integer and 2 text columns and a binary target).

Each step runs once; the peak of the memory that the interpreter and the array libraries
hold during the step (traced allocations: the user's frame, the dataset and the step's own
work, but not the loaded modules) is printed over the frame's own size. Target: at most 3x at
every step. The compiled kernels' own buffers are not traced: the drift kernel's are a few
columns per thread. Permutation importance runs with its defaults (5,000 rows of the test
split, 10 repeats). The peer is plain pandas: `DataFrame.describe`
of the same frame, measured the same way. The model of the accuracy table and of permutation
importance is a light logistic function of the float columns, so that the figures are the table's own.

    python benchmarks/memory.py [--rows 1000000] [--cols 50]
"""

import argparse
import gc
import time
import tracemalloc

import numpy as np
import pandas as pd

from _peak import load
from plovix.data.dataset_store import DatasetStore
from plovix.models.wrappers.arbitrary import PxClassifier
from plovix.testsuite.diagnose.accuracy import AccuracyTable
from plovix.testsuite.explain.pfi import PFIExplainer

TARGET = 3.0


def make_frame(rows, cols, seed=0):
    """Mostly measurements, some small integer codes, two text columns and a binary target."""
    rng = np.random.default_rng(seed)
    data = {}
    n_codes, n_text = 3, 2
    n_float = cols - n_codes - n_text - 1
    for j in range(n_float):
        column = rng.normal(size=rows)
        if j % 7 == 0:
            column[rng.random(rows) < 0.01] = np.nan
        data["x%d" % j] = column
    for j in range(n_codes):
        data["code%d" % j] = rng.integers(0, 4, size=rows)
    words = np.array(["north", "south", "east", "west", "centre"], dtype=object)
    for j in range(n_text):
        data["region%d" % j] = words[rng.integers(0, len(words), size=rows)]
    data["y"] = (rng.random(rows) < 0.3).astype(np.int64)
    return pd.DataFrame(data)


def light_model(frame):
    """A logistic function of the float columns, read by position from whatever matrix it is given."""
    columns = [j for j, c in enumerate(frame.columns[:-1]) if frame[c].dtype == np.float64]
    weights = np.linspace(-1.0, 1.0, len(columns))

    def proba(X):
        score = np.zeros(X.shape[0])
        for j, w in zip(columns, weights):
            score += w * np.nan_to_num(np.asarray(X[:, j], dtype=np.float64))
        p = 1.0 / (1.0 + np.exp(-score))
        return np.column_stack([1.0 - p, p])

    return PxClassifier(proba, name="light")


def measure(label, func, frame_size, base):
    """Run `func` once; its result is dropped, so that each step starts from the dataset alone."""
    gc.collect()
    before = tracemalloc.get_traced_memory()[0] - base
    tracemalloc.reset_peak()
    start = time.perf_counter()
    func()
    seconds = time.perf_counter() - start
    peak = tracemalloc.get_traced_memory()[1] - base
    ratio = peak / frame_size
    print("%-24s before %6.0f MB  peak %6.0f MB  %5.2fx the frame  %6.1f s  %s"
          % (label, before / 2 ** 20, peak / 2 ** 20, ratio, seconds,
             "ok" if ratio <= TARGET else "ABOVE TARGET"))
    return ratio


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--cols", type=int, default=50)
    args = parser.parse_args()

    ds = DatasetStore(name="memory")
    print(load())
    tracemalloc.start()
    base = tracemalloc.get_traced_memory()[0]
    frame = make_frame(args.rows, args.cols)
    size = int(frame.memory_usage(deep=True).sum())
    print("frame: %d rows x %d columns, %.0f MB; target at most %.1fx at every step"
          % (args.rows, args.cols, size / 2 ** 20, TARGET))
    steps = [("load_dataframe", lambda: ds.load_dataframe(frame)),
             ("set_random_split", lambda: ds.set_random_split(test_ratio=0.2)),
             ("summary (main)", lambda: ds.summary(dataset="main")),
             ("summary (train)", lambda: ds.summary(dataset="train")),
             ("drift (train vs test)", lambda: ds.drift_check_test()),
             ("accuracy table", lambda: AccuracyTable(ds, model).run()),
             ("permutation importance", lambda: PFIExplainer(ds, model).run(dataset="test"))]
    model = light_model(frame)
    ratios = [measure(label, step, size, base) for label, step in steps]
    peer = measure("peer: pandas describe", lambda: frame.describe(include="all"), size, base)
    print("largest step %.2fx the frame (target %.1fx): %s; pandas describe %.2fx"
          % (max(ratios), TARGET, "met" if max(ratios) <= TARGET else "missed", peer))


if __name__ == "__main__":
    main()
