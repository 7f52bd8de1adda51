"""The model training panel: training, naming, refusals, registration and deletion."""

import pytest

from plovix.dashboard.panels import ZooBoard
from plovix.dashboard.panels.config import MODEL_PARAM_DICT

from .model_helpers import (
    alert_texts,
    choose,
    click,
    experiment_on,
    panel_with_classification,
    set_param,
)

COLUMNS = {
    "Regression": ["Model", "Start Time", "Duration", "train MSE", "test MSE", "train MAE", "test MAE",
                   "Registered"],
    "Classification": ["Model", "Start Time", "Duration", "train AUC", "test AUC", "train ACC", "test ACC",
                       "Registered"],
}


@pytest.fixture(autouse=True)
def _store(store):
    return store


def train(panel, name, **params):
    for key, value in params.items():
        set_param(panel, key, value)
    panel.name_wid.v_model = name
    click(panel.train_btn)


@pytest.mark.parametrize("task", ["Regression", "Classification"])
def test_train_two_families_compare_and_register(task):
    exp, dataset = experiment_on(task)
    panel = ZooBoard(exp)
    root = panel.show_panel()
    assert root is panel.whole_panel
    assert panel.model_obj == ("PxXGBRegressor" if task == "Regression" else "PxXGBClassifier")
    assert not panel.trained_card.class_ or "d-none" in panel.trained_card.class_
    assert "d-none" in panel.register_card.class_
    train(panel, "xgb", n_estimators="10")
    choose(panel.model_type_select, "GLM")
    assert panel.name_wid.v_model == "GLM"
    train(panel, "glm")
    table = panel.table_out
    assert table.headers == COLUMNS[task]
    scores = [row[4] for row in table.desserts]
    assert scores == sorted(scores, reverse=task == "Classification")
    assert sorted(row[0] for row in table.desserts) == ["glm", "xgb"]
    assert all(len(str(value).split(".")[-1]) <= 4 for row in table.desserts for value in row[2:-1])
    assert set(table.item_to_edit) == {"xgb", "glm"}
    assert ["n_estimators", "10"] in table.item_to_edit["xgb"]["desserts"]
    assert "d-none" not in panel.trained_card.class_ and "d-none" in panel.model_train_progress.class_

    glm_row = next(row for row in table.desserts if row[0] == "glm")
    table.vue_click_btn(glm_row)
    assert panel.snackbar.v_model is True and table.disable_click is False
    # registered names are the store's: another test's "glm" may hold version 1
    version = max(int(number) for number in panel.model_zoo.list_registered_models("glm")["Version"])
    assert panel.snackbar.children[0] == "Model glm registered as version %d" % version
    assert [row[0] for row in panel.leaderboard_out.desserts] == ["glm"]
    assert panel.leaderboard_out.headers[:2] == ["Model", "Version"]
    # the list shows the scores kept at registration, without opening the model file
    shown = dict(zip(panel.leaderboard_out.headers, panel.leaderboard_out.desserts[0]))
    for column in COLUMNS[task][3:7]:
        assert shown[column] == float("%.4g" % panel.model_zoo.run_logs["glm"][column])
    assert shown["Version"] == version
    assert next(row for row in table.desserts if row[0] == "glm")[-1] == "version %d" % version
    # a second click makes no second version of the same fit
    table.vue_click_btn(glm_row)
    assert len(panel.model_zoo.list_registered_models("glm")) == version
    assert any("registered already as version %d" % version in text for text in info_texts(panel))
    assert "d-none" not in panel.register_card.class_
    assert dataset.name + ":glm" in exp.get_mlflow_experiment().tags["models"]


def info_texts(panel):
    import ipyvuetify as v

    return [widget.children[0] for widget in panel.whole_panel.children[0].children[-2].children
            if isinstance(widget, v.Alert) and widget.type == "info"]


