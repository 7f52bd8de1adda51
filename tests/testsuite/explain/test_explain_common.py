"""What every explainer shares: argument refusals, row samples and the global generator."""

import numpy as np
import pytest

from plovix.testsuite.explain.ale import ALEExplainer
from plovix.testsuite.explain.hstatistic import HStatistics
from plovix.testsuite.explain.lime import LIMEExplainer
from plovix.testsuite.explain.pdp import PDPExplainer
from plovix.testsuite.explain.pfi import PFIExplainer
from plovix.testsuite.explain.shap import SHAPExplainer

from explain_toys import Additive

SAMPLED = [
    (ALEExplainer, dict(features="a", grid_resolution=5)),
    (HStatistics, dict(grid_resolution=4)),
    (PDPExplainer, dict(features="a", grid_resolution=5)),
    (PFIExplainer, dict(n_repeats=2)),
]


@pytest.mark.parametrize("cls, kwargs", SAMPLED + [
    (SHAPExplainer, dict(baseline_sample_size=20)),
    (LIMEExplainer, {}),
])
def test_global_generator_is_left_alone(reg_store, cls, kwargs):
    np.random.seed(123)
    expected = np.random.random(3)
    np.random.seed(123)
    extra = dict(sample_size=50) if "sample_size" in cls.run.__code__.co_varnames else {}
    cls(reg_store, Additive([1.0, 2.0, 0.0], product=(0, 1))).run(**kwargs, **extra)
    np.testing.assert_array_equal(np.random.random(3), expected)


def _values(res):
    v = res.value
    return np.asarray(v["Effect"] if "Effect" in v else (v["Importance"] if "Importance" in v
                      else res.table.to_numpy()), dtype=float)


@pytest.mark.parametrize("cls, kwargs", SAMPLED)
def test_same_random_state_same_sample(reg_store, cls, kwargs):
    model = Additive([1.0, 2.0, 0.0], product=(0, 1))
    run = cls(reg_store, model).run
    a, b = run(sample_size=30, random_state=4, **kwargs), run(sample_size=30, random_state=4, **kwargs)
    np.testing.assert_array_equal(_values(a), _values(b))
    c = run(sample_size=30, random_state=5, **kwargs)
    assert not np.array_equal(_values(a), _values(c), equal_nan=True)


@pytest.mark.parametrize("cls, kwargs, bad", [
    (ALEExplainer, dict(features="a"), dict(sample_size=True)),
    (ALEExplainer, dict(features="a"), dict(grid_resolution=np.int64(5))),
    (HStatistics, {}, dict(percentiles=[0, 1])),
    (HStatistics, {}, dict(response_method=None)),
    (PDPExplainer, {}, dict(percentiles=[0, 1])),
    (PFIExplainer, {}, dict(sample_size=10.0)),
    (PFIExplainer, {}, dict(dataset=None)),
    (LIMEExplainer, {}, dict(sample_index=True)),
    (SHAPExplainer, {}, dict(baseline_sample_index=1.0)),
    (SHAPExplainer, {}, dict(baseline_dataset=None)),
])
def test_wrong_argument_types_are_refused_by_name(reg_store, cls, kwargs, bad):
    (name,) = bad
    with pytest.raises(TypeError, match="Argument '%s' has incorrect type" % name):
        cls(reg_store, Additive([1.0, 0.0, 0.0])).run(**kwargs, **bad)


@pytest.mark.parametrize("cls, key", [
    (ALEExplainer, "explain_ale"), (HStatistics, "explain_hstatistic"), (PDPExplainer, "explain_pdp"),
    (PFIExplainer, "explain_pfi"), (LIMEExplainer, "explain_lime"), (SHAPExplainer, "explain_shap"),
])
def test_explainers_are_tests_on_a_dataset_and_a_model(cls, key):
    from plovix.testsuite.base import TestBase

    dataset, model = object(), object()
    exp = cls(dataset, model)
    assert isinstance(exp, TestBase) and exp.dataset is dataset and exp.model is model and exp.key == key
