"""PFIExplainer: the importances of scikit-learn's permutation procedure, batched or not."""

import numpy as np
import pytest
from sklearn.inspection import permutation_importance

from plovix.testsuite.explain.pfi import PFIExplainer

from explain_toys import Additive, LogitModel


class OwnScore(Additive):
    """A regressor with a score of its own: the importances must use it."""

    def score(self, X, y):
        return -np.mean(np.abs(self.predict(X) - y))


@pytest.mark.parametrize("store, model", [
    ("reg_store", Additive([2.0, -1.0, 0.5])),
    ("clf_store", LogitModel([2.0, -1.0, 0.5])),
    ("reg_store", OwnScore([2.0, -1.0, 0.5])),
])
@pytest.mark.parametrize("sample_size", [None, 120])
def test_importances_equal_scikit_learn(request, store, model, sample_size):
    store = request.getfixturevalue(store)
    res = PFIExplainer(store, model).run(n_repeats=4, random_state=3, sample_size=sample_size)
    X, y, _ = store.get_X_y_data(dataset="test")
    rows = np.arange(X.shape[0]) if sample_size is None else \
        np.random.RandomState(3).choice(X.shape[0], sample_size, replace=False)
    ref = permutation_importance(estimator=model, X=X[rows], y=y[rows].ravel(), n_repeats=4, random_state=3)
    np.testing.assert_allclose(res.value["Importance"], np.clip(ref.importances_mean, 0, None), rtol=1e-9,
                               atol=1e-12)


def test_layout_clipping_and_chart_order(reg_store):
    # the model adds b where the target subtracts it: shuffling b improves the score
    model = Additive([2.0, 1.0, 0.5])
    res = PFIExplainer(reg_store, model).run()
    assert res.key == "explain_pfi" and res.func is None
    assert res.inputs == {"dataset": "test", "n_repeats": 10, "random_state": 0, "sample_size": 5000}
    assert res.table.columns.tolist() == ["Name", "Importance"] and res.table["Name"].tolist() == ["a", "b", "c"]
    assert res.value["Importance"][1] == 0.0 and np.all(res.value["Importance"] >= 0)
    # the chart lists the features by ascending importance: the most important last
    assert res.options["yAxis"][0]["data"][-1] == "a" and "chart_id" in res.options
    X, y, _ = reg_store.get_X_y_data(dataset="test")
    raw = permutation_importance(model, X, y.ravel(), n_repeats=10, random_state=0).importances_mean
    assert raw[1] < 0


def test_batched_repeats_are_predicted_together(reg_store):
    model = Additive([1.0, 1.0, 1.0])
    PFIExplainer(reg_store, model).run(n_repeats=5)
    n = reg_store.get_X_y_data(dataset="test")[0].shape[0]
    assert model.calls == [n] + [5 * n] * 3


# 120 rows of three float columns: 2,880 bytes a copy
@pytest.mark.parametrize("chunk_bytes, rows_per_call", [(2400, 120), (24000, 960), (10 ** 6, 1200)])
def test_repeats_share_one_bounded_buffer_with_the_values_of_scikit_learn(reg_store, monkeypatch, chunk_bytes,
                                                                          rows_per_call):
    from plovix.testsuite.explain import pfi

    monkeypatch.setattr(pfi, "_CHUNK_BYTES", chunk_bytes)
    model = Additive([2.0, -1.0, 0.5], product=(0, 1))
    res = PFIExplainer(reg_store, model).run(n_repeats=10, random_state=5, sample_size=120)
    # the baseline, then no call above the bound: one repeat of data larger than the bound
    rows = list(model.calls)
    assert rows[0] == 120 and max(rows[1:]) == rows_per_call
    assert sum(rows[1:]) == 3 * 10 * 120
    X, y, _ = reg_store.get_X_y_data(dataset="test")
    idx = np.random.RandomState(5).choice(X.shape[0], 120, replace=False)
    ref = permutation_importance(estimator=model, X=X[idx], y=y[idx].ravel(), n_repeats=10, random_state=5)
    np.testing.assert_allclose(res.value["Importance"], np.clip(ref.importances_mean, 0, None), rtol=1e-9,
                               atol=1e-12)
