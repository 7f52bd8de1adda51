import numpy as np
import pandas as pd
import pytest
from momentchi2 import lpb4
from scipy.spatial.distance import pdist

from plovix.data.feature_selection.rcit import FeatureSelectRCIT as F


@pytest.fixture(scope="module")
def sample():
    rng = np.random.default_rng(7)
    n = 300
    X = rng.normal(size=(n, 4))
    y = np.sin(2 * X[:, 0]) + X[:, 1] + 0.3 * rng.normal(size=n)
    return X, y


def _direct_features(v, n_features, seed):
    """Standardised random Fourier features, written out from the definition."""
    v = np.asarray(v, dtype=float)
    v = (v - v.mean(0)) / np.where(v.std(0) == 0, 1, v.std(0))
    sigma = np.median(pdist(v[:500])) or 1.0
    rng = np.random.default_rng(seed)
    w = rng.standard_normal((n_features, v.shape[1])) / sigma
    b = rng.random(n_features) * 2 * np.pi
    f = np.sqrt(2) * np.cos(v @ w.T + b)
    return (f - f.mean(0)) / f.std(0)


def _direct_pvalue(ra, rb, stat):
    n = ra.shape[0]
    prods = np.column_stack([ra[:, i] * rb[:, j] for j in range(rb.shape[1]) for i in range(ra.shape[1])])
    lam = np.linalg.eigvalsh(prods.T @ prods / n)
    lam = np.sort(lam[lam > 0])[::-1]
    return max(0.0, 1 - float(lpb4(lam, stat)))


@pytest.mark.parametrize("two_valued", [False, True])
def test_rit_matches_direct_computation(sample, two_valued):
    X, y = sample
    n = len(y)
    x = X[:, 0]
    if two_valued:
        # most pairs at distance 0: the median bandwidth is 0 and the map runs with 1
        x = (x > 1.2).astype(float)
        assert np.median(pdist(F.normalize(x.reshape(-1, 1)))) == 0
    fx = _direct_features(x[:, None], 5, 3)
    fy = _direct_features(y[:, None], 5, 3)
    cross = (fx - fx.mean(0)).T @ (fy - fy.mean(0)) / (n - 1)
    stat = n * np.sum(cross ** 2)
    pval, got_stat = F.rit(x, y, n_fourier2=5, random_state=3)
    assert got_stat == pytest.approx(stat, rel=1e-10)
    assert pval == pytest.approx(_direct_pvalue(fx - fx.mean(0), fy - fy.mean(0), stat), abs=1e-10)


def test_rcit_matches_regression_residuals(sample):
    # The partial cross-covariance equals the covariance of least-squares
    # residuals on the conditioning features: an independent route to the statistic.
    X, y = sample
    n = len(y)
    z = X[:, [1, 2]]
    zs = (z - z.mean(0)) / z.std(0)
    ys = (y - y.mean()) / y.std()
    # few conditioning features keep their covariance well conditioned, so the
    # tiny ridge of the test plays no part in the comparison
    fz = _direct_features(zs, 6, 0)
    fx = _direct_features(X[:, [0]], 5, 0)
    fy = _direct_features(np.column_stack([ys, zs]), 5, 0)
    bx = np.linalg.lstsq(fz, fx, rcond=None)[0]
    by = np.linalg.lstsq(fz, fy, rcond=None)[0]
    rx, ry = fx - fz @ bx, fy - fz @ by
    stat = n * np.sum((rx.T @ ry / (n - 1)) ** 2)
    pval, got_stat = F.rcit(x=X[:, [0]], y=y, z=z, n_fourier=6, n_fourier2=5, random_state=0)
    assert got_stat == pytest.approx(stat, rel=1e-6)
    assert pval == pytest.approx(_direct_pvalue(rx, ry, stat), abs=1e-6)


def test_dependence_gives_small_pvalue_and_noise_does_not(sample):
    X, y = sample
    assert F.rcit(x=X[:, [0]], y=y, z=X[:, [1]])[0] < 1e-6
    assert F.rcit(x=X[:, [3]], y=y, z=X[:, [0, 1]])[0] > 0.01


