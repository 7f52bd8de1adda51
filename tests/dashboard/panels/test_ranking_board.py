"""The registered-model leaderboard and the leaderboard operation the model panels share."""

import pandas as pd
import pytest
from sklearn.linear_model import LinearRegression
from sklearn.tree import DecisionTreeRegressor

from plovix.dashboard.panels import ModelRankingBoard
from plovix.models.model_shelf import ModelShelf
from plovix.models.wrappers.sklearn import PxSKLearnRegressor
from plovix.utils.results import ValidationResult

from ..conftest import register_dataset, unique
from .model_helpers import choose, click, experiment_on


@pytest.fixture(autouse=True)
def _store(store):
    return store


def register(exp, dataset, name, estimator):
    shelf = ModelShelf(dataset, experiment_name=dataset.name + ":" + exp.name)
    shelf.add_model(PxSKLearnRegressor(estimator, name=name))
    shelf.train(name)
    exp.register_model(name, modelzoo=shelf)


def watch_model_loads(monkeypatch):
    """The names of the registered models loaded from now on, in order."""
    opened = []
    real = ModelShelf.load_registered_model
    monkeypatch.setattr(ModelShelf, "load_registered_model",
                        lambda self, name, version=None: opened.append(name) or real(self, name, version))
    return opened


def test_ranks_the_registered_models_and_deletes_the_row_it_shows(monkeypatch):
    exp, raw = experiment_on("Regression")
    other = register_dataset(unique("other"), n=120)
    exp.link_dataset(other.name, md=True)
    register(exp, raw, "line", LinearRegression())
    register(exp, raw, "stump", DecisionTreeRegressor(max_depth=1))
    register(exp, other, "line", LinearRegression())
    opened = watch_model_loads(monkeypatch)
    panel = ModelRankingBoard(exp)
    panel.show_panel()
    table = panel.leaderboard_out
    # shown, the panel lists the names and opens no model file until asked
    assert [row["Model"] for row in table.items] == ["line", "stump"] and table.item_to_edit == {}
    assert opened == []
    click(panel.load_models_btn)
    assert sorted(set(opened)) == ["line", "stump"]
    assert [row["Model"] for row in table.items] == ["line", "stump"]
    assert [h["value"] for h in table.headers] == ["Model", "Version", "train MSE", "test MSE", "train MAE",
                                                  "test MAE", "Status", "param", "delete"]
    assert all(float("%.4g" % row["test MSE"]) == row["test MSE"] for row in table.items)
    params = table.item_to_edit["line"]
    assert params["headers"] == ["Parameter", "Value"]
    assert [row[0] for row in params["desserts"]] == ["name", "estimator"]
    assert params["desserts"][1][1] == "LinearRegression()"

    choose(panel.dataset_select, other.name)
    assert [row["Model"] for row in panel.leaderboard_out.items] == ["line"]
    panel.leaderboard_out.vue_click_btn(panel.leaderboard_out.items[0])
    assert panel.delete_dialog.v_model is True
    click(panel.delete_confirm_btn)
    assert panel.leaderboard_out.items == []
    # the registration of the experiment's own dataset under the same name stays
    choose(panel.dataset_select, raw.name)
    assert [row["Model"] for row in panel.leaderboard_out.items] == ["line", "stump"]
    tags = exp.get_mlflow_experiment().tags["models"].split(",")
    assert raw.name + ":line" in tags and other.name + ":line" not in tags


def test_no_registered_model():
    exp, _ = experiment_on("Regression")
    panel = ModelRankingBoard(exp)
    panel.show_panel()
    assert panel.leaderboard_out.items == []
    # the header row stays: the user sees what the list would hold
    assert [h["value"] for h in panel.leaderboard_out.headers] == [
        "Model", "Version", "train MSE", "test MSE", "train MAE", "test MAE", "Status", "param", "delete"]
    assert panel.whole_panel.children[1].children[0].children[0] is panel.register_card


