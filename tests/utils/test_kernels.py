"""Compiled kernels: hostile inputs, thread count and Ctrl-C.

Each hostile input runs in a child process, so that a kernel that crashes the
interpreter fails its case instead of ending the test run.
"""

import os
import signal
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

from plovix.data.utils.correlation import pairwise_association
from plovix.testsuite.utils.cluster_utils import KMedoids, leaf_disagreement
from plovix.testsuite.utils.slicing_utils import assign_table_bins, get_slicing_bins
from plovix.utils.threads import available_cores, get_num_threads, set_num_threads

_PRELUDE = """
import numpy as np
from plovix.data.utils.correlation import pairwise_association, calculate_corr
from plovix.testsuite.utils.cluster_utils import KMedoids, leaf_disagreement
from plovix.testsuite.utils.slicing_utils import (assign_bins, assign_table_bins, bin_aggregates, bin_counts,
                                                  get_slicing_bins)
from plovix.testsuite.utils.distance_utils import get_data_distance
rng = np.random.default_rng(0)
"""


def _child(forked_python, body, timeout=120):
    code = "try:\n" + textwrap.indent(textwrap.dedent(body), "    ") + """
except Exception as exc:
    print("RAISED", type(exc).__name__, exc)
else:
    print("RETURNED")
"""
    # a child forked from one that made the imports once, alone as a started one would be
    return forked_python(_PRELUDE).run(code, timeout=timeout)