@pytest.mark.parametrize("z", [None, "constant", "empty", "nan"])
def test_rcit_without_usable_conditioning_is_rit(sample, z):
    X, y = sample
    n = len(y)
    zs = {None: None, "constant": np.ones((n, 2)), "empty": np.empty((n, 0)),
          "nan": np.where(np.arange(n)[:, None] == 5, np.nan, X[:, [1]])}[z]
    expected = F.rit(X[:, 0], y, n_fourier2=7, random_state=4)
    assert F.rcit(X[:, [0]], y, zs, n_fourier=25, n_fourier2=7, random_state=4) == expected
    assert expected != F.rit(X[:, 0], y, n_fourier2=5, random_state=4)


@pytest.mark.parametrize("case", ["constant_x", "constant_y", "nan_x", "nan_y"])
@pytest.mark.parametrize("with_z", [False, True])
def test_degenerate_variable_gives_no_test(sample, case, with_z):
    X, y = sample
    x = X[:, [0]].copy()
    yy = y.copy()
    if case == "constant_x":
        x[:] = 2.0
    elif case == "constant_y":
        yy[:] = 1.0
    elif case == "nan_x":
        x[3] = np.nan
    else:
        yy[3] = np.nan
    z = X[:, [1]] if with_z else None
    assert F.rcit(x=x, y=yy, z=z) == (1, 0)


def test_bandwidths_use_the_first_500_rows_only():
    rng = np.random.default_rng(2)
    n = 800
    x = rng.normal(size=n)
    y = x + rng.normal(size=n)
    base = F.rit(x, y)
    tail = np.r_[np.arange(500), 500 + rng.permutation(300)]
    assert F.rit(x[tail], y[tail]) == pytest.approx(base, rel=1e-9)
    mixed = np.r_[np.arange(100, 600), np.arange(100), np.arange(600, 800)]
    assert F.rit(x[mixed], y[mixed])[1] != pytest.approx(base[1], rel=1e-9)


def test_feature_map_and_normalize():
    x = np.random.default_rng(0).normal(size=(50, 3))
    f0 = F.random_fourier_features(x, n_fourier=9, sigma=0, random_state=5)
    assert np.array_equal(f0, F.random_fourier_features(x, n_fourier=9, sigma=1, random_state=5))
    assert f0.shape == (50, 9) and np.all(np.abs(f0) <= np.sqrt(2))
    z = F.normalize(np.column_stack([x[:, 0], np.full(50, 3.0)]))
    assert np.all(z[:, 1] == 0)
    assert z[:, 0].std() == pytest.approx(1.0)


# ---- FBEDk ------------------------------------------------------------------------------------------

def test_fbedk_finds_the_dependent_features(sample):
    X, y = sample
    selected, logs = F.fbedk(X, y, threshold=1e-3)
    assert sorted(selected) == [0, 1]
    first = logs[0]
    assert first["selected"] == [selected[0]]
    # the first step tests every feature against the empty conditioning set
    assert np.isfinite(first["p-value"]).all()
    # the feature chosen first has the largest statistic among those that passed
    passed = first["p-value"] <= 1e-3
    assert first["statistic"][selected[0]] == first["statistic"][passed].max()


def test_step_records_are_snapshots(sample):
    X, y = sample
    selected = []
    out, logs = F.forward(X, y, selected, threshold=1e-3)
    assert out is selected
    assert [len(s["selected"]) for s in logs] == list(range(1, len(selected) + 1))
    # later selections never leak into earlier records; tested-out features show NaN
    assert logs[0]["selected"] == selected[:1]
    assert np.isnan(logs[-1]["p-value"][selected[0]])


@pytest.mark.parametrize("n_forwards", [0, -1])
def test_no_forward_pass(sample, n_forwards):
    X, y = sample
    assert F.fbedk(X, y, n_forwards=n_forwards) == ([], [])


def test_nothing_passes(sample):
    X, y = sample
    assert F.fbedk(X[:, [3]], y, threshold=1e-12) == ([], [])


