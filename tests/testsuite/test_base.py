import copy

import pytest

from plovix.testsuite.base import TestBase
from plovix.testsuite.diagnose.accuracy_by_slice import AccuracyBySlice
from plovix.testsuite.diagnose.fairness import FairnessTest
from plovix.testsuite.diagnose.reliability import ReliabilityTest
from plovix.testsuite.diagnose.residual import ResidualAnalysis
from plovix.testsuite.diagnose.residual_interpret import ResidualInterpret
from plovix.testsuite.diagnose.resilience import ResilienceTest
from plovix.testsuite.diagnose.robustness import RobustnessTest
from plovix.testsuite.diagnose.slicing_overfit import SlicingOverfit
from plovix.testsuite.diagnose.slicing_robustness import SlicingRobustness
from plovix.testsuite.utils.slicing_base import SlicingTestBase

CLASSES = [TestBase, SlicingTestBase, RobustnessTest, ReliabilityTest, ResilienceTest, FairnessTest,
           ResidualAnalysis, ResidualInterpret, AccuracyBySlice, SlicingOverfit, SlicingRobustness]


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_holds_dataset_and_model_unchanged_by_position_and_keyword(cls):
    ds, models = object(), [object(), object()]
    for obj in (cls(ds, models), cls(dataset=ds, model=models)):
        assert obj.dataset is ds and obj.model is models
        assert obj.REGRESSION_METRICS == ("MSE", "MAE", "R2")
        assert obj.CLASSIFICATION_METRICS == ("ACC", "AUC", "F1", "LogLoss", "Brier")
        assert (obj.REGRESSION_METRIC_DEFAULT, obj.CLASSIFICATION_METRIC_DEFAULT) == ("MSE", "AUC")
        # subclasses add their own attributes; copies stay ordinary objects
        obj.anything = 1
        assert copy.deepcopy(obj).anything == 1


def test_base_defines_none_of_the_names_subclasses_own():
    for name in ("run", "_run", "key", "name", "_visualize_1D_categorical_multi"):
        assert not hasattr(TestBase, name)
