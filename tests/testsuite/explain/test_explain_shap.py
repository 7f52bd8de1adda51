"""SHAPExplainer: additivity, the class-1 values of every output layout, the logger level."""

import subprocess
import sys

import numpy as np
import pytest
import shap

from plovix.testsuite.explain.shap import SHAPExplainer, class_one_values

from explain_toys import Additive, LogitModel


@pytest.mark.parametrize("store, model, response", [
    ("reg_store", Additive([2.0, -1.0, 0.5], product=(0, 1)), lambda m, X: m.predict(X)),
    ("clf_store", LogitModel([2.0, -1.0, 0.5]), lambda m, X: m.predict_proba(X)[:, 1]),
])
def test_values_add_up_to_prediction_minus_background_mean(request, store, model, response):
    store = request.getfixturevalue(store)
    res = SHAPExplainer(store, model).run(sample_index=2, baseline_sample_size=40, random_state=1)
    X = store.get_X_y_data(dataset="test")[0]
    background = shap.maskers.Independent(store.get_X_y_data(dataset="train")[0], max_samples=40).data
    expected = response(model, X[2:3])[0] - response(model, background).mean()
    np.testing.assert_allclose(res.value["Effect"].sum(), expected, rtol=1e-6, atol=1e-9)
    assert res.table.columns.tolist() == ["Name", "Value", "Effect"] and res.table["Name"].tolist() == ["a", "b", "c"]
    order = np.argsort(np.abs(res.value["Effect"]))
    assert res.options["series"][0]["x_value"] == list(np.asarray(res.value["Name"])[order])


def test_single_baseline_row(clf_store):
    model = LogitModel([2.0, -1.0, 0.5])
    res = SHAPExplainer(clf_store, model).run(dataset="train", sample_index=1, baseline_dataset="test",
                                               baseline_sample_index=7)
    X = clf_store.get_X_y_data(dataset="train")[0]
    B = clf_store.get_X_y_data(dataset="test")[0]
    p = model.predict_proba
    np.testing.assert_allclose(res.value["Effect"].sum(), p(X[1:2])[0, 1] - p(B[7:8])[0, 1], rtol=1e-6)
    assert res.inputs["baseline_sample_index"] == 7


CLASS0, CLASS1 = np.array([-1.0, -2.0]), np.array([1.0, 2.0])


@pytest.mark.parametrize("layout", [
    [CLASS0, CLASS1],                                   # one vector per output
    np.column_stack([CLASS0, CLASS1]),                  # (p, outputs)
    np.column_stack([CLASS0, CLASS1])[None],            # (1, p, outputs)
    [CLASS0[None], CLASS1[None]],                       # one (1, p) per output
])
def test_class_one_values_of_every_layout(layout):
    # two features and two classes: a transposed reading would mix the classes up
    np.testing.assert_array_equal(class_one_values(layout, 2), CLASS1)


@pytest.mark.parametrize("preset, expected", [(None, "WARNING"), ("DEBUG", "DEBUG")])
def test_logger_level_is_set_only_when_still_default(preset, expected, tmp_path):
    code = ("import logging\n"
            + ("logging.getLogger('shap').setLevel(logging.%s)\n" % preset if preset else "")
            + "import plovix.testsuite.explain.shap\n"
              "print(logging.getLevelName(logging.getLogger('shap').level))\n")
    # run outside the checkout: "-c" puts the working folder first on the path, and the
    # source tree there holds no compiled modules
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True,
                         cwd=tmp_path)
    assert out.stdout.strip().splitlines()[-1] == expected


@pytest.fixture(scope="module")
def wide_store(explain_home):
    from explain_toys import make_store

    r = np.random.default_rng(5)
    X = r.normal(size=(300, 23))
    y = X @ np.linspace(-2, 2.2, 23) + r.normal(scale=0.1, size=300)
    return make_store(X, y, "Regression", names=["x%d" % j for j in range(23)])


def test_every_feature_keeps_its_effect_on_wide_data(wide_store):
    coef = np.linspace(-2, 2.2, 23)
    model = Additive(coef)
    res = SHAPExplainer(wide_store, model).run(sample_index=3, baseline_sample_size=30)
    X = wide_store.get_X_y_data(dataset="test")[0]
    background = shap.maskers.Independent(wide_store.get_X_y_data(dataset="train")[0], max_samples=30).data
    # an additive model's exact values: each feature's term against its background mean
    np.testing.assert_allclose(res.value["Effect"], coef * (X[3] - background.mean(axis=0)), rtol=1e-6, atol=1e-8)
    assert res.value["Explainer"] == "kernel"