def test_backward_removes_a_redundant_feature(monkeypatch):
    x = np.zeros((10, 3))
    y = np.zeros(10)
    # feature 1 stops being useful once the others are known
    pvalues = {1: 0.5, 2: 0.0, 0: 0.0}
    monkeypatch.setattr(F, "rcit", staticmethod(lambda x, y, z, **kw: (pvalues[int(x[0, 0])], 1.0)))
    x[:] = np.arange(3)
    selected = [0, 1, 2]
    out, logs = F.backward(x, y, selected, threshold=0.01)
    assert out is selected and selected == [0, 2]
    assert len(logs) == 1 and logs[0]["selected"] == [0, 2]
    assert np.isfinite(logs[0]["p-value"]).sum() == 1 and logs[0]["p-value"][1] == 0.5


# ---- the dataset tool -------------------------------------------------------------------------------

class _Dataset:
    name = "toy"

    def __init__(self, X, y):
        self.X, self.y = X, y
        self.feature_names = ["f%d" % i for i in range(X.shape[1])]
        self.calls = []

    def get_X_y_data(self, dataset):
        self.calls.append(dataset)
        return self.X, self.y.reshape(-1, 1), None


def test_run_builds_log_table_and_heatmap(sample):
    X, y = sample
    ds = _Dataset(X, y)
    res = F(ds).run(threshold=1e-3)
    assert ds.calls == ["train"]
    assert res.key == "data_fs_rcit" and res.data == "toy"
    assert res.inputs == {"dataset": "train", "n_forwards": 2, "n_fourier": 25, "n_fourier2": 5,
                          "random_state": 0, "threshold": 1e-3}
    assert list(res.value) == ["step_logs", "selected"]
    assert sorted(res.value["selected"]) == ["f0", "f1"]
    table = res.table
    assert list(table.index) == ds.feature_names and table.index.name == "Names"
    assert table.columns.name == "Steps" and list(table.columns) == list(range(len(res.value["step_logs"])))
    for step, record in enumerate(res.value["step_logs"]):
        assert (table[step] == "Selected").sum() == len(record["selected"])
        assert set(table[step]) <= {"Selected", "Candidate", "Pruned"}
    assert isinstance(res.options, dict) and "chart_id" in res.options


def test_run_with_nothing_selected(sample):
    X, y = sample
    res = F(_Dataset(X[:, [3]], y)).run(threshold=0)
    assert res.value == {"step_logs": [], "selected": []}
    assert res.table.shape == (1, 0)
    assert res.inputs["threshold"] == 0.0 and isinstance(res.inputs["threshold"], float)


@pytest.mark.parametrize("kwargs, name", [({"random_state": True}, "random_state"),
                                          ({"random_state": None}, "random_state"),
                                          ({"random_state": np.int64(0)}, "random_state"),
                                          ({"dataset": None}, "dataset"),
                                          ({"n_fourier": 2.0}, "n_fourier")])
def test_run_refuses_wrong_types(sample, kwargs, name):
    X, y = sample
    ds = _Dataset(X, y)
    with pytest.raises(TypeError, match="Argument '%s' has incorrect type" % name):
        F(ds).run(**kwargs)
    assert ds.calls == []


def test_tests_leave_the_global_generator_alone(sample):
    X, y = sample
    np.random.seed(42)
    expected = np.random.random()
    np.random.seed(42)
    first = F.rcit(x=X[:, [0]], y=y, z=X[:, [1, 2]], random_state=3)
    assert np.random.random() == expected
    assert F.rcit(x=X[:, [0]], y=y, z=X[:, [1, 2]], random_state=3) == first


def test_pvalues_come_from_lpb4_not_its_fallback(sample, monkeypatch):
    # momentchi2's lpb4 needs np.math, gone from NumPy 2; the module restores it for momentchi2 only
    assert not hasattr(np, "math")
    X, y = sample
    import plovix.data.feature_selection.rcit as rcit_module
    monkeypatch.setattr(rcit_module, "hbe", lambda *a: pytest.fail("fell back to hbe"))
    pval, stat = F.rit(X[:, 3], y)
    assert 0 <= pval <= 1 and stat > 0
