"""The explainability panel through its Python side: both tabs with both methods, the expert
setting of a mixture of experts, model switches that fail and succeed, registering, and the
release of replaced click links."""

import ipyvuetify as v
import pytest

from plovix.dashboard.experiment import Experiment
from plovix.dashboard.panels import reads
from plovix.dashboard.panels.base import NO_RESULT_MESSAGE
from plovix.dashboard.panels.explain_board import ExplainBoard
from vistana.render.local_server import utils as registry

from ..conftest import register_dataset, unique
from .test_base import user_change


@pytest.fixture(scope="module")
def linked(store):
    """An experiment with a split dataset (features a, b, c) and four registered models."""
    from plovix.models.model_shelf import ModelShelf
    from plovix.models.wrappers.builtin.decision_tree import PxDecisionTreeRegressor
    from plovix.models.wrappers.builtin.moe import PxMoERegressor
    from plovix.models.wrappers.builtin.xgboost import PxXGBRegressor

    exp = Experiment(unique())
    processed = register_dataset(unique("explain"), n=120)
    exp.link_dataset(processed.name, md=True)
    shelf = ModelShelf(processed, experiment_name=processed.name + ":" + exp.name)
    for model in (PxXGBRegressor(name="xgb", max_depth=2, n_estimators=8, n_jobs=1),
                  PxMoERegressor(name="moe-x", n_clusters=2, n_estimators=5),
                  PxDecisionTreeRegressor(name="tree", max_depth=2)):
        shelf.add_model(model)
        shelf.train(model.name)
        exp.register_model(model.name, modelzoo=shelf)
    return exp


def content(panel):
    return panel.whole_panel.children[1].children[0].children


def click(tree, feature):
    entry = registry.lookup(tree["event"]["event_id"])
    index = tree["series"][0]["x_value"].index(feature)
    return registry.dispatch_click({"key": entry.key, "series_index": 0, "data_index": index, "name": feature},
                                   tree, entry.key)


def setting(panel, tab, key):
    return panel._base_widgets[tab][key]


@pytest.fixture
def panel(linked):
    board = ExplainBoard(experiment=linked)
    board.registered = []
    board.register_test_general = lambda: board.registered.append(
        board.switch_dict[board._shown_tab()]["latest_result"])
    board.show_panel()
    user_change(board.model_select, "xgb")
    return board


def register(panel):
    holder = panel.whole_panel.children[0].children[-1].children[0].children[0]
    holder.name_field.v_model = "run"
    holder.confirm_button.fire_event("click", None)
    return holder.error_line.children


def test_defaults_and_construction(linked):
    board = ExplainBoard(experiment=linked)
    assert list(board.param_dict) == ["global", "local"] and list(board.switch_dict) == ["global", "local"]
    assert board.param_dict["global"]["method"] is not board.param_dict["local"]["method"]
    assert board.param_dict["local"]["sample_idx"]["output"] == 0
    assert board.switch_dict["global"]["output_area"] == [] and board.event_id is None
    given = {"global": {"method": {"default": "Post-hoc Explainability", "type": str,
                                   "info": ["Inherent Interpretability", "Post-hoc Explainability"]}}}
    assert ExplainBoard(experiment=linked, param_dict=given).param_dict is given
    with pytest.raises(TypeError, match="Argument 'param_dict' has incorrect type"):
        ExplainBoard(experiment=linked, param_dict=[])


def test_global_tab_links_importance_to_effect_and_registers_the_clicked_feature(panel):
    result = panel.switch_dict["global"]["latest_result"]
    importance, effect = result.options["result1"], result.options["result2"]
    assert result.key == "explain_global" and result.model == "xgb"
    assert result.inputs == {"dataset": "test", "feature": importance["series"][0]["x_value"][-1]}
    # the registered chart marks no bar
    assert not any(item.get("selected") for item in importance["series"][0]["data"])
    assert "select" not in importance["series"][0]
    assert effect["chart_id"] is None and effect["link_id"] is None
    assert importance["event"]["event_id"] == panel.event_id
    assert len(panel.global_output_widgets.children) == 2
    link_id = importance["event"]["link_id"]
    assert link_id.startswith("interpret_effect")

    first = importance["series"][0]["x_value"][0]
    kind, html, _ = click(importance, first)
    assert kind == "ok" and link_id in html
    assert register(panel) == []
    registered = panel.registered[-1]
    assert registered.inputs["feature"] == first and registered.options["result1"] is importance
    assert registered.options["result2"] is not effect and registered.options["result2"]["link_id"] is None

    # a new run replaces the chart: the old link is released, the new one lives
    old = panel.event_id
    panel._update_global()
    assert panel.event_id != old and registry.lookup(old) is None and registry.lookup(panel.event_id) is not None


