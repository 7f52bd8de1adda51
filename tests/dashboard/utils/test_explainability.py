"""The explainability engine: dispatch per model family on real models, the exact suite calls,
the option-tree edits and the click link (simulated clicks through the chart registry)."""

import numpy as np
import pandas as pd
import pytest

from plovix.dashboard.utils.explainability import Explainability
from plovix.utils.results import ValidationResult
from vistana.render.local_server import utils as registry


def marked(bars):
    """The positions of the bars a series marks as chosen, in the highlight colour."""
    assert bars["selectedMode"] == "single" and bars["select"]["itemStyle"]["color"] == "#ff7f0e"
    return [i for i, item in enumerate(bars["data"]) if isinstance(item, dict) and item.get("selected")]


def click(tree, feature):
    """Simulate a click on the bar of `feature` of a drawn importance tree."""
    entry = registry.lookup(tree["event"]["event_id"])
    index = tree["series"][0]["x_value"].index(feature)
    answer = registry.dispatch_click({"key": entry.key, "series_index": 0, "data_index": index, "name": feature},
                                     tree, entry.key)
    assert answer is not None and answer[0] in ("ok", "error"), answer
    return answer


def trees_in(html):
    from vistana.render.utils import trees_in_html
    return trees_in_html(html)


# ------------------------------------------------------------------ real models


@pytest.fixture(scope="module")
def store(shared_store):
    from plovix.data.dataset_store import DatasetStore
    rng = np.random.default_rng(0)
    n = 240
    frame = pd.DataFrame({"x0": rng.normal(size=n), "x1": rng.normal(size=n), "x2": rng.normal(size=n)})
    frame["y"] = 2 * frame.x0 + frame.x1 * frame.x0 - frame.x2 + rng.normal(scale=0.3, size=n)
    ds = DatasetStore(name="explain")
    ds.load_dataframe(frame)
    ds.set_target("y")
    ds.set_random_split(test_ratio=0.3, random_state=0)
    return ds


@pytest.fixture(scope="module")
def shared_store(tmp_path_factory):
    home = tmp_path_factory.mktemp("store")
    with pytest.MonkeyPatch.context() as mp:
        mp.setenv("MLFLOW_HOME", str(home))
        yield home


@pytest.fixture(scope="module")
def models(store):
    from sklearn.ensemble import RandomForestRegressor

    from plovix.models.glmtree.glmleafboost import PxGLMLeafBoostRegressor
    from plovix.models.wrappers.builtin.decision_tree import PxDecisionTreeRegressor
    from plovix.models.wrappers.builtin.linear_model import PxElasticNet
    from plovix.models.wrappers.builtin.moe import PxMoERegressor
    from plovix.models.wrappers.builtin.relu_dnn import PxReLUDNNRegressor
    from plovix.models.wrappers.builtin.xgboost import PxXGBRegressor
    from plovix.models.wrappers.sklearn import PxSKLearnRegressor
    X, y = store.train_x, np.ravel(store.train_y)
    return {
        "blackbox": PxSKLearnRegressor(RandomForestRegressor(n_estimators=10, max_depth=4, random_state=0),
                                       name="blackbox").fit(X, y),
        "xgb": PxXGBRegressor(name="xgb", max_depth=2, n_estimators=10, n_jobs=1).fit(X, y),
        "glm": PxGLMLeafBoostRegressor(name="glm", n_estimators=6).fit(X, y),
        "linear": PxElasticNet(name="linear", feature_names=store.feature_names, feature_types=store.feature_types,
                               alpha=0.01).fit(X, y),
        "moe": PxMoERegressor(name="moe", n_clusters=2, n_estimators=6).fit(X, y),
        "relu": PxReLUDNNRegressor(name="relu", hidden_layer_sizes=(5,), max_iter=300, random_state=0).fit(X, y),
        "tree": PxDecisionTreeRegressor(name="tree", max_depth=3).fit(X, y),
    }


def engine_for(store, models, kind):
    from plovix.testsuite.validation_suite import ValidationSuite
    model = models[kind]
    return Explainability(ValidationSuite(dataset=store, model=model), model_name=type(model).__name__)


# kind -> (global key, local key, local effect key or None); "tree" has no link
INHERENT = {
    "xgb": ("interpret_ei", "interpret_fi_local", "interpret_local_effimp"),
    "glm": ("interpret_ei", "interpret_fi_local", "interpret_local_effimp"),
    "linear": ("interpret_ei", "interpret_local_linear_fi", None),
    "moe": ("interpret_ei", "interpret_local_imp", "interpret_local_effimp"),
    "relu": ("interpret_ei", "interpret_local_linear_fi", None),
    "tree": ("interpret_tree_global", "interpret_tree_local", None),
}