@pytest.mark.parametrize("kind", ["linear", "forest", "boosting", "forest_clf"])
def test_exact_explainers_for_trees_and_linear_models(wide_store, clf_store, kind):
    from sklearn.ensemble import GradientBoostingRegressor, RandomForestClassifier, RandomForestRegressor
    from sklearn.linear_model import LinearRegression

    from plovix.models import PxSKLearnClassifier, PxSKLearnRegressor

    store = clf_store if kind == "forest_clf" else wide_store
    estimator = {"linear": LinearRegression(), "forest": RandomForestRegressor(n_estimators=5, max_depth=4),
                 "boosting": GradientBoostingRegressor(n_estimators=10, max_depth=2),
                 "forest_clf": RandomForestClassifier(n_estimators=5, max_depth=3)}[kind]
    X, y, _ = store.get_X_y_data(dataset="train")
    estimator.fit(X, np.ravel(y))
    wrapper = PxSKLearnClassifier if kind == "forest_clf" else PxSKLearnRegressor
    model = wrapper(estimator, name=kind)
    res = SHAPExplainer(store, model).run(sample_index=4, baseline_sample_size=25)
    assert res.value["Explainer"] == ("linear" if kind == "linear" else "tree")
    Xt = store.get_X_y_data(dataset="test")[0]
    background = shap.maskers.Independent(X, max_samples=25).data
    if kind == "forest_clf":
        f = lambda rows: model.predict_proba(rows)[:, 1]  # noqa: E731
    else:
        f = model.predict
    np.testing.assert_allclose(res.value["Effect"].sum(), f(Xt[4:5])[0] - f(background).mean(), rtol=1e-6,
                               atol=1e-9)
    if kind == "linear":
        np.testing.assert_allclose(res.value["Effect"], estimator.coef_ * (Xt[4] - background.mean(axis=0)),
                                   rtol=1e-8, atol=1e-10)


@pytest.mark.parametrize("kind", ["boosting", "forest_clf"])
def test_default_background_runs_the_tree_explainer_on_every_row(wide_store, clf_store, kind):
    # more than 100 training rows with the default baseline_sample_size: the whole background
    # must reach the tree explainer, not the library's 100-row cut of it
    from sklearn.ensemble import GradientBoostingRegressor, RandomForestClassifier

    from plovix.models import PxSKLearnClassifier, PxSKLearnRegressor

    store = clf_store if kind == "forest_clf" else wide_store
    X, y, _ = store.get_X_y_data(dataset="train")
    assert X.shape[0] > 100
    if kind == "forest_clf":
        estimator = RandomForestClassifier(n_estimators=5, max_depth=3, random_state=0).fit(X, np.ravel(y))
        model, output = PxSKLearnClassifier(estimator, name=kind), "probability"
    else:
        estimator = GradientBoostingRegressor(n_estimators=10, max_depth=2, random_state=0).fit(X, np.ravel(y))
        model, output = PxSKLearnRegressor(estimator, name=kind), "raw"
    res = SHAPExplainer(store, model).run(sample_index=4)
    assert res.value["Explainer"] == "tree"
    # fewer training rows than baseline_sample_size: the background is the whole split
    row = store.get_X_y_data(dataset="test")[0][4:5]
    reference = shap.TreeExplainer(estimator, data=shap.maskers.Independent(X, max_samples=len(X)),
                                   feature_perturbation="interventional", model_output=output).shap_values(row)
    if kind == "forest_clf":
        reference = class_one_values(reference, X.shape[1])
    np.testing.assert_allclose(res.value["Effect"], np.ravel(reference), rtol=1e-10, atol=1e-12)



