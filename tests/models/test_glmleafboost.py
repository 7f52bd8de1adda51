import copy
import os
import pickle

import numpy as np
import pytest
from sklearn.base import clone

from plovix.models import PxGLMLeafBoostClassifier, PxGLMLeafBoostRegressor
from plovix.models.glmtree import glmleafboost
from plovix.models.glmtree.glmtree import PxGLMTreeRegressor

RNG = np.random.default_rng(11)
X = RNG.normal(size=(400, 4))
Y = X[:, 0] + np.where(X[:, 1] > 0, 2.0 * X[:, 2], -X[:, 3]) + 0.1 * RNG.normal(size=400)
YC = (Y + 0.5 * RNG.normal(size=400) > 0).astype(int)

FAST = dict(n_estimators=4, min_samples_leaf=20, n_split_grid=8)


class ScriptedTree(PxGLMTreeRegressor):
    """A real tree whose validation loss follows a script, to drive early stopping."""

    script = []

    def _validation_loss(self, terms, total):
        return ScriptedTree.script.pop(0)


@pytest.mark.parametrize("cls", [PxGLMLeafBoostRegressor, PxGLMLeafBoostClassifier])
def test_schedule_split_and_parameters(cls):
    model = cls(n_estimators=3, learning_rate=0.5, min_samples_leaf=20, val_ratio=0.25)
    y = Y if cls is PxGLMLeafBoostRegressor else YC
    assert model.fit(X, y) is model
    assert model.learning_rates_ == [1, 0.5, 0.5]
    assert len(model.tr_idx_) == 300 and len(model.val_idx_) == 100
    assert sorted(np.concatenate([model.tr_idx_, model.val_idx_])) == list(range(400))
    assert model.is_fitted_ and model.time_cost_ > 0 and model.n_features_in_ == 4
    assert all(type(tree) is PxGLMTreeRegressor for tree in model.estimators_)
    params = model.get_params()
    assert len(params) == 17 and params["max_depth"] == 1 and params["name"] is None
    assert cls(n_estimators=1).fit(X, y).learning_rates_ == [1]
    raw = sum(lr * tree.predict(X) for lr, tree in zip(model.learning_rates_, model.estimators_))
    np.testing.assert_allclose(model.get_raw_output(X), raw)


def test_regressor_verbose_lines(capsys):
    PxGLMLeafBoostRegressor(verbose=True, n_epoch_no_change=100, **FAST).fit(X, Y)
    lines = capsys.readouterr().out.splitlines()
    assert lines[0] == "#### PxGLMLeafBoost Training ####"
    assert [line.split(" with")[0] for line in lines[1:5]] == ["Iteration %d" % i for i in range(1, 5)]
    assert lines[1].startswith("Iteration 1 with validation loss ") and len(lines[1].split(".")[-1]) == 5
    assert lines[5:] == ["Training is terminated as max_epoch is reached."]


@pytest.mark.parametrize("patience,losses,kept,stop_line", [
    (5, [5.0, 4.0, 3.0] + [3.0] * 7, 8, "Training is terminated as validation loss stops decreasing."),
    (0, [5.0, 4.0, 4.0, 1.0], 2, "Training is terminated as validation loss stops decreasing."),
])
def test_regressor_early_stop(monkeypatch, capsys, patience, losses, kept, stop_line):
    monkeypatch.setattr(glmleafboost, "PxGLMTreeRegressor", ScriptedTree)
    ScriptedTree.script = list(losses)
    model = PxGLMLeafBoostRegressor(n_estimators=20, n_epoch_no_change=patience, verbose=True,
                                    min_samples_leaf=20, n_split_grid=4).fit(X, Y)
    assert len(model.estimators_) == kept
    out = capsys.readouterr().out.splitlines()
    assert out[-1] == stop_line and out[-2].startswith("Iteration %d " % (kept + 1))


