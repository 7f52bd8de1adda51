"""How many threads the compiled kernels use: the setting "num_threads".

Unset (the default), the kernels use the cores available to the process; the
environment variable PLOVIX_NUM_THREADS or `set_num_threads` choose another
number. Results do not depend on it.
"""

import os

from .helper import strict_args
from .settings import get_setting, register_setting, reset_setting, set_setting


def _threads(value):
    if value is None:
        return None
    if isinstance(value, bool):
        raise ValueError("expected a whole number")
    number = int(value.strip()) if isinstance(value, str) else int(value)
    if number != value and not isinstance(value, str):
        raise ValueError("expected a whole number")
    if number < 1:
        raise ValueError("expected a whole number of at least 1")
    return number


register_setting("num_threads", None, _threads,
                 "Threads of the compiled kernels; unset, the cores available to the process.")


def _affinity_cores():
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except (AttributeError, OSError):
        return max(1, os.cpu_count() or 1)


def available_cores():
    """Cores this process may run on (its CPU affinity), capped by OMP_NUM_THREADS when that is set."""
    cores = _affinity_cores()
    cap = os.environ.get("OMP_NUM_THREADS", "").split(",")[0].strip()
    if cap.isdigit() and int(cap) > 0:
        cores = min(cores, int(cap))
    return max(1, cores)


def get_num_threads():
    """Threads of the kernels: the setting "num_threads", else the available cores."""
    n = get_setting("num_threads")
    return available_cores() if n is None else n


def kernel_threads():
    """Threads a kernel starts: `get_num_threads`, but never more than the cores the process may
    run on (OMP_NUM_THREADS caps only the default, which a chosen number overrides).

    More threads than cores only wait on each other, and where the system cannot make
    them the threading runtime ends the process without a Python error.
    """
    return min(get_num_threads(), _affinity_cores())


@strict_args
def set_num_threads(n_threads: int = None):
    """Set the threads of the kernels; None goes back to the default. Returns the previous value."""
    if n_threads is not None and (type(n_threads) is bool or n_threads < 1):
        raise ValueError("n_threads must be a positive integer or None, got %r." % (n_threads,))
    previous = get_setting("num_threads")
    if n_threads is None:
        reset_setting("num_threads")
    else:
        set_setting("num_threads", n_threads)
    return previous
