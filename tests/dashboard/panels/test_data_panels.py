"""The data panels through their Python side: summary, processing, multivariate, 2-D and 3-D."""

import numpy as np
import pandas as pd
import pytest

from plovix.dashboard.experiment import Experiment
from plovix.dashboard.panels.cloud3d_board import Cloud3DBoard
from plovix.dashboard.panels.explore2d_board import Explore2DBoard, sample_arguments
from plovix.dashboard.panels.multivar_board import MultivarBoard
from plovix.dashboard.panels.overview_board import OverviewBoard
from plovix.dashboard.panels.prep_board import PrepBoard
from plovix.data.dataset_store import DatasetStore

from ..conftest import register_dataset, unique


def register_frame(name, frame, task="Regression"):
    dataset = DatasetStore(name=name)
    dataset.load_dataframe(frame)
    dataset.set_task_type(task)
    dataset.set_random_split(test_ratio=0.2, random_state=0)
    dataset.register(name=name)
    return dataset


def narrow_frame(n=40):
    rng = np.random.default_rng(1)
    a = rng.normal(size=n)
    return pd.DataFrame({"a": a, "y": a + rng.normal(scale=0.1, size=n)})


def user_change(panel, tab, key, value):
    """A user's choice in a setting widget: the value syncs, then the change event arrives."""
    widget = panel._base_widgets[tab][key]
    widget.v_model = value
    panel._setting_changed(tab, key, widget, value)


def switch(panel, key):
    panel.selected_item.vue_change_func(key)


def choose_dataset(panel, name):
    panel.dataset_select.v_model = name
    panel.dataset_select.fire_event("change", name)


@pytest.fixture(scope="module")
def bike(store):
    """A regression sample, with a small processed dataset and a narrow one linked beside it."""
    exp = Experiment(unique())
    exp.data_load("Demo-BikeShare")
    small = unique("small")
    register_dataset(small, n=60)
    narrow = unique("narrow")
    register_frame(narrow, narrow_frame())
    exp.link_dataset(small, md=True)
    exp.link_dataset(narrow, md=True)
    return exp, small, narrow


@pytest.fixture(scope="module")
def credit(store):
    exp = Experiment(unique())
    exp.data_load("Demo-SimuCredit")
    return exp


# ---------------------------------------------------------------------------- data summary

def test_summary_tabs_charts_dataset_change_and_register(bike):
    exp, small, _ = bike
    panel = OverviewBoard(exp)
    panel.show_panel()
    assert [row[0] for row in panel.overall_table.desserts][:2] == ["samples", "features"]
    switch(panel, "numerical")
    numeric = panel.switch_dict["numerical"]["latest_result"]
    first = panel.numerical_table.desserts[0][0]
    assert numeric.inputs["feature"] == first and numeric.options["style"]["overflow"] == "hidden"
    assert set(numeric.options["figsize"]) == {"width", "height"}
    assert "name" in numeric.table.columns and "std" in numeric.table.columns
    panel.numerical_table.vue_click_row(2)
    assert panel.numerical_table.selected_idx == 2
    assert panel.switch_dict["numerical"]["latest_result"].inputs["feature"] == panel.numerical_table.desserts[2][0]
    user_change(panel, "numerical", "plot_type", "Density")
    assert "Density" in str(panel.switch_dict["numerical"]["latest_result"].options)
    switch(panel, "categorical")
    categorical = panel.switch_dict["categorical"]["latest_result"]
    assert categorical.inputs["feature"] == panel.categorical_table.desserts[0][0]

    choose_dataset(panel, small)
    assert panel.ds.name == small and panel.data_select.v_model == panel.ds.get_data_list()[0]
    assert [row[0] for row in panel.numerical_table.desserts] == ["a", "b", "c", "y"]
    assert panel.categorical_table.desserts == []
    switch(panel, "numerical")
    # the chart engine follows the dataset in use
    assert panel.eda_obj.dataset is panel.ds
    assert panel.switch_dict["numerical"]["latest_result"].inputs["feature"] == "a"
    switch(panel, "categorical")
    assert panel.switch_dict["categorical"]["latest_result"].table is None
    panel.data_select.v_model = "train"
    panel.data_select.fire_event("change", "train")
    assert panel.switch_dict["overall"]["latest_result"].inputs == {"dataset": "train"}
    switch(panel, "numerical")
    name = unique("summary")
    panel.register_test_general(name=name)
    assert name in list(exp.fs.list_registered_tests()["Name"])