def test_naming_rule_picks_the_next_free_name():
    exp, _ = experiment_on("Regression")
    panel = ZooBoard(exp)
    panel.show_panel()
    choose(panel.model_type_select, "Decision Tree")
    for typed in ("m", "m_v2", "m", "m", "m_v2"):
        train(panel, typed)
    assert panel.model_zoo.list_model_names() == ["m", "m_v2", "m_v3", "m_v4", "m_v2_v2"]
    assert "d-none" in panel.model_train_progress.class_
    # a new dataset gives a new shelf, while the numbers already given stay
    panel.connect_data(None, "change", panel.dataset_select.v_model)
    train(panel, "m")
    train(panel, "m")
    assert panel.model_zoo.list_model_names() == ["m", "m_v5"]


@pytest.mark.parametrize("typed, message", [
    ("two words", "There can not be space in model name"),
    ("a/b", "'/'"), ("a\\b", "'\\\\'"), ("..x", "'..'"), ("a,b", "','"), ("a:b", "':'"),
    ("", "Please enter a model name."),
])
def test_refused_model_names(typed, message):
    exp, _ = experiment_on("Regression")
    panel = ZooBoard(exp)
    panel.show_panel()
    choose(panel.model_type_select, "Decision Tree")
    train(panel, typed)
    assert len(alert_texts(panel)) == 1 and message in alert_texts(panel)[0]
    assert panel.model_zoo.list_model_names() == []
    assert "d-none" in panel.model_train_progress.class_


def test_a_failed_training_shows_a_failure_and_keeps_nothing():
    exp, _ = experiment_on("Regression")
    panel = ZooBoard(exp)
    panel.show_panel()
    choose(panel.model_type_select, "Decision Tree")
    train(panel, "bad", max_depth="abc")
    assert "could not be built" in alert_texts(panel)[-1]
    train(panel, "bad", max_depth="-3")
    assert "Training bad failed" in alert_texts(panel)[-1]
    assert panel.model_zoo.list_model_names() == []
    assert "d-none" in panel.model_train_progress.class_
    assert "d-none" in panel.trained_card.class_


def test_render_params():
    exp, dataset = experiment_on("Regression")
    panel = ZooBoard(exp)
    panel.show_panel()
    assert list(dataset.feature_names) == ["a", "b", "c"]
    panel.initial_params[-2].v_model = ["c", "b"]
    panel.initial_params[-1].v_model = ["a", "b"]
    set_param(panel, "subsample", "None")
    params = panel._render_params()
    assert params["monotone_constraints"] == (-1, 1, 1)
    assert params["subsample"] is None and params["n_estimators"] == 100 and params["learning_rate"] == 0.3
    assert not set(params) & {"mono_increasing_list", "mono_decreasing_list", "silent", "verbose"}
    choose(panel.model_type_select, "GLM")
    params = panel._render_params()
    assert list(params)[:2] == ["feature_names", "feature_types"] and params["fit_intercept"] is True
    set_param(panel, "fit_intercept", "False")
    assert panel._render_params()["fit_intercept"] is False
    for display, key, value in (("LightGBM", "verbose", -1), ("CatBoost", "silent", True)):
        if display in panel.model_type_select.items:
            choose(panel.model_type_select, display)
            assert panel._render_params()[key] == value


def test_each_panel_has_its_own_parameter_table():
    exp, _ = experiment_on("Regression")
    before = MODEL_PARAM_DICT["PxXGBRegressor"]["mono_increasing_list"]["info"]
    panel = ZooBoard(exp)
    assert panel.model_param_dict is not MODEL_PARAM_DICT
    assert panel.model_param_dict["PxXGBRegressor"]["mono_increasing_list"]["info"] == ["a", "b", "c"]
    assert MODEL_PARAM_DICT["PxXGBRegressor"]["mono_increasing_list"]["info"] == before
    assert "output" not in MODEL_PARAM_DICT["PxXGBRegressor"]["max_depth"]
    assert panel.model_param_dict["PxXGBRegressor"]["max_depth"]["output"] == 2
    assert panel.model_param_dict["PxXGBRegressor"]["max_depth"]["label"] == "max_depth"


