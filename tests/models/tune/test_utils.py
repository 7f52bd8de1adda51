"""The parallel-coordinates chart of a search."""

import numpy as np
import pytest

from plovix.models.tune.utils import visualize_parallel_plot

RESULT = {
    "params": [{"depth": 1, "kind": "a", "w": np.array([0.5, 1.0])},
               {"depth": 3, "kind": "b", "w": np.array([0.0, 2.0])},
               {"depth": 2, "kind": "c", "w": np.array([1.0, 1.0])}],
    "mean_test_MSE": np.array([-2.0, -1.0, np.nan]),
    "mean_test_R2": np.array([0.1, 0.5, 0.3]),
}


def _axes(tree):
    return {a["name"]: a for a in tree["parallelAxis"]}


def test_axes_values_and_signs():
    tree = visualize_parallel_plot(search_result=RESULT, categorical_params_dict={"kind": ["b", "a"]},
                                   metric_list=["MSE", "R2"], index=True, figsize=(640, 320))
    assert [a["name"] for a in tree["parallelAxis"]] == ["index", "depth", "kind", "w", "MSE", "R2"]
    axes = _axes(tree)
    # categories keep the given order; values outside it follow
    assert axes["kind"]["type"] == "category" and axes["kind"]["data"] == ["b", "a", "c"]
    assert axes["w"]["type"] == "category" and axes["depth"]["type"] == "value"
    rows = tree["series"][0]["data"]
    assert [r[0] for r in rows] == [0, 1, 2]
    # lower-is-better metrics are shown by their natural value
    assert [r[4] for r in rows] == [2.0, 1.0, None]
    assert tree["figsize"] == {"width": 640, "height": 320}
    assert isinstance(tree["style"], dict)


def test_without_index_and_metric_list():
    tree = visualize_parallel_plot(search_result=RESULT, index=False)
    assert [a["name"] for a in tree["parallelAxis"]] == ["depth", "kind", "w", "MSE", "R2"]


def test_unknown_metric_column_raises():
    with pytest.raises(KeyError):
        visualize_parallel_plot(search_result=RESULT, metric_list=["AUC"])