# (case, code, what the child must print)
HOSTILE = [
    # correlation
    ("code at 2**31", "pairwise_association(np.array([[0.0, 2.0**31, 1.0], [1.0, 2.0, 3.0]]), [1, 0])",
     "RAISED ValueError Category codes of column 0"),
    ("fractional code", "pairwise_association(np.array([[0.0, 0.5, 1.0], [1.0, 2.0, 3.0]]), [1, 0])",
     "RAISED ValueError Category codes"),
    ("negative code", "pairwise_association(np.array([[0.0, -3.0, 1.0], [1.0, 2.0, 3.0]]), [1, 1])",
     "RAISED ValueError Category codes"),
    ("one-dimensional columns", "pairwise_association(np.zeros(5), [0])", "RAISED ValueError two-dimensional"),
    ("kinds too short", "pairwise_association(np.zeros((3, 5)), [0, 0])", "RAISED ValueError one entry per column"),
    ("unknown kind", "pairwise_association(np.zeros((2, 5)), [0, 7])", "RAISED ValueError kinds must be 0"),
    ("text columns", "pairwise_association(np.array([['a', 'b'], ['c', 'd']]), [0, 0])",
     "RAISED ValueError cols must hold numbers"),
    ("sparse large codes", """
        a = np.array([0.0, 2.0**30, 5.0, 2.0**30, 0.0, 5.0])
        out = pairwise_association(np.vstack([a, [0.0, 1, 2, 1, 0, 2]]), [1, 1])
        assert abs(out[0, 1] - 1.0) < 1e-12, out
        """, "RETURNED"),
    ("non-finite everywhere", """
        out = pairwise_association(np.array([[np.nan, np.inf, -np.inf], [1.0, 2.0, 3.0]]), [0, 0],
                                   method="kendall")
        assert np.isnan(out[0]).all(), out
        """, "RETURNED"),
    # leaf distance
    ("leaves one-dimensional", "leaf_disagreement(np.arange(5))", "RAISED ValueError two-dimensional"),
    ("leaves NaN", "leaf_disagreement(np.array([[0.0, np.nan], [1.0, 2.0]]))", "RAISED ValueError whole leaf"),
    ("leaves text", "leaf_disagreement(np.array([['a', 'b'], ['c', 'd']]))", "RAISED ValueError whole leaf"),
    ("reference row outside", "leaf_disagreement(np.zeros((4, 3), dtype=int), ref_idx=[0, 9])",
     "RAISED IndexError outside"),
    ("reference rows fractional", "leaf_disagreement(np.zeros((4, 3), dtype=int), ref_idx=[0.5])",
     "RAISED ValueError integer positions"),
    ("no trees", "assert np.isnan(leaf_disagreement(np.zeros((3, 0), dtype=int))).all()", "RETURNED"),
    # k-medoids
    ("build start on NaN", """
        D = rng.random((30, 30)); D = D + D.T; np.fill_diagonal(D, 0); D[3, 7] = D[7, 3] = np.nan
        KMedoids(4, init="build", method="pam").fit(D)
        """, "RAISED ValueError finite distances only"),
    ("heuristic start on inf", """
        D = rng.random((30, 30)); D = D + D.T; D[1, 2] = np.inf
        KMedoids(4).fit(D)
        """, "RAISED ValueError finite distances only"),
    ("not square", "KMedoids(2).fit(np.zeros((3, 4)))", "RAISED ValueError square"),
    ("more medoids than points", "KMedoids(5).fit(np.zeros((3, 3)))", "RAISED ValueError must not exceed"),
    # binning
    ("edges with NaN", "assign_bins([1.0, 2.0], [0.0, np.nan, 3.0])", "RAISED ValueError increasing order"),
    ("edges out of order", "assign_bins([1.0, 2.0], [0.0, 5.0, 3.0, 9.0])", "RAISED ValueError increasing order"),
    ("one edge", "assign_bins([1.0], [0.0])", "RAISED ValueError at least two"),
    ("table one-dimensional", "assign_table_bins(np.zeros(4), [[0, 1]])", "RAISED ValueError two-dimensional"),
    ("table edges per column", "assign_table_bins(np.zeros((4, 2)), [[0, 1]])", "RAISED ValueError one edge array"),
    ("table edges out of order", "assign_table_bins(np.zeros((4, 1)), [[0, 3, 1, 5]])",
     "RAISED ValueError increasing order"),
    ("negative bin count", "bin_counts(np.zeros(3, dtype=int), -1)", "RAISED ValueError must not be negative"),
    ("aggregate lengths", "bin_aggregates(np.zeros(3, dtype=int), 2, np.zeros(4))", "RAISED ValueError same length"),
    ("range of +-1e308", """
        X = np.array([[-1e308], [0.0], [1e308], [np.nan]])
        for method in ("uniform", "quantile"):
            edges = get_slicing_bins(X=X, feature_names=["x"], feature_types=["numerical"], method=method,
                                     bins=5)[0]["x"]
            assert np.isfinite(edges).all() and (np.diff(edges) > 0).all(), edges
        """, "RETURNED"),
    # distances
    ("drift of non-finite and empty columns", """
        X = np.array([[np.nan, 1.0], [np.inf, 2.0]]); Y = np.array([[1.0, np.nan], [2.0, 3.0]])
        for metric in ("PSI", "KS", "WD1"):
            scores = get_data_distance(X, Y, distance_metric=metric)[0]
            assert np.isnan(scores["X0"]) and np.isfinite(scores["X1"]), scores
        """, "RETURNED"),
]


@pytest.mark.parametrize("case, body, expected", HOSTILE, ids=[c[0] for c in HOSTILE])
def test_hostile_inputs_give_a_clear_error_and_never_crash(forked_python, case, body, expected):
    done = _child(forked_python, body)
    assert done.returncode == 0, "child died (%d): %s" % (done.returncode, done.stderr[-2000:])
    # "RAISED <error> <part of its message>" or "RETURNED"
    words = expected.split(" ", 2)
    assert done.stdout.startswith(" ".join(words[:2])), done.stdout + done.stderr[-2000:]
    assert words[2:] == [] or words[2] in done.stdout, done.stdout


def test_thread_setting_defaults_to_available_cores(monkeypatch):
    monkeypatch.setenv("PLOVIX_NUM_THREADS", "5")
    assert get_num_threads() == 5
    monkeypatch.delenv("PLOVIX_NUM_THREADS")
    previous = set_num_threads(3)
    try:
        assert get_num_threads() == 3
        set_num_threads(None)
        assert get_num_threads() == available_cores() >= 1
        with pytest.raises(ValueError, match="positive integer"):
            set_num_threads(0)
    finally:
        set_num_threads(previous)


