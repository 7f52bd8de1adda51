"""Coefficients and local views of linear models; local linear models of ReLU networks."""

import numpy as np
import pytest

from plovix.testsuite.interpret.orvane.base import InterpretReLUDNN, group_by_pattern


@pytest.fixture(scope="module")
def linear_host(reg_models, reg_store):
    return reg_models["linear"].interpret(reg_store)


@pytest.fixture(scope="module")
def relu_host(reg_models, reg_store):
    return reg_models["relu"].interpret(reg_store)


def test_coefficients_follow_the_effect_table(linear_host):
    model = linear_host.model
    result = linear_host.run_coef()
    assert result.key == "interpret_glm_coef" and result.inputs == {"features": None}
    np.testing.assert_allclose(result.value["Coefficients"], model.coef_)
    assert list(result.value["Name"]) == ["x0", "x1", "c_0.0", "c_1.0", "c_2.0"]
    bars = [item["value"] for item in result.options["series"][0]["data"]]
    assert [b[0] for b in bars] == list(np.asarray(model.coef_)[np.argsort(np.abs(model.coef_))])


@pytest.mark.parametrize("features, names", [
    ("x", None), ("x1", ["x1"]), (("c", "x0"), ["x0", "c_0.0", "c_1.0", "c_2.0"]), (("x1", "nope"), ["x1"])])
def test_coefficient_selection(linear_host, features, names):
    if names is None:
        with pytest.raises(ValueError):
            linear_host.run_coef(features=features)
        return
    result = linear_host.run_coef(features=features)
    assert list(result.value["Name"]) == names and result.inputs == {"features": features}


def test_linear_local_scores_are_centred_contributions(linear_host, reg_store):
    X = reg_store.get_X_y_data(dataset="test")[0]
    model = linear_host.model
    result = linear_host.run_local_linear_fi(sample_index=2)
    contributions = np.column_stack([model.predict_effect(j, X) for j in range(3)])
    np.testing.assert_allclose(result.value["Importance"], contributions[2] - contributions.mean(axis=0))
    plain = linear_host.run_local_linear_fi(sample_index=2, centered=False)
    assert sum(plain.value["Importance"]) + model.intercept_ == pytest.approx(model.predict(X[[2]])[0])
    assert result.key == "interpret_local_linear_fi" and "grid" in result.options
    assert linear_host.get_interactions() == [] and linear_host.run_fi().value["Score"].sum() == pytest.approx(1)


def test_linear_effect_curve_is_the_coefficient_line(linear_host, reg_store):
    X = reg_store.get_X_y_data(dataset="test")[0]
    result = linear_host.run_effects(features="x1", grid_size=5)
    np.testing.assert_allclose(result.value["Effect"], linear_host.model.coef_[1] * result.value["Value"])
    pair = linear_host.run_effects(features=("x0", "x1"), grid_size=3)
    assert not pair.value["Effect"].any()
    names, shares = linear_host.calculate_ei(X)
    assert list(names) == ["x0", "x1", "c"] and sum(shares) == pytest.approx(1.0)


def test_activation_groups_match_an_independent_grouping():
    rng = np.random.default_rng(3)
    pattern = rng.integers(0, 2, size=(200, 5)).astype(np.uint8)
    groups, first = group_by_pattern(pattern)
    _, first_np, inverse = np.unique(pattern, axis=0, return_index=True, return_inverse=True)
    # same partition; groups numbered by first occurrence
    assert len(first) == len(first_np)
    for g in range(len(first)):
        members = np.flatnonzero(groups == g)
        assert members[0] == first[g]
        assert len(set(np.ravel(inverse)[members])) == 1
    assert list(first) == sorted(first)
    empty_groups, empty_first = group_by_pattern(np.zeros((0, 3), dtype=np.uint8))
    assert len(empty_groups) == 0 and len(empty_first) == 0


def test_local_linear_models_reproduce_the_network(relu_host, reg_store):
    X, y, _ = reg_store.get_X_y_data(dataset="test")
    n_llms, abw, idx_by_llm, counts, ymean, ystd = relu_host.get_llm_statistics(X, y)
    assert n_llms == len(abw) == len(idx_by_llm) and counts.sum() == len(X)
    assert list(counts) == sorted(counts, reverse=True)
    prediction = relu_host.model.predict(X)
    for k in range(n_llms):
        rows = idx_by_llm[k]
        np.testing.assert_allclose(X[rows] @ abw[k, 1:] + abw[k, 0], prediction[rows], atol=1e-8)
        assert ymean[k] == pytest.approx(np.ravel(y)[rows].mean())
    assert relu_host.get_all_bias_weight() is abw


