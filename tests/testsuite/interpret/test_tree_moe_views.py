"""Decision-tree diagrams and the mixture-of-experts views."""

import numpy as np
import pandas as pd
import pytest
from sklearn.tree import DecisionTreeRegressor

from plovix.testsuite.interpret.decision_tree import InterpretDecisionTree
from plovix.testsuite.interpret.moe import InterpretMoeFANOVA


def _records(node):
    yield node
    for child in node.get("children", []):
        yield from _records(child)


def test_global_tree_draws_every_node_once(reg_models, reg_store):
    model = reg_models["tree"]
    result = InterpretDecisionTree(reg_store, model).run_global_tree()
    root = result.options["series"][0]["data"][0]
    records = list(_records(root))
    assert sorted(int(r["id"]) for r in records) == list(range(model.estimator.tree_.node_count))
    assert not any("lineStyle" in r for r in records)
    assert result.key == "interpret_tree_global" and result.inputs == {} and result.model == "tree"


def test_global_tree_of_a_list_of_trees_draws_each_node_once(reg_store):
    from sklearn.tree import DecisionTreeRegressor

    X, y, _ = reg_store.get_X_y_data(dataset="train")
    trees = [DecisionTreeRegressor(max_depth=depth, random_state=0).fit(X, np.ravel(y)) for depth in (2, 3)]
    model = type("Trees", (), {"estimator": trees, "name": "trees"})()
    options = InterpretDecisionTree._visualize_global_tree(model, reg_store.feature_names)
    assert len(options["series"]) == 2
    for series, tree in zip(options["series"], trees):
        records = list(_records(series["data"][0]))
        assert sorted(int(r["id"]) for r in records) == list(range(tree.tree_.node_count))


def test_local_tree_highlights_the_path(reg_models, reg_store):
    model = reg_models["tree"]
    result = InterpretDecisionTree(reg_store, model).run_local_tree(dataset="test", sample_index=4)
    records = list(_records(result.options["series"][0]["data"][0]))
    X = reg_store.get_X_y_data(dataset="test")[0]
    path = model.estimator.decision_path(X[[4]].astype(np.float32)).indices
    highlighted = [int(r["id"]) for r in records if "lineStyle" in r]
    assert sorted(highlighted) == sorted(path.tolist())
    assert all(r["lineStyle"] == {"color": "yellow"} for r in records if "lineStyle" in r)
    assert len(records) == 2 * (len(path) - 1) + 1
    assert result.data is None and result.model is None and result.inputs == {"dataset": "test", "sample_index": 4}
    with pytest.raises(TypeError, match="sample_index"):
        InterpretDecisionTree(reg_store, model).run_local_tree(sample_index=True)


def test_labels_are_matched_by_node_id_and_keep_non_ascii_names():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(200, 2))
    y = X[:, 0] + 3 * (X[:, 1] > 0.5)
    # grown best-first: node ids do not follow the depth-first order of the export
    tree = DecisionTreeRegressor(max_leaf_nodes=6, random_state=0).fit(X, y)
    diagram = InterpretDecisionTree._extract_tree_diagram(tree, feature_names=["größe", "x1"])
    records = {int(r["id"]): r for r in _records(diagram[0])}
    t = tree.tree_
    for node, record in records.items():
        assert "samples = %d" % t.n_node_samples[node] in record["name"]
        if t.children_left[node] != -1:
            name = ["größe", "x1"][t.feature[node]]
            assert record["name"].startswith("%s <= %s\n" % (name, round(t.threshold[node], 3)))


def test_diagram_of_a_list_and_of_limited_nodes():
    X = np.arange(20.0).reshape(-1, 1)
    trees = [DecisionTreeRegressor(max_depth=1).fit(X, X.ravel()), DecisionTreeRegressor(max_depth=2).fit(X, -X.ravel())]
    whole = InterpretDecisionTree._extract_tree_diagram(trees)
    assert len(whole) == 2 and len(list(_records(whole[1]))) == 7
    cut = InterpretDecisionTree._extract_tree_diagram(trees[1], display_nodes=[1, 2], highlight_color={})
    assert cut == [{"name": cut[0]["name"], "id": "0"}]


@pytest.fixture(scope="module")
def moe(reg_models, reg_store):
    return InterpretMoeFANOVA(reg_store, reg_models["moe"])


def test_per_expert_views_are_keyed_by_expert(moe, reg_models, reg_store):
    result = moe.run_fi()
    assert result.key == "interpret_fi" and list(result.value) == ["0", "1"] and result.inputs == {"dataset": "test"}
    own = reg_models["moe"].estimators_["1"].interpret(reg_store).run_fi()
    np.testing.assert_allclose(result.value["1"]["Score"], own.value["Score"])
    local = moe.run_local_imp(sample_index=5, centered=False)
    assert local.inputs == {"dataset": "test", "sample_index": 5, "centered": False}
    effects = moe.run_effects(features="x0", grid_size=10)
    assert list(effects.options) == ["0", "1", "all"] and effects.key == "interpret_effects"
    assert len(effects.options["all"]["series"]) == 2
    pair = moe.run_effects(features=("x1", "x0"), grid_size=5)
    assert list(pair.options) == ["0", "1"] and pair.inputs["features"] == ("x1", "x0")
    assert pair.options["0"]["title"]["text"].startswith("x0 & x1")
    assert moe.get_main_effects()[0] == "x0"


