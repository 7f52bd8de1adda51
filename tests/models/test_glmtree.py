import os
import pickle

import numpy as np
import pytest

from plovix.models.glmtree.glmtree import GlmFitCache, PxGLMTreeRegressor, resolve_n_threads, take_rows


def _design(X, w):
    """Standardised design (leading ones) as the tree defines it: weighted mean and std over all rows."""
    W = w.sum()
    mean = (w[:, None] * X).sum(axis=0) / W
    sd = np.sqrt((w[:, None] * (X - mean) ** 2).sum(axis=0) / W)
    return np.column_stack([np.ones(len(X)), (X - mean) / sd]), mean, sd


def _ridge(U, y, w, lam):
    """Penalised weighted least squares: (coefficients, objective minimum)."""
    M = U.T @ (w[:, None] * U)
    M[1:, 1:] += lam * w.sum() * np.eye(U.shape[1] - 1)
    c = U.T @ (w * y)
    beta = np.linalg.solve(M, c)
    return beta, (w * y * y).sum() - beta @ c


def _line_objective(z, r, w, lam):
    U = np.column_stack([np.ones(len(z)), z[:, None]])
    return _ridge(U, r, w, lam)[1]


def brute_force_split(X, y, w, lam, min_leaf, simplified, thresholds=np.unique):
    """Refit both sides at every threshold of every feature (its distinct values unless
    `thresholds` gives them from the column); the best (feature, threshold)."""
    U, _, _ = _design(X, w)
    beta, J = _ridge(U, y, w, lam)
    resid = y - U @ beta
    best = (-np.inf, None, None)
    for j in range(X.shape[1]):
        for t in thresholds(X[:, j]):
            left = X[:, j] <= t
            if left.sum() < min_leaf or (~left).sum() < min_leaf:
                continue
            if simplified:
                gain = (w * resid ** 2).sum() - sum(
                    _line_objective(U[side, j + 1], resid[side], w[side], lam) for side in (left, ~left))
            else:
                gain = J - sum(_ridge(U[side], y[side], w[side], lam)[1] for side in (left, ~left))
            if gain > best[0]:
                best = (gain, j, t)
    return best[1], best[2]


def raw_leaf_model(X, y, w, rows, lam):
    """Leaf model of `rows` mapped back to raw features: (slopes, intercept)."""
    U, mean, sd = _design(X, w)
    beta, _ = _ridge(U[rows], y[rows], w[rows], lam)
    slopes = beta[1:] / sd
    return slopes, beta[0] - slopes @ mean


def assert_root_split(tree, X, y, w, lam, feature, threshold):
    """The tree's root splits at (feature, threshold) and both children hold their rows' refit."""
    assert tree.feature_[0] == feature and tree.threshold_[0] == threshold
    for node, rows in ((tree.children_left_[0], X[:, feature] <= threshold),
                       (tree.children_right_[0], X[:, feature] > threshold)):
        slopes, intercept = raw_leaf_model(X, y, w, rows, lam)
        np.testing.assert_allclose(tree.node_coef_[node], slopes, rtol=0, atol=1e-8)
        assert abs(tree.node_intercept_[node] - intercept) < 1e-8


@pytest.fixture(scope="module")
def small():
    rng = np.random.default_rng(7)
    X = rng.normal(size=(120, 3)) * [1.0, 3.0, 0.5] + [0.0, 10.0, -2.0]
    y = np.where(X[:, 1] > 10.5, 2.0 * X[:, 0], -X[:, 2]) + 0.05 * rng.normal(size=120)
    w = rng.uniform(0.5, 2.0, size=120)
    return X, y, w


@pytest.mark.parametrize("simplified", [False, True])
@pytest.mark.parametrize("lam", [0.0, 0.3])
def test_split_search_matches_a_refit_per_candidate(small, simplified, lam):
    X, y, w = small
    tree = PxGLMTreeRegressor(max_depth=1, min_samples_leaf=10, n_feature_search=3, n_split_grid=1000,
                              reg_lambda=lam, simplified=simplified).fit(X, y, w)
    feature, threshold = brute_force_split(X, y, w, lam, 10, simplified)
    assert_root_split(tree, X, y, w, lam, feature, threshold)


def test_screening_keeps_the_best_features_and_custom_points_replace_the_grid(small):
    X, y, w = small
    # screening every feature at its median keeps feature 1 (the true split) among the two searched
    tree = PxGLMTreeRegressor(min_samples_leaf=10, n_screen_grid=1, n_feature_search=1, simplified=False).fit(X, y)
    assert tree.feature_[0] == 1
    custom = PxGLMTreeRegressor(min_samples_leaf=10, n_feature_search=3, simplified=False,
                                split_custom={1: [9.0, 10.4, 11.0]}).fit(X, y)
    if custom.feature_[0] == 1:
        assert custom.threshold_[0] in (9.0, 10.4, 11.0)


