import math
import warnings

import numpy as np
import pandas as pd
import pytest
from scipy.stats import ks_2samp, wasserstein_distance

from plovix.testsuite.utils.distance_utils import get_data_distance
from plovix.utils.constants import CATEGORICAL, NUMERICAL

METRICS = ["PSI", "WD1", "KS"]


@pytest.fixture(scope="module")
def shifted():
    rng = np.random.default_rng(3)
    X = rng.normal(size=(400, 3))
    Y = rng.normal(size=(300, 3))
    Y[:, 1] += 1.5  # the drifted column
    Y[:, 2] += 0.2
    return X, Y


@pytest.mark.parametrize("metric", METRICS)
@pytest.mark.parametrize("psi_method", ["uniform", "quantile"])
def test_identical_samples_score_zero(shifted, metric, psi_method):
    X, _ = shifted
    scores, _ = get_data_distance(X=X, Y=X.copy(), distance_metric=metric, psi_method=psi_method)
    assert list(scores) == ["X0", "X1", "X2"]
    assert all(v == pytest.approx(0.0, abs=1e-12) for v in scores.values())


@pytest.mark.parametrize("metric", METRICS)
def test_shifted_column_comes_first_and_options_cover_every_column(shifted, metric):
    X, Y = shifted
    scores, options = get_data_distance(X=X, Y=Y, x_name="Worst", y_name="Base",
                                        feature_names=["a", "b", "c"], distance_metric=metric)
    names, values = list(scores.keys()), list(scores.values())
    assert names == ["b", "c", "a"]
    assert values == sorted(values, reverse=True) and values[0] > 0
    assert all(type(v) is float for v in values)
    assert list(options) == ["summary", "density"]
    assert "chart_id" in options["summary"]
    assert list(options["density"]) == names
    for name, tree in options["density"].items():
        assert "chart_id" in tree
        assert isinstance(tree["legend"], dict) and tree["legend"]["data"] == ["Worst", "Base"]


@pytest.mark.parametrize("rounding", [None, 0, "tails"])
def test_ks_and_wd1_agree_with_scipy(rounding):
    rng = np.random.default_rng(11)
    a = rng.normal(size=(500, 1))
    b = rng.normal(0.3, 1.2, size=(350, 1))
    if rounding == "tails":  # a few far values crowd the rest into few buckets of the sort
        a, b = rng.standard_cauchy(size=(20_000, 1)) ** 3, rng.standard_cauchy(size=(15_000, 1))
    elif rounding is not None:  # heavy ties within and across the samples
        a, b = np.round(a, rounding), np.round(b, rounding)
    ks, _ = get_data_distance(X=a, Y=b, distance_metric="KS")
    wd, _ = get_data_distance(X=a, Y=b, distance_metric="WD1")
    assert ks["X0"] == pytest.approx(ks_2samp(a[:, 0], b[:, 0]).statistic, abs=1e-12)
    assert wd["X0"] == pytest.approx(wasserstein_distance(a[:, 0], b[:, 0]), rel=1e-10)


@pytest.mark.parametrize("a, b", [
    ([0.0], [0.0, 0.0, 1.0]),  # a sample used up on a value the other holds more copies of
    ([0.0, 0.0, 1.0], [0.0]),
    ([5.0, 1.0, 2.0, 3.0], [5.0, 5.0, 0.5, 5.0]),
    ([0.0, 1.0], [1.0, 1.0, 1.0]),
    ([2.0, 2.0], [2.0]),
    ([3.0, -1.0, 7.0], [-2.0, 8.0]),
])
def test_ks_of_small_samples_with_ties_at_their_ends(a, b):
    X, Y = np.array(a)[:, None], np.array(b)[:, None]
    ks, _ = get_data_distance(X=X, Y=Y, distance_metric="KS")
    assert ks["X0"] == pytest.approx(ks_2samp(a, b).statistic, abs=1e-12)


def _psi(p, q):
    p, q = np.maximum(p, 1e-4), np.maximum(q, 1e-4)
    return float(np.sum((p - q) * np.log(p / q)))


def test_psi_uniform_bins_span_both_samples():
    X = np.array([[0.0], [0.1], [0.9], [1.0]])
    Y = np.array([[0.2], [0.8], [0.9], [2.0]])
    # two equal bins over [0, 2]: [0, 1) and [1, 2]
    scores, _ = get_data_distance(X=X, Y=Y, psi_bins=2)
    assert scores["X0"] == pytest.approx(_psi(np.array([0.75, 0.25]), np.array([0.75, 0.25])))
    scores, _ = get_data_distance(X=X, Y=Y, psi_bins=4)
    # [0, .5) [.5, 1) [1, 1.5) [1.5, 2]: X = 2, 1, 1, 0 and Y = 1, 2, 0, 1
    assert scores["X0"] == pytest.approx(_psi(np.array([2, 1, 1, 0]) / 4, np.array([1, 2, 0, 1]) / 4))


