import numpy as np
import pandas as pd
import pytest

from plovix.testsuite.utils.slicing_utils import (
    assign_bins,
    assign_table_bins,
    bin_aggregates,
    bin_counts,
    get_slicing_bins,
)

NUM, CAT = "numerical", "categorical"


@pytest.fixture
def table():
    rng = np.random.default_rng(3)
    n = 600
    x = rng.normal(size=n)
    x[[5, 9]] = np.nan
    x[11] = np.inf  # infinite values take no part in the edges
    ties = np.where(rng.random(n) < 0.8, 0.0, rng.random(n))  # 80% zeros
    codes = rng.integers(0, 4, size=n).astype(float)
    const = np.full(n, 2.5)
    X = np.column_stack([x, ties, codes, const])
    return X, ["x", "ties", "code", "const"], [NUM, NUM, CAT, NUM]


@pytest.mark.parametrize("method", ["uniform", "quantile"])
def test_edges_shape_and_outer_ends(table, method):
    X, names, types = table
    edges, info = get_slicing_bins(X=X, feature_names=names, feature_types=types, method=method, bins=8)
    assert list(edges) == names
    for j, name in enumerate(names):
        e = edges[name]
        col = X[:, j][np.isfinite(X[:, j])]
        assert e.dtype == np.float64 and e.ndim == 1
        assert e[0] == col.min() and e[-1] == col.max()
        assert np.all(np.diff(e) > 0) or (len(e) == 2 and e[0] == e[1])
        assert info["n_bins"][name] == len(e) - 1
    assert info["method"] == method
    # categorical: one bin per code, edges half-way between codes
    np.testing.assert_array_equal(edges["code"], [0, 0.5, 1.5, 2.5, 3])
    np.testing.assert_array_equal(edges["const"], [2.5, 2.5])


def test_edges_match_reference_numpy(table):
    X, names, types = table
    q = np.linspace(0, 1, 9)
    x = X[:, 0][np.isfinite(X[:, 0])]
    uni = get_slicing_bins(X=X, feature_names=names, feature_types=types, method="uniform", bins=8)[0]
    qua = get_slicing_bins(X=X, feature_names=names, feature_types=types, method="quantile", bins=8)[0]
    np.testing.assert_array_equal(uni["x"], np.linspace(x.min(), x.max(), 9))
    np.testing.assert_array_equal(qua["x"], np.unique(np.quantile(x, q)))
    # heavy ties collapse: far fewer than 8 quantile bins
    np.testing.assert_array_equal(qua["ties"], np.unique(np.quantile(X[:, 1], q)))
    assert len(qua["ties"]) - 1 < 4


def _skewed(rng, n):
    x = rng.exponential(size=n)
    x[0] = 1e12  # one outlier puts nearly every value into the first bucket
    return x


@pytest.mark.parametrize("make", [
    lambda rng, n: rng.normal(size=n),
    _skewed,
    lambda rng, n: rng.integers(0, 3, size=n).astype(float),  # few distinct values
    lambda rng, n: np.where(rng.random(n) < 0.5, np.nan, rng.random(n)),
    lambda rng, n: rng.choice([0.0, 5e-324, 1e-323], size=n),  # a range too narrow for a finite scale
], ids=["normal", "skewed", "ties", "half-missing", "subnormal"])
@pytest.mark.parametrize("n", [1, 7, 5000])
@pytest.mark.parametrize("order", ["C", "F"])
def test_quantile_edges_equal_numpy(make, n, order):
    rng = np.random.default_rng(n)
    X = np.asarray(np.column_stack([make(rng, n), make(rng, n)]), order=order)
    got = get_slicing_bins(X=X, method="quantile", bins=13)[0]
    for j in range(2):
        col = X[:, j][np.isfinite(X[:, j])]
        if col.size == 0:
            assert j not in got
            continue
        want = np.unique(np.quantile(col, np.linspace(0, 1, 14)))
        np.testing.assert_array_equal(got[j], want if want.size > 1 else [want[0], want[0]])


def test_quantile_edges_of_a_range_wider_than_a_double():
    x = np.array([-1e308, 1e308, 0.0, 1e308, -1e308, 5.0, 1e308])
    e = get_slicing_bins(X=x[:, None], method="quantile", bins=6)[0][0]
    assert e[0] == -1e308 and e[-1] == 1e308 and not np.isnan(e).any() and np.all(np.diff(e) > 0)