def test_dataset_change_follows_the_chosen_dataset_and_deletes_what_it_shows():
    panel, regression, classification = panel_with_classification(ZooBoard)
    exp = panel.experiment
    assert panel.ds.name == regression.name
    choose(panel.dataset_select, classification.name)
    assert panel.ds.name == classification.name and panel.model_obj == "PxXGBClassifier"
    assert panel.model_zoo.experiment_name == classification.name + ":" + exp.name
    assert panel.model_param_dict["PxXGBClassifier"]["mono_increasing_list"]["info"] == ["p", "q", "r"]
    choose(panel.model_type_select, "Decision Tree")
    train(panel, "tree")
    assert panel.table_out.headers == COLUMNS["Classification"]
    panel.table_out.vue_click_btn(panel.table_out.desserts[0])
    assert [row[0] for row in panel.leaderboard_out.desserts] == ["tree"]

    # deletion asks first, and deletes the registration of the dataset shown, not the experiment's own
    panel.leaderboard_out.vue_click_btn(panel.leaderboard_out.desserts[0])
    assert panel.delete_dialog.v_model is True and panel.leaderboard_out.desserts
    click(panel.delete_cancel_btn)
    assert panel.delete_dialog.v_model is False and panel.leaderboard_out.desserts
    panel.leaderboard_out.vue_click_btn(panel.leaderboard_out.desserts[0])
    assert classification.name in panel.delete_text.children[0]
    click(panel.delete_confirm_btn)
    assert panel.leaderboard_out.desserts == [] and "d-none" in panel.register_card.class_
    assert classification.name + ":tree" not in exp.get_mlflow_experiment().tags.get("models", "")


def test_param_dict_is_checked_and_kept():
    exp, _ = experiment_on("Regression")
    with pytest.raises(TypeError, match="param_dict"):
        ZooBoard(exp, param_dict=[])
    panel = ZooBoard(exp, param_dict={"train": {}})
    assert panel.param_dict == {"train": {}}
    assert ZooBoard(exp).param_dict == {"train": {}}


def test_default_names_pass_the_panels_rule():
    from plovix.dashboard.panels.config import MODEL_NAME_GENERAL
    from plovix.dashboard.panels.model_tables import model_name_error

    exp, _ = experiment_on("Regression")
    panel = ZooBoard(exp)
    panel.show_panel()
    for display in MODEL_NAME_GENERAL.values():
        choose(panel.model_type_select, display)
        assert model_name_error(panel.name_wid.v_model) is None, display
        assert panel.name_wid.v_model.replace("-", " ") == display
    choose(panel.model_type_select, "Decision Tree")
    train(panel, panel.name_wid.v_model, max_depth="2")
    assert panel.model_zoo.list_model_names() == ["Decision-Tree"] and alert_texts(panel) == []


def test_a_red_alert_goes_with_the_next_success():
    exp, _ = experiment_on("Regression")
    panel = ZooBoard(exp)
    panel.show_panel()
    choose(panel.model_type_select, "Decision Tree")
    train(panel, "two words")
    train(panel, "bad", max_depth="abc")
    assert len(alert_texts(panel)) == 2
    train(panel, "good", max_depth="2")
    assert alert_texts(panel) == [] and panel.snackbar in panel.whole_panel.children[0].children[-2].children
    # a failed registration is cleared by a registration that works
    def full_disk(**kwargs):
        raise RuntimeError("disk full")

    panel.experiment.register_model = full_disk
    panel.table_out.vue_click_btn(panel.table_out.desserts[0])
    assert alert_texts(panel) == ["The model good was not registered: disk full"]
    del panel.experiment.register_model
    panel.table_out.vue_click_btn(panel.table_out.desserts[0])
    assert alert_texts(panel) == [] and panel.snackbar.v_model is True
