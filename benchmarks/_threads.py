"""Timing of a plovix call on one thread and on every available core (shared by the benchmarks)."""

import time

from plovix.utils.threads import get_num_threads, set_num_threads


def best_time(func, repeat=1):
    best, out = float("inf"), None
    for _ in range(repeat):
        start = time.perf_counter()
        out = func()
        best = min(best, time.perf_counter() - start)
    return best, out


def one_and_all(func, repeat=1):
    """(seconds on 1 thread, seconds on all threads, number of threads, result on all threads)."""
    previous = set_num_threads(1)
    try:
        t_one, _ = best_time(func, repeat)
    finally:
        set_num_threads(previous)
    n = get_num_threads()
    t_all, out = best_time(func, repeat)
    return t_one, t_all, n, out


def scaling(t_one, t_all, n):
    return "1 thread %.3f s, %d threads %.3f s (%.1fx)" % (t_one, n, t_all, t_one / t_all)