@pytest.mark.parametrize("method", ["uniform", "quantile", "auto-xgb1"])
def test_precompute_is_idempotent(table, method):
    X, names, types = table
    r = np.nan_to_num(X[:, 0], posinf=0.0)
    kw = dict(X=X, residuals=r, feature_names=names, feature_types=types)
    first = get_slicing_bins(method=method, bins=6, n_estimators=5, **kw)[0]
    again = get_slicing_bins(method="precompute", bins=first, **kw)[0]
    assert again == first  # the same arrays come back
    as_tuples = {k: tuple(v) for k, v in first.items()}
    back = get_slicing_bins(method="precompute", bins=as_tuples, **kw)[0]
    assert list(back) == list(first)
    for k in first:
        np.testing.assert_array_equal(back[k], first[k])


def test_precompute_rules(table):
    X, names, types = table
    given = {"x": (1.0, -1.0, 0.0, 0.0), "code": [0, 100], "elsewhere": [3, 1, 2]}
    out = get_slicing_bins(X=X, feature_names=names, feature_types=types, method="precompute", bins=given)[0]
    np.testing.assert_array_equal(out["x"], [-1, 0, 1])  # sorted, ties dropped
    np.testing.assert_array_equal(out["code"], [0, 0.5, 1.5, 2.5, 3])  # categorical edges are not user's
    np.testing.assert_array_equal(out["elsewhere"], [1, 2, 3])  # unknown names pass back
    assert "ties" not in out and "const" not in out  # numerical features without edges get none
    with pytest.raises(ValueError, match="at least two"):
        get_slicing_bins(X=X, feature_names=names, feature_types=types, method="precompute", bins={"x": [1]})


@pytest.mark.parametrize("kwargs, message", [
    (dict(method="median"), "Unsupported binning method: 'median'."),
    (dict(method="precompute", bins=10), "bins must be a dict of bin edges when method is 'precompute'."),
    (dict(method="uniform", bins={"a": [0, 1]}), "only when method is 'precompute'"),
    (dict(method="uniform", bins=0), "positive integer"),
    (dict(method="quantile", bins=True), "positive integer"),
    (dict(method="auto-xgb1"), "Method 'auto-xgb1' needs residuals."),
])
def test_refusals(kwargs, message):
    with pytest.raises(ValueError, match=message.replace("(", r"\(").replace(".", r"\.")):
        get_slicing_bins(X=np.ones((4, 1)), feature_names=["a"], feature_types=[NUM], **kwargs)


def test_argument_types_are_strict():
    with pytest.raises(TypeError, match="Argument 'n_estimators' has incorrect type"):
        get_slicing_bins(X=np.ones((4, 1)), n_estimators=np.int64(3))
    with pytest.raises(TypeError, match="Argument 'method' has incorrect type"):
        get_slicing_bins(X=np.ones((4, 1)), method=None)


def test_auto_xgb1_finds_a_step():
    rng = np.random.default_rng(0)
    x = rng.random(4000)
    noise = rng.random(4000)
    resid = np.where(x < 0.5, -1.0, 1.0) + rng.normal(scale=0.05, size=4000)
    edges = get_slicing_bins(X=np.column_stack([x, noise]), residuals=resid, feature_names=["x", "n"],
                             feature_types=[NUM, NUM], method="auto-xgb1", bins=256, n_estimators=3)[0]
    assert edges["x"][0] == x.min() and edges["x"][-1] == x.max()
    assert np.min(np.abs(edges["x"][1:-1] - 0.5)) < 0.01
    np.testing.assert_array_equal(edges["n"], [noise.min(), noise.max()])  # never split


