"""Every diagnose method of the single-model tests, end to end through the suite on built-in samples."""

import copy
import json

import numpy as np
import pandas as pd
import pytest

from plovix.data.dataset_store import DatasetStore
from plovix.models.wrappers.builtin.xgboost import PxXGBClassifier, PxXGBRegressor
from plovix.testsuite.validation_suite import ValidationSuite
from plovix.utils.helper import NumpyEncoder


def _suite(sample, model_class, name):
    ds = DatasetStore(name=sample)
    ds.load(sample)
    ds.set_active_samples(np.arange(600))
    ds.set_random_split(test_ratio=0.5, random_state=0)
    X, y, _ = ds.get_X_y_data("train")
    model = model_class(name=name, n_estimators=10, max_depth=2, n_jobs=1).fit(X, y.ravel())
    return ValidationSuite(dataset=ds, model=model, name="suite-" + name), ds


@pytest.fixture(scope="module", params=["regression", "classification"])
def suite(request, shared_store):
    if request.param == "regression":
        return _suite("CaliforniaHousing", PxXGBRegressor, "xgb-reg")
    return _suite("SimuCredit", PxXGBClassifier, "xgb-clf")


# keywords per method, from the active feature names of the sample
CALLS = [
    ("diagnose_robustness", lambda f: dict(n_repeats=2, noise_levels=(0.1, 0.2), perturb_features=(f[0], f[2]))),
    ("diagnose_reliability", lambda f: dict(max_depth=2)),
    ("diagnose_resilience", lambda f: dict(method="worst-cluster", n_clusters=3, alphas=(0.2, 0.4))),
    ("diagnose_residual_analysis", lambda f: dict(sample_size=100)),
    ("diagnose_residual_interpret", lambda f: dict(n_estimators=5, learning_rate=0.5)),
    ("diagnose_accuracy_by_slice", lambda f: dict(bins=3)),
    ("diagnose_accuracy_by_slice", lambda f: dict(features=(f[0], f[1]), method="quantile", bins=3)),
    ("diagnose_slicing_overfit", lambda f: dict(bins=3)),
    ("diagnose_slicing_robustness", lambda f: dict(features=((f[0],), (f[1],)), bins=3, n_repeats=2)),
]


def _check_result(result, key):
    assert result.key == key and result.model is not None
    assert list(result.inputs) == sorted(result.inputs)
    charts = [result.options] if "chart_id" in result.options else list(result.options.values())
    assert charts and all(isinstance(c, dict) and "chart_id" in c and "visualMap" in c for c in charts)
    assert result.table is None or (isinstance(result.table, pd.DataFrame)
                                    and not isinstance(result.table.index, pd.MultiIndex))
    json.dumps(result.value, cls=NumpyEncoder)
    copy.deepcopy(result)


@pytest.mark.parametrize("method, kwargs", CALLS, ids=[c[0] + "-" + str(i) for i, c in enumerate(CALLS)])
def test_diagnose_method_runs(suite, method, kwargs):
    vs, ds = suite
    result = getattr(vs, method)(**kwargs(ds.feature_names))
    _check_result(result, method)
    # stored and read back like any other result
    name = "%s-%d" % (method, CALLS.index((method, kwargs)))
    vs.register(name=name, test_result=result)
    loaded = vs.load_registered_test(name=name)
    assert loaded["key"] == method
    if result.table is not None:
        assert loaded["table"].shape == result.table.shape


def test_diagnose_fairness_runs(suite):
    vs, ds = suite
    if ds.name == "SimuCredit":
        config = {"Gender": {"feature": "Gender", "protected": 0, "reference": 1}}
    else:
        config = {"Old": {"feature": "HouseAge", "protected": {"lower": 30}, "reference": {"upper": 30}}}
    result = vs.diagnose_fairness(group_config=config, threshold=0.8)
    _check_result(result, "diagnose_fairness")
    assert list(result.table.columns) == list(config)