def _under_threads(func, n):
    previous = set_num_threads(n)
    try:
        return func()
    finally:
        set_num_threads(previous)


@pytest.fixture(scope="module")
def table():
    rng = np.random.default_rng(3)
    X = rng.normal(size=(3000, 9))
    X[:, 1] = np.round(X[:, 1])           # ties
    X[rng.random(X.shape) < 0.05] = np.nan  # missing cells
    X[:, 8] = rng.integers(0, 4, 3000)    # a categorical column
    return X


@pytest.mark.parametrize("method", ["pearson", "spearman", "kendall", "xicor"])
def test_association_does_not_depend_on_the_threads(table, method):
    kinds = [0] * 8 + [1]
    one = _under_threads(lambda: pairwise_association(table.T, kinds, method=method), 1)
    many = _under_threads(lambda: pairwise_association(table.T, kinds, method=method), 4)
    np.testing.assert_array_equal(one, many)


def test_binning_and_leaf_distance_do_not_depend_on_the_threads(table):
    names = ["x%d" % j for j in range(9)]

    # enough rows for several shares of rows per sweep
    big = np.tile(table, (14, 1)) + np.repeat(np.arange(14), table.shape[0])[:, None] * 1e-3

    def run():
        edges = {m: get_slicing_bins(X=big, feature_names=names, feature_types=["numerical"] * 9, method=m,
                                     bins=7)[0] for m in ("uniform", "quantile")}
        codes = assign_table_bins(big, [edges["quantile"][n] for n in names])
        leaves = np.nan_to_num(table[:500], nan=9).astype(np.int64)
        return edges, codes, leaf_disagreement(leaves, ref_idx=np.arange(0, 500, 3))

    (e1, c1, d1), (e4, c4, d4) = _under_threads(run, 1), _under_threads(run, 4)
    for m in e1:
        for n in names:
            np.testing.assert_array_equal(e1[m][n], e4[m][n])
    np.testing.assert_array_equal(c1, c4)
    np.testing.assert_array_equal(d1, d4)


_LONG_RUNS = {
    "kendall": """
        from plovix.data.utils.correlation import pairwise_association
        x = np.random.default_rng(0).normal(size=(60, 400000))
        run = lambda: pairwise_association(x, np.zeros(60, dtype=int), method="kendall")
        """,
    "leaf distance": """
        from plovix.testsuite.utils.cluster_utils import leaf_disagreement
        # more distinct leaves per tree than a byte holds: the slower path
        L = np.random.default_rng(0).integers(0, 1000, size=(30000, 400))
        run = lambda: leaf_disagreement(L, ref_idx=np.arange(600))
        """,
    "pam": """
        from plovix.testsuite.utils.cluster_utils import KMedoids
        D = np.random.default_rng(0).random((5000, 5000))
        run = lambda: KMedoids(40, method="pam", init="build", max_iter=10000).fit(D)
        """,
    "drift columns": """
        from plovix.testsuite.utils.distance_utils import _drift_block
        x, y = np.random.default_rng(0).normal(size=(2, 1000000))
        run = lambda: _drift_block([(x, y)] * 100, "PSI", "quantile", 1000, 100)
        """,
}


@pytest.mark.parametrize("kernel", list(_LONG_RUNS))
def test_ctrl_c_stops_a_running_kernel(kernel):
    code = "import numpy as np, sys, time\n" + textwrap.dedent(_LONG_RUNS[kernel]) + textwrap.dedent("""
        print("ready", flush=True)
        t = time.time()
        try:
            run()
            print("finished", time.time() - t, flush=True)
        except KeyboardInterrupt:
            print("interrupted", time.time() - t, flush=True)
        """)
    env = dict(os.environ, OMP_NUM_THREADS="2")
    child = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True, env=env)
    try:
        assert child.stdout.readline().strip() == "ready"
        time.sleep(1.0)
        sent = time.time()
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=30)
        waited = time.time() - sent
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert child.returncode == 0, err[-2000:]
    assert out.startswith("interrupted"), out + err[-2000:]
    assert waited < 5.0
