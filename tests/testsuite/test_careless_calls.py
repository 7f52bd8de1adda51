"""Calls a careless user makes through the suite get one clear line, not a library's error."""

import numpy as np
import pandas as pd
import pytest

from plovix.models import PxGLMTreeRegressor, PxRegressor
from plovix.testsuite.validation_suite import ValidationSuite

from .conftest import make_store


@pytest.fixture(scope="module")
def store_with_empty_column(shared_store):
    rng = np.random.default_rng(3)
    frame = pd.DataFrame({"x0": rng.normal(size=200), "x1": rng.normal(size=200), "empty": np.nan})
    frame["y"] = 2 * frame.x0 + rng.normal(scale=0.3, size=200)
    return make_store(frame, "y")


def test_a_model_without_a_name_of_its_own_is_tested(shared_store):
    rng = np.random.default_rng(4)
    frame = pd.DataFrame({"x0": rng.normal(size=300), "x1": rng.normal(size=300)})
    frame["y"] = 3 * frame.x0 - frame.x1
    store = make_store(frame, "y")
    X, y, _ = store.get_X_y_data("train")
    model = PxGLMTreeRegressor(max_depth=0).fit(X, y)
    result = ValidationSuite(dataset=store, model=model).diagnose_accuracy_table()
    Xt, yt, _ = store.get_X_y_data("test")
    mse = float(np.mean((model.predict(Xt) - np.ravel(yt)) ** 2))
    assert result.model is None
    assert result.table.loc["test", "MSE"] == pytest.approx(mse, rel=1e-6)


@pytest.mark.parametrize("call, message", [
    (lambda ts: ts.explain_lime(sample_index=10 ** 6), r"sample_index=1000000 is out of range: the 'test' data holds 100 rows"),
    (lambda ts: ts.explain_shap(sample_index=-101), r"sample_index=-101 is out of range"),
    (lambda ts: ts.explain_shap(baseline_sample_index=100), r"baseline_sample_index=100 is out of range: the 'train'"),
    (lambda ts: ts.diagnose_accuracy_by_slice(features="empty"), r"feature 'empty' cannot be sliced: .*no finite value"),
    (lambda ts: ts.diagnose_slicing_overfit(features="empty"), r"feature 'empty' cannot be sliced"),
])
def test_careless_arguments_are_refused_in_words(store_with_empty_column, call, message):
    suite = ValidationSuite(dataset=store_with_empty_column, model=PxRegressor(lambda X: 2 * X[:, 0], name="f"))
    with pytest.raises(ValueError, match=message):
        call(suite)