def test_psi_quantile_bins_follow_the_first_sample():
    X = np.arange(8, dtype=float).reshape(-1, 1)  # quartile edges 0, 1.75, 3.5, 5.25, 7
    Y = np.array([[-5.0], [0.5], [2.0], [100.0]])  # outside values fall in the outer bins
    scores, _ = get_data_distance(X=X, Y=Y, psi_method="quantile", psi_bins=4)
    assert scores["X0"] == pytest.approx(_psi(np.full(4, 0.25), np.array([2, 1, 0, 1]) / 4))


def test_psi_ignores_missing_values_and_handles_empty_bins():
    X = np.array([[0.0], [0.0], [np.nan], [1.0]])
    Y = np.array([[0.0], [np.inf], [0.0], [0.0]])
    scores, _ = get_data_distance(X=X, Y=Y, psi_bins=2)
    assert scores["X0"] == pytest.approx(_psi(np.array([2, 1]) / 3, np.array([1.0, 0.0])))
    assert math.isfinite(scores["X0"])


@pytest.mark.parametrize("metric, expected", [
    ("PSI", _psi(np.array([0.5, 0.25, 0.25, 0.0]), np.array([0.25, 0.25, 0.25, 0.25]))),
    ("KS", 0.25), ("WD1", 0.25)])
def test_categorical_columns_compare_category_shares(metric, expected):
    X = np.array([["a", 1.0], ["a", 2.0], ["b", 3.0], ["c", 4.0]], dtype=object)
    Y = np.array([["a", 1.0], ["b", 2.0], ["c", 3.0], ["d", 4.0]], dtype=object)
    scores, options = get_data_distance(X=X, Y=Y, feature_names=["cat", "num"],
                                        feature_types=[CATEGORICAL, NUMERICAL], distance_metric=metric)
    assert scores["cat"] == pytest.approx(expected)
    assert isinstance(options["density"]["cat"]["legend"], dict)


def test_missing_data_gives_nan_last_without_raising():
    X = np.column_stack([np.full(5, np.nan), np.arange(5.0)])
    Y = np.column_stack([np.arange(5.0), np.arange(5.0) + 3])
    with np.errstate(all="raise"):
        scores, options = get_data_distance(X=X, Y=Y, feature_names=["empty", "moved"], distance_metric="KS")
    assert list(scores) == ["moved", "empty"] and math.isnan(scores["empty"])
    assert set(options["density"]) == {"moved", "empty"}
    scores, _ = get_data_distance(X=np.empty((0, 2)), Y=Y, distance_metric="WD1")
    assert all(math.isnan(v) for v in scores.values())


def test_call_with_only_the_required_keywords():
    rng = np.random.default_rng(0)
    scores, options = get_data_distance(X=rng.normal(size=(30, 2)), Y=rng.normal(size=(60, 2)),
                                        distance_metric="PSI", feature_names=["u", "v"],
                                        feature_types=[NUMERICAL, NUMERICAL])
    assert set(scores) == {"u", "v"}
    assert options["density"]["u"]["legend"]["data"] == ["X", "Y"]


@pytest.mark.parametrize("kwargs, error", [
    ({"distance_metric": "JS"}, ValueError),
    ({"psi_method": "kmeans"}, ValueError),
    ({"psi_bins": 0}, ValueError),
    ({"psi_bins": True}, TypeError),
    ({"psi_bins": 10.0}, TypeError),
    ({"feature_names": ["only_one"]}, ValueError),
])
def test_bad_arguments_are_refused(shifted, kwargs, error):
    X, Y = shifted
    with pytest.raises(error):
        get_data_distance(X=X, Y=Y, **kwargs)


def test_text_in_a_numerical_column_is_compared_as_categories():
    X = np.array([["Jan", 1.0], ["Feb", 2.0], ["Jan", 3.0], ["Mar", 4.0]], dtype=object)
    Y = np.array([["Jan", 1.0], ["Jan", 2.0], ["Jan", 3.0], ["Jan", 4.0]], dtype=object)
    scores, options = get_data_distance(X=X, Y=Y, feature_names=["month", "v"], feature_types=["date", NUMERICAL],
                                        distance_metric="KS")
    assert scores["month"] == pytest.approx(0.5)  # total variation of the month shares
    assert scores["v"] == 0.0
    dates = np.array(["2020-01-01", "2020-01-02", "NaT"], dtype="datetime64[ns]").reshape(-1, 1)
    later = dates + np.timedelta64(1, "D")
    scores, _ = get_data_distance(X=dates, Y=later, feature_types=["date"], distance_metric="KS")
    assert scores["X0"] == pytest.approx(0.5)