def test_tree_mapping_routing_and_depth(small):
    X, y, w = small
    tree = PxGLMTreeRegressor(max_depth=2, min_samples_leaf=10, simplified=False).fit(X, y, w)
    assert tree.get_depth() == 2
    mapping = tree.tree_
    assert list(mapping) == list(range(1, len(tree.feature_) + 1))
    root = mapping[1]
    assert root["is_leaf"] is False and root["left_child_id"] == 2
    leaf_keys = [k for k, node in mapping.items() if node["is_leaf"]]
    assert all(mapping[k]["left_child_id"] is None and mapping[k]["feature"] is None for k in leaf_keys)

    # a row exactly at a threshold goes left; the prediction is that leaf's linear model
    row = X[:1].copy()
    row[0, root["feature"]] = root["threshold"]
    node = 1
    while not mapping[node]["is_leaf"]:
        here = mapping[node]
        node = here["left_child_id"] if row[0, here["feature"]] <= here["threshold"] else here["right_child_id"]
    assert tree.apply(row)[0] == node - 1
    expected = row[0] @ mapping[node]["coef"] + mapping[node]["intercept"]
    assert tree.predict(row)[0] == pytest.approx(expected, abs=1e-12)


def test_tree_mapping_follows_a_refit_and_pickling(small):
    X, y, w = small
    tree = PxGLMTreeRegressor(max_depth=2, min_samples_leaf=10).fit(X, y, w)
    first = tree.tree_
    tree.fit(X, -y, w)
    assert tree.tree_ is not first
    assert [n["intercept"] for n in tree.tree_.values()] == tree.node_intercept_.tolist()
    # a model stored with its mapping as a plain attribute, and one stored without
    state = dict(pickle.loads(pickle.dumps(tree)).__dict__, tree_=tree._node_mapping())
    for stored in (state, {k: v for k, v in state.items() if k not in ("tree_", "_tree_mapping")}):
        copy = PxGLMTreeRegressor.__new__(PxGLMTreeRegressor)
        copy.__setstate__(stored)
        assert list(copy.tree_) == list(tree.tree_)
        for node, expected in zip(copy.tree_.values(), tree.tree_.values()):
            np.testing.assert_array_equal(node.pop("coef"), expected["coef"])
            assert node == {k: v for k, v in expected.items() if k != "coef"}
    assert not hasattr(PxGLMTreeRegressor(), "tree_")


def test_stopping_rules(small):
    X, y, w = small
    single = PxGLMTreeRegressor(max_depth=0, reg_lambda=0.2).fit(X, y, w)
    slopes, intercept = raw_leaf_model(X, y, w, np.ones(len(y), dtype=bool), 0.2)
    assert single.feature_.tolist() == [-1]
    np.testing.assert_allclose(single.node_coef_[0], slopes, atol=1e-8)
    assert PxGLMTreeRegressor(min_impurity_decrease=1e6).fit(X, y).feature_.tolist() == [-1]
    assert PxGLMTreeRegressor(min_samples_leaf=61).fit(X, y).feature_.tolist() == [-1]
    deep = PxGLMTreeRegressor(max_depth=3, min_samples_leaf=25).fit(X, y)
    leaves = deep.children_left_ < 0
    assert deep.n_node_samples_[leaves].min() >= 25 and deep.n_node_samples_[leaves].sum() == len(y)
    # a constant response has nothing to split
    assert PxGLMTreeRegressor(min_samples_leaf=5).fit(X, np.full(len(y), 3.0)).feature_.tolist() == [-1]


@pytest.mark.parametrize("n_jobs", [1, 3])
def test_a_model_over_many_row_chunks_matches_least_squares(n_jobs):
    # the standardisation and the root's sums are merged over many chunks of rows:
    # far-off, drifting and differently scaled columns and uneven weights
    rng = np.random.default_rng(9)
    n = 9000
    X = rng.normal(size=(n, 4)) * [1.0, 1e-3, 50.0, 2.0] + [1e4, -7.0, 0.0, 3.0]
    X[:, 3] += np.linspace(0.0, 40.0, n)
    y = X @ [0.3, 400.0, -0.02, 1.5] + rng.normal(size=n)
    w = rng.uniform(0.1, 3.0, size=n)
    w[:2500] = 0.0  # the first chunks carry no weight
    tree = PxGLMTreeRegressor(max_depth=0, reg_lambda=0.05, n_jobs=n_jobs).fit(X, y, w)
    slopes, intercept = raw_leaf_model(X, y, w, np.ones(n, dtype=bool), 0.05)
    np.testing.assert_allclose(tree.node_coef_[0], slopes, rtol=1e-9)
    assert tree.node_intercept_[0] == pytest.approx(intercept, rel=1e-9)
    assert tree.weighted_n_node_samples_[0] == pytest.approx(w.sum(), rel=1e-12)


