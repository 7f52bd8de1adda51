"""Local linear models of a ReLU network on 200,000 rows: grouping the rows by activation pattern.

plovix's kernel (a hash of each row's pattern, groups by first occurrence) against
NumPy's row-wise `unique` giving the same partition. Run with the installed
build: python benchmarks/llm_groups.py
"""

import time

import numpy as np

from plovix.testsuite.interpret.orvane.base import group_by_pattern

N_ROWS, N_UNITS, REPEATS = 200_000, 64, 5


def best_of(func):
    times = []
    for _ in range(REPEATS):
        start = time.perf_counter()
        out = func()
        times.append(time.perf_counter() - start)
    return min(times), out


def numpy_groups(pattern):
    _, first, inverse = np.unique(pattern, axis=0, return_index=True, return_inverse=True)
    return inverse.ravel(), first


def main():
    rng = np.random.default_rng(0)
    # a network's patterns repeat: draw rows from a pool of 2,000 patterns
    pool = rng.integers(0, 2, size=(2_000, N_UNITS)).astype(np.uint8)
    pattern = pool[rng.integers(0, len(pool), N_ROWS)]
    ours, (groups, first) = best_of(lambda: group_by_pattern(pattern))
    peer, (inverse, first_np) = best_of(lambda: numpy_groups(pattern))
    assert len(first) == len(first_np)
    print("plovix group_by_pattern: %.4f s" % ours)
    print("numpy unique(axis=0):    %.4f s" % peer)
    print("ratio (numpy / plovix): %.1fx" % (peer / ours))


if __name__ == "__main__":
    main()
