"""Processing a dataset that registered models depend on, then opening the model panels."""

import pytest
from sklearn.linear_model import LinearRegression

from plovix.dashboard.experiment import Experiment
from plovix.dashboard.panels.prep_board import PrepBoard
from plovix.dashboard.panels.testing_board import ModelTestingBoard
from plovix.dashboard.panels.zoo_board import ZooBoard
from plovix.data.dataset_store import DatasetStore
from plovix.models.model_shelf import ModelShelf
from plovix.models.wrappers.sklearn import PxSKLearnRegressor

from ..conftest import register_dataset, register_model, unique


def tick(panel, names):
    panel.dp.vue_select_features([row for row in panel.dp.used_rows if row["name"] in names])


def press_run(panel):
    """The dialog as a user meets it: opened by its button, then Run."""
    panel.split_widget.vue_process()
    panel.split_widget.vue_split_func()


def processed(exp, raw):
    dataset = DatasetStore()
    dataset.load_registered_data(raw + "_md_" + exp.name)
    return dataset


def fresh_panel():
    """A new experiment on an unsplit raw dataset (features a, b, c, target y) and its processing panel."""
    raw = unique("raw")
    register_dataset(raw, split=False, n=80)
    exp = Experiment(unique())
    exp.data_load(raw)
    panel = PrepBoard(exp)
    panel.show_panel()
    return exp, raw, panel


@pytest.fixture()
def road(store):
    """An experiment whose processed dataset (features a, b, c) has the registered model "lr"."""
    exp, raw, panel = fresh_panel()
    tick(panel, ["a", "b", "c"])
    press_run(panel)
    assert panel.dp.status == "success", panel.dp.msg
    register_model(exp, processed(exp, raw), "lr")
    return exp, raw


def test_processing_names_dependent_models_and_waits_for_the_user(road):
    exp, raw = road
    name = raw + "_md_" + exp.name
    panel = PrepBoard(exp)
    panel.show_panel()
    tick(panel, ["a"])
    press_run(panel)
    warning = panel.split_widget.replace_warning
    assert name in warning and "lr" in warning
    # not confirmed: the registered dataset is left as it was
    assert processed(exp, raw).feature_names == ["a", "b", "c"]
    panel.split_widget.replace_confirmed = True
    panel.split_widget.vue_split_func()
    assert panel.dp.status == "success", panel.dp.msg
    assert processed(exp, raw).feature_names == ["a"]
    # the run lost no registration: the model and its record in the experiment stay
    assert name + ":lr" in exp.get_mlflow_experiment().tags["models"]
    # a direct run without the dialog's confirmation is refused too
    panel.split_widget.replace_confirmed = False
    panel._split_({"register": {"name": panel.split_widget.register_name}})
    assert panel.dp.status == "fail" and "confirm" in panel.dp.msg


def test_model_panels_leave_out_a_model_whose_features_are_gone(road):
    exp, raw = road
    panel = PrepBoard(exp)
    panel.show_panel()
    tick(panel, ["a"])
    panel.split_widget.vue_process()
    panel.split_widget.replace_confirmed = True
    panel.split_widget.vue_split_func()
    assert panel.dp.status == "success", panel.dp.msg

    # a model trained on the new data fits; one registered without its features recorded is tried
    dataset = processed(exp, raw)
    register_model(exp, dataset, "fresh")
    wide = ModelShelf(register_dataset(unique("wide"), n=80), experiment_name=unique("wide"))
    wide.add_model(PxSKLearnRegressor(LinearRegression(), name="untagged"))
    wide.train("untagged")
    shelf = ModelShelf(dataset, experiment_name=dataset.name + ":" + exp.name)
    shelf._register_model("untagged", wide.get_model("untagged"))

    testing = ModelTestingBoard(exp)
    testing.show_panel()
    assert testing.model_list == ["fresh"]
    assert set(testing.unfit_models) == {"lr", "untagged"}
    assert testing.unfit_models["lr"] == "missing features b, c"
    assert "fails on this dataset" in testing.unfit_models["untagged"]
    notice = testing.whole_panel.children[0].children[-2].children[0].children[0]
    assert "lr (missing features b, c)" in notice.children[0] and raw + "_md" in notice.children[0]

    # the training panel's leaderboard of registered models scores only what fits
    zoo = ZooBoard(exp)
    zoo.show_panel()
    table = zoo._get_registered_leaderboard()
    assert list(table["Model"]) == ["fresh"]
    assert set(zoo.unfit_models) == {"lr", "untagged"}


def test_a_changed_target_is_no_feature(store):
    exp, raw, panel = fresh_panel()
    tick(panel, ["a", "b"])
    assert panel.active_features == ["a", "b", "y"]
    panel.dp.vue_set_target("c")
    press_run(panel)
    assert panel.dp.status == "success", panel.dp.msg
    dataset = processed(exp, raw)
    assert dataset.feature_names == ["a", "b"] and dataset.target_feature_name == "c"
    # a sample weight chosen and cleared again leaves no trace either
    panel.dp.vue_set_sample_weight("y")
    assert panel.active_features == ["a", "b", "c", "y"]
    panel.dp.vue_set_sample_weight(None)
    assert panel.active_features == ["a", "b", "c"]
