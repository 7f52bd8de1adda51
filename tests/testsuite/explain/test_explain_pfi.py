"""PFIExplainer: the importances of scikit-learn's permutation procedure, batched or not."""

import os

import numpy as np
import pytest
from sklearn.inspection import permutation_importance

from plovix.testsuite.explain.pfi import PFIExplainer

from explain_toys import Additive, LogitModel, make_store


class OwnScore(Additive):
    """A regressor with a score of its own: the importances must use it."""

    def score(self, X, y):
        return -np.mean(np.abs(self.predict(X) - y))


@pytest.mark.parametrize("store, model", [
    ("reg_store", Additive([2.0, -1.0, 0.5])),
    ("clf_store", LogitModel([2.0, -1.0, 0.5])),
    ("reg_store", OwnScore([2.0, -1.0, 0.5])),
])
@pytest.mark.parametrize("sample_size", [None, 120])
def test_importances_equal_scikit_learn(request, store, model, sample_size):
    store = request.getfixturevalue(store)
    res = PFIExplainer(store, model).run(n_repeats=4, random_state=3, sample_size=sample_size)
    X, y, _ = store.get_X_y_data(dataset="test")
    rows = np.arange(X.shape[0]) if sample_size is None else \
        np.random.RandomState(3).choice(X.shape[0], sample_size, replace=False)
    ref = permutation_importance(estimator=model, X=X[rows], y=y[rows].ravel(), n_repeats=4, random_state=3)
    np.testing.assert_allclose(res.value["Importance"], np.clip(ref.importances_mean, 0, None), rtol=1e-9,
                               atol=1e-12)


def test_layout_clipping_and_chart_order(reg_store):
    # the model adds b where the target subtracts it: shuffling b improves the score
    model = Additive([2.0, 1.0, 0.5])
    res = PFIExplainer(reg_store, model).run()
    assert res.key == "explain_pfi" and res.func is None
    assert res.inputs == {"dataset": "test", "n_repeats": 10, "random_state": 0, "sample_size": 5000}
    assert res.table.columns.tolist() == ["Name", "Importance"] and res.table["Name"].tolist() == ["a", "b", "c"]
    assert res.value["Importance"][1] == 0.0 and np.all(res.value["Importance"] >= 0)
    # the chart lists the features by ascending importance: the most important last
    assert res.options["yAxis"][0]["data"][-1] == "a" and "chart_id" in res.options
    X, y, _ = reg_store.get_X_y_data(dataset="test")
    raw = permutation_importance(model, X, y.ravel(), n_repeats=10, random_state=0).importances_mean
    assert raw[1] < 0


def test_batched_repeats_are_predicted_together(reg_store):
    model = Additive([1.0, 1.0, 1.0])
    PFIExplainer(reg_store, model).run(n_repeats=5)
    n = reg_store.get_X_y_data(dataset="test")[0].shape[0]
    assert model.calls == [n] + [5 * n] * 3


# 120 rows of three float columns: 2,880 bytes a copy
@pytest.mark.parametrize("chunk_bytes, rows_per_call", [(2400, 120), (24000, 960), (10 ** 6, 1200)])
def test_repeats_share_one_bounded_buffer_with_the_values_of_scikit_learn(reg_store, monkeypatch, chunk_bytes,
                                                                          rows_per_call):
    from plovix.testsuite.explain import pfi

    monkeypatch.setattr(pfi, "_CHUNK_BYTES", chunk_bytes)
    model = Additive([2.0, -1.0, 0.5], product=(0, 1))
    res = PFIExplainer(reg_store, model).run(n_repeats=10, random_state=5, sample_size=120)
    # the baseline, then no call above the bound: one repeat of data larger than the bound
    rows = list(model.calls)
    assert rows[0] == 120 and max(rows[1:]) == rows_per_call
    assert sum(rows[1:]) == 3 * 10 * 120
    X, y, _ = reg_store.get_X_y_data(dataset="test")
    idx = np.random.RandomState(5).choice(X.shape[0], 120, replace=False)
    ref = permutation_importance(estimator=model, X=X[idx], y=y[idx].ravel(), n_repeats=10, random_state=5)
    np.testing.assert_allclose(res.value["Importance"], np.clip(ref.importances_mean, 0, None), rtol=1e-9,
                               atol=1e-12)


