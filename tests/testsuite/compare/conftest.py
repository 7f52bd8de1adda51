import types

import numpy as np
import pytest

from plovix.testsuite.utils.metric_tools import get_scorer_funcs
from plovix.testsuite.utils.slicing_base import SlicingTestBase
from plovix.utils.results import ValidationResult

from ..conftest import FnClassifier, FnRegressor, classification_store, regression_store


@pytest.fixture(scope="module")
def regression(shared_store):
    return regression_store(600)


@pytest.fixture(scope="module")
def classification(shared_store):
    return classification_store(600)


@pytest.fixture(scope="module")
def reg_models():
    # "good" is exact up to the noise; "poor" ignores the category
    return [FnRegressor(lambda X: 2 * X[:, 0] + X[:, 2], name="good"),
            FnRegressor(lambda X: 2 * X[:, 0], name="poor")]


@pytest.fixture(scope="module")
def clf_models():
    return [FnClassifier(lambda X: 1 / (1 + np.exp(-2 * X[:, 0])), name="sharp"),
            FnClassifier(lambda X: 1 / (1 + np.exp(-0.3 * X[:, 0] - 0.5 * X[:, 1])), name="vague")]


class SliceScorer(SlicingTestBase):
    """Stand-in for a single-model sliced test: the metric of each segment on the
    given bins, computed by the slicing base. Records every call."""

    calls = []
    score_key = None

    def __init__(self, dataset, model):
        super().__init__(dataset, model)
        self.name = "stand-in"

    def _segments(self, features, dataset, bins, metric, threshold):
        type(self).calls.append({"model": self.model.name, "features": features, "dataset": dataset,
                                 "bins": bins, "metric": metric, "threshold": threshold})
        sign, score_func, predict_func = get_scorer_funcs(self.model, metric)
        data = self.dataset.get_data(dataset=dataset, active_sample=True, active_feature=False)
        X, y, w = self.dataset.get_X_y_data(dataset=dataset)
        y = np.asarray(y).ravel()
        prediction = np.asarray(predict_func(X)).ravel()

        def segment_score(sample_idx):
            return score_func(y=y[sample_idx], prediction=prediction[sample_idx], sample_weight=None)

        return self._run(X=data, dataset=dataset, features=list(features), bins_dict=bins,
                         metric=self.score_key or metric, threshold=threshold, score_sign=sign,
                         score_func=segment_score)

    def run(self, features, dataset="test", method="uniform", bins=10, metric=None, threshold=None, **kwargs):
        assert method == "precompute"
        records, table, chart = self._segments(features, dataset, bins, metric, threshold)
        return ValidationResult(key="stand_in", value=records, table=table, options=chart)


class OverfitScorer(SliceScorer):
    """Stand-in for the sliced overfit test: segments of the test split whose
    "train-Size" is half of each segment (so the two sizes add up to "Size")."""

    def run(self, features, train_dataset="train", test_dataset="test", metric=None, method="uniform", bins=10,
            threshold=None):
        assert method == "precompute"
        type(self).score_key = "%s Gap" % metric
        records, table, chart = self._segments(features, test_dataset, bins, metric, threshold)
        for r in records:
            size = r.pop("Size")
            r["train-Size"], r["test-Size"] = size // 2, size - size // 2
        return ValidationResult(key="stand_in", value=records, table=table, options=chart)


@pytest.fixture
def kit():
    """The stand-ins and model helpers of this folder, for the tests that build their own."""
    SliceScorer.calls = []
    OverfitScorer.calls = []
    return types.SimpleNamespace(FnRegressor=FnRegressor, FnClassifier=FnClassifier, SliceScorer=SliceScorer,
                                 OverfitScorer=OverfitScorer)
