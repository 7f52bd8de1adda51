"""The data and model panels on a user's own table: missing values, text categoricals, a binary
target, names with a space and a non-ASCII letter."""

import json
import re
import warnings

import numpy as np
import pandas as pd
import pytest

from plovix.dashboard.experiment import Experiment
from plovix.dashboard.panels.overview_board import OverviewBoard
from plovix.dashboard.panels.prep_board import PrepBoard
from plovix.dashboard.panels.zoo_board import ZooBoard
from plovix.data.dataset_store import DatasetStore

from ..conftest import unique
from .model_helpers import alert_texts, click

NUMERIC = ["income", "age", "debt ratio", "tenure", "cards", "loans", "savings", "durée"]
TEXT = ["région", "job kind"]


def user_frame(n=240, seed=0):
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame(rng.normal(size=(n, len(NUMERIC))), columns=NUMERIC)
    for position, column in enumerate(NUMERIC):
        frame.loc[rng.random(n) < 0.04 + 0.01 * position, column] = np.nan
    frame["région"] = rng.choice(["east", "west", "north"], size=n)
    frame["job kind"] = rng.choice(["clerk", "owner"], size=n)
    score = frame["income"].fillna(0) - frame["debt ratio"].fillna(0) + (frame["région"] == "east")
    frame["default"] = (score + rng.normal(scale=0.5, size=n) > 0.3).astype(int)
    return frame


def widget_state_faults():
    """Widgets whose state cannot travel as JSON (NaN, infinity), by class name."""
    faults = []
    from ipywidgets.widgets.widget import _instances

    for widget in list(_instances.values()):
        try:
            json.dumps(widget.get_state(), allow_nan=False, default=str)
        except ValueError:
            faults.append(type(widget).__name__)
    return faults


@pytest.fixture()
def own(store):
    """An experiment on the user's table, registered unsplit, with its processing panel shown."""
    raw = unique("own")
    dataset = DatasetStore(name=raw)
    dataset.load_dataframe(user_frame())
    dataset.register(name=raw)
    exp = Experiment(unique())
    exp.data_load(raw)
    exp.support_multiple_datasets()
    panel = PrepBoard(exp)
    panel.show_panel()
    return exp, raw, panel


def set_step(form, method_trait, method, switch):
    setattr(form, method_trait, method)
    setattr(form, switch, True)
    form.vue_set()


def usual_steps(panel, encoding="Ordinal"):
    """Every feature chosen, numbers filled with their median, text encoded."""
    panel.dp.vue_select_all({"value": True})
    set_step(panel.impute_widget, "impute_method", "Median", "numerical_only")
    set_step(panel.encoding_widget, "encoding_method", encoding, "all")


def run(panel, name=None):
    panel.split_widget.vue_process()
    if name is not None:
        panel.split_widget.register_name = name
    if panel.split_widget.replace_warning:
        panel.split_widget.replace_confirmed = True
    panel.split_widget.vue_split_func()
    assert panel.dp.status == "success", panel.dp.msg


def row(panel, name):
    return next(item for item in panel.dp.used_rows if item["name"] == name)


def test_summary_state_is_json_and_cells_are_the_frame_figures(own):
    exp, raw, _ = own
    with warnings.catch_warnings():
        warnings.simplefilter("error", RuntimeWarning)
        panel = OverviewBoard(exp)
        panel.show_panel()
    assert widget_state_faults() == []
    frame = user_frame()
    categorical = {line[0]: line for line in panel.categorical_table.desserts}
    # two levels: no third rank, an empty cell rather than "nan"
    assert categorical["job kind"][5] == "" and categorical["default"][5] == ""
    top = frame["région"].value_counts()
    assert categorical["région"][3] == "%s: %d" % (top.index[0], top.iloc[0])
    numerical = {line[0]: line for line in panel.numerical_table.desserts}
    assert numerical["durée"][1] == int(frame["durée"].isna().sum())
    assert numerical["debt ratio"][5] == round(frame["debt ratio"].mean(), 4)


def test_select_all_ticks_every_feature_not_the_page(own):
    _, _, panel = own
    rows = panel.dp.used_rows
    assert len(rows) == 11
    panel.dp.vue_select_all({"items": rows[:5], "value": True})
    assert [item["name"] for item in panel.dp.selected] == [item["name"] for item in rows]
    assert set(panel.active_features) == set(NUMERIC + TEXT + ["default"])
    panel.dp.vue_select_item({"item": row(panel, "age"), "value": False})
    assert len(panel.dp.selected) == 10 and "age" not in panel.active_features
    panel.dp.vue_select_item({"item": row(panel, "age"), "value": True})
    assert len(panel.dp.selected) == 11
    panel.dp.vue_select_all({"items": rows[:5], "value": False})
    assert panel.dp.selected == [] and panel.active_features == ["default"]


