"""Peak resident memory of one call, with what native code allocates (shared by the benchmarks).

Linux keeps the process's high-water mark of resident memory (VmHWM); writing "5" to
/proc/self/clear_refs resets it to the current size, so the mark after a call is the
call's peak. Elsewhere the figures are None.
"""

import gc
import os


def _status(field):
    try:
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith(field + ":"):
                    return int(line.split()[1]) * 1024
    except OSError:
        return None
    return None


def resident():
    return _status("VmRSS")


def peak_of(func):
    """(result, bytes resident before, peak bytes resident during func)."""
    gc.collect()
    before = resident()
    try:
        with open("/proc/self/clear_refs", "w") as refs:
            refs.write("5")
    except OSError:
        return func(), before, None
    out = func()
    return out, before, _status("VmHWM")


def load():
    return "machine: %d cores, load average %.1f" % (os.cpu_count() or 1, os.getloadavg()[0])