@pytest.mark.parametrize("clip", [False, True], ids=["deferred", "clipped"])
def test_regressor_validation_losses_are_the_weighted_residual_mse(monkeypatch, clip):
    # every tree's validation loss, to the bit, from the trees' own predictions of the
    # held-out rows: residuals lessened tree by tree at the learning rate, weights uneven;
    # the held-out rows lie farther out than the training rows, so clipped trees clip there
    seen = []
    loss = PxGLMTreeRegressor._validation_loss
    monkeypatch.setattr(PxGLMTreeRegressor, "_validation_loss",
                        staticmethod(lambda terms, total: seen.append(loss(terms, total)) or seen[-1]))
    w = np.random.default_rng(5).uniform(0.2, 3.0, size=len(Y))
    model = PxGLMLeafBoostRegressor(n_estimators=6, learning_rate=0.7, n_epoch_no_change=10, max_depth=2,
                                    clip_predict=clip, min_samples_leaf=20, n_split_grid=8)
    val = model.fit(X, Y).val_idx_
    X_far = X.copy()
    X_far[val] *= 3
    model.fit(X_far, Y, sample_weight=w)
    z, expected, clipped = Y[val].copy(), [], 0
    for rate, tree in zip(model.learning_rates_, model.estimators_):
        pred = tree.predict(X_far[val])
        z = z - pred * rate
        expected.append(float(np.average(z ** 2, weights=w[val])))
        clipped += np.sum((pred == tree.y_min_) | (pred == tree.y_max_))
    assert len(model.estimators_) == 6 and seen[-6:] == expected
    assert (clipped > 0) == clip


def test_regressor_loss_and_tags():
    assert PxGLMLeafBoostRegressor._get_loss(np.array([1.0, 2.0]), np.array([1.0, 4.0])) == 2.0
    assert PxGLMLeafBoostRegressor._get_loss(np.array([1.0, 2.0]), np.array([1.0, 4.0]), np.array([3, 1])) == 1.0
    assert PxGLMLeafBoostRegressor()._more_tags() == {
        "_xfail_checks": {"check_sample_weights_invariance": "zero sample_weight is not equivalent to removing samples"}}
    assert PxGLMLeafBoostClassifier()._more_tags()["binary_only"] is True


def test_regressor_fits_better_than_the_mean():
    model = PxGLMLeafBoostRegressor(n_estimators=20, min_samples_leaf=20).fit(X, Y)
    assert np.mean((model.predict(X) - Y) ** 2) < 0.3 * np.var(Y)


def test_classifier_probabilities_and_labels():
    labels = np.where(YC == 1, "yes", "no")
    model = PxGLMLeafBoostClassifier(**FAST).fit(X, labels)
    proba = model.predict_proba(X)
    raw = model.decision_function(X)
    np.testing.assert_allclose(proba.sum(axis=1), 1.0)
    np.testing.assert_allclose(proba[:, 1], 1 / (1 + np.exp(-raw)))
    assert set(model.predict(X)) <= {"no", "yes"} and list(model.classes_) == ["no", "yes"]
    assert np.mean(model.predict(X) == labels) > 0.75
    with pytest.raises(ValueError, match="Only binary classification"):
        PxGLMLeafBoostClassifier().fit(X, np.arange(400) % 3)


def test_classifier_loss_and_early_stop(monkeypatch, capsys):
    loss = PxGLMLeafBoostClassifier._get_loss
    assert loss(np.array([1.0]), np.array([0.0])) == pytest.approx(-np.log(1e-7))
    assert loss(np.array([1.0, 0.0]), np.array([0.8, 0.2])) == pytest.approx(-np.log(0.8))
    monkeypatch.setattr(PxGLMLeafBoostClassifier, "_validation_loss",
                        staticmethod(lambda cache: ScriptedTree.script.pop(0)))
    ScriptedTree.script = [1.0] + [1.0] * 6
    model = PxGLMLeafBoostClassifier(n_estimators=20, verbose=True, min_samples_leaf=20, n_split_grid=4).fit(X, YC)
    assert len(model.estimators_) == 6
    assert capsys.readouterr().out.splitlines()[-1] == (
        "Early stop as validation loss does not decrease for certain iterations.")