@pytest.mark.parametrize("where", ["X", "y"])
def test_the_kernel_refuses_a_non_finite_value_of_a_row_without_weight(where):
    # straight to the kernel, past the checks of fit: the value sits among rows of weight zero
    from plovix.models.glmtree.glmtree import _custom_points, _grow

    rng = np.random.default_rng(12)
    X = rng.normal(size=(6000, 3))
    y = X[:, 0] + rng.normal(size=6000)
    w = np.ones(6000)
    w[:3000] = 0.0
    if where == "X":
        X[100, 1] = np.nan
    else:
        y[100] = np.inf
    offsets, values = _custom_points(None, 3)
    with pytest.raises(ValueError, match="NaN or infinity"):
        _grow(X, y, w, offsets, values, PxGLMTreeRegressor()._settings())


def test_thread_count_does_not_change_the_tree():
    # enough rows that the quantiles and the screening use their row samples
    rng = np.random.default_rng(3)
    X = rng.normal(size=(20000, 6))
    y = np.abs(X[:, 2]) + X[:, 0] * X[:, 1] + rng.normal(size=20000)
    trees = [PxGLMTreeRegressor(max_depth=2, n_jobs=k, n_screen_grid=3).fit(X, y) for k in (1, 3)]
    assert trees[0].feature_.tolist() == trees[1].feature_.tolist()
    np.testing.assert_array_equal(trees[0].node_coef_, trees[1].node_coef_)
    np.testing.assert_array_equal(trees[0].predict(X), trees[1].predict(X))


@pytest.mark.parametrize("params", [
    dict(),
    dict(simplified=False, n_screen_grid=3),
    dict(simplified=False, max_depth=3, n_screen_grid=4, n_feature_search=2, n_split_grid=30),
    # below the root the larger child of its split takes its residual sums from the root's
    dict(max_depth=2, split_custom={1: [-0.5, 0.0, 0.5]}),
    dict(max_depth=3, min_samples_leaf=20),
    # every feature searched on the fine grid at once, for both children of the root split
    dict(max_depth=3, n_feature_search=6, n_split_grid=12),
], ids=["simplified", "full", "full-depth-3", "depth-2-custom-points", "depth-3", "depth-3-no-screening"])
def test_trees_sharing_a_fit_cache_match_plain_fits(params):
    # enough rows that the quantiles and the screening use their row samples
    rng = np.random.default_rng(5)
    X = rng.normal(size=(20000, 6))
    w = rng.uniform(0.5, 2.0, size=20000)
    r = np.abs(X[:, 2]) + X[:, 0] * (X[:, 1] > 0) + rng.normal(size=20000)
    caches = {k: GlmFitCache(X, w, params.get("split_custom")) for k in (1, 3)}
    for _ in range(4):  # boosting steps: later fits reuse what the first one kept
        shared = {k: PxGLMTreeRegressor(n_jobs=k, **params)._fit_shared(cache, r) for k, cache in caches.items()}
        plain = PxGLMTreeRegressor(**params).fit(X, r, w)
        for tree in shared.values():
            assert tree.feature_.tolist() == plain.feature_.tolist()
            np.testing.assert_array_equal(tree.threshold_, plain.threshold_)
            for name in ("node_coef_", "node_intercept_", "impurity_"):
                np.testing.assert_allclose(getattr(tree, name), getattr(plain, name), rtol=1e-9, atol=1e-12)
        np.testing.assert_array_equal(shared[1].node_coef_, shared[3].node_coef_)
        r = r - 0.5 * plain.predict(X)


_COLUMNS = {
    "both-signs": lambda rng, n: rng.normal(size=n) * 3.0,
    "ties": lambda rng, n: np.round(rng.normal(size=n), 1),
    "large-negative": lambda rng, n: -1e6 - np.exp(rng.normal(size=n)),
    "tiny-with-zeros": lambda rng, n: np.where(rng.uniform(size=n) < 0.2, 0.0, rng.normal(size=n) * 1e-300),
}