class _Suite:
    """A stand-in comparison whose value is given."""

    value = None

    def __init__(self, dataset, models=None):
        pass

    def compare_accuracy_table(self, train_dataset, test_dataset, metric):
        return ValidationResult(key="compare", value=_Suite.value)


@pytest.mark.parametrize("value, columns, order", [
    ({"a-1": {"MSE": {"train": 1, "test": 3}, "MAE": {"train": 1, "test": 1}, "R2": {"train": 0, "test": 0}},
      "b-c-2": {"MSE": {"train": 1, "test": 2}, "MAE": {"train": 1, "test": 1}, "R2": {"train": 0, "test": 0}}},
     ["Model", "train MSE", "test MSE", "train MAE", "test MAE"], ["b-c", "a"]),
    ({"a-1": {"ACC": {"train": 1, "test": 0.5}, "AUC": {"train": 1, "test": 0.6}, "F1": {"train": 1, "test": 1}},
      "b-2": {"ACC": {"train": 1, "test": 0.7}, "AUC": {"train": 1, "test": 0.9}, "F1": {"train": 1, "test": 1}}},
     ["Model", "train ACC", "test ACC", "train AUC", "test AUC"], ["b", "a"]),
    ({"x": {"MAE": {"train": 1, "test": 5}}, "y-1": {"MAE": {"train": 1, "test": 1}}},
     ["Model", "train MAE", "test MAE"], ["", "y"]),
])
def test_leaderboard_operation(monkeypatch, value, columns, order):
    import plovix.dashboard.panels.model_tables as module

    monkeypatch.setattr(module, "ValidationSuite", _Suite)
    _Suite.value = value
    panel = ModelRankingBoard.__new__(ModelRankingBoard)
    panel.ds = None
    table = panel._get_leaderboard(["unused"])
    assert list(table.columns) == columns and list(table["Model"]) == order
    assert isinstance(table, pd.DataFrame)


def _texts(widget):
    out = []
    for child in getattr(widget, "children", None) or []:
        out.extend([child] if isinstance(child, str) else _texts(child))
    return out


def test_model_panels_shown_open_no_model_file_and_say_once_that_models_are_code(monkeypatch):
    from plovix.dashboard.panels import ZooBoard, model_tables

    exp, raw = experiment_on("Regression")
    register(exp, raw, "line", LinearRegression())
    opened = watch_model_loads(monkeypatch)
    model_tables._noticed_stores.clear()
    shown = []
    for board in (ZooBoard, ModelRankingBoard, ZooBoard):
        panel = board(exp)
        shown.append(model_tables.TRUST_NOTICE in _texts(panel.show_panel()))
    assert shown == [True, False, False] and opened == []
    click(panel.load_models_btn)
    assert "line" in opened
    assert [row[0] for row in panel.leaderboard_out.desserts] == ["line"]
    # the scores on the dataset as it is now, the same as those kept at registration
    row = panel.leaderboard_out.desserts[0]
    # (the version number is the store's: other tests register "line" too)
    assert row[1] >= 1 and row[2] > 0 and row[-1] == ""


def test_a_model_registered_without_its_features_is_listed_unopened(monkeypatch):
    exp, raw = experiment_on("Regression")
    shelf = ModelShelf(raw, experiment_name=raw.name + ":" + exp.name)
    shelf.add_model(PxSKLearnRegressor(LinearRegression(), name="older"))
    shelf.train("older")
    # as a store written before registrations recorded their features holds it
    shelf._register_model("older", shelf.get_model("older"))
    exp._set_experiment_tag_("models", raw.name + ":older")
    opened = watch_model_loads(monkeypatch)
    panel = ModelRankingBoard(exp)
    panel.show_panel()
    assert [row["Model"] for row in panel.leaderboard_out.items] == ["older"]
    assert opened == []
    click(panel.load_models_btn)
    assert "older" in opened and [row["Model"] for row in panel.leaderboard_out.items] == ["older"]