@pytest.mark.parametrize("n", [1, 6, 2001])
@pytest.mark.parametrize("weighted", [False, True], ids=["unweighted", "weighted"])
def test_classifier_loss_is_the_clipped_cross_entropy(n, weighted):
    # labels 0, 1 and in between, probabilities at and past both clips
    rng = np.random.default_rng(n)
    label = rng.choice([0.0, 1.0, 0.25], size=n)
    p = np.where(rng.uniform(size=n) < 0.5, rng.choice([0.0, 1e-9, 1 - 1e-9, 1.0], size=n), rng.uniform(size=n))
    w = rng.uniform(0.1, 2.0, size=n) if weighted else None
    q = np.clip(p, 1e-7, 1 - 1e-7)
    expected = -np.average(label * np.log(q) + (1 - label) * np.log(1 - q), weights=w)
    assert PxGLMLeafBoostClassifier._get_loss(label, p, w) == pytest.approx(expected, rel=1e-13)
    p[0] = np.nan
    assert np.isnan(PxGLMLeafBoostClassifier._get_loss(label, p, w))
    with pytest.raises(ZeroDivisionError):
        PxGLMLeafBoostClassifier._get_loss(label, p, np.zeros(n))


@pytest.mark.parametrize("weighted", [False, True], ids=["unweighted", "weighted"])
def test_classifier_validation_loss_is_the_loss_of_its_probabilities(monkeypatch, weighted):
    # the fit takes the validation rows' scores and loss in its own pass: over several
    # chunks of rows and a count that is not a multiple of four, the loss is to the bit
    # what `_get_loss` gives for the rows' probabilities, and those follow the trees
    rng = np.random.default_rng(11)
    n = 12003
    Xv = rng.normal(size=(n, 4))
    yv = (rng.uniform(size=n) < 1 / (1 + np.exp(-(Xv[:, 0] - np.abs(Xv[:, 1]))))).astype(int)
    sw = rng.uniform(0.2, 3.0, size=n) if weighted else None
    seen = []

    def recorded(cache):
        lab, prob, w = cache.logit[10], np.array(cache.logit[9]), cache.logit[11]
        seen.append((cache.logit_loss, PxGLMLeafBoostClassifier._get_loss(np.asarray(lab), prob, np.asarray(w)),
                     prob))
        return cache.logit_loss

    monkeypatch.setattr(PxGLMLeafBoostClassifier, "_validation_loss", staticmethod(recorded))
    model = PxGLMLeafBoostClassifier(n_estimators=4, n_epoch_no_change=4, max_depth=2, learning_rate=0.5,
                                     clip_predict=True).fit(Xv, yv, sw)
    val = model.val_idx_
    assert len(val) % 4 != 0 and len(seen) == 4
    raw = np.zeros(len(val))
    for (loss, expected, prob), rate, tree in zip(seen, model.learning_rates_, model.estimators_):
        assert loss == expected
        raw += rate * tree.predict(Xv[val])
        np.testing.assert_allclose(prob, 1 / (1 + np.exp(-np.clip(raw, -8, 8))), rtol=1e-12)


@pytest.fixture
def fits_seen(monkeypatch):
    """The (response, weights) of every tree fit of the boosters, in order."""
    seen = []

    class Recording(PxGLMTreeRegressor):
        def _fit_shared(self, cache, y, sample_weight=None, **kwargs):
            seen.append((np.array(y), np.array(sample_weight)))
            return super()._fit_shared(cache, y, sample_weight, **kwargs)

    monkeypatch.setattr(glmleafboost, "PxGLMTreeRegressor", Recording)
    return seen