def test_a_new_target_or_weight_keeps_the_steps_of_the_other_features(own):
    _, _, panel = own
    usual_steps(panel, "Onehot")
    set_step(panel.scaling_widget, "scaling_method", "Standardize", "numerical_only")
    panel.dp.vue_set_target("job kind")
    panel.dp.vue_set_sample_weight("cards")
    assert panel.dp.task_type == "Classification"
    names = [item["name"] for item in panel.dp.used_rows]
    assert "cards" not in names
    for name in ("income", "durée", "debt ratio"):
        assert (row(panel, name)["imputation"], row(panel, name)["scaling"]) == ("Median", "Standardize")
    assert row(panel, "région")["encoding"] == "Onehot"
    # the new target is categorical: it is never one-hot encoded
    assert row(panel, "job kind")["encoding"] == "-"
    # the ticks stay too
    assert len(panel.dp.selected) == 10


def test_notes_name_unencoded_text_and_the_indicator_columns_added(own):
    exp, raw, panel = own
    panel.dp.vue_select_all({"value": True})
    assert len(panel.dp.notes) == 1 and "région, job kind" in panel.dp.notes[0]
    set_step(panel.impute_widget, "impute_method", "Median", "numerical_only")
    frame = user_frame()
    added = [name + "_missing_nan" for name in NUMERIC if frame[name].isna().any()]
    assert any(", ".join(added) in note for note in panel.dp.notes)
    set_step(panel.encoding_widget, "encoding_method", "Ordinal", "all")
    assert not any("text columns" in note for note in panel.dp.notes)
    run(panel)
    dataset = DatasetStore()
    dataset.load_registered_data(raw + "_md_" + exp.name)
    assert [name for name in dataset.feature_names if name.endswith("_missing_nan")] == added
    # the notice names the registered dataset and its size
    assert raw + "_md_" + exp.name in panel.dp.msg and "%d rows" % len(frame) in panel.dp.msg


def test_scaling_every_feature_names_the_text_column_and_registers_nothing(own):
    exp, raw, panel = own
    usual_steps(panel)
    set_step(panel.scaling_widget, "scaling_method", "Standardize", "all")
    panel.split_widget.vue_process()
    panel.split_widget.vue_split_func()
    assert panel.dp.status == "fail"
    assert re.match(r"The feature '(région|job kind)' holds text \('\w+'\) and cannot be scaled", panel.dp.msg)
    assert raw + "_md_" + exp.name not in set(DatasetStore().list_registered_data()["Name"])


def test_training_refuses_text_columns_once_and_trains_after_encoding(own):
    exp, raw, panel = own
    panel.dp.vue_select_all({"value": True})
    run(panel)
    zoo = ZooBoard(exp)
    zoo.show_panel()
    zoo.dataset_select.v_model = raw + "_md_" + exp.name
    zoo.connect_data(None, None, raw + "_md_" + exp.name)
    for _ in range(2):
        click(zoo.train_btn)
    refusals = [text for text in alert_texts(zoo) if "région, job kind" in text]
    assert len(refusals) == 1 and "Encod" in refusals[0]
    assert zoo.model_zoo.list_model_names() == []

    set_step(panel.encoding_widget, "encoding_method", "Ordinal", "all")
    set_step(panel.impute_widget, "impute_method", "Median", "numerical_only")
    run(panel)
    zoo = ZooBoard(exp)
    zoo.show_panel()
    zoo.connect_data(None, None, raw + "_md_" + exp.name)
    zoo.model_type_select.v_model = "Random Forest"
    zoo.change_model_type(None, None, "Random Forest")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        click(zoo.train_btn)
    assert zoo.model_zoo.list_model_names() != [], alert_texts(zoo)
    assert [str(item.message) for item in caught if "column-vector" in str(item.message)] == []


def register_classifier(exp, name, model_name):
    from sklearn.linear_model import LogisticRegression

    from plovix.models.model_shelf import ModelShelf
    from plovix.models.wrappers.sklearn import PxSKLearnClassifier

    dataset = DatasetStore()
    dataset.load_registered_data(name)
    shelf = ModelShelf(dataset, experiment_name=name + ":" + exp.name)
    shelf.add_model(PxSKLearnClassifier(LogisticRegression(max_iter=500), name=model_name))
    shelf.train(model_name)
    exp.register_model(model_name, modelzoo=shelf)


