"""SHAPExplainer: additivity, the class-1 values of every output layout, the logger level."""

import subprocess
import sys

import numpy as np
import pytest
import shap

from plovix.testsuite.explain.shap import SHAPExplainer, class_one_values

from explain_toys import Additive, LogitModel


@pytest.mark.parametrize("store, model, response", [
    ("reg_store", Additive([2.0, -1.0, 0.5], product=(0, 1)), lambda m, X: m.predict(X)),
    ("clf_store", LogitModel([2.0, -1.0, 0.5]), lambda m, X: m.predict_proba(X)[:, 1]),
])
def test_values_add_up_to_prediction_minus_background_mean(request, store, model, response):
    store = request.getfixturevalue(store)
    res = SHAPExplainer(store, model).run(sample_index=2, baseline_sample_size=40, random_state=1)
    X = store.get_X_y_data(dataset="test")[0]
    background = shap.maskers.Independent(store.get_X_y_data(dataset="train")[0], max_samples=40).data
    expected = response(model, X[2:3])[0] - response(model, background).mean()
    np.testing.assert_allclose(res.value["Effect"].sum(), expected, rtol=1e-6, atol=1e-9)
    assert res.table.columns.tolist() == ["Name", "Value", "Effect"] and res.table["Name"].tolist() == ["a", "b", "c"]
    order = np.argsort(np.abs(res.value["Effect"]))
    assert res.options["series"][0]["x_value"] == list(np.asarray(res.value["Name"])[order])


def test_single_baseline_row(clf_store):
    model = LogitModel([2.0, -1.0, 0.5])
    res = SHAPExplainer(clf_store, model).run(dataset="train", sample_index=1, baseline_dataset="test",
                                               baseline_sample_index=7)
    X = clf_store.get_X_y_data(dataset="train")[0]
    B = clf_store.get_X_y_data(dataset="test")[0]
    p = model.predict_proba
    np.testing.assert_allclose(res.value["Effect"].sum(), p(X[1:2])[0, 1] - p(B[7:8])[0, 1], rtol=1e-6)
    assert res.inputs["baseline_sample_index"] == 7


CLASS0, CLASS1 = np.array([-1.0, -2.0]), np.array([1.0, 2.0])


@pytest.mark.parametrize("layout", [
    [CLASS0, CLASS1],                                   # one vector per output
    np.column_stack([CLASS0, CLASS1]),                  # (p, outputs)
    np.column_stack([CLASS0, CLASS1])[None],            # (1, p, outputs)
    [CLASS0[None], CLASS1[None]],                       # one (1, p) per output
])
def test_class_one_values_of_every_layout(layout):
    # two features and two classes: a transposed reading would mix the classes up
    np.testing.assert_array_equal(class_one_values(layout, 2), CLASS1)


@pytest.mark.parametrize("preset, expected", [(None, "WARNING"), ("DEBUG", "DEBUG")])
def test_logger_level_is_set_only_when_still_default(preset, expected, tmp_path):
    code = ("import logging\n"
            + ("logging.getLogger('shap').setLevel(logging.%s)\n" % preset if preset else "")
            + "import plovix.testsuite.explain.shap\n"
              "print(logging.getLevelName(logging.getLogger('shap').level))\n")
    # run outside the checkout: "-c" puts the working folder first on the path, and the
    # source tree there holds no compiled modules
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True,
                         cwd=tmp_path)
    assert out.stdout.strip().splitlines()[-1] == expected