def test_classifier_keeps_sample_weights_in_every_fit(fits_seen):
    seen = fits_seen
    sw = np.where(X[:, 0] > 0, 3.0, 1.0)
    model = PxGLMLeafBoostClassifier(n_estimators=3, n_epoch_no_change=10, min_samples_leaf=20).fit(X, YC, sw)
    tr = model.tr_idx_
    np.testing.assert_array_equal(seen[0][0], 4 * YC[tr] - 2)
    np.testing.assert_array_equal(seen[0][1], sw[tr])
    p = 1 / (1 + np.exp(-np.clip(model.estimators_[0].predict(X[tr]), -8, 8)))
    expected = p * (1 - p) * sw[tr]
    np.testing.assert_allclose(seen[1][1], np.maximum(expected / expected.sum(), 2 * np.finfo(float).eps))
    response = seen[1][0]
    assert np.all((np.abs(response) >= 1) & (np.abs(response) <= 8))


@pytest.mark.parametrize("settings", [
    dict(max_depth=2, learning_rate=0.3),
    dict(max_depth=1, learning_rate=1.0, clip_predict=True),
], ids=["shrunk-depth-2", "clipped-trees"])
def test_classifier_iterations_follow_the_logitboost_recursion(fits_seen, capsys, settings):
    # every fit's response and weights, and every printed validation loss, recomputed
    # from the kept trees' own predictions of the training and validation rows
    seen = fits_seen
    sw = np.where(X[:, 1] > 0, 2.0, 0.5)
    model = PxGLMLeafBoostClassifier(n_estimators=5, n_epoch_no_change=10, min_samples_leaf=20, n_split_grid=8,
                                     verbose=True, **settings).fit(X, YC, sw)
    tr, val = model.tr_idx_, model.val_idx_
    losses = [float(line.split()[-1]) for line in capsys.readouterr().out.splitlines()]
    raw_tr, raw_val = np.zeros(len(tr)), np.zeros(len(val))
    sigmoid = lambda r: 1 / (1 + np.exp(-np.clip(r, -8, 8)))  # noqa: E731
    for k, (tree, rate) in enumerate(zip(model.estimators_, model.learning_rates_)):
        response, weights = seen[k]
        if k == 0:
            np.testing.assert_array_equal(response, 4 * YC[tr] - 2)
            np.testing.assert_array_equal(weights, sw[tr])
        else:
            p = sigmoid(raw_tr)
            h = p * (1 - p) * sw[tr]
            np.testing.assert_allclose(weights, np.maximum(h / h.sum(), 2 * np.finfo(float).eps), rtol=1e-12)
            np.testing.assert_allclose(response, np.clip(np.where(YC[tr] == 1, 1 / p, -1 / (1 - p)), -8, 8),
                                       rtol=1e-12)
        raw_tr += rate * tree.predict(X[tr])
        raw_val += rate * tree.predict(X[val])
        p_val = np.clip(sigmoid(raw_val), 1e-7, 1 - 1e-7)
        expected = -np.average(YC[val] * np.log(p_val) + (1 - YC[val]) * np.log(1 - p_val), weights=sw[val])
        assert losses[k] == pytest.approx(expected, abs=1e-5)
    assert len(model.estimators_) == len(losses) == 5


@pytest.mark.parametrize("cls,y", [(PxGLMLeafBoostRegressor, Y), (PxGLMLeafBoostClassifier, YC)])
def test_clone_pickle_copy(cls, y):
    model = cls(name="glm", **FAST).fit(X, y)
    twin = clone(model)
    assert twin.get_params() == model.get_params() and not hasattr(twin, "estimators_")
    for again in (pickle.loads(pickle.dumps(model)), copy.deepcopy(model)):
        np.testing.assert_array_equal(again.get_raw_output(X), model.get_raw_output(X))
        assert again.name == "glm"


def test_name_and_unfitted_errors():
    with pytest.raises(TypeError, match="Argument 'name' has incorrect type"):
        PxGLMLeafBoostRegressor(name=3)
    with pytest.raises(TypeError, match="Argument 'name' has incorrect type"):
        PxGLMLeafBoostClassifier(np.str_("m"))
    with pytest.raises(Exception, match="not fitted"):
        PxGLMLeafBoostRegressor().predict(X)