def _run_with_threads(threads, store, model, **kwargs):
    from plovix.utils.threads import set_num_threads

    previous = set_num_threads(threads)
    try:
        return PFIExplainer(store, model).run(sample_size=None, **kwargs)
    finally:
        set_num_threads(previous)


def _reference(store, model, n_repeats, random_state):
    X, y, _ = store.get_X_y_data(dataset="test")
    ref = permutation_importance(estimator=model, X=X, y=y.ravel(), n_repeats=n_repeats, random_state=random_state)
    return np.clip(ref.importances_mean, 0, None)


def _fitted(store, estimator, wrapper):
    X, y, _ = store.get_X_y_data(dataset="train")
    return wrapper(estimator.fit(X, y.ravel()), name="m")


@pytest.fixture
def thread_log(monkeypatch):
    """The threads and row counts of the system's scikit-learn wrappers' predictions."""
    import threading

    from plovix.models.wrappers.sklearn import PxSKLearnClassifier, PxSKLearnRegressor

    log = []
    for cls, method in ((PxSKLearnRegressor, "_predict"), (PxSKLearnClassifier, "_predict_proba")):
        def spy(self, X, _orig=getattr(cls, method)):
            log.append((threading.get_ident(), X.shape[0]))
            return _orig(self, X)
        monkeypatch.setattr(cls, method, spy)
    return log


# 200 test rows of three float columns: 4,800 bytes a copy; 43,200 bytes give three workers three
# stacked repeats each, or eight workers one, so that a column's repeats are split over workers
@pytest.mark.parametrize("threads, thread_bytes, call_rows", [(1, 16 << 20, 16384), (3, 16 << 20, 16384),
                                                              (3, 43200, 600), (8, 43200, 200)])
@pytest.mark.parametrize("store, kind", [("reg_store", "regressor"), ("clf_store", "classifier")])
def test_worker_threads_give_the_values_of_scikit_learn(request, monkeypatch, thread_log, store, kind, threads,
                                                        thread_bytes, call_rows):
    import threading

    from sklearn.ensemble import GradientBoostingRegressor, HistGradientBoostingClassifier

    from plovix.models.wrappers.sklearn import PxSKLearnClassifier, PxSKLearnRegressor
    from plovix.testsuite.explain import pfi

    store = request.getfixturevalue(store)
    if kind == "regressor":
        model = _fitted(store, GradientBoostingRegressor(n_estimators=15, random_state=0), PxSKLearnRegressor)
    else:
        model = _fitted(store, HistGradientBoostingClassifier(max_iter=15, random_state=0), PxSKLearnClassifier)
    X = store.get_X_y_data(dataset="test")[0]
    ref = _reference(store, model, 10, 7)
    monkeypatch.setattr(pfi, "_THREAD_BYTES", thread_bytes)
    monkeypatch.setattr(pfi, "_CALL_ROWS", call_rows)
    del thread_log[:]
    res = _run_with_threads(threads, store, model, n_repeats=10, random_state=7)
    np.testing.assert_array_equal(res.value["Importance"], ref)
    # the baseline, then every repeat of every column once, never more rows a call than the buffers hold
    n = X.shape[0]
    rows = [r for _, r in thread_log]
    assert rows[0] == n and sum(rows[1:]) == 3 * 10 * n
    used = {t for t, _ in thread_log[2:]}
    # no more workers than the cores the process may run on
    threads = min(threads, len(os.sched_getaffinity(0)))
    if threads == 1:
        assert used == {threading.get_ident()}
    else:
        # the first permuted rows on the caller's thread, then only on workers
        assert thread_log[1][0] == threading.get_ident() and threading.get_ident() not in used
        assert 1 <= len(used) <= threads
        # the workers' buffers together within the budget
        assert min(threads, len(rows) - 1) * max(rows[1:]) * X.nbytes // n <= thread_bytes


class LoggedAdditive(Additive):
    def predict(self, X):
        import threading

        self.threads = getattr(self, "threads", set()) | {threading.get_ident()}
        return Additive.predict(self, X)


def _user_transform(X):
    return X