@pytest.mark.parametrize("kind", sorted(INHERENT))
def test_inherent_methods_dispatch_on_the_model_family(store, models, kind):
    engine = engine_for(store, models, kind)
    global_key, local_key, effimp_key = INHERENT[kind]
    result = engine.interpret_global_imp("box-1", dataset="test", model_idx=1, figsize=(300, 200))
    assert result.key == global_key
    tree = result.options
    if kind == "tree":
        assert "event" not in tree
    else:
        assert tree["figsize"] == {"width": 300, "height": 200} and tree["auto_size"] is False
        assert tree["grid"]["left"] == "5%"
        assert marked(tree["series"][0]) == [len(tree["series"][0]["data"]) - 1]
        feature = tree["series"][0]["x_value"][0]
        kind_of_answer, html, _ = click(tree, feature)
        assert kind_of_answer == "ok"
        if html != "No llm for this feature":
            drawn = trees_in(html)[0]
            assert drawn["link_id"] == "box-1" and drawn["figsize"] == {"width": 300, "height": 200}
        effect = engine.interpret_global_effect(None, feature, model_idx=1)
        if effect.options is not None:
            assert effect.options["link_id"] is None and effect.options["auto_size"] is False

    local = engine.interpret_local_imp(dataset="test", sample_idx=3, model_idx=1, figsize=(250, 250))
    assert local.key == local_key
    assert local.options["grid"]["left"] == "5%" and local.options["figsize"]["width"] == 250
    assert local.options["figsize"]["height"] >= 250
    if kind == "moe":
        # every expert's value stays, the tree is the chosen expert's
        assert sorted(local.value) == ["0", "1"]
    if kind != "tree" and "title" in local.options:
        assert local.options["title"]["text"].endswith(" (FI)")
    effimp = engine.interpret_local_effimp(sample_idx=3, model_idx=1)
    if effimp_key is None:
        assert effimp is None
    else:
        assert effimp.key == effimp_key and effimp.options["title"]["text"].endswith(" (EI)")
        # every effect keeps its label: the chart is tall enough for about 16 px a bar
        for tree in (local.options, effimp.options):
            bars = len(tree["yAxis"][0]["data"]) if tree["yAxis"][0].get("type") == "category" else 0
            assert tree["figsize"]["height"] >= 16 * bars + 110


@pytest.mark.parametrize("kind", ["xgb", "glm"])
def test_an_importance_bar_and_its_effect_title_give_one_share(store, models, kind):
    import re

    engine = engine_for(store, models, kind)
    bars = engine.interpret_global_imp("box").options["series"][0]
    shares = {name: item["value"][0] for name, item in zip(bars["x_value"], bars["data"])}
    # the model's interaction is listed beside the main effects, and the shares make the whole
    assert "x0 & x1" in shares and sum(shares.values()) == pytest.approx(1.0)
    for name, share in shares.items():
        title = engine.interpret_global_effect(None, name).options["title"]["text"]
        assert re.fullmatch(re.escape(name) + r" \(([0-9.]+) %\)", title)
        assert float(re.search(r"\(([0-9.]+) %\)", title).group(1)) == pytest.approx(100 * share, abs=0.05)


def test_moe_global_importance_is_the_chosen_experts_part(store, models):
    engine = engine_for(store, models, "moe")
    # the importance of the expert's effects, interactions included, as its effect titles give it
    whole = engine.ts.interpret_ei(dataset="test")
    part = engine.interpret_global_imp("box", model_idx=1)
    assert part.data is None and part.func is None
    assert part.table.equals(whole.table["1"])
    assert part.options["series"][0]["x_value"] == whole.options["1"]["series"][0]["x_value"]
    with pytest.raises(KeyError):
        engine.interpret_global_imp("box", model_idx=5)


