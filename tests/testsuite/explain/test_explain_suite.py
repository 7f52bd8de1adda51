"""Every explain method of the suite, end to end on a regression and a classification sample."""

import numpy as np
import pytest
from sklearn.ensemble import HistGradientBoostingClassifier, HistGradientBoostingRegressor

from plovix.data.dataset_store import DatasetStore
from plovix.models.wrappers.sklearn import PxSKLearnClassifier, PxSKLearnRegressor
from plovix.testsuite.validation_suite import ValidationSuite


def _suite(name, wrapper, estimator):
    ds = DatasetStore()
    ds.load(name)
    ds.set_active_samples(np.arange(600))
    ds.set_random_split(test_ratio=0.3, random_state=0)
    X, y, _ = ds.get_X_y_data(dataset="train")
    model = wrapper(estimator, name="hgb")
    model.fit(X, y.ravel())
    return ValidationSuite(dataset=ds, model=model, name="explain-" + name), ds, model


@pytest.fixture(scope="module")
def suites(explain_home):
    return {
        "Regression": _suite("CaliforniaHousing", PxSKLearnRegressor,
                             HistGradientBoostingRegressor(max_iter=15, max_depth=3)),
        "Classification": _suite("SimuCredit", PxSKLearnClassifier,
                                 HistGradientBoostingClassifier(max_iter=15, max_depth=3)),
    }


CALLS = [
    ("explain_pfi", dict(n_repeats=3)),
    ("explain_hstatistic", dict(features=None, grid_resolution=4)),
    ("explain_pdp", dict(grid_resolution=5)),
    ("explain_ale", dict(features=None, grid_resolution=5)),
    ("explain_lime", dict(sample_index=3)),
    ("explain_shap", dict(sample_index=3, baseline_sample_size=20)),
]


@pytest.mark.parametrize("task", ["Regression", "Classification"])
@pytest.mark.parametrize("method, kwargs", CALLS)
def test_explain_methods_run_through_the_suite(suites, task, method, kwargs):
    suite, ds, _ = suites[task]
    res = getattr(suite, method)(**kwargs)
    assert res.key == method and res.model == "hgb" and res.data == ds.name and res.func is None
    charts = [res.options] if "chart_id" in res.options else list(res.options.values())
    assert charts and all("chart_id" in c for c in charts)
    if method in ("explain_pdp", "explain_ale"):
        assert list(res.options) == list(ds.feature_names)
    if method == "explain_hstatistic":
        assert res.table.shape == (len(ds.feature_names),) * 2


def test_shap_on_a_sample_adds_up(suites):
    suite, ds, model = suites["Classification"]
    res = suite.explain_shap(sample_index=0, baseline_sample_index=4)
    X = ds.get_X_y_data(dataset="test")[0]
    B = ds.get_X_y_data(dataset="train")[0]
    expected = model.predict_proba(X[:1])[0, 1] - model.predict_proba(B[4:5])[0, 1]
    np.testing.assert_allclose(res.value["Effect"].sum(), expected, rtol=1e-6, atol=1e-9)