def test_summary_top_cells_type_change_and_split(credit):
    panel = OverviewBoard(credit)
    panel.show_panel()
    top = panel.categorical_table.desserts[0]
    assert top[3].count(": ") == 1 and top[3].split(": ")[1].isdigit()
    mean = panel.numerical_table_pd["mean"].iloc[0]
    # five significant digits, the whole part kept: a mean of 126338.1387 reads 126338
    shown = panel.numerical_table.desserts[0][5]
    assert shown == pytest.approx(float(mean), rel=1e-4) and len(repr(shown).replace(".", "").strip("0")) <= 6
    feature = panel.numerical_table.desserts[0][0]
    group = panel.whole_panel.children[0].children[-1].children[0].children[1].feature_groups[0]
    group.name = feature
    panel.selected_item.v_model = 1
    group.fire_event("change", "categorical")
    assert feature in [row[0] for row in panel.categorical_table.desserts]


# ------------------------------------------------------------------------- data processing

def missing_frame(n=80):
    rng = np.random.default_rng(3)
    frame = pd.DataFrame({"a": rng.normal(size=n), "b": rng.normal(size=n),
                          "c": rng.choice(["u", "v", "w"], size=n)})
    frame.loc[::7, "a"] = np.nan
    frame["w"] = rng.uniform(0.5, 1.5, size=n)
    frame["y"] = frame["b"] * 2 + rng.normal(scale=0.1, size=n)
    return frame


@pytest.fixture()
def prep(store):
    name = unique("raw")
    register_frame(name, missing_frame())
    exp = Experiment(unique())
    exp.data_load(name)
    panel = PrepBoard(exp)
    panel.show_panel()
    return exp, panel, name


def select(panel, names):
    panel.dp.vue_select_features([row for row in panel.dp.used_rows if row["name"] in names])


def run(panel, **settings):
    request = {"register": {"name": panel.split_widget.register_name}}
    request.update(settings)
    panel._split_(request)
    return request


def test_processing_end_to_end(prep):
    exp, panel, raw = prep
    assert panel.dp.target_feature == "y" and panel.dp.task_type == "Regression"
    assert panel.split_widget.register_name == raw + "_md"
    panel.dp.vue_set_sample_weight("w")
    assert "w" in [row["name"] for row in panel.dp.rows]
    assert "w" not in [row["name"] for row in panel.dp.used_rows]
    select(panel, ["a", "b", "c", "y"])
    # the target's own row selected too: listed once
    assert panel.active_features == ["a", "b", "c", "y", "w"]
    assert [row["name"] for row in panel.encoding_widget.features] == ["c"]
    assert panel.split_widget.disabled is False
    panel._set_preprocess_("imputation", {"a": "Constant: 0"})
    panel._set_preprocess_("scaling", {"b": "Minmax: [0, 1]"})
    panel._set_preprocess_("encoding", {"c": "Onehot"})
    request = run(panel, split={"ratio": "0.25", "random_state": "1"},
                  sample={"method": "Random", "ratio": "0.5", "random_state": "0"})
    assert panel.dp.status == "success", panel.dp.msg
    assert request["active"] == ["a", "b", "c", "y", "w"] and request["sample_weight"] == "w"
    ds = panel.ds
    assert ds.data["b"].min() >= 0 and ds.data["b"].max() <= 1
    assert not ds.data.filter(like="a").isna().any().any()
    assert ds.train_x.shape[0] + ds.test_x.shape[0] == 40
    processed = raw + "_md_" + exp.name
    reopened = Experiment(exp.name)
    assert processed in reopened.get_mlflow_experiment().tags["md_datasets"]
    loaded = DatasetStore()
    loaded.load_registered_data(processed)
    tags = loaded.feature_schema.tags["preprocessing"]
    assert [row["name"] for row in tags["features"]] == ["a", "b", "c", "y", "w"]
    assert tags["features"][0]["imputation"] == "Constant: 0"
    assert tags["global_settings"]["target_feature"] == "y"

    # a re-run under the same name keeps the experiment's record of models on it, once confirmed
    exp._write_tag("models", processed + ":lr")
    run(panel)
    assert panel.dp.status == "fail" and "confirm" in panel.dp.msg
    panel.split_widget.vue_process()
    panel.split_widget.replace_confirmed = True
    run(panel)
    assert panel.dp.status == "success"
    assert exp.get_mlflow_experiment().tags["models"] == processed + ":lr"


@pytest.mark.parametrize("settings, request_extra, message", [
    ({"imputation": {"a": "Constant: zero"}}, {}, "not a number"),
    ({}, {"sample": {"method": "Stratified", "ratio": "0.5", "random_state": "0"}}, "sample method"),
    ({}, {"split": {"ratio": "half", "random_state": "0"}}, "half"),
])
def test_processing_failures_show_fail(prep, settings, request_extra, message):
    exp, panel, raw = prep
    select(panel, ["a", "b", "y"])
    for kind, values in settings.items():
        panel._set_preprocess_(kind, values)
    run(panel, **request_extra)
    assert panel.dp.status == "fail" and message in panel.dp.msg
    assert raw + "_md_" + exp.name not in exp.get_mlflow_experiment().tags.get("md_datasets", "")