@pytest.mark.parametrize("cls,y", [(PxGLMLeafBoostRegressor, Y), (PxGLMLeafBoostClassifier, YC)])
def test_no_trees_predicts_the_intercept_per_row(cls, y):
    model = cls(n_estimators=0).fit(X, y)
    assert model.estimators_ == []
    raw = model.get_raw_output(X[:200])
    assert raw.shape == (200,) and not raw.any()
    if cls is PxGLMLeafBoostRegressor:
        pred = model.predict(X[:200])
        assert pred.shape == (200,) and not pred.any()
    else:
        np.testing.assert_array_equal(model.predict_proba(X[:5]), np.full((5, 2), 0.5))
        assert model.predict(X[:5]).shape == (5,)


@pytest.mark.parametrize("params,message", [
    ({"n_estimators": -1}, "n_estimators must be an integer of at least 0"),
    ({"n_estimators": 2.0}, "n_estimators must be an integer of at least 0"),
    ({"learning_rate": -0.1}, "learning_rate must be a non-negative finite number"),
    ({"learning_rate": np.inf}, "learning_rate must be a non-negative finite number"),
    ({"max_depth": 2 ** 63}, "max_depth must be at most 1000"),
])
@pytest.mark.parametrize("cls,y", [(PxGLMLeafBoostRegressor, Y), (PxGLMLeafBoostClassifier, YC)])
def test_setting_errors(cls, y, params, message):
    model = cls(**params)
    with pytest.raises(ValueError, match=message):
        model.fit(X, y)
    assert not hasattr(model, "estimators_")


@pytest.mark.parametrize("cls,y", [(PxGLMLeafBoostRegressor, Y), (PxGLMLeafBoostClassifier, YC)])
def test_zero_validation_weights_and_bad_values(cls, y):
    model = cls(**FAST)
    split = cls(**FAST).fit(X, y)
    w = np.ones(len(y))
    w[split.val_idx_] = 0.0
    with pytest.raises(ValueError, match="validation rows .* sum to zero"):
        model.fit(X, y, w)
    bad = X.copy()
    bad[5, 2] = 1e308
    with pytest.raises(ValueError, match="magnitude above 1e\\+100 in column 2"):
        model.fit(bad, y)
    bad[5, 2] = np.nan
    with pytest.raises(ValueError, match="NaN or infinity in column 2"):
        model.fit(bad, y)
    read_only = X.copy()
    read_only.setflags(write=False)
    np.testing.assert_array_equal(cls(**FAST).fit(read_only, y).get_raw_output(X), split.get_raw_output(X))


def test_effects_refuse_non_finite_rows():
    model = PxGLMLeafBoostRegressor(**FAST).fit(X, Y)
    bad = X.copy()
    bad[9, 3] = np.inf
    names = ["a", "b", "c", "d"]
    with pytest.raises(ValueError, match="column 'd' \\(position 3\\)"):
        model.extract_model_info(bad, names, ["numerical"] * 4)
    model.extract_model_info(X, names, ["numerical"] * 4)
    assert model.plovix_effects_


@pytest.mark.parametrize("simplified", [True, False], ids=["simplified", "full"])
@pytest.mark.parametrize("cls,y", [(PxGLMLeafBoostRegressor, Y), (PxGLMLeafBoostClassifier, YC)])
def test_a_shorter_run_is_the_start_of_a_longer_one(cls, y, simplified):
    # tree counts are compared from the first trees of one long run: the fit cache
    # and the schedule must not make tree k depend on how many trees follow it
    settings = dict(max_depth=2, learning_rate=0.5, min_samples_leaf=20, n_split_grid=8, simplified=simplified)
    long = cls(n_estimators=6, n_epoch_no_change=6, **settings).fit(X, y)
    short = cls(n_estimators=3, n_epoch_no_change=3, **settings).fit(X, y)
    assert len(long.estimators_) == 6 and len(short.estimators_) == 3
    for a, b in zip(short.estimators_, long.estimators_):
        np.testing.assert_array_equal(a.threshold_, b.threshold_)
        np.testing.assert_array_equal(a.node_coef_, b.node_coef_)
    staged = sum(lr * tree.predict(X) for lr, tree in zip(long.learning_rates_[:3], long.estimators_[:3]))
    np.testing.assert_array_equal(short.get_raw_output(X), staged)
    assert not np.array_equal(long.get_raw_output(X), staged)