def test_classifier_local_linear_models_give_the_logit(clf_store):
    from plovix.models.wrappers.builtin.relu_dnn import PxReLUDNNClassifier
    model = PxReLUDNNClassifier(name="reluc", hidden_layer_sizes=(5,), max_iter=300, random_state=0).fit(
        clf_store.train_x, np.ravel(clf_store.train_y))
    host = model.interpret(clf_store)
    X, y, _ = clf_store.get_X_y_data(dataset="test")
    _, abw, idx_by_llm, _, _, _ = host.get_llm_statistics(X, y)
    p = model.predict_proba(X)[:, 1]
    for k, rows in enumerate(idx_by_llm):
        np.testing.assert_allclose(1 / (1 + np.exp(-(X[rows] @ abw[k, 1:] + abw[k, 0]))), p[rows], atol=1e-8)
    digest = host.run_llm_digest()
    assert list(digest.table.columns) == ["Count", "Response Mean", "Response Std", "Local AUC", "Global AUC"]


def test_relu_views(relu_host, reg_store):
    X = reg_store.get_X_y_data(dataset="test")[0]
    trace = relu_host.run_llm_trace(feature="x0", nllms=5)
    assert trace.key == "llm_trace" and trace.inputs == {"dataset": "test", "feature": "x0", "nllms": 5}
    names, shares = relu_host.calculate_fi(X)
    assert trace.options["title"]["text"] == "LLM Feature Importance of x0: " + str(round(shares[0] * 100, 2)) + "%"
    assert sum(shares) == pytest.approx(1.0)
    assert relu_host.run_llm_trace(feature="x0", nllms=0).options is None
    spread = relu_host.run_llm_spread()
    assert list(spread.value) == ["feature_names", "all_bias_weight", "count_llms", "feature_importance"]
    assert spread.table is None and spread.options is None
    digest = relu_host.run_llm_digest(dataset="train")
    assert digest.value is None and list(digest.table.columns)[-1] == "Global MSE"
    local = relu_host.run_local_linear_fi(sample_index=1, centered=False)
    _, abw, idx, _, _, _ = relu_host.get_llm_statistics(X, reg_store.get_X_y_data(dataset="test")[1])
    k = next(k for k, rows in enumerate(idx) if 1 in rows)
    np.testing.assert_allclose(local.value["Importance"], abw[k, 1:] * X[1])
    pc = relu_host.run_llm_pc()
    assert pc.key == "llm_pc" and pc.value["feature_names"] == ["x0", "x1", "c"]
    with pytest.raises(ValueError):
        relu_host.run_llm_trace(feature="nope")
    with pytest.raises(TypeError, match="nllms"):
        relu_host.run_llm_trace(feature="x0", nllms=True)


def test_trace_of_a_feature_constant_inside_every_model_has_no_chart():
    class Data:
        name = "d"
        feature_names = ["a", "b"]

        def get_X_y_data(self, dataset):
            X = np.column_stack([np.repeat([0.0, 1.0], 5), np.arange(10.0)])
            return X, np.arange(10.0), None

    class Host(InterpretReLUDNN):
        def get_llm_statistics(self, X, y):
            return 2, np.ones((2, 3)), [np.arange(5), np.arange(5, 10)], np.array([5, 5]), None, None

        def calculate_fi(self, X):
            return ["a", "b"], np.array([0.5, 0.5])

    result = Host(model=type("M", (), {"name": "m"})(), dataset=Data()).run_llm_trace(feature="a")
    assert result.options is None and result.value["feature"] == "a"


def test_relu_models_refuse_other_activations():
    from plovix.models.wrappers.builtin.relu_dnn import PxReLUDNNRegressor
    with pytest.raises(ValueError, match="activation='relu' only"):
        PxReLUDNNRegressor(activation="tanh")


def test_trace_errors_surface():
    X = np.arange(12.0).reshape(6, 2)
    with pytest.raises(IndexError):
        # a row position outside the split is a real error, not a model to skip
        InterpretReLUDNN._visualize_llm_trace(X=X, fidx=0, feature_names=["a", "b"],
                                              sample_idx_by_llms=[np.array([0, 1, 99])],
                                              all_weights=np.ones((1, 2)), feature_importance=[0.5, 0.5], nllms=1)