@pytest.fixture(scope="module")
def wide():
    """Twelve columns of every kind the kernels meet: ties, missing and infinite cells, a constant,
    an empty sample, a category column in between, heavy tails."""
    rng = np.random.default_rng(21)
    n, m = 700, 500
    X = rng.normal(size=(n, 12)) * np.arange(1, 13)
    Y = rng.normal(0.2, 1.3, size=(m, 12)) * np.arange(1, 13)
    X[:, 1], Y[:, 1] = np.round(X[:, 1]), np.round(Y[:, 1] + 0.5)
    X[rng.random(n) < 0.1, 2] = np.nan
    Y[::7, 2] = np.inf
    X[:, 3] = Y[:, 3] = 4.0
    Y[:, 4] = np.nan
    X[:, 5], Y[:, 5] = rng.integers(0, 4, n), rng.integers(1, 5, m)
    X[:, 6], Y[:, 6] = rng.standard_cauchy(n), rng.standard_cauchy(m)
    types = [NUMERICAL] * 5 + [CATEGORICAL] + [NUMERICAL] * 6
    return X, Y, types


def _reference(x, y, metric, psi_method, bins=10):
    """One column's distance from SciPy (KS, WD1) or NumPy's own bins (PSI)."""
    x, y = x[np.isfinite(x)], y[np.isfinite(y)]
    if not (x.size and y.size):
        return math.nan
    if metric == "KS":
        return ks_2samp(x, y).statistic
    if metric == "WD1":
        return wasserstein_distance(x, y)
    if psi_method == "uniform":
        lo, hi = min(x.min(), y.min()), max(x.max(), y.max())
        inner = np.linspace(lo, hi, bins + 1)[1:-1] if hi > lo else np.empty(0)
    else:
        inner = np.unique(np.quantile(x, np.linspace(0, 1, bins + 1)))[1:-1]
    k = inner.size + 1
    return _psi(np.bincount(np.searchsorted(inner, x, side="right"), minlength=k) / x.size,
                np.bincount(np.searchsorted(inner, y, side="right"), minlength=k) / y.size)


def _charts(options):
    import json
    import re

    return re.sub(r'"chart_id": "[^"]*"', "", json.dumps(options, sort_keys=True))


@pytest.mark.parametrize("metric, psi_method", [("PSI", "uniform"), ("PSI", "quantile"), ("KS", "uniform"),
                                                ("WD1", "uniform")])
def test_columns_in_parallel_match_scipy_and_one_thread(wide, metric, psi_method, monkeypatch):
    from plovix.testsuite.utils import distance_utils
    from plovix.utils.threads import set_num_threads

    X, Y, types = wide

    def run(threads):
        previous = set_num_threads(threads)
        try:
            return get_data_distance(X=X, Y=Y, feature_types=types, distance_metric=metric, psi_method=psi_method)
        finally:
            set_num_threads(previous)

    def same(a, b):
        assert list(a) == list(b)
        np.testing.assert_array_equal(list(a.values()), list(b.values()))  # bit for bit

    one, one_options = run(1)
    many, many_options = run(5)
    same(one, many)
    assert _charts(one_options) == _charts(many_options)
    # columns in small blocks (several kernel calls) give the same again
    monkeypatch.setattr(distance_utils, "BLOCK_VALUES", 2500)
    blocks, block_options = run(3)
    same(blocks, one)
    assert _charts(block_options) == _charts(one_options)

    for j in range(12):
        if types[j] == CATEGORICAL:
            continue
        expected = _reference(X[:, j], Y[:, j], metric, psi_method)
        if math.isnan(expected):
            assert math.isnan(one["X%d" % j])
        else:
            assert one["X%d" % j] == pytest.approx(expected, rel=1e-10, abs=1e-12), j
    assert math.isnan(one["X4"]) and list(one)[-1] == "X4"
    assert one["X3"] == 0.0


def test_psi_of_a_range_wider_than_a_double_is_finite():
    X = np.array([[-1.7e308], [-1e308], [0.0], [1e308]])
    Y = np.array([[-1e308], [1e307], [1.5e308], [1.7e308]])
    scores, _ = get_data_distance(X=X, Y=Y, psi_bins=4)
    # edges -1.7e308, -0.85e308, 0, 0.85e308, 1.7e308: X = 2, 0, 1, 1 and Y = 1, 0, 1, 2 per bin
    assert scores["X0"] == pytest.approx(_psi(np.array([2, 0, 1, 1]) / 4, np.array([1, 0, 1, 2]) / 4))


def _curves(options, name):
    """(grid, first sample's curve, second's) of a column's density chart."""
    first, second = options["density"][name]["series"][:2]
    grid = np.array([p[0] for p in first["data"]], dtype=float)
    return grid, np.array([p[1] for p in first["data"]], float), np.array([p[1] for p in second["data"]], float)