def test_processing_constant_for_a_categorical_column_and_unregistered_name(prep):
    exp, panel, raw = prep
    panel.ds.data.loc[0, "c"] = None
    select(panel, ["c", "y"])
    assert panel._step_arguments("imputation", "c", "categorical", "Constant: 0") == \
        {"method": "constant", "fill_value": "0"}
    assert panel._step_arguments("imputation", "a", "numerical", "Constant: 0") == \
        {"method": "constant", "fill_value": 0}
    panel.dataset_select.v_model = "not-registered"
    panel._select_dataset_()
    assert panel.dp.status == "fail" and "not a registered dataset" in panel.dp.msg


# -------------------------------------------------------------------- multivariate panel

def test_multivariate_tabs_follow_the_dataset(bike):
    exp, small, narrow = bike
    panel = MultivarBoard(exp)
    panel.show_panel()
    corr = panel.switch_dict["corr"]["latest_result"]
    maps = corr.options["visualMap"]
    maps = maps if isinstance(maps, list) else [maps]
    # every colour bar gets a length that fits the chart, stacked bars a share of it
    assert corr.key == "data_explore_correlation" and all(vm["itemHeight"] >= 20 for vm in maps)
    assert sum(vm["itemHeight"] for vm in maps) < panel.flex_height()
    # a large dataset's component scatter draws some thousands of points, not one in a hundred rows;
    # the loadings keep a colour bar with its numbers (a calculable bar's handles show them)
    switch(panel, "pca")
    pca = panel.switch_dict["pca"]["latest_result"]
    assert panel.ds.data.shape[0] > 5000
    assert 4000 <= sum(len(series["data"]) for series in pca.options["scatter"]["series"]) <= 5000
    bars = pca.options["loading"]["visualMap"]
    bars = bars if isinstance(bars, list) else [bars]
    assert all(bar.get("show", True) and (bar.get("calculable") or len(bar.get("text") or []) == 2)
               for bar in bars)

    choose_dataset(panel, small)
    corr = panel.switch_dict["corr"]["latest_result"]
    assert set(corr.table.columns) == {"a", "b", "c", "y"}
    pca = panel.switch_dict["pca"]["latest_result"]
    assert pca.table.shape[0] <= 15 and set(pca.options) == {"loading", "scatter"}
    # the two charts stand one above the other, each as wide as a full-width chart of the panel
    assert [pca.options[key]["figsize"]["width"] for key in ("loading", "scatter")] == [panel.flex_width()] * 2
    assert min(pca.options[key]["figsize"]["height"] for key in ("loading", "scatter")) >= 400
    assert panel.pca_obj.dataset is panel.ds
    assert panel.param_dict["pca"]["feature_color"]["info"] == ["None", "a", "b", "c", "y"]
    assert panel.switch_dict["umap"]["latest_result"] is None and panel.umap_sign == 1
    switch(panel, "umap")
    umap = panel.switch_dict["umap"]["latest_result"]
    assert umap.key == "data_explore_umap" and umap.table.shape[0] <= 15
    assert panel.umap_result.table.shape[0] == 60
    user_change(panel, "pca", "feature_color", "a")
    switch(panel, "pca")
    assert panel.switch_dict["pca"]["latest_result"].inputs["dataset"] == "main"

    # narrow data: fewer components than five, all of them offered, the default Z still valid
    choose_dataset(panel, narrow)
    pca = panel.switch_dict["pca"]["latest_result"]
    count = panel.pca_result.table.shape[1]
    choices = panel.param_dict["pca"]["feature_x"]["info"]
    assert count == 2 and choices == ["PC1", "PC2"] and panel.param_dict["pca"]["feature_z"]["output"] == "PC2"
    assert pca.data == narrow
    switch(panel, "umap")
    assert panel.param_dict["umap"]["feature_x"]["info"] == ["C1", "C2"]
    assert panel.switch_dict["umap"]["latest_result"].data == narrow

    panel.data_select.v_model = "train"
    panel.data_select.fire_event("change", "train")
    assert panel.pca_result.inputs["dataset"] == "train"
    name = unique("pca")
    switch(panel, "pca")
    panel.register_test_general(name=name)
    assert name in list(exp.fs.list_registered_tests()["Name"])


# ------------------------------------------------------------------------ 2-D and 3-D

