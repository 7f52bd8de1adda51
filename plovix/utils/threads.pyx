"""How many threads the compiled kernels use."""

import os

from .helper import strict_args

_setting = {"n_threads": None}


def available_cores():
    """Cores this process may run on (its CPU affinity), capped by OMP_NUM_THREADS when that is set."""
    try:
        cores = len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        cores = os.cpu_count() or 1
    cap = os.environ.get("OMP_NUM_THREADS", "").split(",")[0].strip()
    if cap.isdigit() and int(cap) > 0:
        cores = min(cores, int(cap))
    return max(1, cores)


def get_num_threads():
    """Threads of the kernels: the value given to `set_num_threads`, else the available cores."""
    n = _setting["n_threads"]
    return available_cores() if n is None else n


@strict_args
def set_num_threads(n_threads: int = None):
    """Set the threads of the kernels; None goes back to the available cores.

    Results do not depend on the number of threads. Returns the previous setting.
    """
    if n_threads is not None and (type(n_threads) is bool or n_threads < 1):
        raise ValueError("n_threads must be a positive integer or None, got %r." % (n_threads,))
    previous = _setting["n_threads"]
    _setting["n_threads"] = n_threads
    return previous
