"""The weakness panel through its Python side: settings, the run, row clicks, comparison and selections."""

import ipyvuetify as v
import numpy as np
import pandas as pd
import pytest

from plovix.dashboard.experiment import Experiment
from plovix.dashboard.panels import weak_spots_board as board_module
from plovix.dashboard.panels.weak_spots_board import OVERFIT_ON_TRAIN_MESSAGE, WeakSpotsBoard
from plovix.dashboard.utils.weak_spots import WeakSpots
from plovix.utils.constants import CLASSIFICATION_METRICS, REGRESSION_METRICS

from ..conftest import register_dataset, register_model, unique


def register_classification(name, n=120):
    from plovix.data.dataset_store import DatasetStore

    rng = np.random.default_rng(3)
    frame = pd.DataFrame(rng.normal(size=(n, 3)), columns=["a", "b", "c"])
    frame["y"] = (frame.a + rng.normal(scale=0.5, size=n) > 0).astype(int)
    dataset = DatasetStore(name=name)
    dataset.load_dataframe(frame)
    dataset.set_target("y")
    dataset.set_task_type("Classification")
    dataset.set_random_split(test_ratio=0.3, random_state=0)
    dataset.register(name=name)
    return dataset


def register_classifier(experiment, dataset, model_name):
    from sklearn.linear_model import LogisticRegression

    from plovix.models.model_shelf import ModelShelf
    from plovix.models.wrappers.sklearn import PxSKLearnClassifier

    shelf = ModelShelf(dataset, experiment_name=dataset.name + ":" + experiment.name)
    shelf.add_model(PxSKLearnClassifier(LogisticRegression(), name=model_name))
    shelf.train(model_name)
    experiment.register_model(model_name, modelzoo=shelf)


@pytest.fixture(scope="module")
def linked(store):
    """An experiment with a regression dataset (models m1, m2, m3), a classification dataset
    (model c1) and a split dataset without models."""
    exp = Experiment(unique())
    # enough rows that the test split's segments reach the default minimum size, some of them
    regression = register_dataset("reg_md_" + exp.name, n=600)
    classification = register_classification("clf_md_" + exp.name)
    empty = register_dataset("none_md_" + exp.name, n=40)
    for dataset in (regression, classification, empty):
        exp.link_dataset(dataset.name, md=True)
    for name in ("m1", "m2", "m3"):
        register_model(exp, regression, name)
    register_classifier(exp, classification, "c1")
    return exp, regression, classification, empty


@pytest.fixture
def drawn(monkeypatch):
    """The option trees the panel draws into its chart card."""
    trees = []
    monkeypatch.setattr(board_module.vistana, "vistana_plot", lambda options, **kwargs: trees.append(options))
    return trees


@pytest.fixture
def shown(monkeypatch):
    """The widgets the panel displays in its cards."""
    items = []
    monkeypatch.setattr(board_module, "display", items.append)
    return items


def content(panel):
    return panel.whole_panel.children[1].children[0].children


def choose(panel, key, value):
    entry = panel.param_dict["diagnose"][key]
    entry["output"] = value


def test_construction_builds_settings_selects_and_the_engine(linked):
    exp, regression, _, _ = linked
    panel = WeakSpotsBoard(exp)
    settings = panel.param_dict["diagnose"]
    assert list(settings) == ["weakness_type", "slice_method", "n_bins", "metric", "min_size", "random_state"]
    assert settings["min_size"]["output"] == 30 and settings["min_size"]["label"] == "Min Segment Size"
    assert all(list(entry)[:4] == ["default", "type", "info", "label"] for entry in settings.values())
    assert settings["n_bins"]["info"]["min"] == 1 and settings["n_bins"]["output"] == 5
    assert panel.data_select.v_model == "test" and "main" not in panel.data_select.items
    assert panel.target_model_select.label == "Select Target Model"
    assert panel.target_model_select.v_model == "m1" and panel.target_model_select.items == ["m1", "m2", "m3"]
    assert panel.model_select.label == "Select Comparison Models"
    assert panel.model_select.items == ["m2", "m3"] and panel.model_select.v_models == []
    assert panel.target_model.name == "m1" and panel.compared_model == []
    assert isinstance(panel.segmented_analysis, WeakSpots) and panel.segmented_analysis.dataset is panel.ds
    assert list(panel.switch_dict["diagnose"]) == ["panel_func", "update_func", "output_area", "display_name",
                                                  "latest_result"]
    with pytest.raises(TypeError, match="Argument 'param_dict'"):
        WeakSpotsBoard(exp, False, [])


