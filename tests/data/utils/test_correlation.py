import numpy as np
import pandas as pd
import pytest
import scipy.stats

from plovix.data.utils.correlation import calculate_corr, pairwise_association

NUM, CAT = "numerical", "categorical"


@pytest.fixture
def table():
    rng = np.random.default_rng(3)
    n = 400
    x = rng.normal(size=n)
    y = np.sin(2 * x) + 0.2 * rng.normal(size=n)
    t = np.round(rng.normal(size=n), 1)  # many ties
    data = np.c_[x, y, t]
    data[::9, 0] = np.nan
    data[::7, 2] = np.inf
    return data, ["x", "y", "t"]


def _pairwise(data, i, j, stat):
    ok = np.isfinite(data[:, i]) & np.isfinite(data[:, j])
    return stat(data[ok, i], data[ok, j])


PEERS = {
    "pearson": lambda a, b: np.corrcoef(a, b)[0, 1],
    "spearman": lambda a, b: scipy.stats.spearmanr(a, b).statistic,
    "kendall": lambda a, b: scipy.stats.kendalltau(a, b).statistic,
}


@pytest.mark.parametrize("method", sorted(PEERS))
def test_numerical_measures_match_reference_per_pair(table, method):
    data, names = table
    res = calculate_corr(data=data, features=names, feature_names=names, feature_types=[NUM] * 3, method=method)
    assert list(res.index) == names and list(res.columns) == names
    for i in range(3):
        assert res.iloc[i, i] == 1.0
        for j in range(3):
            if i != j:
                assert res.iloc[i, j] == pytest.approx(_pairwise(data, i, j, PEERS[method]), abs=1e-12)


def test_xicor_is_directional_and_matches_reference_without_ties(table):
    data, names = table
    res = calculate_corr(data=data, features=["x", "y"], feature_names=names, feature_types=[NUM] * 3,
                         method="xicor")
    # y is a function of x, not the other way round: [i, j] = xi(x=i, y=j)
    assert res.loc["x", "y"] == pytest.approx(_pairwise(data, 0, 1, lambda a, b: scipy.stats.chatterjeexi(a, b).statistic))
    assert res.loc["y", "x"] == pytest.approx(_pairwise(data, 1, 0, lambda a, b: scipy.stats.chatterjeexi(a, b).statistic))
    assert res.loc["x", "y"] > 0.5 > res.loc["y", "x"]


def test_xicor_ties_use_a_private_generator(table):
    data, names = table
    np.random.seed(11)
    before = np.random.get_state()[1].copy()
    kw = dict(data=data, features=["t", "x"], feature_names=names, feature_types=[NUM] * 3, method="xicor")
    first, second = calculate_corr(**kw), calculate_corr(**kw)
    assert np.array_equal(np.random.get_state()[1], before)
    pd.testing.assert_frame_equal(first, second)


def test_repeats_keep_order_and_fill_from_one_computation(table):
    data, names = table
    res = calculate_corr(data=data, features=["y", "x", "y"], feature_names=names, feature_types=[NUM] * 3)
    assert list(res.index) == ["y", "x", "y"]
    np.testing.assert_array_equal(res.iloc[0].to_numpy(), res.iloc[2].to_numpy())
    np.testing.assert_array_equal(res.iloc[:, 0].to_numpy(), res.iloc[:, 2].to_numpy())
    assert res.iloc[0, 2] == 1.0


def test_correlation_ratio_for_selection_call_shape():
    # shape of a feature-selection call: uncleaned stack of X and y, names as a tuple
    rng = np.random.default_rng(0)
    x = rng.normal(size=300)
    target = (x + rng.normal(scale=0.5, size=300) > 0).astype(float)
    x[5] = np.nan
    data = np.hstack([x[:, None], target[:, None]])
    res = calculate_corr(data=data, features=("x", "label"), feature_names=["x", "label"],
                         feature_types=[NUM, CAT], method="pearson")
    ok = ~np.isnan(x)
    xs, ys = x[ok], target[ok]
    between = sum((ys == c).sum() * (xs[ys == c].mean() - xs.mean()) ** 2 for c in (0.0, 1.0))
    eta = np.sqrt(between / ((xs - xs.mean()) ** 2).sum())
    assert 0 <= res.iloc[0, 1] <= 1
    assert res.iloc[0, 1] == pytest.approx(eta) == pytest.approx(res.iloc[1, 0])


def test_theils_u_symmetric_and_one_for_relabelling():
    rng = np.random.default_rng(1)
    a = rng.choice(["red", "green", "blue"], size=500)
    relabel = np.vectorize({"red": 1, "green": 2, "blue": 3}.get)(a)
    noise = rng.choice(["p", "q"], size=500)
    mixed = np.where(rng.random(500) < 0.7, a, noise)
    data = np.c_[a.astype(object), relabel.astype(object), mixed.astype(object)]
    data[3, 2] = None  # a missing category is dropped for its pairs only
    res = calculate_corr(data=data, features=["a", "r", "m"], feature_names=["a", "r", "m"],
                         feature_types=[CAT] * 3)
    assert res.loc["a", "r"] == pytest.approx(1.0)
    np.testing.assert_allclose(res.to_numpy(), res.to_numpy().T)
    # reference: U = 2 I(X;Y) / (H(X) + H(Y)) on the rows where both are present
    keep = np.arange(500) != 3
    ct = pd.crosstab(a[keep], mixed[keep]).to_numpy().astype(float)
    hx, hy, hxy = (scipy.stats.entropy(ct.sum(1)), scipy.stats.entropy(ct.sum(0)), scipy.stats.entropy(ct.ravel()))
    assert res.loc["a", "m"] == pytest.approx(2 * (hx + hy - hxy) / (hx + hy))
    assert 0 < res.loc["a", "m"] < 1


