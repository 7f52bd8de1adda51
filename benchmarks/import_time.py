"""Import time and memory of each public entry point, each in a fresh interpreter, beside `import sklearn`.

    python benchmarks/import_time.py [--repeat N]

Every entry point is imported N times (default 5) in a new interpreter started outside the
checkout; the best wall time of the import and the interpreter's peak resident memory after it
are printed, with the ratio to the same figures of `import sklearn`; the time is that of the
import statement alone, without the interpreter's start. `-X importtime` tells where a slow
import spends its time: `python -X importtime -c "import plovix.dashboard.experiment"`.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

ENTRY_POINTS = [
    "plovix",
    "plovix.models",
    "plovix.dashboard.experiment",
    "plovix.data.dataset_store",
    "plovix.models.model_shelf",
    "plovix.testsuite.validation_suite",
    "plovix.models.tune",
    "plovix.dashboard.panels",
    "vistana",
]
REFERENCE = "sklearn"

_PROBE = """
import json, resource, sys, time
start = time.perf_counter()
if sys.argv[1]:
    __import__(sys.argv[1])
took = time.perf_counter() - start
print(json.dumps({"seconds": took, "peak_kb": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss}))
"""


def measure(module, repeat, cwd):
    best, peak = float("inf"), 0
    for _ in range(repeat):
        out = subprocess.run([sys.executable, "-c", _PROBE, module], capture_output=True, text=True, cwd=cwd,
                             env=dict(os.environ, PYTHONSAFEPATH="1"), check=True)
        row = json.loads(out.stdout.strip().splitlines()[-1])
        best = min(best, row["seconds"])
        peak = row["peak_kb"]
    return best, peak / 1024.0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as cwd:
        _, base_mb = measure("", args.repeat, cwd)
        ref_s, ref_mb = measure(REFERENCE, args.repeat, cwd)
        print("interpreter alone: %.0f MB" % base_mb)
        print("%-36s %9s %9s %9s %9s" % ("import", "seconds", "x sklearn", "MB", "x sklearn"))
        print("%-36s %9.3f %9s %9.0f %9s" % (REFERENCE, ref_s, "1.00", ref_mb, "1.00"))
        for module in ENTRY_POINTS:
            seconds, mb = measure(module, args.repeat, cwd)
            print("%-36s %9.3f %9.2f %9.0f %9.2f" % (module, seconds, seconds / ref_s, mb, mb / ref_mb))


if __name__ == "__main__":
    main()