INTERRUPTED_FIRST_IMPORT = r"""
import importlib.abc, os, sys
import numpy as np
sys.path.insert(0, %(toys)r)
from explain_toys import Additive, make_store
from plovix.testsuite.explain.shap import SHAPExplainer


class Interrupt(importlib.abc.MetaPathFinder):
    # Ctrl-C arriving while the library imports this module, after others have finished
    armed = True

    def find_spec(self, name, path=None, target=None):
        if name == %(target)r and Interrupt.armed:
            Interrupt.armed = False
            raise KeyboardInterrupt
        return None


sys.meta_path.insert(0, Interrupt())
r = np.random.default_rng(1)
X = r.normal(size=(60, 2))
store = make_store(X, X @ np.array([1.0, -2.0]), "Regression", names=["a", "b"])
explainer = SHAPExplainer(store, Additive([1.0, -2.0]))
try:
    explainer.run(sample_index=1, baseline_sample_size=20)
except KeyboardInterrupt:
    print("interrupted")
res = explainer.run(sample_index=1, baseline_sample_size=20)
import matplotlib.pyplot
print(round(float(np.sum(res.value["Effect"])), 6), matplotlib.pyplot.figure.__name__)
"""


@pytest.mark.parametrize("target", ["shap.explainers._coalition", "matplotlib._api"])
def test_an_interrupted_first_import_leaves_the_next_call_working(target, tmp_path):
    import os

    toys = os.path.dirname(os.path.abspath(__file__))
    code = INTERRUPTED_FIRST_IMPORT % {"toys": toys, "target": target}
    env = dict(os.environ, MLFLOW_HOME=str(tmp_path / "store"))
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, cwd=tmp_path, env=env)
    assert out.returncode == 0, out.stderr[-2000:]
    lines = out.stdout.strip().splitlines()
    assert lines[0] == "interrupted" and lines[-1].endswith(" figure")


def enumerated_shapley(f, x, background):
    """Interventional Shapley values of f at the row x against the background rows, by summing
    over every coalition: v(S) is the mean of f over the background rows with the features
    of S taken from x."""
    from itertools import product
    from math import factorial

    x = np.asarray(x, dtype=float).reshape(-1)
    p = x.size
    masks = np.array(list(product([False, True], repeat=p)))
    rows = np.where(masks[:, None, :], x, background[None, :, :]).reshape(-1, p)
    v = np.asarray(f(rows), dtype=float).reshape(len(masks), len(background)).mean(axis=1)
    position = {tuple(mask): k for k, mask in enumerate(masks)}
    phi = np.zeros(p)
    for k, mask in enumerate(masks):
        size = int(mask.sum())
        weight = factorial(size) * factorial(p - size - 1) / factorial(p) if size < p else 0.0
        for i in np.flatnonzero(~mask):
            joined = mask.copy()
            joined[i] = True
            phi[i] += weight * (v[position[tuple(joined)]] - v[k])
    return phi


def _classifier(kind):
    from sklearn.ensemble import GradientBoostingClassifier, RandomForestClassifier

    if kind == "xgboost":
        import xgboost
        return xgboost.XGBClassifier(n_estimators=40, max_depth=3, n_jobs=1, random_state=0)
    if kind == "lightgbm":
        import lightgbm
        return lightgbm.LGBMClassifier(n_estimators=40, num_leaves=8, min_child_samples=5, verbose=-1, n_jobs=1,
                                       random_state=0)
    if kind == "gbm":
        return GradientBoostingClassifier(n_estimators=40, max_depth=3, random_state=0)
    return RandomForestClassifier(n_estimators=20, max_depth=4, random_state=0)


@pytest.fixture(scope="module")
def five_feature_clf(explain_home):
    from explain_toys import make_store

    r = np.random.default_rng(11)
    X = r.normal(size=(260, 5))
    y = (X[:, 0] * X[:, 1] + 2 * X[:, 2] - X[:, 3] ** 2 + r.normal(scale=0.5, size=260) > 0).astype(float)
    # 60 training rows: the whole split is the background
    return make_store(X, y, "Classification", n_train=60)


@pytest.mark.parametrize("kind, explainer", [
    ("gbm", "kernel"), ("xgboost", "kernel"), ("lightgbm", "kernel"), ("forest", "tree")])
def test_classifier_values_are_shapley_values_of_the_probability(five_feature_clf, kind, explainer):
    # boosted trees add up to log-odds; their values must still be those of the probability
    from plovix.models import PxSKLearnClassifier

    X, y, _ = five_feature_clf.get_X_y_data(dataset="train")
    model = PxSKLearnClassifier(_classifier(kind).fit(X, np.ravel(y)), name=kind)
    Xt = five_feature_clf.get_X_y_data(dataset="test")[0]
    for index in (0, 7, 33):
        res = SHAPExplainer(five_feature_clf, model).run(sample_index=index)
        exact = enumerated_shapley(lambda rows: model.predict_proba(rows)[:, 1], Xt[index], X)
        assert res.value["Explainer"] == explainer
        np.testing.assert_allclose(res.value["Effect"], exact, rtol=0, atol=1e-7 * max(1.0, np.abs(exact).max()))