def test_a_given_settings_table_is_kept(linked):
    exp = linked[0]
    table = board_module._settings("Classification")
    panel = WeakSpotsBoard(experiment=exp, param_dict=table)
    assert panel.param_dict is table and table["diagnose"]["metric"]["info"] == list(CLASSIFICATION_METRICS)


def test_run_shows_the_segments_and_draws_the_first(linked, drawn):
    exp = linked[0]
    panel = WeakSpotsBoard(exp)
    root = panel.show_panel()
    assert root is panel.whole_panel
    grid = panel.data_grid
    everything = panel.segmented_analysis.result.table
    # only segments of at least 30 rows are ranked, in the diagnosis's order; the others are counted
    table = everything[everything["Size"] >= 30]
    assert 0 < table.shape[0] < everything.shape[0]
    assert grid.headers == list(table.columns) and len(grid.desserts) == min(10, table.shape[0])
    assert [row[2] for row in grid.desserts] == list(table["Size"].iloc[:10])
    assert grid.desserts[0][1] == table["Segment"].iloc[0]
    assert grid.desserts[0][3] == float("%.4g" % table.iloc[0, 3])
    left_out = everything.shape[0] - table.shape[0]
    assert "%d segment" % left_out in panel._segment_widgets[1].children[0]
    assert grid.selected_idx == 0
    latest = panel.switch_dict["diagnose"]["latest_result"]
    assert drawn[-1] is latest.options and latest.options["figsize"]["width"] == panel.flex_width()
    # a click on row 2 highlights it and draws its segment
    grid.vue_click_row(2)
    assert grid.selected_idx == 2
    feature = table["Feature"].iloc[2]
    label = str(table["Segment"].iloc[2])
    bars = drawn[-1]["series"][1]
    assert bars["data"][[str(x) for x in bars["x_value"]].index(label)]["itemStyle"]["color"] == "#ff7f0e"
    assert drawn[-1]["xAxis"][1]["name"] == feature
    panel.register_test_general(name="weak-" + unique())
    assert any(name.startswith("weak-") for name in exp.list_testsuite()["Name"])
    # a minimum of one row ranks every segment, the smallest among them
    panel.param_dict["diagnose"]["min_size"]["output"] = 1
    panel._update_diagnose()
    assert len(panel.data_grid.desserts) == min(10, everything.shape[0]) and len(panel._segment_widgets) == 1
    assert [row[1] for row in panel.data_grid.desserts] == list(everything["Segment"].iloc[:10])


def test_settings_reach_the_engine(linked, drawn):
    exp = linked[0]
    panel = WeakSpotsBoard(exp)
    panel.show_panel()
    calls = []
    engine = panel.segmented_analysis
    original = engine.slicing_diagnose
    engine.slicing_diagnose = lambda **kwargs: calls.append(kwargs) or original(**kwargs)
    choose(panel, "weakness_type", "Robustness")
    choose(panel, "slice_method", "Quantile")
    choose(panel, "n_bins", 3)
    choose(panel, "random_state", 11)
    panel._update_diagnose()
    assert calls[-1] == {"compared_models": [], "dataset": "test", "method": "quantile", "features": None,
                         "bins": 3, "metric": "robustness", "performance_metric": "MSE", "random_state": 11}
    assert engine.result.inputs["random_state"] == 11


def test_overfit_on_train_shows_an_alert_and_runs_nothing(linked, drawn, shown):
    exp = linked[0]
    panel = WeakSpotsBoard(exp)
    panel.show_panel()
    latest = panel.switch_dict["diagnose"]["latest_result"]
    grid = panel.data_grid
    panel.data_select.v_model = "train"
    choose(panel, "weakness_type", "Overfit")
    result_before = panel.segmented_analysis.result
    panel._update_diagnose()
    assert panel.segmented_analysis.result is result_before and panel.data_grid is grid
    assert panel.switch_dict["diagnose"]["latest_result"] is latest
    assert isinstance(shown[-1], v.Alert) and shown[-1].children == [OVERFIT_ON_TRAIN_MESSAGE]
    assert shown[-1].type == "error" and shown[-1].dismissible
    # "train" with Performance runs
    choose(panel, "weakness_type", "Performance")
    panel._update_diagnose()
    assert panel.data_grid is not grid and panel.segmented_analysis.dataset_ == "train"


def test_comparison_models_draw_the_comparison_chart(linked, drawn):
    exp = linked[0]
    panel = WeakSpotsBoard(exp)
    panel.show_panel()
    # the page syncs the chosen names, then sends them with the change event
    panel.model_select.v_models = ["m2", "m1"]
    panel.model_select.vue_change_func(["m2", "m1"])
    # the target itself is no comparison model
    assert [m.name for m in panel.compared_model] == ["m2"] and [m.name for m in panel.models] == ["m2", "m1"]
    latest = panel.switch_dict["diagnose"]["latest_result"]
    assert latest.options["legend"]["type"] == "scroll"
    assert latest.options["legend"]["data"] == ["m1", "m2"]
    assert set(panel.segmented_analysis.compare_results) == {"a", "b", "c"}