def _concurrency_cases():
    from sklearn.ensemble import HistGradientBoostingRegressor
    from sklearn.linear_model import Ridge
    from sklearn.pipeline import make_pipeline
    from sklearn.preprocessing import FunctionTransformer, StandardScaler

    from plovix.models.wrappers.arbitrary import PxRegressor
    from plovix.models.wrappers.builtin.linear_model import PxElasticNet
    from plovix.models.wrappers.builtin.randomforest import PxRandomForestClassifier
    from plovix.models.wrappers.sklearn import PxSKLearnRegressor

    class OwnHGB(HistGradientBoostingRegressor):
        pass

    class OwnPredict(PxSKLearnRegressor):
        def _predict(self, X):
            return PxSKLearnRegressor._predict(self, X) + 1

    return [
        (HistGradientBoostingRegressor(), True),
        (PxSKLearnRegressor(Ridge(), name="r"), True),
        (PxRandomForestClassifier(name="rf"), True),
        # the system's wrappers that change the predictions run code of their own
        (OwnPredict(Ridge(), name="o"), False),
        (PxElasticNet(name="e"), False),
        (PxSKLearnRegressor(make_pipeline(StandardScaler(), Ridge()), name="p"), True),
        # user code inside, or around, a scikit-learn model may keep state between calls
        (PxSKLearnRegressor(make_pipeline(FunctionTransformer(_user_transform), Ridge()), name="f"), False),
        (PxSKLearnRegressor(LoggedAdditive([1.0]), name="a"), False),
        (OwnHGB(), False),
        (PxRegressor(lambda X: X[:, 0], name="c"), False),
        (LoggedAdditive([1.0]), False),
    ]


def test_only_scikit_learn_models_predict_on_worker_threads():
    from plovix.testsuite.explain.pfi import _predicts_concurrently

    assert [_predicts_concurrently(model) for model, _ in _concurrency_cases()] == \
        [expected for _, expected in _concurrency_cases()]


def test_other_models_predict_on_the_callers_thread_at_any_thread_count(reg_store):
    import threading


    model = LoggedAdditive([2.0, -1.0, 0.5], product=(0, 1))
    res = _run_with_threads(4, reg_store, model, n_repeats=6, random_state=2)
    assert model.threads == {threading.get_ident()}
    np.testing.assert_allclose(res.value["Importance"], _reference(reg_store, model, 6, 2), rtol=1e-9, atol=1e-12)


def test_an_error_on_a_worker_thread_reaches_the_caller(reg_store, monkeypatch):
    from sklearn.linear_model import Ridge

    from plovix.models.wrappers.sklearn import PxSKLearnRegressor

    model = _fitted(reg_store, Ridge(), PxSKLearnRegressor)
    n = reg_store.get_X_y_data(dataset="test")[0].shape[0]
    original = PxSKLearnRegressor._predict

    def failing(self, X):
        if X.shape[0] != n:
            raise ValueError("model broke")
        return original(self, X)

    monkeypatch.setattr(PxSKLearnRegressor, "_predict", failing)
    with pytest.raises(ValueError, match="model broke"):
        _run_with_threads(3, reg_store, model, n_repeats=4)


@pytest.fixture(scope="module")
def missing_store(explain_home):
    # missing values in two columns: trees send them down a side of their own
    r = np.random.default_rng(4)
    X = r.normal(size=(600, 4))
    X[r.random(600) < 0.1, 0] = np.nan
    X[r.random(600) < 0.2, 1] = np.nan
    y = 2 * np.nan_to_num(X[:, 0]) - np.nan_to_num(X[:, 1]) * X[:, 2] + 0.1 * r.normal(size=600)
    return make_store(X, y, "Regression", names=["a", "b", "c", "d"])


def _hgb(kind, store):
    from sklearn.ensemble import HistGradientBoostingRegressor

    from plovix.models.wrappers.sklearn import PxSKLearnRegressor

    settings = {"plain": {}, "wrapped": {}, "absolute error": {"loss": "absolute_error"},
                "poisson": {"loss": "poisson"}, "categorical": {"categorical_features": [3]},
                "many trees": {"max_iter": 400}}[kind]
    est = HistGradientBoostingRegressor(**{"max_iter": 25, "max_depth": 3, "early_stopping": False,
                                           "random_state": 0, **settings})
    X, y, _ = store.get_X_y_data(dataset="train")
    y = y.ravel()
    if kind == "categorical":
        X = X.copy()
        X[:, 3] = np.floor(np.abs(X[:, 3]) * 2)
    if kind == "poisson":
        # a positive target: the model's outputs go through the exponential
        y = np.exp(y / 4)
    est.fit(X, y)
    if kind == "plain":
        est.name = "hgb"
        return est
    return PxSKLearnRegressor(est, name="hgb")