@pytest.mark.parametrize("method", ["pearson", "spearman", "kendall", "xicor"])
def test_constant_or_unusable_columns_give_nan(method):
    data = np.array([[1.0, 5.0, np.nan, "a"], [2.0, 5.0, 1.0, "a"], [3.0, 5.0, np.nan, "a"]], dtype=object)
    names = ["v", "const", "one_row", "cat"]
    res = calculate_corr(data=data, features=names, feature_names=names,
                         feature_types=[NUM, NUM, NUM, CAT], method=method)
    assert res.loc["v", "v"] == 1.0
    for name in ("const", "one_row", "cat"):
        assert np.isnan(res.loc["v", name]) and np.isnan(res.loc[name, name])


def test_non_categorical_types_are_read_as_numbers():
    data = np.array([["1", 2.0, "2020-01-01"], ["2.5", 3.0, "2020-01-02"], ["x", 1.0, None], ["4", 5.0, "d"]],
                    dtype=object)
    res = calculate_corr(data=data, features=["s", "v", "d"], feature_names=["s", "v", "d"],
                         feature_types=["mixed", NUM, "date"])
    assert res.loc["s", "v"] == pytest.approx(np.corrcoef([1, 2.5, 4], [2, 3, 5])[0, 1])
    assert np.isnan(res.loc["d", "v"])


def test_empty_features_and_unknown_method():
    empty = calculate_corr(data=np.zeros((3, 1)), features=[], feature_names=["a"], feature_types=[NUM])
    assert empty.shape == (0, 0)
    with pytest.raises(ValueError, match=r"^Unsupported correlation method: 'cosine'\.$"):
        calculate_corr(data=np.zeros((3, 1)), features=["a"], feature_names=["a"], feature_types=[NUM],
                       method="cosine")
    with pytest.raises(ValueError):
        calculate_corr(data=np.zeros((3, 1)), features=["zz"], feature_names=["a"], feature_types=[NUM])


def test_kernel_wrapper_checks_shapes_and_handles_no_rows():
    with pytest.raises(ValueError, match="one entry per column"):
        pairwise_association(np.zeros((2, 5)), np.zeros(3))
    out = pairwise_association(np.zeros((2, 0)), np.zeros(2))
    assert out.shape == (2, 2) and np.isnan(out).all()
    # categorical rows are codes: identical codes are a perfect association
    codes = np.array([[0, 1, 2, 0, 1, 2], [2, 1, 0, 2, 1, 0]], dtype=float)
    np.testing.assert_allclose(pairwise_association(codes, np.array([1, 1])), np.ones((2, 2)))


def test_kendall_on_many_distinct_values_matches_reference():
    # more than 2**16 distinct ranks: every digit level of the inversion count is used
    rng = np.random.default_rng(5)
    x = rng.normal(size=70_000)
    y = x + rng.normal(size=70_000)
    y[::10] = np.round(y[::10])  # ties in y as well
    res = calculate_corr(data=np.c_[x, y], features=["x", "y"], feature_names=["x", "y"], feature_types=[NUM] * 2,
                         method="kendall")
    assert res.loc["x", "y"] == pytest.approx(scipy.stats.kendalltau(x, y).statistic, abs=1e-12)


@pytest.mark.parametrize("method", sorted(PEERS))
def test_two_tied_columns_with_gaps_match_reference(method):
    rng = np.random.default_rng(9)
    a = np.round(rng.normal(size=600), 1)
    b = np.round(a + rng.normal(size=600), 0)
    a[::11] = np.nan
    b[::13] = -np.inf
    data = np.c_[a, b]
    res = calculate_corr(data=data, features=["a", "b"], feature_names=["a", "b"], feature_types=[NUM] * 2,
                         method=method)
    expected = _pairwise(data, 0, 1, PEERS[method])
    assert res.loc["a", "b"] == pytest.approx(expected, abs=1e-12) == pytest.approx(res.loc["b", "a"])


@pytest.mark.parametrize("scale", [1e155, 1e200, 1e-200, 1e-300])
@pytest.mark.parametrize("missing", [False, True])
def test_extreme_magnitudes_keep_the_sign(scale, missing):
    rng = np.random.default_rng(4)
    a = rng.normal(size=40)
    cols = np.vstack([a * scale, -a * scale, a * scale * 3 + scale])
    if missing:
        cols[0, 3] = np.nan  # the masked path
    out = pairwise_association(cols, [0, 0, 0])
    np.testing.assert_allclose(out, [[1, -1, 1], [-1, 1, -1], [1, -1, 1]], rtol=1e-12)
    # the correlation ratio of a huge column by a two-level category
    codes = (a > 0).astype(float)
    eta = pairwise_association(np.vstack([a * scale, codes]), [0, 1])[0, 1]
    expected = pairwise_association(np.vstack([a, codes]), [0, 1])[0, 1]
    assert eta == pytest.approx(expected, rel=1e-12)