def _user_select(select, value):
    """What the page does on a user's change of an ipyvuetify select."""
    select.v_model = value
    select.fire_event("change", value)


def test_target_change_clears_the_comparison(linked, drawn):
    exp = linked[0]
    panel = WeakSpotsBoard(exp)
    panel.show_panel()
    engine = panel.segmented_analysis
    _user_select(panel.target_model_select, "m2")
    assert panel.target_model.name == "m2" and panel.model_select.items == ["m1", "m3"]
    assert panel.model_select.v_models == [] and panel.compared_model == []
    assert panel.segmented_analysis is not engine and panel.segmented_analysis.result is not None


def test_dataset_changes_follow_the_task_and_a_dataset_without_models_says_so(linked, drawn):
    exp, regression, classification, empty = linked
    panel = WeakSpotsBoard(exp)
    panel.show_panel()
    _user_select(panel.dataset_select, classification.name)
    assert panel.ds.name == classification.name
    assert panel.param_dict["diagnose"]["metric"]["info"] == list(CLASSIFICATION_METRICS)
    assert panel.param_dict["diagnose"]["metric"]["output"] == CLASSIFICATION_METRICS[0]
    assert panel.target_model_select.v_model == "c1" and panel.compared_model == []
    assert panel.segmented_analysis.result.table.columns[3] == CLASSIFICATION_METRICS[0]
    _user_select(panel.dataset_select, empty.name)
    shown = content(panel)
    assert [type(w) for w in shown] == [v.Alert] and "No registered model" in shown[0].children[0]
    assert panel.target_model_select.items == [] and "segmented_analysis" not in panel.__dict__
    _user_select(panel.dataset_select, regression.name)
    assert panel.param_dict["diagnose"]["metric"]["info"] == list(REGRESSION_METRICS)
    assert panel.target_model_select.v_model == "m1" and [m.name for m in panel.compared_model] == ["m2", "m3"]


def test_a_panel_without_models_shows_a_message(store, shown):
    exp = Experiment(unique())
    dataset = register_dataset("solo_md_" + exp.name, n=40)
    exp.link_dataset(dataset.name, md=True)
    panel = WeakSpotsBoard(exp)
    assert panel.target_model_select.v_model is None and panel.model_select.items == []
    assert "segmented_analysis" not in panel.__dict__
    panel.show_panel()
    assert isinstance(shown[-1], v.Alert) and "No registered model" in shown[-1].children[0]


def test_the_experiment_opens_the_panel(linked, drawn):
    root = linked[0].test_weakness()
    assert isinstance(root, v.Card)


def test_segments_and_their_chart_read_in_the_users_units(store, drawn):
    from ..conftest import register_encoded

    exp = Experiment(unique())
    frame, processed = register_encoded(exp)
    panel = WeakSpotsBoard(exp)
    panel.param_dict["diagnose"]["min_size"]["output"] = 1
    panel.show_panel()
    assert panel.ds.name == processed.name
    table = panel.ranked_segments
    ages = frame["age"].dropna()
    shown = {}
    for row, (feature, segment) in zip(panel.data_grid.desserts, table[["Feature", "Segment"]].itertuples(index=False)):
        if feature == "age":
            low, high = (float(part) for part in segment.strip("[]()").split(","))
            years = ages.mean() + np.array([low, high]) * ages.std(ddof=0)
            assert row[1] == "%s%.4g, %.4g%s" % (segment[0], years[0], years[1], segment[-1])
        elif feature == "region":
            # the code's category: the codes are the sorted categories' positions
            assert row[1] == sorted(frame["region"].unique())[int(float(segment))]
        shown[feature] = row[1]
    assert set(shown) >= {"age", "region"}
    # the clicked segment's chart: its axes, bars and line by the table's labels
    for feature in ("age", "region"):
        position = list(table["Feature"]).index(feature)
        panel.data_grid.vue_click_row(position)
        chart = drawn[-1]
        labels = chart["xAxis"][1]["data"]
        assert panel.data_grid.desserts[position][1] in labels
        assert chart["xAxis"][0]["data"] == labels == chart["series"][1]["x_value"]
        assert [point[0] for point in chart["series"][0]["data"]] == labels
        highlighted = [bar["itemStyle"].get("color") for bar in chart["series"][1]["data"]]
        assert highlighted[labels.index(panel.data_grid.desserts[position][1])] == "#ff7f0e"