def test_post_hoc_tabs(panel):
    user_change(setting(panel, "global", "method"), "Post-hoc Explainability")
    importance = panel.switch_dict["global"]["latest_result"].options["result1"]
    assert importance["title"]["text"] == "Permutation Feature Importance"
    assert importance["event"]["link_id"].startswith("explain_effect")
    panel.switch_tab_general("local")
    user_change(setting(panel, "local", "method"), "Post-hoc Explainability")
    user_change(setting(panel, "local", "sample_idx"), "3")
    local = panel.switch_dict["local"]["latest_result"]
    assert local.key == "explain_local" and local.inputs == {"dataset": "test", "sample_idx": 3}
    assert local.options["result1"]["title"]["text"] == "LIME" and local.options["result2"]["title"]["text"] == "SHAP"


def test_model_switches_fail_whole_or_succeed_whole(panel, monkeypatch):
    engine, model = panel.explainability_obj, panel.model
    shelf = panel.model_zoo

    def broken(**kwargs):
        raise OSError("artifact missing")

    monkeypatch.setattr(shelf, "load_registered_model", broken)
    # not read before in this process: the store is asked
    reads.forget()
    user_change(panel.model_select, "moe-x")
    assert panel.explainability_obj is engine and panel.model is model
    assert "model_idx" not in panel.param_dict["global"]
    alert = content(panel)[0].children[0]
    assert "could not be loaded" in alert.children[0] and "artifact missing" in alert.children[0]
    monkeypatch.undo()

    user_change(panel.model_select, "moe-x")
    assert panel.model.name == "moe-x" and panel.explainability_obj.model_name == "PxMoERegressor"
    for tab in ("global", "local"):
        assert panel.param_dict[tab]["model_idx"]["info"] == ["0", "1"]
    user_change(setting(panel, "global", "model_idx"), "1")
    result = panel.switch_dict["global"]["latest_result"]
    cut = panel.explainability_obj.ts.interpret_ei(dataset="test").options["1"]
    assert result.options["result1"]["series"][0]["x_value"] == cut["series"][0]["x_value"]
    # the expert's interactions stand among its effects, and the effect drawn is the largest one's
    assert any(" & " in name for name in cut["series"][0]["x_value"])
    panel.switch_tab_general("local")
    local = panel.switch_dict["local"]["latest_result"]
    assert local.options["result1"]["title"]["text"].endswith(" (FI)")
    assert local.options["result2"]["title"]["text"].endswith(" (EI)")

    # back to a model without experts: the setting goes from both tabs
    user_change(panel.model_select, "tree")
    assert "model_idx" not in panel.param_dict["global"] and "model_idx" not in panel.param_dict["local"]
    assert [col.lg for col in panel.local_output_widgets.children] == [12]
    panel.switch_tab_general("global")
    stored = panel.switch_dict["global"]["latest_result"]
    assert [col.lg for col in panel.global_output_widgets.children] == [12]
    assert stored.inputs == {"dataset": "test"} and stored.options["result2"] is None


def test_inherent_errors_are_shown_in_the_tab(panel, monkeypatch):
    before_global, before_local = (panel.switch_dict[t]["latest_result"] for t in ("global", "local"))
    event_id = panel.event_id

    def fails(*args, **kwargs):
        raise ValueError("no view for this model")

    monkeypatch.setattr(panel.explainability_obj, "interpret_global_imp", fails)
    monkeypatch.setattr(panel.explainability_obj, "interpret_local_imp", fails)
    panel._update_global()
    panel._update_local()
    for row in (panel.global_output_widgets, panel.local_output_widgets):
        alert = row.children[0].children[0]
        assert isinstance(alert, v.Alert) and alert.children == ["no view for this model"] and alert.dismissible
    assert panel.switch_dict["global"]["latest_result"] is before_global
    assert panel.switch_dict["local"]["latest_result"] is before_local and panel.event_id == event_id


def test_register_after_a_failed_first_effect_call(linked, monkeypatch):
    board = ExplainBoard(experiment=linked)
    from plovix.dashboard.utils.explainability import Explainability

    def fails(self, *args, **kwargs):
        raise RuntimeError("effect failed")

    monkeypatch.setattr(Explainability, "interpret_global_effect", fails)
    with pytest.raises(RuntimeError, match="effect failed"):
        board.show_panel()
    assert board.switch_dict["global"]["latest_result"] is None
    # the chart that never reached the screen keeps no registration
    assert board.event_id is None
    monkeypatch.undo()
    board.switch_dict["global"]["output_area"] = [board.global_output_widgets]
    assert register(board) == [NO_RESULT_MESSAGE]


