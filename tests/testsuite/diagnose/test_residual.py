import numpy as np
import pytest

from plovix.exceptions import InvalidArgument
from plovix.testsuite.diagnose.residual import ResidualAnalysis
from plovix.testsuite.diagnose.residual_interpret import ResidualInterpret

from ..conftest import FnRegressor


def test_exact_model_has_zero_residuals_against_the_target(regression):
    X, y, _ = regression.get_X_y_data("test")
    lookup = {tuple(r): v for r, v in zip(X, y.ravel())}
    exact = FnRegressor(lambda A: np.array([lookup[tuple(r)] for r in A]))
    result = ResidualAnalysis(regression, exact).run(features="y")
    assert result.value["feature"] == "y" and np.allclose(result.value["residual"], 0)
    assert np.allclose(result.value["x"], y.ravel())
    assert list(result.table.columns) == ["y", "Prediction", "Residual"]


@pytest.mark.parametrize("kwargs, feature, chart", [
    ({}, "y", "scatter"),
    ({"features": ""}, "y", "scatter"),
    ({"use_prediction": True}, "Prediction", "scatter"),
    ({"features": "c"}, "c", "boxplot"),
    ({"features": "x0", "use_prediction": True}, "x0", "scatter"),
])
def test_x_variable_and_chart_kind(regression, reg_model, kwargs, feature, chart):
    result = ResidualAnalysis(regression, reg_model).run(**kwargs)
    assert result.value["feature"] == feature and result.options["series"][0]["type"] == chart
    assert result.options["title"]["text"] == "Residual Analysis"


def test_sampling_is_bounded_and_reproducible(regression, reg_model):
    a = ResidualAnalysis(regression, reg_model).run(sample_size=100, random_state=2)
    b = ResidualAnalysis(regression, reg_model).run(sample_size=100, random_state=2)
    c = ResidualAnalysis(regression, reg_model).run(sample_size=100, random_state=3)
    assert len(a.value["sample_idx"]) == 100 and a.value["sample_idx"] == b.value["sample_idx"]
    assert a.value["sample_idx"] != c.value["sample_idx"]
    state = np.random.get_state()[1].copy()
    ResidualAnalysis(regression, reg_model).run(sample_size=100)
    assert np.array_equal(np.random.get_state()[1], state)


def test_residual_analysis_refusals(regression, reg_model):
    with pytest.raises(TypeError, match="features"):
        ResidualAnalysis(regression, reg_model).run(features=("x0", "x1"))
    with pytest.raises(InvalidArgument, match="Feature 'zz' is not in the provided feature_names list."):
        ResidualAnalysis(regression, reg_model).run(features="zz")


def test_residuals_depending_on_one_feature_rank_it_first(regression):
    # exact except where x1 > 0
    X, y, _ = regression.get_X_y_data("test")
    lookup = {tuple(r): v for r, v in zip(X, y.ravel())}
    model = FnRegressor(lambda A: np.array([lookup[tuple(r)] for r in A]) + 3 * (A[:, 1] > 0))
    result = ResidualInterpret(regression, model).run(n_estimators=30, max_depth=1, learning_rate=0.5)
    assert result.value["feature_importance"]["Name"][0] == "x1"
    assert result.table["Effect"][0] == "x1" and result.table["Importance"].sum() == pytest.approx(1.0)
    assert result.inputs == {"dataset": "test", "learning_rate": 0.5, "max_depth": 1, "n_estimators": 30}
    assert set(result.options) == {"feature_importance", "effect_importance"}
    with pytest.raises(ValueError, match="Does not support max_depth > 2."):
        ResidualInterpret(regression, model).run(max_depth=3)
