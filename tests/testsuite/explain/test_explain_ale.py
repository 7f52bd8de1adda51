"""ALEExplainer: the request forms, charts and refusals."""

import numpy as np
import pytest

from plovix.exceptions import InvalidArgument
from plovix.testsuite.explain.ale import ALEExplainer

from explain_toys import Additive, LogitModel


@pytest.fixture
def reg(reg_store):
    return ALEExplainer(reg_store, Additive([2.0, -1.0, 0.5], product=(0, 1)))


def test_one_name_gives_one_line_chart(reg):
    res = reg.run(features="a", grid_resolution=10)
    assert res.key == "explain_ale" and res.data == "toy" and res.model == "additive" and res.func is None
    assert res.inputs["features"] == "a" and list(res.inputs) == [
        "dataset", "features", "grid_resolution", "random_state", "response_method", "sample_size"]
    assert "chart_id" in res.options and res.options["series"][0]["type"] == "line"
    assert res.options["yAxis"][0]["axisLine"] == {"show": False}
    # the chart shows 4 decimals, the value keeps full precision
    np.testing.assert_allclose([p[1] if isinstance(p, list) else p for p in res.options["series"][0]["data"]],
                               np.round(res.value["Effect"], 4))
    assert res.table.columns.tolist() == ["Value", "Effect"] and len(res.table) <= 11
    np.testing.assert_array_equal(res.table["Effect"], res.value["Effect"])


def test_pair_is_taken_in_dataset_order(reg):
    res = reg.run(features=("b", "a"), grid_resolution=5)
    assert res.table.index.name == "a" and res.table.columns.name == "b"
    assert res.options["series"][0]["type"] == "heatmap"
    assert res.value["Effect"].shape == (len(res.value["Value"][0]), len(res.value["Value"][1]))
    assert np.ptp(res.value["Effect"]) > 0.1  # a*b interacts


def test_every_feature_by_default(reg):
    res = reg.run(features=None, grid_resolution=5)
    assert list(res.options) == ["a", "b", "c"] and len(res.value) == len(res.table) == 3
    assert res.inputs["features"] is None
    # the categorical feature is drawn as bars of its categories
    assert res.options["c"]["series"][0]["type"] == "bar"
    np.testing.assert_array_equal(res.value[2]["Value"], [0.0, 1.0, 2.0])


@pytest.mark.parametrize("features, keys, n", [
    ([("a",)], ["a"], 1),
    ([("a",), ("b", "c")], ["a", "b"], 2),
    ([("a",), ("a",)], ["a"], 2),
    (["a", ("b",)], ["a", "b"], 2),
])
def test_several_requests(reg, features, keys, n):
    res = reg.run(features=features, grid_resolution=5)
    assert list(res.options) == keys and len(res.value) == n and len(res.table) == n


@pytest.mark.parametrize("features, message", [
    # a wrong name is never read by its first character
    (["a", "bogus"], "Feature 'bogus' is not in"),
    ([("zz",)], "Feature 'zz' is not in"),
    (["a", "b", "c"], "1 or 2 elements"),
])
def test_unknown_or_too_many_names_are_refused(reg, features, message):
    with pytest.raises(InvalidArgument, match=message):
        reg.run(features=features)


def test_pair_with_a_categorical_feature_is_refused(reg):
    with pytest.raises(ValueError, match="2D ALE does not support categorical features."):
        reg.run(features=["a", "c"])


def test_regressor_ignores_response_method(reg):
    a = reg.run(features="a", response_method="auto").value["Effect"]
    b = reg.run(features="a", response_method="decision_function").value["Effect"]
    np.testing.assert_array_equal(a, b)


def test_classifier_explains_the_chosen_response(clf_store):
    exp = ALEExplainer(clf_store, LogitModel([2.0, -1.0, 0.0]))
    proba = exp.run(features="a", grid_resolution=5).value["Effect"]
    logit = exp.run(features="a", grid_resolution=5, response_method="decision_function").value
    assert np.ptp(proba) < 1.0 < np.ptp(logit["Effect"])
    # the log-odds are linear in a with slope 2
    np.testing.assert_allclose(np.diff(logit["Effect"]), 2.0 * np.diff(logit["Value"]), rtol=1e-4)
    with pytest.raises(ValueError, match="Model does not have function"):
        exp.run(features="a", response_method="margin")