def test_a_model_without_inherent_view_opens_post_hoc(store):
    from sklearn.ensemble import HistGradientBoostingRegressor

    from plovix.dashboard.utils.explainability import NO_INHERENT_MESSAGE
    from plovix.models.model_shelf import ModelShelf
    from plovix.models.wrappers.sklearn import PxSKLearnRegressor

    exp = Experiment(unique())
    processed = register_dataset(unique("explain"), n=120)
    exp.link_dataset(processed.name, md=True)
    shelf = ModelShelf(processed, experiment_name=processed.name + ":" + exp.name)
    shelf.add_model(PxSKLearnRegressor(HistGradientBoostingRegressor(max_iter=10), name="hgb"))
    shelf.train("hgb")
    exp.register_model("hgb", modelzoo=shelf)
    board = ExplainBoard(experiment=exp)
    board.show_panel()
    for tab in ("global", "local"):
        assert board.param_dict[tab]["method"]["output"] == "Post-hoc Explainability"
        assert setting(board, tab, "method").v_model == "Post-hoc Explainability"
        # the longest choice is shown whole
        assert "min-width: 270px" in setting(board, tab, "method").style_
    importance = board.switch_dict["global"]["latest_result"].options["result1"]
    assert importance["title"]["text"] == "Permutation Feature Importance"
    assert not any(isinstance(col.children[0], v.Alert) for col in board.global_output_widgets.children)
    # choosing the inherent view says what to do, in the user's words
    user_change(setting(board, "global", "method"), "Inherent Interpretability")
    alert = board.global_output_widgets.children[0].children[0]
    assert alert.children == [NO_INHERENT_MESSAGE]
    board.switch_tab_general("local")
    user_change(setting(board, "local", "method"), "Inherent Interpretability")
    assert board.local_output_widgets.children[0].children[0].children == [NO_INHERENT_MESSAGE]


def test_a_dataset_without_models_asks_for_one(store):
    # nothing registered on the dataset: the panel asks for a model instead of running a tab
    from plovix.dashboard.panels.base import NO_MODEL_MESSAGE
    from plovix.dashboard.utils.explainability import NO_INHERENT_MESSAGE

    exp = Experiment(unique())
    processed = register_dataset(unique("explain"), n=60)
    exp.link_dataset(processed.name, md=True)
    board = ExplainBoard(experiment=exp)
    board.show_panel()
    texts = [alert.children[0] for alert in content(board) if isinstance(alert, v.Alert)]
    assert texts == [NO_MODEL_MESSAGE]
    assert board.global_output_widgets.children == []
    assert NO_INHERENT_MESSAGE not in str(board.whole_panel)


def test_method_is_one_choice_for_both_tabs(panel):
    # the user turns Global to post-hoc, then opens Local: it explains post-hoc too, computed anew
    user_change(setting(panel, "global", "method"), "Post-hoc Explainability")
    assert panel.switch_dict["global"]["latest_result"].options["result1"]["title"]["text"] == \
        "Permutation Feature Importance"
    panel.switch_tab_general("local")
    assert setting(panel, "local", "method").v_model == "Post-hoc Explainability"
    local = panel.switch_dict["local"]["latest_result"].options
    assert local["result1"]["title"]["text"].startswith("LIME")
    # LIME's dots and lines are coefficients on an axis of their own, both axes centred on 0
    axes = local["result1"]["xAxis"]
    assert [axis["name"] for axis in axes] == ["Contribution (bars)", "Coefficient (dots and lines)"]
    assert all(axis["min"] == -axis["max"] for axis in axes)
    assert {s["xAxisIndex"] for s in local["result1"]["series"] if s["type"] == "line"} == {1}
    assert local["result1"]["legend"]["show"] and local["result1"]["legend"]["data"] == ["Contribution",
                                                                                          "Coefficient"]
    # and back: the choice made on Local holds for Global
    user_change(setting(panel, "local", "method"), "Inherent Interpretability")
    panel.switch_tab_general("global")
    assert setting(panel, "global", "method").v_model == "Inherent Interpretability"
    effect = panel.switch_dict["global"]["latest_result"].options["result2"]
    assert effect["xAxis"][0]["name"] and effect["yAxis"][0]["name"]