# a histogram gradient-boosting regressor on numerical features is predicted by the kernel, whatever its
# number of trees; the model's own trees run only on the data and on a quarter of the first permuted
# rows, the check; categorical features leave every prediction to the model
@pytest.mark.parametrize("kind, skips", [("plain", True), ("wrapped", True), ("absolute error", True),
                                         ("poisson", True), ("categorical", False), ("many trees", True)])
@pytest.mark.parametrize("threads", [1, 3])
def test_tree_models_give_the_values_of_scikit_learn_with_fewer_tree_evaluations(missing_store, monkeypatch, kind,
                                                                                 skips, threads):
    from sklearn.ensemble._hist_gradient_boosting.predictor import TreePredictor

    model = _hgb(kind, missing_store)
    X = missing_store.get_X_y_data(dataset="test")[0]
    ref = _reference(missing_store, model, 5, 1)
    evaluated = []
    original = TreePredictor.predict

    def counting(self, X, *args, **kwargs):
        evaluated.append(X.shape[0])
        return original(self, X, *args, **kwargs)

    monkeypatch.setattr(TreePredictor, "predict", counting)
    res = _run_with_threads(threads, missing_store, model, n_repeats=5, random_state=1)
    np.testing.assert_array_equal(res.value["Importance"], ref)
    est = getattr(model, "estimator", model)
    trees, (n, p), repeats = len(est._predictors), X.shape, 5
    if skips:
        assert sum(evaluated) == trees * (n + -(-n // 4))
    else:
        assert sum(evaluated) == trees * n * (1 + p * repeats)


@pytest.mark.parametrize("where", ["the data", "permuted rows"])
def test_tree_skipping_that_disagrees_with_the_model_gives_way_to_it(missing_store, monkeypatch, where):
    from plovix.testsuite.explain import pfi

    model = _hgb("wrapped", missing_store)
    original = pfi._TreeSkipping.__call__

    def off(self, col, perm, raw):
        preds = original(self, col, perm, raw)
        identity = np.array_equal(perm[0], np.arange(perm.shape[1]))
        return [pred + 1e-12 if identity == (where == "the data") else pred for pred in preds]

    monkeypatch.setattr(pfi._TreeSkipping, "__call__", off)
    res = _run_with_threads(1, missing_store, model, n_repeats=5, random_state=1)
    np.testing.assert_array_equal(res.value["Importance"], _reference(missing_store, model, 5, 1))


def _finite(X):
    # datasets and permutation_importance take no infinities: the largest finite values in their place
    return np.where(np.isinf(X), np.sign(X) * 1e300, X)


def _permuted_copy(X, col, perm):
    rows = X.copy()
    rows[:, col] = X[perm, col]
    return rows


@pytest.fixture(scope="module")
def nan_forest():
    """A regressor on data with NaN in two columns and infinities in a third, its splits sending missing
    values left at some nodes and right at others; with held-out rows of the same kind."""
    from sklearn.ensemble import HistGradientBoostingRegressor

    r = np.random.default_rng(11)
    X = r.normal(size=(1500, 5))
    X[r.random(1500) < 0.15, 0] = np.nan
    X[r.random(1500) < 0.3, 1] = np.nan
    X[r.random(1500) < 0.02, 2] = np.inf
    X[r.random(1500) < 0.02, 2] = -np.inf
    y = (np.where(np.isnan(X[:, 0]), 1.5, X[:, 0]) - np.where(np.isnan(X[:, 1]), -2.0, X[:, 1]) * X[:, 3]
         + np.clip(X[:, 2], -3, 3) + 0.1 * r.normal(size=1500))
    est = HistGradientBoostingRegressor(max_iter=40, max_leaf_nodes=15, early_stopping=False, random_state=0)
    est.fit(X[:1000], y[:1000])
    return est, X[1000:], y[1000:]


def test_nan_forest_sends_missing_values_both_ways(nan_forest):
    est = nan_forest[0]
    sides = {(int(nd["feature_idx"]), int(nd["missing_go_to_left"])) for (tree,) in est._predictors
             for nd in tree.nodes[tree.nodes["is_leaf"] == 0] if nd["feature_idx"] in (0, 1)}
    assert {(0, 0), (0, 1), (1, 0), (1, 1)} <= sides


@pytest.mark.parametrize("layout", ["C", "F", "strided"])
def test_kernel_predicts_permuted_columns_as_the_model_at_any_thread_count(nan_forest, layout):
    from threadpoolctl import threadpool_limits

    from plovix.testsuite.explain.pfi import _TreeSkipping

    est, X, _ = nan_forest
    data = {"C": X, "F": np.asfortranarray(X), "strided": np.repeat(X, 2, axis=0)[::2]}[layout]
    r = np.random.default_rng(5)
    perm = np.stack([r.permutation(X.shape[0]) for _ in range(3)])
    got = {}
    for threads in (1, 2, 7):
        skipping = _TreeSkipping(est, data, threads)
        np.testing.assert_array_equal(skipping.first, est.predict(X))
        got[threads] = [np.stack(skipping(col, perm, np.empty(perm.shape))) for col in range(X.shape[1])]
    for col in range(X.shape[1]):
        with threadpool_limits(limits=1):
            expected = np.stack([est.predict(_permuted_copy(X, col, p)) for p in perm])
        for threads in got:
            np.testing.assert_array_equal(got[threads][col], expected)


@pytest.mark.parametrize("rows", ["all", "sampled", "train"])
def test_kernel_importances_equal_scikit_learn_on_held_out_and_sampled_rows(nan_forest, rows):
    from sklearn.base import clone
    from threadpoolctl import threadpool_limits

    from plovix.models.wrappers.sklearn import PxSKLearnRegressor
    from plovix.utils.threads import set_num_threads

    est, X, y = nan_forest
    X = _finite(X)
    # the store's train rows are the model's held-out rows, and the other way round
    store = make_store(np.vstack([X, X[:300]]), np.concatenate([y, y[:300]]), "Regression",
                       names=["a", "b", "c", "d", "e"], n_train=X.shape[0], name="nanforest")
    model = PxSKLearnRegressor(clone(est).fit(X, y), name="hgb")
    split, sample = {"all": ("test", None), "sampled": ("train", 211), "train": ("train", None)}[rows]
    Xs, ys, _ = store.get_X_y_data(dataset=split)
    idx = np.arange(Xs.shape[0]) if sample is None else \
        np.random.RandomState(4).choice(Xs.shape[0], sample, replace=False)
    # the model's own threads give the same predictions: one keeps parallel test workers apart
    with threadpool_limits(limits=1):
        ref = permutation_importance(model, Xs[idx], ys[idx].ravel(), n_repeats=6, random_state=4)
    for threads in (1, 2, 8):
        previous = set_num_threads(threads)
        try:
            res = PFIExplainer(store, model).run(dataset=split, sample_size=sample, n_repeats=6, random_state=4)
        finally:
            set_num_threads(previous)
        np.testing.assert_array_equal(res.value["Importance"], np.clip(ref.importances_mean, 0, None))


def test_kernel_path_makes_no_copy_of_the_data(nan_forest):
    import tracemalloc

    from threadpoolctl import threadpool_limits

    from plovix.testsuite.explain.pfi import _r2_rows, batched_permutation_importance

    est, X, y = nan_forest
    X = np.ascontiguousarray(np.tile(_finite(X), (4, 8)))
    y = np.tile(y, 4)
    model = type(est)(max_iter=30, early_stopping=False, random_state=0).fit(X, y)
    tracemalloc.start()
    try:
        got = batched_permutation_importance(model, X, y, 10, 2, _r2_rows, n_threads=4)
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert peak < X.nbytes
    with threadpool_limits(limits=1):
        ref = permutation_importance(model, X, y, n_repeats=10, random_state=2).importances_mean
    np.testing.assert_array_equal(got, ref)