def test_post_hoc_methods_on_a_black_box(store, models):
    engine = engine_for(store, models, "blackbox")
    result = engine.explain_global_imp("pdp-box", dataset="test", figsize=(320, 240))
    tree = result.options
    assert result.key == "explain_pfi"
    assert tree["event"]["link_id"] == "pdp-box" and tree["event"]["task"] == "singleselect"
    assert marked(tree["series"][0]) == [len(tree["series"][0]["data"]) - 1]
    kind_of_answer, html, _ = click(tree, "x2")
    assert kind_of_answer == "ok"
    drawn = trees_in(html)[0]
    assert drawn["link_id"] == "pdp-box" and drawn["auto_size"] is False
    assert registry.get_resource(tree["event"]["event_id"])["selected"] == "x2"

    effect = engine.explain_gloabl_effect("x0", "effect-box")
    assert effect.options["chart_id"] == effect.options["link_id"] == "effect-box"
    lime = engine.explain_local_lime(sample_idx=2)
    shap = engine.explain_local_shap(sample_idx=2)
    assert lime.options["title"]["text"] == "LIME" and shap.options["title"]["text"] == "SHAP"
    # a black box has no inherent interpretation: refused in words the user can act on
    with pytest.raises(Exception, match="no inherent interpretation; use Post-hoc"):
        engine.interpret_global_imp("box")


# ------------------------------------------------------------------ exact calls


def bar_tree(names=("a", "b", "c")):
    return {"series": [{"x_value": list(names), "data": [{"value": [i, n], "itemStyle": {}} for i, n in
                                                         enumerate(names)]}],
            "grid": {}, "title": {"text": "T"}, "chart_id": "drawn"}


class SelfInterpreting:
    def interpret(self, dataset):
        raise AssertionError("the engine reads views through the suite")


class RecordingSuite:
    """Answers every suite method with a fresh result and records the keyword calls."""

    def __init__(self, moe=False, no_profile=()):
        self.calls = []
        self.moe = moe
        self.no_profile = no_profile

    def get_model(self):
        # a model that unwraps itself: every inherent view is offered
        return SelfInterpreting()

    def __getattr__(self, name):
        def method(**kwargs):
            self.calls.append((name, kwargs))
            if name == "interpret_llm_trace" and kwargs["feature"] in self.no_profile:
                return ValidationResult(key=name, options=None)
            if self.moe:
                return ValidationResult(key=name, value={str(i): i for i in range(3)},
                                        table={str(i): "t%d" % i for i in range(3)},
                                        options={str(i): bar_tree() for i in range(3)}, data="d")
            return ValidationResult(key=name, options=bar_tree(), data="d", value=[1])
        return method


@pytest.mark.parametrize("name, method, args, expected", [
    ("", "explain_local_lime", {}, [("explain_lime", {"dataset": "test", "sample_index": 0})]),
    ("", "explain_local_shap", {"sample_idx": 7},
     [("explain_shap", {"dataset": "test", "sample_index": 7, "baseline_sample_size": 100})]),
    ("PxDecisionTreeClassifier", "interpret_global_imp", {"link_id": "b"}, [("interpret_global_tree", {})]),
    ("PxDecisionTreeClassifier", "interpret_local_imp", {}, [("interpret_local_tree",
                                                               {"sample_index": 0, "dataset": "test"})]),
    ("PxElasticNet", "interpret_local_imp", {"dataset": "train"},
     [("interpret_local_linear_fi", {"sample_index": 0, "dataset": "train"})]),
    ("PxElasticNet", "interpret_global_effect", {"chart_id": "b", "defalut_feature": "a"},
     [("interpret_effects", {"features": "a", "dataset": "test"})]),
    ("PxReLUDNNClassifier", "interpret_global_effect", {"chart_id": "b", "defalut_feature": "a"},
     [("interpret_llm_trace", {"feature": "a", "dataset": "test"})]),
    ("PxReLUDNNClassifier", "interpret_local_effimp", {}, []),
    ("", "interpret_local_effimp", {"sample_idx": 4, "model_idx": 5},
     [("interpret_local_effimp", {"dataset": "test", "sample_index": 4})]),
])
def test_suite_calls(name, method, args, expected):
    suite = RecordingSuite()
    getattr(Explainability(suite, model_name=name), method)(**args)
    assert suite.calls == expected


def test_local_edits_and_title_suffix():
    engine = Explainability(RecordingSuite(moe=True), "PxMoERegressor")
    local = engine.interpret_local_imp(sample_idx=1, model_idx=2, figsize=(600, 300))
    assert local.value == {"0": 0, "1": 1, "2": 2}
    assert local.options["title"]["text"] == "T (FI)" and local.options["figsize"] == {"width": 600, "height": 300}
    lime = Explainability(RecordingSuite()).explain_local_lime()
    assert lime.options["title"] == {"text": "LIME", "textStyle": {"fontSize": 15}, "left": "center"}
    assert lime.options["figsize"] == {"width": 400, "height": 400}


