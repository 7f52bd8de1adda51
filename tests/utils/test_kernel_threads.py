"""However many threads are asked for, a kernel starts no more than the process has cores: past
what the system can make, the threading runtime ends the process without a Python error."""

import os
import subprocess
import sys

import pytest

CHILD = r"""
import os
os.sched_setaffinity(0, sorted(os.sched_getaffinity(0))[:3])
import numpy as np, pandas as pd
from plovix.data.dataset_store import DatasetStore
from plovix.models import PxRegressor
from plovix.testsuite.validation_suite import ValidationSuite
from plovix.utils.threads import available_cores

def threads():
    return int(next(line for line in open("/proc/self/status") if line.startswith("Threads")).split()[1])

r = np.random.default_rng(0)
frame = pd.DataFrame(r.normal(size=(3000, 60)), columns=["x%d" % k for k in range(60)])
frame["y"] = frame.x0 + r.normal(size=3000)
ds = DatasetStore(name="t")
ds.load_dataframe(frame)
ds.set_target("y")
ds.set_random_split(test_ratio=0.5, random_state=0)
suite = ValidationSuite(dataset=ds, model=PxRegressor(lambda X: X[:, 0], name="f"))
before = threads()
CALL
print(threads() - before, available_cores())
"""

CALLS = {
    "summary": "ds.summary()",
    "correlation": "ds.explore_correlation()",
    "drift": "ds.drift_check_test(dataset1='train', dataset2='test')",
    "slicing": "suite.diagnose_accuracy_by_slice(features='x0', method='quantile', bins=5)",
    "importance": "suite.explain_pfi(n_repeats=2)",
    "residual groups": "assert sum(c['size'] for c in suite.diagnose_residual_groups("
                       "n_clusters=3, rf_n_estimators=10).value['clusters'].values()) == 1500",
}


@pytest.mark.parametrize("call", list(CALLS.values()), ids=list(CALLS))
def test_kernels_start_no_more_threads_than_cores(tmp_path, call):
    if not os.path.exists("/proc/self/status"):
        pytest.skip("threads are counted from /proc")
    env = {k: v for k, v in os.environ.items() if k != "OMP_NUM_THREADS"}
    env.update(PLOVIX_NUM_THREADS="500", MLFLOW_HOME=str(tmp_path / "store"))
    out = subprocess.run([sys.executable, "-c", CHILD.replace("CALL", call)], capture_output=True, text=True,
                         cwd=tmp_path, env=env, timeout=600)
    assert out.returncode == 0, out.stderr[-2000:]
    started, cores = map(int, out.stdout.split()[-2:])
    # the threading runtime keeps its pool: what it started is still counted
    assert cores == min(3, len(os.sched_getaffinity(0))) and started <= cores
