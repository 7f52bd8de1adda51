"""Every compare method through the suite, with the real single-model tests,
on a regression and a classification sample and two small models."""

import copy
import json

import numpy as np
import pytest
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor

from plovix.data.dataset_store import DatasetStore
from plovix.models import PxSKLearnClassifier, PxSKLearnRegressor
from plovix.testsuite.diagnose.reliability_by_slice import ReliabilityBySlice
from plovix.testsuite.diagnose.slicing_overfit import SlicingOverfit
from plovix.testsuite.validation_suite import ValidationSuite
from plovix.utils.helper import NumpyEncoder

GROUPS = {
    "Classification": {"Gender": {"feature": "Gender", "protected": 0, "reference": 1},
                       "Race": {"feature": "Race", "protected": 0, "reference": 1}},
    "Regression": {"Old": {"feature": "HouseAge", "protected": {"lower": 30}, "reference": {"upper": 30}}},
}
FEATURE = {"Classification": "Balance", "Regression": "MedInc"}


def _suite(sample, inactive, models):
    ds = DatasetStore(name=sample)
    ds.load(sample)
    ds.set_active_samples(np.arange(500))
    if inactive:
        ds.set_inactive_features(inactive)
    ds.set_random_split(test_ratio=0.4, random_state=0)
    X, y, _ = ds.get_X_y_data(dataset="train")
    for m in models:
        m.fit(X, np.ravel(y))
    return ValidationSuite(dataset=ds, model=models[0], models=models)


@pytest.fixture(scope="module")
def suites(shared_store):
    return {
        "Classification": _suite("SimuCredit", ["Gender", "Race"], [
            PxSKLearnClassifier(LogisticRegression(max_iter=1000), name="logit"),
            PxSKLearnClassifier(DecisionTreeClassifier(max_depth=3, random_state=0), name="tree")]),
        "Regression": _suite("CaliforniaHousing", None, [
            PxSKLearnRegressor(LinearRegression(), name="ols"),
            PxSKLearnRegressor(DecisionTreeRegressor(max_depth=3, random_state=0), name="tree")]),
    }


def _calls(task):
    feature, groups = FEATURE[task], GROUPS[task]
    return [
        ("compare_accuracy_table", {}),
        ("compare_accuracy_by_slice", {"features": feature, "bins": 4}),
        ("compare_slicing_overfit", {"features": feature, "bins": 4}),
        ("compare_reliability_by_slice", {"features": feature, "bins": 4, "max_depth": 2}),
        ("compare_slicing_robustness", {"features": feature, "bins": 4, "n_repeats": 3}),
        ("compare_fairness_by_slice", {"group_config": groups, "features": feature, "bins": 3}),
        ("compare_robustness", {"n_repeats": 3, "noise_levels": (0.1, 0.2)}),
        ("compare_reliability", {"max_depth": 2}),
        ("compare_resilience", {"alphas": (0.2, 0.5)}),
        ("compare_residual_groups", {"n_clusters": 3, "rf_n_estimators": 10, "sample_size": 200}),
        ("compare_fairness", {"group_config": groups}),
    ]


CASES = [(task, method, kwargs) for task in ("Regression", "Classification") for method, kwargs in _calls(task)]


@pytest.mark.parametrize("task, method, kwargs", CASES, ids=["%s-%s" % (c[0], c[1]) for c in CASES])
def test_every_comparison_runs_draws_and_saves(suites, task, method, kwargs, tmp_path, picture_check):
    given = copy.deepcopy(kwargs)
    result = getattr(suites[task], method)(**kwargs)
    assert kwargs == given
    assert result.key == method and result.model == [m.name for m in suites[task]._ValidationSuite__models]
    assert list(result.value) == result.model
    if method == "compare_accuracy_table":
        assert list(result.table.index) == result.model
    else:
        assert list(result.table.columns.get_level_values(0).unique()) == result.model
    assert not isinstance(result.table.index[0], tuple)
    names = result.get_figure_names()
    assert names and all(n is None or isinstance(n, str) for n in names)
    assert list(result.inputs) == sorted(result.inputs)
    json.dumps(result.inputs)
    json.dumps(result.options)
    json.dumps(result.value, cls=NumpyEncoder)
    copy.deepcopy(result)
    result.plot_save(file_name=str(tmp_path / "chart"))
    saved = list(tmp_path.iterdir())
    assert saved
    for path in saved:
        picture_check(path, 600, 600, result.options if len(saved) == 1 else None)


def test_overfit_chart_segments_are_those_of_the_single_test(suites):
    suite = suites["Regression"]
    models = suite._ValidationSuite__models
    result = suite.compare_slicing_overfit(features="MedInc", bins=5)
    alone = SlicingOverfit(dataset=suite.get_dataset(), model=models[0]).run(features="MedInc", bins=5)
    bars = result.options["series"][-1]
    assert bars["x_value"] == [str(r["Segment"]) for r in alone.value]
    assert len([s for s in result.options["series"] if s["type"] == "line"]) == 2


def test_identical_models_give_identical_sliced_series(suites):
    suite = suites["Regression"]
    ds = suite.get_dataset()
    model = suite._ValidationSuite__models[0]
    twins = ValidationSuite(dataset=ds, model=model, models=[model, copy.deepcopy(model)])
    twins._ValidationSuite__models[1].name = "ols-copy"
    results = {}
    for method in ("compare_slicing_robustness", "compare_reliability_by_slice"):
        results[method] = result = getattr(twins, method)(features="MedInc", bins=4)
        a, b = [s for s in result.options["series"] if s["type"] == "line"]
        assert a["data"] == b["data"]
    # the bars are the segment sizes of the single test on the shared edges
    single = ReliabilityBySlice(dataset=ds, model=model).run(
        features=("MedInc",), method="precompute", bins=_bins(ds, model))
    sizes = [d["value"] for d in result.options["series"][-1]["data"]]
    assert sizes == [r["Size"] for r in single.value]


def _bins(ds, model):
    from plovix.testsuite.compare.compare_tools import shared_bins
    return shared_bins(ds, model, "test", "uniform", 4, 1000)


def test_residual_groups_are_reproducible(suites):
    suite = suites["Classification"]
    kwargs = {"n_clusters": 3, "rf_n_estimators": 10, "sample_size": 150, "random_state": 3}
    first = suite.compare_residual_groups(**kwargs)
    second = suite.compare_residual_groups(**kwargs)
    assert first.table.equals(second.table)