@pytest.mark.parametrize("rows, proportion, expected", [(1234, 0.01, 12), (60, 0.01, 1), (60, 0.0, 1),
                                                        (60, 1.0, 60)])
def test_sample_size_is_at_least_one_row_at_most_all(rows, proportion, expected):
    class Data:
        data = np.zeros((rows, 1))

    entries = {"sample_method": {"output": "Random"}, "sample_size": {"output": proportion}}
    assert sample_arguments(Data, entries) == ("random", expected)
    entries["sample_method"]["output"] = None
    assert sample_arguments(Data, entries) == ("random", None)


def test_explore2d_settings_visibility_and_dataset_change(bike):
    exp, small, narrow = bike
    panel = Explore2DBoard(exp)
    panel.show_panel()
    result = panel.switch_dict["explore2d"]["latest_result"]
    # a large dataset draws some thousands of points by default, not one in a hundred rows
    assert panel.ds.data.shape[0] > 5000
    assert result.key == "data_explore2d" and 4000 <= result.inputs["sample_size"] <= 5000
    settings = panel.whole_panel.children[0].children[panel.param_loc].children
    user_change(panel, "explore2d", "feature_x", "temp")
    assert not any("d-none" in settings[position].class_ for position in (2, 3, 4, 5))
    user_change(panel, "explore2d", "feature_color", "hum")
    user_change(panel, "explore2d", "feature_x", "season")
    assert all("d-none" in settings[position].class_ for position in (2, 3, 4, 5))
    # a colour chosen for the numerical pair still reaches the engine
    assert panel.switch_dict["explore2d"]["latest_result"].inputs["feature_color"] == "hum"

    choose_dataset(panel, small)
    entries = panel.param_dict["explore2d"]
    # the target "y" is a choice but no default axis; a small dataset is drawn whole
    assert (entries["feature_x"]["output"], entries["feature_y"]["output"]) == ("a", "c")
    assert "y" in entries["feature_y"]["info"]
    result = panel.switch_dict["explore2d"]["latest_result"]
    assert result.data == small and result.inputs["sample_size"] == 60
    settings = panel.whole_panel.children[0].children[panel.param_loc].children
    assert not any("d-none" in settings[position].class_ for position in (2, 3, 5))
    name = unique("twod")
    panel.register_test_general(name=name)
    assert name in list(exp.fs.list_registered_tests()["Name"])


def test_explore3d_dataset_change_and_narrow_data(bike, capsys):
    exp, small, narrow = bike
    own = Experiment(unique())
    own.data_load(small)
    own.link_dataset(narrow, md=True)
    own.link_dataset(small, md=True)
    panel = Cloud3DBoard(own)
    panel.show_panel()
    result = panel.switch_dict["explore3d"]["latest_result"]
    assert result.data == small and (result.inputs["feature_y"], result.inputs["feature_z"]) == ("b", "c")
    assert result.inputs["sample_size"] == 60
    user_change(panel, "explore3d", "feature_color", "c")
    options = panel.switch_dict["explore3d"]["latest_result"].options
    assert options["visualMap"]["itemHeight"] > 0 and options["style"]["overflow"] == "hidden"
    capsys.readouterr()
    choose_dataset(panel, narrow)
    assert panel.switch_dict["explore3d"]["latest_result"] is None
    # outside a kernel the chart area's display goes to the standard output
    assert "needs at least 3 features" in capsys.readouterr().out


def test_param_dict_is_checked_and_kept(bike):
    exp = bike[0]
    table = {"explore3d": {"feature_x": {"default": "a", "type": str, "info": ["a"], "label": "X"}}}
    panel = Cloud3DBoard(exp, param_dict=table)
    assert panel.param_dict is table and table["explore3d"]["feature_x"]["output"] == "a"
    for board in (OverviewBoard, PrepBoard, MultivarBoard, Explore2DBoard, Cloud3DBoard):
        with pytest.raises(TypeError, match="param_dict"):
            board(exp, False, [])


@pytest.mark.parametrize("names, types, target, count, expected", [
    # the target is offered but is no default, also as the last coordinate
    (["a", "b", "c", "y"], None, "y", 3, ["a", "b", "c"]),
    (["a", "b", "y"], None, "y", 3, ["a", "b", "b"]),
    # with types, numerical features come first: a scatter of text categories draws nothing
    (["age", "region", "score", "income", "default"],
     ["numerical", "categorical", "numerical", "numerical", "categorical"], "default", 3,
     ["age", "score", "income"]),
    (["y"], None, "y", 2, ["y", "y"]),
])
def test_coordinate_defaults_leave_out_the_target(names, types, target, count, expected):
    from plovix.dashboard.panels.explore2d_board import feature_settings

    assert feature_settings(names, count, target, types) == expected
