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