@pytest.mark.parametrize("column", sorted(_COLUMNS))
@pytest.mark.parametrize("grid", [20, 100])  # up to 256 bins a feature, and more
@pytest.mark.parametrize("n", [10000, 90000])  # every row ranked, or an evenly spaced sample of 65536
def test_long_columns_split_at_their_quantile_values(column, grid, n):
    # enough rows that the bin edges are ranks of the sorted column (or of its sample): a
    # threshold is one of them, and the split sends exactly the rows at or below it left
    rng = np.random.default_rng(11)
    x = _COLUMNS[column](rng, n)
    other = rng.normal(size=n)
    y = np.where(x > np.quantile(x, 0.3), 2.0, -1.0) + 0.5 * other + 0.1 * rng.normal(size=n)
    X = np.column_stack([other, x])
    tree = PxGLMTreeRegressor(max_depth=1, n_split_grid=grid, n_feature_search=2, min_samples_leaf=20).fit(X, y)
    assert tree.feature_[0] == 1
    bins = max(256, 4 * grid)
    ms = min(n, 65536)
    ordered = np.sort(x[(np.arange(ms) * n) // ms])
    edges = set(ordered[(np.arange(1, bins + 1) * ms) // bins - 1].tolist())
    t = tree.threshold_[0]
    assert t in edges
    assert tree.n_node_samples_[tree.children_left_[0]] == np.sum(x <= t)
    assert tree.n_node_samples_[tree.children_right_[0]] == np.sum(x > t)


def test_fit_cache_refuses_other_rows_and_a_bad_response():
    rng = np.random.default_rng(6)
    X = rng.normal(size=(300, 3))
    y = X[:, 0] + rng.normal(size=300)
    cache = GlmFitCache(X)
    bad = y.copy()
    bad[7] = np.nan
    for _ in range(2):  # before and after the cache is filled
        with pytest.raises(ValueError, match="NaN or infinity"):
            PxGLMTreeRegressor()._fit_shared(cache, bad)
        with pytest.raises(ValueError, match="one value per row"):
            PxGLMTreeRegressor()._fit_shared(cache, y[:10])
        PxGLMTreeRegressor()._fit_shared(cache, y)
    with pytest.raises(ValueError, match="non-negative"):
        GlmFitCache(X, -np.ones(300))


def test_thread_count_setting(monkeypatch):
    monkeypatch.setenv("OMP_NUM_THREADS", "1")
    assert resolve_n_threads(None) == 1
    # a given count is the setting's own, within the cores this process may use
    assert resolve_n_threads(3) == min(3, len(os.sched_getaffinity(0)))
    assert resolve_n_threads(-1) >= 1


def test_clip_loss_and_pickle(small):
    X, y, _ = small
    tree = PxGLMTreeRegressor(clip_predict=True, min_samples_leaf=10).fit(X, y)
    far = X[:3] * 100
    pred = tree.predict(far)
    assert pred.min() >= y.min() and pred.max() <= y.max()
    assert PxGLMTreeRegressor._get_loss(np.array([1.0, 2.0]), np.array([1.0, 4.0]), np.array([3.0, 1.0])) == 1.0
    again = pickle.loads(pickle.dumps(tree))
    np.testing.assert_array_equal(again.predict(X), tree.predict(X))


@pytest.mark.parametrize("params,message", [
    ({"max_depth": -1}, "max_depth must be an integer of at least 0"),
    ({"min_samples_leaf": 0}, "min_samples_leaf must be an integer of at least 1"),
    ({"n_split_grid": 2.5}, "n_split_grid must be an integer of at least 1"),
    ({"n_feature_search": True}, "n_feature_search must be an integer of at least 1"),
    ({"reg_lambda": -0.1}, "reg_lambda must be a non-negative finite number"),
    ({"min_impurity_decrease": np.nan}, "min_impurity_decrease must be a non-negative finite number"),
    ({"split_custom": {5: [1.0]}}, "split_custom keys must be feature indices from 0 to 2"),
    ({"split_custom": {0: []}}, "split_custom\\[0\\] must hold at least one finite split point"),
    ({"split_custom": {0: np.arange(70000.0)}}, "70000 distinct split points; at most 65534"),
    ({"n_jobs": 0}, "n_jobs must be None or a non-zero integer"),
])
def test_argument_errors(small, params, message):
    X, y, _ = small
    with pytest.raises(ValueError, match=message):
        PxGLMTreeRegressor(**params).fit(X, y)


def test_input_errors(small):
    X, y, w = small
    bad = X.copy()
    bad[4, 1] = np.inf
    with pytest.raises(ValueError, match="NaN or infinity"):
        PxGLMTreeRegressor().fit(bad, y)
    with pytest.raises(ValueError, match="non-negative"):
        PxGLMTreeRegressor().fit(X, y, -w)
    with pytest.raises(ValueError, match="non-zero|positive sum"):
        PxGLMTreeRegressor().fit(X, y, np.zeros(len(y)))
    with pytest.raises(TypeError, match="Argument 'split_custom' has incorrect type"):
        PxGLMTreeRegressor(split_custom=[1, 2])
    tree = PxGLMTreeRegressor().fit(X, y)
    bad[4, 1] = np.nan
    with pytest.raises(ValueError, match="NaN"):
        tree.predict(bad)
    with pytest.raises(ValueError, match="2 features, but the tree was fitted with 3"):
        tree.predict(X[:, :2])


@pytest.mark.parametrize("make", [lambda: PxGLMTreeRegressor(), lambda: _booster()])
def test_too_many_features_are_refused_before_fitting(make):
    wide = np.random.default_rng(0).normal(size=(60, 2001))
    with pytest.raises(ValueError, match=r"X has 2001 features, more than the 2000 a GLM tree fits: .*"
                                         r"2001 x 2001 linear system \(about 0.2 GB.*subset of the features"):
        make().fit(wide, wide[:, 0])


def _booster():
    from plovix.models.glmtree.glmleafboost import PxGLMLeafBoostRegressor

    return PxGLMLeafBoostRegressor(n_estimators=2)


@pytest.mark.parametrize("params,message", [
    ({"max_depth": 2 ** 63}, "max_depth must be at most 1000"),
    ({"n_split_grid": 2 ** 64}, "n_split_grid must be at most"),
])
def test_settings_beyond_the_kernel_integers(small, params, message):
    X, y, _ = small
    with pytest.raises(ValueError, match=message):
        PxGLMTreeRegressor(**params).fit(X, y)


@pytest.mark.parametrize("value,message", [
    (1e308, "magnitude above 1e\\+100 in column 1"),
    (-1e150, "magnitude above 1e\\+100 in column 1"),
    (np.nan, "NaN or infinity in column 1"),
])
def test_values_the_sums_cannot_hold_are_refused(small, value, message):
    X, y, w = small
    bad = X.copy()
    bad[7, 1] = value
    with pytest.raises(ValueError, match=message):
        PxGLMTreeRegressor().fit(bad, y)
    with pytest.raises(ValueError, match=message):
        GlmFitCache(bad, w)
    with pytest.raises(ValueError, match="y holds values of magnitude"):
        PxGLMTreeRegressor().fit(X, np.where(np.arange(len(y)) == 3, 1e200, y))
    # the largest accepted magnitude still gives finite predictions
    edge = X.copy()
    edge[:, 1] *= 1e98
    assert np.all(np.isfinite(PxGLMTreeRegressor(min_samples_leaf=10).fit(edge, y).predict(edge)))


def test_column_named_from_a_frame(small):
    pd = pytest.importorskip("pandas")
    X, y, _ = small
    frame = pd.DataFrame(X, columns=["age", "income", "debt"])
    frame.loc[3, "debt"] = np.inf
    with pytest.raises(ValueError, match="column 'debt' \\(position 2\\)"):
        PxGLMTreeRegressor().fit(frame, y)


def test_read_only_inputs(small):
    X, y, w = (a.copy() for a in small)
    expected = PxGLMTreeRegressor(min_samples_leaf=10).fit(X, y, w).predict(X)
    for a in (X, y, w):
        a.setflags(write=False)
    tree = PxGLMTreeRegressor(min_samples_leaf=10).fit(X, y, w)
    np.testing.assert_array_equal(tree.predict(X), expected)
    np.testing.assert_array_equal(PxGLMTreeRegressor(min_samples_leaf=10)._fit_shared(GlmFitCache(X, w), y)
                                  .predict(X), expected)


def test_thread_count_is_capped_at_the_cores():
    cores = resolve_n_threads(-1)
    assert resolve_n_threads(10 ** 6) == cores
    assert resolve_n_threads(2000) == min(2000, cores)


_INTERRUPTED_FIT = """
import os, signal, sys, threading, time
import numpy as np
from plovix.models.glmtree.glmtree import PxGLMTreeRegressor
rng = np.random.default_rng(0)
X = rng.normal(size=(400_000, 30))
y = X @ rng.normal(size=30) + np.sin(3 * X[:, 0])
tree = PxGLMTreeRegressor(max_depth=12, min_samples_leaf=5, n_feature_search=30, n_split_grid=200,
                          simplified=False, n_jobs=2)
threading.Timer(1.0, lambda: os.kill(os.getpid(), signal.SIGINT)).start()
start = time.perf_counter()
try:
    tree.fit(X, y)
    print("finished", time.perf_counter() - start)
except KeyboardInterrupt:
    print("interrupted", time.perf_counter() - start)
"""


def test_ctrl_c_stops_a_long_fit():
    import subprocess
    import sys

    run = subprocess.run([sys.executable, "-c", _INTERRUPTED_FIT], capture_output=True, text=True, timeout=240)
    word, seconds = run.stdout.split()
    assert word == "interrupted", run.stdout + run.stderr
    assert float(seconds) < 15.0  # the whole fit takes minutes


@pytest.mark.parametrize("depth", [1, 3])
def test_a_cache_for_changing_weights_keeps_no_weighted_sums(depth):
    rng = np.random.default_rng(8)
    X = rng.normal(size=(20000, 5))
    r = np.abs(X[:, 2]) + X[:, 0] * (X[:, 1] > 0) + rng.normal(size=20000)
    cache = GlmFitCache(X, split_custom={3: [-1.0, 0.0, 1.0]}, same_weights=False)
    for seed in range(3):  # each fit brings other weights, as the classifier's do
        w = np.random.default_rng(seed).uniform(0.1, 3.0, size=20000)
        params = dict(max_depth=depth, split_custom={3: [-1.0, 0.0, 1.0]}, n_feature_search=2)
        shared = PxGLMTreeRegressor(**params)._fit_shared(cache, r, w)
        plain = PxGLMTreeRegressor(**params).fit(X, r, w)
        assert shared.feature_.tolist() == plain.feature_.tolist()
        np.testing.assert_array_equal(shared.threshold_, plain.threshold_)
        np.testing.assert_array_equal(shared.node_coef_, plain.node_coef_)
    with pytest.raises(ValueError, match="same_weights=False"):
        PxGLMTreeRegressor()._fit_shared(GlmFitCache(X), r, np.ones(20000))


@pytest.mark.parametrize("params", [
    dict(max_depth=3),
    dict(max_depth=2, simplified=False, clip_predict=True),
    dict(max_depth=3, split_custom={0: [-0.3, 0.2], 4: [0.0]}, min_samples_leaf=400),
    dict(max_depth=0),
], ids=["simplified-depth-3", "full-clipped", "custom-points", "single-leaf"])
@pytest.mark.parametrize("n_jobs", [1, 3])
@pytest.mark.parametrize("weights_per_fit", [False, True])  # the classifier's cache
def test_the_fitted_rows_prediction_is_what_predict_gives(params, n_jobs, weights_per_fit):
    rng = np.random.default_rng(11)
    n = 12000
    X = rng.normal(size=(n, 5))
    X[:, 1] = np.round(X[:, 1], 1)  # ties: rows on a threshold must go left as predict sends them
    w = rng.uniform(0.0, 2.0, size=n)
    w[::7] = 0.0
    r = 3 * np.abs(X[:, 2]) + X[:, 0] * (X[:, 1] > 0) + rng.normal(size=n)
    cache = GlmFitCache(X, w, params.get("split_custom"), same_weights=not weights_per_fit)
    for step in range(2):
        fit_w = w * (1.0 + step * np.abs(r)) if weights_per_fit else None
        tree = PxGLMTreeRegressor(n_jobs=n_jobs, **params)._fit_shared(cache, r, fit_w)
        pred = tree.predict(X)
        np.testing.assert_array_equal(cache.fitted, pred)
        r = r - 0.7 * pred


def _grid_thresholds(x, grid):
    """The node's candidate thresholds of one feature: its values at ranks k*m/(grid+1)."""
    m = len(x)
    ranks = np.minimum((np.arange(1, grid + 1) * m) // (grid + 1), m - 1)
    return np.unique(np.sort(x)[ranks])


def test_full_search_of_many_wide_features_matches_a_refit_per_candidate():
    # so many features that their per-bin sums are taken a group of features at a time
    rng = np.random.default_rng(22)
    n, p = 600, 60
    X = rng.normal(size=(n, p))
    y = X[:, :5].sum(axis=1) + 0.3 * X[:, 7] * X[:, 8] + rng.normal(size=n)
    w = rng.uniform(0.5, 2.0, size=n)
    lam = 0.5
    tree = PxGLMTreeRegressor(max_depth=1, min_samples_leaf=40, n_feature_search=p, n_split_grid=20,
                              reg_lambda=lam, simplified=False).fit(X, y, w)
    feature, threshold = brute_force_split(X, y, w, lam, 40, False, thresholds=lambda x: _grid_thresholds(x, 20))
    assert_root_split(tree, X, y, w, lam, feature, threshold)


@pytest.mark.parametrize("grid", [30, 100])  # few thresholds a feature, and more than 64
def test_full_search_over_many_row_blocks_matches_a_refit_per_candidate(grid):
    # rows over several blocks (the last one partial), uneven weights, and bins of every
    # size: the best (feature, threshold) of the grid and both children's models; a weak
    # interaction only, so that many candidates come close and wrong sums pick another
    rng = np.random.default_rng(21)
    n = 3001
    X = rng.normal(size=(n, 3)) * [1.0, 4.0, 0.2] + [0.0, -3.0, 5.0]
    y = 0.5 * X[:, 0] - X[:, 2] + 0.1 * X[:, 0] * X[:, 1] + rng.normal(size=n)
    w = rng.uniform(0.2, 3.0, size=n)
    lam = 0.05
    tree = PxGLMTreeRegressor(max_depth=1, min_samples_leaf=30, n_feature_search=3, n_split_grid=grid,
                              reg_lambda=lam, simplified=False).fit(X, y, w)
    feature, threshold = brute_force_split(X, y, w, lam, 30, False,
                                           thresholds=lambda x: _grid_thresholds(x, grid))
    assert_root_split(tree, X, y, w, lam, feature, threshold)


@pytest.mark.parametrize("n_jobs", [1, 3])
def test_simplified_children_split_as_a_refit_of_their_own_rows(n_jobs):
    # enough rows that a node's features are swept in blocks over the threads, and few
    # values a feature, so every value is a candidate; without a penalty a child's search
    # does not depend on the root's standardisation, so it is a refit of the child alone
    rng = np.random.default_rng(5)
    n = 6000
    X = np.round(rng.normal(size=(n, 4)) * [1.0, 2.0, 0.5, 1.0], 1)
    y = np.where(X[:, 1] > 0.4, X[:, 0], -X[:, 2]) + (X[:, 3] > -0.3) * X[:, 2] + 0.3 * rng.normal(size=n)
    w = rng.uniform(0.2, 3.0, size=n)
    tree = PxGLMTreeRegressor(max_depth=2, min_samples_leaf=30, n_feature_search=4, n_split_grid=1000,
                              reg_lambda=0.0, n_jobs=n_jobs).fit(X, y, w)
    assert (tree.feature_[0], tree.threshold_[0]) == brute_force_split(X, y, w, 0.0, 30, True)
    goes_left = X[:, tree.feature_[0]] <= tree.threshold_[0]
    for child, rows in ((tree.children_left_[0], goes_left), (tree.children_right_[0], ~goes_left)):
        assert tree.children_left_[child] >= 0
        expected = brute_force_split(X[rows], y[rows], w[rows], 0.0, 30, True)
        assert (tree.feature_[child], tree.threshold_[child]) == expected


@pytest.mark.parametrize("screen_grid", [1, 4])
def test_screened_children_split_at_their_own_quantile_values(screen_grid):
    # children of more rows than the quantile sample, screened first: the fine search
    # goes on from the screening's partly ordered sample, and must still split at an
    # exact rank of the child's sampled values
    rng = np.random.default_rng(9)
    n, p, grid, sample = 30000, 4, 30, 8192
    X = rng.normal(size=(n, p))
    X[:, 3] = np.round(X[:, 3], 1)  # ties
    w = rng.uniform(0.5, 2.0, size=n)
    y = np.abs(X[:, 2]) + X[:, 0] * (X[:, 1] > 0.3) + X[:, 3] ** 2 + 0.3 * rng.normal(size=n)
    tree = PxGLMTreeRegressor(max_depth=2, n_screen_grid=screen_grid, n_feature_search=2, n_split_grid=grid,
                              simplified=False).fit(X, y, w)
    root_goes_left = X[:, tree.feature_[0]] <= tree.threshold_[0]
    for child, rows in ((tree.children_left_[0], np.flatnonzero(root_goes_left)),
                        (tree.children_right_[0], np.flatnonzero(~root_goes_left))):
        assert len(rows) > sample and tree.children_left_[child] >= 0
        sampled = rows[(np.arange(sample) * len(rows)) // sample]
        j = tree.feature_[child]
        assert tree.threshold_[child] in _grid_thresholds(X[sampled, j], grid)


def test_thread_count_does_not_change_a_full_criterion_tree():
    # more rows than the search's shares of row blocks, so the shares take uneven block counts,
    # and nodes screened on a sample of their rows
    rng = np.random.default_rng(4)
    n = 40000
    X = rng.normal(size=(n, 5))
    w = rng.uniform(0.5, 2.0, size=n)
    y = np.abs(X[:, 2]) + X[:, 0] * (X[:, 1] > 0) + rng.normal(size=n)
    trees = [PxGLMTreeRegressor(max_depth=2, n_jobs=k, n_screen_grid=4, n_feature_search=2, simplified=False)
             .fit(X, y, w) for k in (1, 2, 5)]
    for other in trees[1:]:
        assert other.feature_.tolist() == trees[0].feature_.tolist()
        np.testing.assert_array_equal(other.threshold_, trees[0].threshold_)
        np.testing.assert_array_equal(other.node_coef_, trees[0].node_coef_)
        np.testing.assert_array_equal(other.impurity_, trees[0].impurity_)


def _node_rows(tree, X):
    """Rows of every node, by routing X from the root."""
    rows = {0: np.arange(len(X))}
    for node in range(len(tree.feature_)):
        left, right = tree.children_left_[node], tree.children_right_[node]
        if left < 0:
            continue
        r = rows[node]
        goes_left = X[r, tree.feature_[node]] <= tree.threshold_[node]
        rows[left], rows[right] = r[goes_left], r[~goes_left]
    return rows


def _best_refit(X, y, w, candidates, min_leaf):
    """Best (feature, threshold) of an unpenalised refit of both sides at every candidate."""
    U = np.column_stack([np.ones(len(X)), X])
    J = _ridge(U, y, w, 0.0)[1]
    best = (-np.inf, None, None)
    for j, ts in enumerate(candidates):
        for t in ts:
            left = X[:, j] <= t
            if left.sum() < min_leaf or (~left).sum() < min_leaf:
                continue
            gain = J - sum(_ridge(U[side], y[side], w[side], 0.0)[1] for side in (left, ~left))
            if gain > best[0]:
                best = (gain, j, t)
    return best[1], best[2]


@pytest.mark.parametrize("shared", [False, True])
def test_every_full_criterion_node_splits_at_its_best_refit(shared):
    # a node's quantiles are found within the run's coarse bins (a deep node's values
    # fill few of them, so several ranks share a bin): columns with ties, one crowded
    # into a narrow range, a custom-point feature; nodes above and below the quantile
    # sample, each split where a refit at every rank of its sampled values says
    rng = np.random.default_rng(31)
    n, grid, sample, leaf = 24000, 100, 8192, 50
    X = rng.normal(size=(n, 5))
    X[:, 1] = np.round(X[:, 1] * 2) / 2
    X[:, 2] = np.where(rng.uniform(size=n) < 0.7, 1e-3 * rng.normal(size=n), 3 + rng.normal(size=n))
    w = rng.uniform(0.5, 2.0, size=n)
    y = (np.abs(X[:, 0]) + 2 * (X[:, 1] > 0.4) * X[:, 3] + 3 * np.abs(X[:, 2] - 3) * (X[:, 2] > 1)
         + 3 * np.sin(3 * X[:, 2]) + X[:, 4] ** 2 + 0.2 * rng.normal(size=n))
    custom = [-0.5, 0.0, 0.7]
    params = dict(max_depth=3, n_feature_search=5, n_split_grid=grid, min_samples_leaf=leaf, reg_lambda=0.0,
                  simplified=False, split_custom={4: custom})
    if shared:
        cache = GlmFitCache(X, w, split_custom={4: custom})
        PxGLMTreeRegressor(**params)._fit_shared(cache, y * 0.5)
        tree = PxGLMTreeRegressor(**params)._fit_shared(cache, y)
    else:
        tree = PxGLMTreeRegressor(**params).fit(X, y, w)
    rows = _node_rows(tree, X)
    split = [node for node in rows if tree.children_left_[node] >= 0]
    assert len(split) == 7 and {tree.feature_[node] for node in split} >= {1, 2}
    assert min(len(rows[node]) for node in split) < sample < len(rows[0])
    for node in split:
        r = rows[node]
        m = min(len(r), sample)
        sampled = r[(np.arange(m) * len(r)) // m]
        candidates = [_grid_thresholds(X[sampled, j], grid) for j in range(4)] + [custom]
        feature, threshold = _best_refit(X[r], y[r], w[r], candidates, leaf)
        assert (tree.feature_[node], tree.threshold_[node]) == (feature, threshold)


@pytest.mark.parametrize("order", ["C", "F"])
def test_take_rows_copies_the_listed_rows(order):
    # more rows than one task takes, repeated and out of order
    rng = np.random.default_rng(2)
    X = np.asarray(rng.normal(size=(9000, 5)), order=order)
    rows = rng.integers(0, 9000, size=12000)
    taken = take_rows(X, rows)
    assert taken.flags.c_contiguous
    np.testing.assert_array_equal(taken, X[rows])
    assert take_rows(X, rows[:0]).shape == (0, 5)
    with pytest.raises(IndexError):
        take_rows(X, [0, 9000])


def test_a_checked_cache_takes_only_a_c_ordered_float_matrix():
    X = np.ones((10, 2))
    assert GlmFitCache(X, checked=True).X is X
    for bad in (np.asfortranarray(np.ones((10, 2))), np.ones((10, 2), dtype=np.float32), np.ones((10, 0))):
        with pytest.raises(ValueError, match="A checked X"):
            GlmFitCache(bad, checked=True)


def test_deferred_fits_note_the_range_of_their_response():
    # the extremes sit in later blocks of rows; y becomes, fit by fit, the response fitted
    rng = np.random.default_rng(6)
    X = rng.normal(size=(7000, 4))
    y = 3 * X[:, 0] + np.abs(X[:, 1]) + rng.normal(size=7000)
    y[5000], y[6500] = 40.0, -40.0
    cache = GlmFitCache(X)
    for _ in range(3):
        tree = PxGLMTreeRegressor(max_depth=2)._fit_shared(cache, y, deferred_rate=0.5)
        assert (tree.y_min_, tree.y_max_) == (y.min(), y.max())


def _binned_grid_thresholds(x, grid, split_grid, screen_grid=1):
    """The simplified search's candidates at the root, as documented: the upper edge of the
    run's bin that holds the value of each quantile rank."""
    n = len(x)
    bins = min(65534, max(256, 4 * max(split_grid, screen_grid)))
    ms = min(n, 65536)
    ordered = np.sort(x[(np.arange(ms) * n) // ms])
    ranks = np.arange(ms) if ms <= bins else (np.arange(1, bins + 1) * ms) // bins - 1
    edges = np.unique(np.append(ordered[ranks], x.max()))
    values = np.sort(x)[np.minimum((np.arange(1, grid + 1) * n) // (grid + 1), n - 1)]
    return np.unique(edges[np.searchsorted(edges, values, side="left")])


@pytest.mark.parametrize("grid", [20, 70])
def test_simplified_root_splits_at_its_best_binned_candidate(grid):
    # more distinct values than bins: the candidates are bin edges next to the quantiles,
    # not the quantiles, and the split is the best refit among those edges
    rng = np.random.default_rng(4)
    n = 3000
    X = rng.normal(size=(n, 3))
    X[:, 2] = np.round(X[:, 2], 1)  # ties
    w = rng.uniform(0.5, 2.0, size=n)
    y = np.where(X[:, 0] > 0.37, 2 * X[:, 1], -X[:, 2]) + 0.3 * rng.normal(size=n)
    tree = PxGLMTreeRegressor(max_depth=1, min_samples_leaf=20, n_feature_search=3, n_split_grid=grid,
                              reg_lambda=0.1).fit(X, y, w)
    candidates = lambda x: _binned_grid_thresholds(x, grid, grid)  # noqa: E731
    feature, threshold = brute_force_split(X, y, w, 0.1, 20, True, thresholds=candidates)
    assert_root_split(tree, X, y, w, 0.1, feature, threshold)
    # the quantile values themselves are not all candidates
    quantiles = np.sort(X[:, 0])[(np.arange(1, grid + 1) * n) // (grid + 1)]
    assert not set(quantiles) <= set(candidates(X[:, 0]))