def test_classifier_thread_count_does_not_change_the_model(monkeypatch):
    # rows enough that every node's features are swept in blocks over the threads, and
    # caller's weights: each iteration's weights differ, so nothing is kept between fits
    rng = np.random.default_rng(4)
    n = 12000
    Xb = rng.normal(size=(n, 6))
    f = Xb[:, 0] + 2 * Xb[:, 1] * (Xb[:, 2] > 0) - np.abs(Xb[:, 3])
    yb = (rng.uniform(size=n) < 1 / (1 + np.exp(-f))).astype(int)
    sw = rng.uniform(0.5, 2.0, size=n)
    models = []
    for threads in ("1", "3"):
        monkeypatch.setenv("OMP_NUM_THREADS", threads)
        models.append(PxGLMLeafBoostClassifier(n_estimators=6, max_depth=3, n_epoch_no_change=6).fit(Xb, yb, sw))
    for a, b in zip(models[0].estimators_, models[1].estimators_):
        assert a.feature_.tolist() == b.feature_.tolist()
        np.testing.assert_array_equal(a.threshold_, b.threshold_)
        np.testing.assert_array_equal(a.node_coef_, b.node_coef_)
    np.testing.assert_array_equal(models[0].decision_function(Xb), models[1].decision_function(Xb))
    assert len(models[0].estimators_) == 6


def _assert_same_models(models, n_trees, X_new):
    """Every model has the first one's n_trees trees and raw output on X_new, bit for bit."""
    for other in models[1:]:
        assert len(other.estimators_) == len(models[0].estimators_) == n_trees
        for a, b in zip(models[0].estimators_, other.estimators_):
            assert a.feature_.tolist() == b.feature_.tolist()
            np.testing.assert_array_equal(a.threshold_, b.threshold_)
            np.testing.assert_array_equal(a.node_coef_, b.node_coef_)
            np.testing.assert_array_equal(a.node_intercept_, b.node_intercept_)
        np.testing.assert_array_equal(models[0].get_raw_output(X_new), other.get_raw_output(X_new))


@pytest.mark.parametrize("kind", ["regressor", "classifier"])
def test_more_threads_than_cores_do_not_change_the_model(monkeypatch, kind):
    # a process may be offered more cores than it runs on: seven threads share the real
    # ones, so workers are descheduled mid-run and the others take their tasks; weights,
    # held-out rows scored with every tree
    rng = np.random.default_rng(21)
    n = 9000
    Xs = rng.normal(size=(n, 5))
    f = Xs[:, 0] + 2 * Xs[:, 1] * (Xs[:, 2] > 0) - np.abs(Xs[:, 3])
    w = rng.uniform(0.5, 2.0, size=n)
    if kind == "classifier":
        ys = (rng.uniform(size=n) < 1 / (1 + np.exp(-f))).astype(int)
        make = lambda: PxGLMLeafBoostClassifier(n_estimators=5, max_depth=3, n_epoch_no_change=5)
    else:
        ys = f + rng.normal(size=n)
        make = lambda: PxGLMLeafBoostRegressor(n_estimators=5, max_depth=3, n_epoch_no_change=5)
    monkeypatch.setattr(os, "sched_getaffinity", lambda pid: set(range(7)))
    models = []
    for threads in ("1", "7"):
        monkeypatch.setenv("OMP_NUM_THREADS", threads)
        models.append(make().fit(Xs, ys, w))
    _assert_same_models(models, 5, Xs)