def _thresholds(estimator):
    """(feature, threshold) of every split of a fitted scikit-learn or XGBoost tree model."""
    if type(estimator).__module__.startswith("lightgbm"):
        frame = estimator.booster_.trees_to_dataframe().dropna(subset=["split_feature"])
        return [(int(f.split("_")[-1]), float(t)) for f, t in zip(frame["split_feature"], frame["threshold"])]
    if type(estimator).__module__.startswith("xgboost"):
        frame = estimator.get_booster().trees_to_dataframe()
        frame = frame[frame["Feature"] != "Leaf"]
        return [(int(f[1:]), float(np.float32(s))) for f, s in zip(frame["Feature"], frame["Split"])]
    trees = getattr(estimator, "estimators_", [estimator])
    found = []
    for tree in np.ravel(trees):
        t = tree.tree_
        found += [(int(f), float(v)) for f, v in zip(t.feature, t.threshold) if f >= 0]
    return found


def _at_thresholds(thresholds, p, n, rng):
    """n rows whose values lie at the thresholds: the single-precision neighbours on either
    side and the doubles next to them, where a walk in the wrong precision goes the other way."""
    candidates = [[] for _ in range(p)]
    for feature, t in thresholds:
        t32 = np.float32(t)
        for value in (np.nextafter(t32, np.float32(-np.inf)), t32, np.nextafter(t32, np.float32(np.inf))):
            candidates[feature].append(float(value))
        candidates[feature] += [np.nextafter(t, -np.inf), np.nextafter(t, np.inf)]
    return np.column_stack([rng.choice(candidates[j], size=n) for j in range(p)])


@pytest.mark.parametrize("kind", ["gbm", "forest", "tree", "xgboost", "lightgbm"])
def test_tree_values_are_exact_for_rows_placed_at_thresholds(explain_home, kind):
    from sklearn.ensemble import GradientBoostingRegressor, RandomForestRegressor
    from sklearn.tree import DecisionTreeRegressor

    from explain_toys import make_store
    from plovix.models import PxSKLearnRegressor

    rng = np.random.default_rng(3)
    X0 = rng.normal(size=(300, 4))
    y0 = X0[:, 0] * 3 + np.sin(2 * X0[:, 1]) + X0[:, 2] * X0[:, 3]
    if kind == "xgboost":
        import xgboost
        estimator = xgboost.XGBRegressor(n_estimators=30, max_depth=3, n_jobs=1, random_state=0)
    elif kind == "lightgbm":
        import lightgbm
        estimator = lightgbm.LGBMRegressor(n_estimators=30, num_leaves=8, verbose=-1, n_jobs=1, random_state=0)
    else:
        estimator = {"gbm": GradientBoostingRegressor(n_estimators=30, max_depth=3, random_state=0),
                     "forest": RandomForestRegressor(n_estimators=10, max_depth=5, random_state=0),
                     "tree": DecisionTreeRegressor(max_depth=6, random_state=0)}[kind]
    estimator.fit(X0, y0)
    model = PxSKLearnRegressor(estimator, name=kind)
    X = _at_thresholds(_thresholds(estimator), 4, 80, rng)
    store = make_store(X, model.predict(X), "Regression", n_train=40)
    background = store.get_X_y_data(dataset="train")[0]
    Xt = store.get_X_y_data(dataset="test")[0]
    for index in range(0, 40, 4):
        res = SHAPExplainer(store, model).run(sample_index=index)
        exact = enumerated_shapley(model.predict, Xt[index], background)
        # LightGBM compares doubles, which the tree explainer's walk cannot hold: rows next
        # to its thresholds are explained by the kernel explainer
        assert res.value["Explainer"] == ("kernel" if kind == "lightgbm" else "tree")
        # the tree explainer keeps leaf values in single precision
        np.testing.assert_allclose(res.value["Effect"], exact, rtol=0, atol=1e-5 * max(1.0, np.abs(exact).max()))