def test_relu_feature_without_profile():
    suite = RecordingSuite(no_profile=("b",))
    engine = Explainability(suite, "PxReLUDNNRegressor")
    assert engine.interpret_global_effect(None, "b").options is None
    tree = engine.interpret_global_imp("box").options
    assert click(tree, "b")[1] == "No llm for this feature"
    assert click(tree, "a")[0] == "ok" and suite.calls[-1] == ("interpret_llm_trace", {"feature": "a",
                                                                                      "dataset": "test"})


def test_each_link_registers_its_own_event_and_the_result_shares_the_edited_tree():
    suite = RecordingSuite()
    engine = Explainability(suite)
    first = engine.explain_global_imp("same")
    second = engine.explain_global_imp("same")
    ids = first.options["event"]["event_id"], second.options["event"]["event_id"]
    assert ids[0] != ids[1] and all(registry.lookup(i) is not None for i in ids)
    data = registry.lookup(ids[0]).py_input
    assert data["ts"] is suite and data["link_id"] == "same" and data["figsize"] == (400, 400)
    assert float(ids[0]) > 0
    # a click on an old chart still uses its own dataset
    engine.explain_global_imp("other", dataset="train")
    click(first.options, "c")
    assert suite.calls[-1] == ("explain_pdp", {"features": "c", "dataset": "test"})


def test_release_forgets_the_replaced_chart():
    from plovix.dashboard.utils.explainability import release_link
    tree = Explainability(RecordingSuite()).explain_global_imp("box").options
    event_id = tree["event"]["event_id"]
    release_link(event_id)
    assert registry.lookup(event_id) is None and registry.get_resource(event_id) == {}
    release_link(event_id)  # twice is harmless


@pytest.mark.parametrize("method, args, name", [
    ("explain_global_imp", {"link_id": "b", "figsize": [1, 2]}, "figsize"),
    ("explain_local_lime", {"sample_idx": True}, "sample_idx"),
    ("explain_local_lime", {"sample_idx": np.int64(1)}, "sample_idx"),
    ("explain_gloabl_effect", {"default_feature": None, "chart_id": None}, "default_feature"),
    ("interpret_global_effect", {"chart_id": 3, "defalut_feature": "a"}, "chart_id"),
    ("interpret_local_imp", {"model_idx": "1"}, "model_idx"),
])
def test_wrong_argument_types_are_refused_before_any_call(method, args, name):
    suite = RecordingSuite()
    with pytest.raises(TypeError, match="Argument '%s' has incorrect type" % name):
        getattr(Explainability(suite), method)(**args)
    assert suite.calls == []
    with pytest.raises(TypeError, match="model_name"):
        Explainability(suite, model_name=None)


def test_a_local_view_of_many_effects_is_tall_enough_for_every_label(store, models):
    from plovix.testsuite.interpret.fanova.local_imp import local_bars
    from plovix.utils.results import ValidationResult

    engine = engine_for(store, models, "glm")
    names = ["x%d x x%d" % (i, i + 1) for i in range(36)]
    scores = np.linspace(-1.0, 1.0, 36)
    tree = local_bars(names, np.zeros(36), scores, np.array(1.0), np.array(0.5))
    view = engine._local_view(ValidationResult(key="k", options=None), tree, " (EI)", (400, 300)).options
    # the 20 largest of 36 effects, each bar with its label, and the title says so
    largest = [names[i] for i in np.argsort(np.abs(scores))[-20:]]
    assert view["yAxis"][0]["data"] == largest == view["series"][0]["x_value"]
    assert [item["value"][1] for item in view["series"][0]["data"]] == largest
    assert view["title"]["text"].endswith("(EI) (largest 20 of 36)")
    assert view["figsize"] == {"width": 400, "height": 16 * 20 + 110}
    # few effects keep the panel's height
    few = local_bars(names[:3], np.zeros(3), scores[:3], np.array(1.0), np.array(0.5))
    assert engine._local_view(ValidationResult(key="k", options=None), few, "", (400, 300)).options["figsize"] == {
        "width": 400, "height": 300}


def test_effect_charts_pass_through_the_panels_units():
    # the panel moves an effect chart's feature axis to the user's units; every effect path asks it
    seen = []

    class Units:
        def chart(self, tree, features, grids=None):
            seen.append(features)

    engine = Explainability(RecordingSuite(), "PxElasticNet")
    engine.units = Units()
    engine.explain_gloabl_effect("a", "box")
    engine.interpret_global_effect(None, "b")
    tree = engine.explain_global_imp("box").options
    click(tree, tree["series"][0]["x_value"][0])
    assert seen == ["a", "b", tree["series"][0]["x_value"][0]]