def test_auto_xgb1_bins_place_rows_as_xgboost_routes_them():
    # values that are doubles just below a single-precision value: XGBoost compares
    # float32(x) < split, so a split at that value sends them right
    import xgboost

    rng = np.random.default_rng(1)
    n = 3000
    grid = np.linspace(-2, 2, 41).astype(np.float32).astype(np.float64)
    columns = []
    for _ in range(2):
        at = rng.choice(grid, size=n)
        columns.append(np.where(rng.random(n) < 0.5, at, np.nextafter(at, -np.inf)))
    X = np.column_stack(columns)
    resid = np.sin(3 * X[:, 0]) + (X[:, 1] > 0.3) + rng.normal(scale=0.1, size=n)
    edges = get_slicing_bins(X=X, residuals=resid, feature_names=["a", "b"], feature_types=[NUM, NUM],
                             method="auto-xgb1", bins=32, n_estimators=20)[0]
    # the same model, for its own leaf of every row
    model = xgboost.XGBRegressor(max_depth=1, n_estimators=20, max_bin=32, tree_method="hist", random_state=0)
    booster = model.fit(X, resid).get_booster()
    leaves = booster.predict(xgboost.DMatrix(X), pred_leaf=True)
    roots = booster.trees_to_dataframe().query("Node == 0 and Feature != 'Leaf'")
    checked = 0
    for tree, feature, split, yes in zip(roots["Tree"], roots["Feature"], roots["Split"], roots["Yes"]):
        j = int(feature[1:])
        inner = edges[["a", "b"][j]][1:-1]
        k = int(np.argmin(np.abs(inner - split)))
        assert abs(inner[k] - split) <= np.spacing(np.float32(abs(split)))
        right = assign_bins(X[:, j], edges[["a", "b"][j]]) > k
        went_right = leaves[:, tree] != int(yes.split("-")[1])
        moved = np.sum(right != went_right)
        assert moved == 0, "%d rows on the other side of split %r of feature %d" % (moved, split, j)
        checked += 1
    assert checked == len(roots) > 0


def test_text_columns_and_frames():
    frame = pd.DataFrame({"city": ["a", "b", "a"], "v": [1.0, None, 3.0], "none": [np.nan] * 3})
    out = get_slicing_bins(X=frame, feature_types=[CAT, NUM, NUM], method="uniform", bins=2)[0]
    assert list(out) == ["v"]  # text categories and all-missing columns get no entry
    np.testing.assert_array_equal(out["v"], [1, 2, 3])
    mixed = frame.to_numpy()  # object array, as a table with text columns arrives
    np.testing.assert_array_equal(
        get_slicing_bins(X=mixed, feature_names=["c", "v", "n"], feature_types=[CAT, NUM, NUM])[0]["v"],
        np.linspace(1, 3, 11))


@pytest.mark.parametrize("n_inner", [3, 40])  # short and long edge lists take different paths
def test_assign_bins_follows_digitize_and_keeps_missing(n_inner):
    rng = np.random.default_rng(1)
    edges = np.sort(rng.normal(size=n_inner + 2))
    values = np.concatenate([rng.normal(scale=2, size=500), edges, [-np.inf, np.inf, np.nan]])
    codes = assign_bins(values, edges)
    finite = ~np.isnan(values)
    np.testing.assert_array_equal(codes[finite], np.digitize(values[finite], edges[1:-1], right=False))
    assert codes[-1] == -1 and codes.min() == -1 and codes.max() == n_inner
    # a constant feature's edges [v, v] give one bin
    np.testing.assert_array_equal(assign_bins([1.0, 5.0, np.nan], [2.0, 2.0]), [0, 0, -1])


def test_table_assignment_matches_columns(table):
    X, names, types = table
    edges = get_slicing_bins(X=X, feature_names=names, feature_types=types, method="quantile", bins=5)[0]
    codes = assign_table_bins(X, [edges[n] for n in names])
    for j, name in enumerate(names):
        np.testing.assert_array_equal(codes[:, j], assign_bins(X[:, j], edges[name]))
    with pytest.raises(ValueError, match="one edge array per column"):
        assign_table_bins(X, [edges["x"]])


def test_categorical_codes_rebin_to_themselves(table):
    X, names, types = table
    e = get_slicing_bins(X=X, feature_names=names, feature_types=types)[0]["code"]
    np.testing.assert_array_equal(assign_bins(X[:, 2], e), X[:, 2])


def test_bin_aggregates_against_pandas():
    rng = np.random.default_rng(2)
    codes = rng.integers(-1, 5, size=300)  # -1: missing rows, bin 4: beyond n_bins
    values = rng.normal(size=300)
    values[::17] = np.nan
    w = rng.random(300)
    got = bin_aggregates(codes, 5, values, sample_weight=w)
    frame = pd.DataFrame({"c": codes, "v": values, "w": w}).dropna()
    frame = frame[(frame.c >= 0)]
    for b in range(5):
        part = frame[frame.c == b]
        assert got["count"][b] == len(part)
        assert got["weight"][b] == pytest.approx(part.w.sum())
        assert got["mean"][b] == pytest.approx(np.average(part.v, weights=part.w))
    np.testing.assert_array_equal(bin_counts(codes, 3), [np.sum(codes == b) for b in range(3)])
    empty = bin_aggregates(np.array([0, 0]), 2, np.array([1.0, 3.0]))
    assert empty["mean"][0] == 2.0 and empty["var"][0] == 1.0 and np.isnan(empty["mean"][1])
