"""PDPExplainer: curves, surfaces, result layouts and classifiers without classes."""

import numpy as np
import pytest

from plovix.testsuite.explain.pdp import PDPExplainer

from explain_toys import Additive, LogitModel


def test_linear_regressor_gives_its_slopes(reg_store):
    exp = PDPExplainer(reg_store, Additive([2.0, 0.0, 0.0]))
    res = exp.run(features="a", grid_resolution=7)
    assert "chart_id" in res.options and res.options["series"][0]["type"] == "line"
    np.testing.assert_allclose(np.diff(res.value["Effect"]), 2.0 * np.diff(res.value["Value"]))
    assert res.table.columns.tolist() == ["Value", "Effect"] and len(res.table) == 7
    flat = exp.run(features="b").value["Effect"]
    np.testing.assert_allclose(flat, flat[0])


def test_categorical_feature_is_drawn_as_bars_of_its_categories(reg_store):
    res = PDPExplainer(reg_store, Additive([0.0, 0.0, 1.5])).run(features=("c",))
    assert res.options["series"][0]["type"] == "bar"
    np.testing.assert_array_equal(res.value["Value"], [0.0, 1.0, 2.0])
    np.testing.assert_allclose(np.diff(res.value["Effect"]), 1.5)


def test_pair_is_a_heat_map_in_dataset_order(reg_store):
    res = PDPExplainer(reg_store, Additive([1.0, 1.0, 0.0], product=(0, 1))).run(features=("b", "a"),
                                                                                   grid_resolution=4)
    assert res.options["series"][0]["type"] == "heatmap"
    assert res.table.index.name == "a" and res.table.columns.name == "b" and res.table.shape == (4, 4)
    g1, g2 = res.value["Value"]
    np.testing.assert_allclose(res.value["Effect"], g1[:, None] + g2[None, :] + np.outer(g1, g2)
                               + res.value["Effect"][0, 0] - g1[0] - g2[0] - g1[0] * g2[0])


def test_every_feature_gives_a_group_and_one_long_table(reg_store):
    res = PDPExplainer(reg_store, Additive([1.0, 2.0, 3.0])).run(grid_resolution=5)
    assert list(res.options) == list(res.value) == ["a", "b", "c"] and res.inputs["features"] is None
    assert res.table.columns.tolist() == ["Feature", "Value", "Effect"]
    assert res.table["Feature"].tolist() == ["a"] * 5 + ["b"] * 5 + ["c"] * 3


@pytest.mark.parametrize("features, error", [
    (["a", "b", "c"], "one or two features"),
    ([("zz",)], "Feature 'zz' is not in"),
    ([], "at least one"),
])
def test_bad_requests_are_refused(reg_store, features, error):
    with pytest.raises(ValueError, match=error):
        PDPExplainer(reg_store, Additive([1.0, 0.0, 0.0])).run(features=features)


def test_classifier_without_classes_is_left_unchanged(clf_store):
    model = LogitModel([2.0, 0.0, 0.0], with_classes=False)
    res = PDPExplainer(clf_store, model).run(features="a", grid_resolution=5)
    assert not hasattr(model, "classes_")
    assert np.all(np.diff(res.value["Effect"]) > 0) and np.all((res.value["Effect"] > 0) & (res.value["Effect"] < 1))


def test_regressor_ignores_response_method(reg_store):
    exp = PDPExplainer(reg_store, Additive([2.0, 0.0, 0.0]))
    np.testing.assert_array_equal(exp.run(features="a", response_method="predict_proba").value["Effect"],
                                  exp.run(features="a").value["Effect"])