@pytest.mark.parametrize("clip", [False, True], ids=["unclipped", "clipped"])
@pytest.mark.parametrize("grid", [{}, {"n_split_grid": 100}], ids=["byte-bins", "wide-bins"])
def test_regressor_thread_count_does_not_change_the_model(monkeypatch, clip, grid):
    # few rows a node for the threads, so that the nodes' sums are cut into feature
    # blocks as well as row shares, and the unclipped trees' response updates are taken
    # in the first of those sweeps; weights and a held-out set that is predicted per tree;
    # a fine grid gives more bins a feature than a byte codes
    rng = np.random.default_rng(8)
    n = 12000
    Xr = rng.normal(size=(n, 7))
    y = Xr @ rng.normal(size=7) + np.abs(Xr[:, 1]) * (Xr[:, 2] > 0) + np.sin(2 * Xr[:, 3]) + rng.normal(size=n)
    w = rng.uniform(0.2, 2.0, size=n)
    X_new = rng.normal(size=(500, 7))
    models = []
    for threads in ("1", "3", "8"):
        monkeypatch.setenv("OMP_NUM_THREADS", threads)
        models.append(PxGLMLeafBoostRegressor(n_estimators=8, max_depth=3, n_epoch_no_change=8, learning_rate=0.5,
                                              clip_predict=clip, **grid).fit(Xr, y, w))
    _assert_same_models(models, 8, X_new)
    for other in models[1:]:
        np.testing.assert_array_equal(models[0].predict(X_new), other.predict(X_new))


@pytest.mark.parametrize(
    "n, p, seed, thread_counts, depth, n_trees",
    [
        # three row shares at the root (its training rows) on two threads: the root's sweep
        # is cut into feature blocks too, so that no thread waits out a round; on four
        # threads the blocks come from shares fewer than threads
        pytest.param(17500, 20, 21, ("1", "2", "4"), 2, 5, id="root"),
        # nodes of one to nine row shares on three, five and twelve threads: those of fewer
        # shares than threads are cut into feature blocks, smaller children (all their sums)
        # and larger ones (their residual sums alone) alike
        pytest.param(50000, 8, 37, ("1", "3", "5", "12"), 3, 4, id="nodes"),
    ],
)
@pytest.mark.parametrize("cls", [PxGLMLeafBoostRegressor, PxGLMLeafBoostClassifier])
def test_sweeps_cut_to_fill_the_threads_do_not_change_the_model(monkeypatch, cls, n, p, seed, thread_counts, depth,
                                                                n_trees):
    # weights, held-out rows, every tree bit for bit
    rng = np.random.default_rng(seed)
    Xr = rng.normal(size=(n, p))
    f = (Xr * rng.normal(size=p)).sum(axis=1) + np.abs(Xr[:, 1]) * (Xr[:, 2] > 0) + np.sin(2 * Xr[:, 3])
    if cls is PxGLMLeafBoostClassifier:
        y = (rng.uniform(size=n) < 1 / (1 + np.exp(-f))).astype(int)
    else:
        y = f + rng.normal(size=n)
    w = rng.uniform(0.2, 2.0, size=n)
    X_new = rng.normal(size=(500, p))
    monkeypatch.setattr(os, "sched_getaffinity", lambda pid: set(range(12)))
    models = []
    for threads in thread_counts:
        monkeypatch.setenv("OMP_NUM_THREADS", threads)
        models.append(cls(n_estimators=n_trees, max_depth=depth, n_epoch_no_change=n_trees,
                          learning_rate=0.5).fit(Xr, y, w))
    _assert_same_models(models, n_trees, X_new)