def _expected_average(moe, model, ds, features, grid_size):
    X = ds.get_X_y_data(dataset="test")[0]
    idx = [ds.feature_names.index(f) for f in features]
    results = {k: e.interpret(ds).run_effects(features=tuple(features), grid_size=grid_size)
               for k, e in model.estimators_.items()}
    return X, idx, results


def test_averaged_main_effect_against_a_direct_computation(moe, reg_models, reg_store):
    model = reg_models["moe"]
    X, idx, results = _expected_average(moe, model, reg_store, ["x0"], 8)
    got = moe.run_effects_moe_average(features="x0", grid_size=8, sample_size=None)
    grid = results["1"].value["Value"]
    for i in (0, 5):
        rows = X.copy()
        rows[:, 0] = grid[i]
        w = model.get_pr_weight(X=rows)[0].mean(axis=0)
        e = np.array([results[k].value["Effect"][i] for k in model.estimators_])
        assert got.value["Effect"][i] == pytest.approx(np.sum(w * e) / np.sum(w))
    assert list(got.table.columns) == ["Value", "Effect"] and got.key == "interpret_effects_moe_average"


def test_averaged_interaction_pairs_gate_and_effect_at_the_same_point(moe, reg_models, reg_store):
    model = reg_models["moe"]
    X, idx, results = _expected_average(moe, model, reg_store, ["x0", "x1"], 5)
    got = moe.run_effects_moe_average(features=("x1", "x0"), grid_size=5, sample_size=None)
    gx, gy = got.value["Value"]
    i, j = 1, 3
    rows = X.copy()
    rows[:, 0], rows[:, 1] = gx[i], gy[j]
    w = model.get_pr_weight(X=rows)[0].mean(axis=0)
    point = np.zeros((1, 3))
    point[0, 0], point[0, 1] = gx[i], gy[j]
    e = []
    for k, expert in model.estimators_.items():
        has = "x0 & x1" in expert.interpret(reg_store).get_interactions()
        e.append(expert.predict_effect(fidx=[0, 1], X=point)[0] if has else 0.0)
    expected = np.sum(w * np.array(e)) / np.sum(w)
    assert got.value["Effect"][i][j] == pytest.approx(expected)
    assert got.table.loc[gx[i], gy[j]] == pytest.approx(expected)
    assert got.table.index.name == "x0" and got.table.columns.name == "x1"
    with pytest.raises(ValueError, match="This effect does not exist."):
        moe.run_effects_moe_average(features=("x0", "x0"))


def test_sampling_is_reproducible(moe):
    a = moe.run_effects_moe_average(features="x1", grid_size=6, sample_size=20, random_state=3)
    b = moe.run_effects_moe_average(features="x1", grid_size=6, sample_size=20, random_state=3)
    np.testing.assert_array_equal(a.value["Effect"], b.value["Effect"])
    assert a.inputs["sample_size"] == 20


def test_local_weights(moe, reg_models, reg_store):
    result = moe.run_local_moe_weights(sample_index=-1)
    X = reg_store.get_X_y_data(dataset="test")[0]
    np.testing.assert_allclose(result.value["weight"], reg_models["moe"].get_pr_weight(X=X[[-1]])[0].ravel())
    assert result.value["name"] == ["0", "1"] and result.table is None
    assert result.options["title"]["text"] == "Weights for test Data with Index -1"
    assert sum(result.value["weight"]) == pytest.approx(1.0)


def test_cluster_analysis(moe, reg_models, reg_store):
    model = reg_models["moe"]
    result = moe.run_cluster_analysis()
    assert result.inputs == {"dataset": "test", "metric": None} and list(result.table.columns) == ["MSE", "Size"]
    n = len(reg_store.get_X_y_data(dataset="test")[0])
    assert sum(r["size"] for r in result.value.values()) == n
    for cid, record in result.value.items():
        info = record["data_info"]
        assert sorted(info["sample_idx1"] + info["sample_idx2"]) == list(range(n))
        assert info["name1"] == "Cluster-%d" % cid and info["name2"] == "Remaining"
    chart = result.options["cluster_performance"]
    # performance above the sizes, over the larger share of the height
    upper, lower = chart["grid"][0], chart["grid"][1]
    assert float(str(upper["top"]).rstrip("%")) < float(str(lower["top"]).rstrip("%"))
    # worst (largest MSE) first
    scores = [result.value[c]["score"] for c in result.value]
    assert chart["xAxis"][0]["data"][0] == str(int(np.argmax(scores)))


def test_one_class_cluster_gets_a_constant_expert(shared_store):
    from plovix.models.wrappers.builtin.moe import PxMoEClassifier
    X = np.vstack([np.random.default_rng(0).normal(size=(40, 2)), np.random.default_rng(1).normal(10, 1, (40, 2))])
    y = np.r_[np.random.default_rng(2).integers(0, 2, 40), np.ones(40)]
    model = PxMoEClassifier(n_clusters=2, n_estimators=5).fit(X, y)
    assert list(model.estimators_) == ["0", "1"] and model.get_params()["n_clusters"] == 2
    p = model.predict_proba(X)
    assert p.shape == (80, 2) and np.allclose(p.sum(axis=1), 1) and p[40:, 1].min() > 0.5