@pytest.mark.parametrize("metric", METRICS)
def test_density_curves_match_a_direct_kernel_estimate(metric):
    rng = np.random.default_rng(5)
    x = rng.gamma(2.0, size=3000)
    y = rng.normal(3.0, 0.5, size=2000)
    x[::50] = np.nan
    _, options = get_data_distance(X=x[:, None], Y=y[:, None], distance_metric=metric)
    grid, dx, dy = _curves(options, "X0")
    for sample, curve in ((x[np.isfinite(x)], dx), (y, dy)):
        s = np.sort(sample)
        n = s.size
        iqr = s[int(0.75 * (n - 1))] - s[int(0.25 * (n - 1))]
        if metric == "PSI":  # quartiles of an evenly strided subsample
            q25, q75 = np.quantile(sample[::max(1, n // 20000)], [0.25, 0.75])
            iqr = q75 - q25
        bw = 0.9 * min(sample.std(ddof=1), iqr / 1.349) * n ** -0.2
        direct = np.exp(-0.5 * ((grid[:, None] - sample[None, :]) / bw) ** 2).sum(axis=1) / (n * bw * math.sqrt(2 * math.pi))
        np.testing.assert_allclose(curve, direct, rtol=0, atol=0.02 * direct.max())


def test_layouts_and_dtypes_give_the_same_result():
    rng = np.random.default_rng(8)
    X = rng.integers(-40, 40, size=(900, 4)).astype(float)
    Y = rng.integers(-30, 50, size=(700, 4)).astype(float)
    X[::9, 1] = np.nan
    base, base_options = get_data_distance(X=X, Y=Y, distance_metric="KS")
    wide_x = np.repeat(X, 2, axis=1)  # its every other column is X's, read in place with a wider stride
    for x, y in ((np.asfortranarray(X), np.asfortranarray(Y)), (pd.DataFrame(X), pd.DataFrame(Y)),
                 (wide_x[:, ::2], Y), (X.astype(np.float32), Y.astype(np.float32))):
        scores, options = get_data_distance(X=x, Y=y, distance_metric="KS")
        assert scores == base
        assert _charts(options) == _charts(base_options)
    ints, _ = get_data_distance(X=X[:, [0, 2]].astype(np.int64), Y=Y[:, [0, 2]].astype(np.int32),
                                distance_metric="KS", feature_names=["X0", "X2"])
    assert ints == {k: base[k] for k in ints}


@pytest.mark.parametrize("metric", METRICS)
@pytest.mark.parametrize("X, Y", [([[1e307], [-1e307]], [[1e307], [-1e307], [1e307]]),
                                  ([[1e307], [-1e307], [0.0]], [[-1e307], [1e307]]),
                                  ([[1.7e308], [-1.7e308]], [[1e308], [-1e307]])])
def test_values_near_the_ends_of_the_doubles_give_finite_charts(X, Y, metric):
    import json

    X, Y = np.array(X), np.array(Y)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)  # more bins than rows
        scores, options = get_data_distance(X=X, Y=Y, distance_metric=metric)
    if metric != "PSI":
        expected = _reference(X[:, 0], Y[:, 0], metric, "uniform")
        assert scores["X0"] == pytest.approx(expected, rel=1e-12)
    json.dumps(options, allow_nan=False)  # every grid point and density is finite
    grid, dx, dy = _curves(options, "X0")
    assert np.all(grid[1:] >= grid[:-1]) and dx.sum() > 0 and dy.sum() > 0


def _durations(n, seed):
    rng = np.random.default_rng(seed)
    return pd.to_timedelta(rng.integers(0, 10 ** 6, n), unit="s")


@pytest.mark.parametrize("metric", METRICS)
def test_durations_compare_as_numbers(metric):
    spans = _durations(2000, 2)
    ns = (spans / pd.Timedelta(1, "ns")).to_numpy(dtype=float)
    ns_x, ns_y = ns[:1200, None], ns[1200:, None]
    expected, _ = get_data_distance(X=ns_x, Y=ns_y, distance_metric=metric)
    as_objects = np.array(list(spans), dtype=object)  # as an object matrix of mixed columns holds them
    for x, y in ((as_objects[:1200, None], as_objects[1200:, None]),
                 (spans.to_numpy()[:1200, None], spans.to_numpy()[1200:, None]),
                 (pd.DataFrame({"X0": spans[:1200]}), pd.DataFrame({"X0": spans[1200:]}))):
        scores, _ = get_data_distance(X=x, Y=y, distance_metric=metric)
        assert scores == expected
    if metric == "PSI":  # two random halves of one sample
        assert expected["X0"] < 0.05