def test_processing_again_replaces_or_keeps_under_a_new_name(own):
    exp, raw, panel = own
    first = raw + "_md_" + exp.name
    usual_steps(panel)
    run(panel)
    register_classifier(exp, first, "logit")
    kept_features = DatasetStore()
    kept_features.load_registered_data(first)
    kept_features = list(kept_features.feature_names)

    # a new name: the dialog shows the name the store keeps and warns of nothing
    panel.dp.vue_select_item({"item": row(panel, "age"), "value": False})
    panel.split_widget.vue_process()
    panel.split_widget.register_name = "second try"
    assert panel.split_widget.full_name == "second try_" + exp.name
    assert panel.split_widget.replace_warning is None
    panel.split_widget.register_name = raw + "_md"
    assert "logit" in panel.split_widget.replace_warning
    run(panel, name="second")
    second = "second_" + exp.name
    assert second in panel.dp.msg
    old, new = DatasetStore(), DatasetStore()
    old.load_registered_data(first)
    new.load_registered_data(second)
    assert list(old.feature_names) == kept_features and "age" not in new.feature_names
    linked = exp.get_mlflow_experiment().tags["md_datasets"].split(",")
    assert first in linked and second in linked
    assert first + ":logit" in exp.get_mlflow_experiment().tags["models"]

    # replaced under the old name, the model no longer fits: listed with why, and deletable
    run(panel, name=raw + "_md")
    zoo = ZooBoard(exp)
    zoo.show_panel()
    zoo.dataset_select.v_model = first
    zoo.connect_data(None, None, first)
    headers = zoo.leaderboard_out.headers
    assert headers[:2] == ["Model", "Version"] and headers[-1] == "Status"
    listed = dict(zip(headers, zoo.leaderboard_out.desserts[0]))
    assert listed["Model"] == "logit" and listed["Status"].startswith("does not fit: missing features age")
    assert isinstance(listed["test AUC"], float)
    assert widget_state_faults() == []
    zoo.leaderboard_out.vue_click_btn(zoo.leaderboard_out.desserts[0])
    click(zoo.delete_confirm_btn)
    assert zoo.leaderboard_out.desserts == [] and zoo.leaderboard_out.headers == headers
    assert first + ":logit" not in exp.get_mlflow_experiment().tags["models"]


def test_registry_pages_show_the_processing_models_and_results_of_the_road(own):
    from plovix.dashboard.panels.catalog_board import CatalogBoard
    from plovix.utils.results import ValidationResult

    exp, raw, panel = own
    processed = raw + "_md_" + exp.name
    usual_steps(panel)
    panel.dp.vue_select_item({"item": row(panel, "age"), "value": False})
    panel.split_widget.split_ratio = "0.25"
    run(panel)
    board = CatalogBoard()
    board.show_panel()
    widget = board.exp_registry_widget

    def open_row(column):
        board._index_page_()
        index = [item["name"] for item in widget.items].index(exp.name)
        widget.vue_click_action({"col": column, "idx": index})

    board._index_page_()
    before = next(item for item in widget.items if item["name"] == exp.name)["last_update_time"]
    # the dataset tab lists the processed dataset beside the raw one
    board._dataset_page_()
    listed = {item["Name"]: item["split"] for item in board.ds_registry_widget.items}
    assert listed[processed] == "train / test" and listed[raw] == "-"

    open_row("view_processing")
    steps = {item["name"]: item for item in widget.items}
    assert "test ratio 0.25, random state 0" in widget.note
    # the feature left out had no step applied
    assert (steps["age"]["active"], steps["age"]["imputation"]) == ("-", "-")
    assert (steps["income"]["active"], steps["income"]["imputation"]) == ("Yes", "Median")

    import time

    time.sleep(1.1)
    register_classifier(exp, processed, "logit")
    register_classifier(exp, processed, "logit")
    exp.register_testsuite(name="compare", test_result=ValidationResult(
        key="k", data=processed, model=["Decision-Tree", "GLM"], inputs={"dataset": "test"}))
    open_row("view_model")
    versions = [(item["Name"], item["Version"]) for item in widget.items]
    # two registrations of one name, told apart by their versions (names are the store's, shared)
    assert [name for name, _ in versions] == ["logit", "logit"] and len({number for _, number in versions}) == 2
    assert all(item["dataset_shown"] == raw + "_md" and item["scores"].startswith("test ") for item in widget.items)
    assert [h["text"] for h in widget.headers][:4] == ["Name", "Version", "DataSet", "Scores"]
    open_row("view_testsuite")
    assert [item["model"] for item in widget.items] == ["Decision-Tree, GLM"]
    board._index_page_()
    after = next(item for item in widget.items if item["name"] == exp.name)["last_update_time"]
    assert after > before
    assert widget_state_faults() == []