@pytest.mark.parametrize("depth", [0, 1, 3])
@pytest.mark.parametrize("weighted", [False, True], ids=["unweighted", "weighted"])
@pytest.mark.parametrize("clip", [False, True], ids=["unclipped", "clipped"])
def test_regressor_trees_follow_the_residual_recursion(depth, weighted, clip):
    # every tree is the plain fit of the training residuals that the trees before it
    # leave (unclipped trees take them in the next tree's fit), and the caller's
    # response is left as it was
    rng = np.random.default_rng(5)
    n = 1500
    Xr = rng.normal(size=(n, 6))
    y = Xr[:, 0] + np.abs(Xr[:, 1]) * (Xr[:, 2] > 0) + np.sin(2 * Xr[:, 3]) + 0.2 * rng.normal(size=n)
    w = rng.uniform(0.2, 2.0, size=n) if weighted else None
    y_before = y.copy()
    settings = dict(max_depth=depth, min_samples_leaf=30, n_split_grid=10, n_feature_search=3, clip_predict=clip)
    model = PxGLMLeafBoostRegressor(n_estimators=5, n_epoch_no_change=5, learning_rate=0.4, **settings)
    model.fit(Xr, y, sample_weight=w)
    np.testing.assert_array_equal(y, y_before)
    assert len(model.estimators_) == 5
    tr = model.tr_idx_
    resid = y[tr].copy()
    for rate, tree in zip(model.learning_rates_, model.estimators_):
        plain = PxGLMTreeRegressor(**settings).fit(Xr[tr], resid, None if w is None else w[tr])
        assert tree.feature_.tolist() == plain.feature_.tolist()
        np.testing.assert_array_equal(tree.threshold_, plain.threshold_)
        np.testing.assert_allclose(tree.node_coef_, plain.node_coef_, rtol=0, atol=1e-10)
        resid = resid - rate * plain.predict(Xr[tr])


@pytest.mark.parametrize("depth", [1, 3])
@pytest.mark.parametrize("weights", ["none", "caller", "some-zero"])
@pytest.mark.parametrize("clip", [False, True], ids=["unclipped", "clipped"])
def test_classifier_trees_are_plain_fits_of_the_logitboost_recursion(depth, weights, clip):
    # every tree is the plain fit of the working response and weights that the trees
    # before it give, recomputed here from their own predictions; rows enough for several
    # chunks of the fit's sums, and zero weights, whose floored weights the trees keep
    rng = np.random.default_rng(8)
    n = 6000
    Xc = rng.normal(size=(n, 5))
    f = Xc[:, 0] - np.abs(Xc[:, 1]) + 2 * Xc[:, 2] * (Xc[:, 3] > 0)
    yc = (rng.uniform(size=n) < 1 / (1 + np.exp(-f))).astype(int)
    sw = {"none": None, "caller": rng.uniform(0.3, 3.0, size=n),
          "some-zero": np.where(rng.uniform(size=n) < 0.1, 0.0, 1.0)}[weights]
    settings = dict(max_depth=depth, min_samples_leaf=40, n_split_grid=10, n_feature_search=3, clip_predict=clip)
    model = PxGLMLeafBoostClassifier(n_estimators=6, n_epoch_no_change=6, learning_rate=0.5, **settings)
    model.fit(Xc, yc, sample_weight=sw)
    assert len(model.estimators_) == 6
    tr = model.tr_idx_
    s = np.ones(n) if sw is None else sw
    raw = np.zeros(len(tr))
    z, w = 4.0 * yc[tr] - 2, s[tr].copy()
    for rate, tree in zip(model.learning_rates_, model.estimators_):
        plain = PxGLMTreeRegressor(**settings).fit(Xc[tr], z, w)
        assert tree.feature_.tolist() == plain.feature_.tolist()
        np.testing.assert_array_equal(tree.threshold_, plain.threshold_)
        np.testing.assert_allclose(tree.node_coef_, plain.node_coef_, rtol=1e-9, atol=1e-12)
        raw += rate * plain.predict(Xc[tr])
        p = 1 / (1 + np.exp(-np.clip(raw, -8, 8)))
        h = p * (1 - p) * s[tr]
        w = np.maximum(h / h.sum(), 2 * np.finfo(float).eps)
        z = np.clip(np.where(yc[tr] == 1, 1 / p, -1 / (1 - p)), -8, 8)
