"""LIMEExplainer: coefficients on the features' own scale and their contributions."""

import numpy as np
import pytest

from plovix.testsuite.explain.lime import LIMEExplainer

from explain_toys import Additive, LogitModel


def test_linear_model_coefficients_are_recovered(reg_store):
    res = LIMEExplainer(reg_store, Additive([3.0, -2.0, 0.0])).run(sample_index=5)
    np.testing.assert_allclose(res.value["Coefficient"][:2], [3.0, -2.0], rtol=0.02)
    assert res.table.columns.tolist() == ["Name", "Value", "Contribution", "Coefficient"]
    X = reg_store.get_X_y_data(dataset="test")[0]
    np.testing.assert_array_equal(res.value["Value"], X[5])
    # centred numerical values: coefficient times the distance to the split's mean
    np.testing.assert_allclose(res.value["Contribution"][:2],
                               res.value["Coefficient"][:2] * (X[5, :2] - X[:, :2].mean(axis=0)))
    assert res.inputs == {"centered": True, "dataset": "test", "random_state": 0, "sample_index": 5}


@pytest.mark.parametrize("centered", [True, False])
def test_categorical_contribution(reg_store, centered):
    res = LIMEExplainer(reg_store, Additive([1.0, 0.0, 2.0])).run(sample_index=0, centered=centered)
    X = reg_store.get_X_y_data(dataset="test")[0]
    share = np.mean(X[:, 2] == X[0, 2])
    factor = 1.0 - share if centered else 1.0
    np.testing.assert_allclose(res.value["Contribution"][2], res.value["Coefficient"][2] * factor)
    if not centered:
        np.testing.assert_allclose(res.value["Contribution"][0], res.value["Coefficient"][0] * X[0, 0])


def test_chart_names_the_stems_and_orders_by_contribution(clf_store):
    res = LIMEExplainer(clf_store, LogitModel([2.0, -1.0, 0.0])).run(sample_index=3)
    bars, stems = res.options["series"][0], res.options["series"][1:]
    order = np.argsort(np.abs(res.value["Contribution"]))
    assert bars["x_value"] == list(np.asarray(res.value["Name"])[order])
    assert len(stems) == 3 and all(isinstance(s["data"][0][1], str) and s["data"][0][1] == s["data"][1][1]
                                   for s in stems)
    # class 1: a positive coefficient for the feature that raises its probability
    assert res.value["Coefficient"][0] > 0 > res.value["Coefficient"][1]


def test_the_table_shows_no_negative_zero_and_no_fitting_noise(reg_store):
    # feature b plays no part: its coefficient is noise of the surrogate fit
    X = reg_store.get_X_y_data(dataset="test")[0]
    row = int(np.flatnonzero(X[:, 1] < X[:, 1].mean())[0])  # b below its mean: 0 x negative reads -0.0
    res = LIMEExplainer(reg_store, Additive([3.0, 0.0, 0.0])).run(sample_index=row)
    for column in ("Coefficient", "Contribution"):
        values = np.asarray(res.table[column], dtype=float)
        assert values[1] == 0.0 and not np.signbit(values[values == 0]).any()
        assert "e-" not in res.table[column].to_string()
