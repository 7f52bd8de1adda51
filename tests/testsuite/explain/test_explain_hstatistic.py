"""HStatistics: values against the partial-dependence definition, layout and response scales."""

import numpy as np
import pytest
from sklearn.inspection import partial_dependence

from plovix.testsuite.explain.hstatistic import BatchedDependence, HStatistics

from explain_toys import Additive, LogitModel, make_store


def direct(model, X, grid_resolution, percentiles=(0, 1)):
    n = X.shape[1]
    mu = model.predict(X).mean()
    kw = dict(grid_resolution=grid_resolution, percentiles=percentiles, method="brute", kind="average")
    one = [partial_dependence(model, X=X, features=[i], **kw)["average"][0] - mu for i in range(n)]
    out = np.full((n, n), np.nan)
    for i in range(n):
        for j in range(i + 1, n):
            joint = partial_dependence(model, X=X, features=[(i, j)], **kw)["average"][0] - mu
            pure = joint - one[i].reshape(-1, 1) - one[j].reshape(1, -1)
            out[i, j] = out[j, i] = np.sum(pure ** 2) / np.sum(joint ** 2)
    return out


@pytest.mark.parametrize("percentiles", [(0, 1), (0.05, 0.95)])
def test_values_follow_the_partial_dependence_definition(reg_store, percentiles):
    model = Additive([1.0, 0.5, 0.2], product=(0, 1))
    res = HStatistics(reg_store, model).run(grid_resolution=6, percentiles=percentiles)
    X = reg_store.get_X_y_data(dataset="test")[0]
    np.testing.assert_allclose(res.table.to_numpy(), direct(model, X, 6, percentiles), rtol=1e-10,
                               equal_nan=True)
    assert res.table.loc["a", "b"] > 0.05 and res.table.loc["a", "c"] < 1e-20


def test_layout_follows_the_selected_order(reg_store):
    res = HStatistics(reg_store, Additive([1.0, 0.5, 0.2], product=(0, 1))).run(features=["c", "a"])
    assert res.key == "explain_hstatistic" and res.inputs["features"] == ["c", "a"]
    assert res.table.index.tolist() == res.table.columns.tolist() == ["c", "a"]
    assert np.isnan(res.value["c"]["c"]) and res.value["a"]["c"] == res.value["c"]["a"]
    assert res.options["xAxis"][0]["data"] == ["c", "a"] and res.options["series"][0]["type"] == "heatmap"
    one = HStatistics(reg_store, Additive([1.0, 0.0, 0.0])).run(features=["b"])
    assert one.table.shape == (1, 1) and np.isnan(one.value["b"]["b"])


def test_batches_hold_many_grid_points_per_call():
    X = np.random.default_rng(0).normal(size=(50, 3))
    model = Additive([1.0, 2.0, 3.0], product=(1, 2))
    engine = BatchedDependence(X, model.predict, chunk_rows=500)
    grid = np.linspace(-1, 1, 7)
    surface = engine.surface(1, grid, 2, grid)
    assert max(model.calls) == 500 and len(model.calls) == 5  # 49 points, 10 per call
    expected = X[:, 0].mean() + 2 * grid[:, None] + 3 * grid[None, :] + np.outer(grid, grid)
    np.testing.assert_allclose(surface, expected)
    for buf in engine.buffers.values():  # the buffers are restored
        np.testing.assert_array_equal(buf, np.tile(X, (10, 1)))
    assert engine.order in ("C", "F") and len(engine.buffers) == 1


class ScoreOnly:
    """A classifier that has only its own decision function, additive in its inputs."""

    name = "scores"

    def decision_function(self, X):
        X = np.asarray(X, dtype=float)
        return 3.0 * X[:, 0] + np.sin(X[:, 1])


def test_classifier_scales_agree_and_the_model_is_untouched(clf_store):
    model = ScoreOnly()
    res = HStatistics(clf_store, model).run(features=["a", "b"])
    # one response scale for the centring and the curves: no interaction in an additive score
    assert res.table.loc["a", "b"] < 1e-20
    assert not hasattr(model, "classes_")
    logit = LogitModel([2.0, -1.0, 0.0], with_classes=False)
    res = HStatistics(clf_store, logit).run(features=["a", "b"], response_method="decision_function")
    assert res.table.loc["a", "b"] < 1e-20 and not hasattr(logit, "classes_")
    res = HStatistics(clf_store, logit).run(features=["a", "b"])
    assert res.table.loc["a", "b"] > 1e-4  # probabilities do interact


@pytest.mark.parametrize("kwargs, message", [
    (dict(response_method="predict_proba"), "ignored for regressors"),
    (dict(percentiles=(0.5, 0.2)), "strictly less"),
    (dict(grid_resolution=1), "strictly greater than 1"),
    (dict(features=["a", "nope"]), "nope"),
])
def test_refusals(reg_store, kwargs, message):
    with pytest.raises(ValueError, match=message):
        HStatistics(reg_store, Additive([1.0, 0.0, 0.0])).run(**kwargs)
