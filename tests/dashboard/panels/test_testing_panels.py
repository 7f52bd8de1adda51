"""The model testing, model comparison and fairness panels, through their Python side."""

import contextlib

import ipyvuetify as v
import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor

import vistana
from vistana.render.local_server import utils as server

from plovix.dashboard.experiment import Experiment
from plovix.dashboard.panels import FairnessPanel, ModelTestingBoard, ModelVersusBoard, reads, testing_board
from plovix.data.dataset_store import DatasetStore
from plovix.models.model_shelf import ModelShelf
from plovix.models.wrappers.sklearn import PxSKLearnClassifier, PxSKLearnRegressor
from plovix.utils.constants import CLASSIFICATION_METRICS, REGRESSION_METRICS

from ..conftest import unique
from .test_base import user_change

# the worst rows of these small samples are few: the drift test says so
pytestmark = pytest.mark.filterwarnings("ignore:psi_bins=10 is more than")

MODELS = {
    "Regression": (PxSKLearnRegressor, [("lr", LinearRegression), ("my-tree", lambda: DecisionTreeRegressor(max_depth=3))]),
    "Classification": (PxSKLearnClassifier, [("logit", LogisticRegression),
                                             ("my-tree", lambda: DecisionTreeClassifier(max_depth=3))]),
}


def sample(task, n=240, seed=0):
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame(rng.normal(size=(n, 3)), columns=["a", "b", "c"])
    frame["group"] = rng.choice(["F", "M", "X"], size=n, p=[0.4, 0.5, 0.1])
    signal = frame["a"] - 2 * frame["b"] + (frame["group"] == "M") * 0.5
    if task == "Regression":
        frame["y"] = signal + rng.normal(scale=0.3, size=n)
    else:
        frame["y"] = (signal + rng.normal(scale=0.5, size=n) > 0).astype(int)
    return frame


def register_sample(name, task, models=True, experiment=None):
    ds = DatasetStore(name=name)
    ds.load_dataframe(sample(task))
    ds.set_task_type(task)
    # a protected column that is no model input
    ds.set_inactive_features(["group"])
    ds.set_random_split(test_ratio=0.3, random_state=0)
    ds.register(name=name)
    if models:
        wrapper, specs = MODELS[task]
        shelf = ModelShelf(ds, experiment_name=name + ":" + experiment.name)
        for model_name, make in specs:
            shelf.add_model(wrapper(make(), name=model_name))
            shelf.train(model_name)
            experiment.register_model(model_name, modelzoo=shelf)
    return ds


@pytest.fixture(scope="module")
def lab(store):
    """An experiment with a regression dataset (raw), a classification dataset and a dataset
    without models (both linked processed datasets); two registered models per modelled dataset."""
    exp = Experiment(unique())
    reg = register_sample(unique("reg"), "Regression", experiment=exp)
    exp.data_load(reg.name)
    cls = register_sample(unique("cls"), "Classification", experiment=exp)
    bare = register_sample(unique("bare"), "Classification", models=False)
    exp.link_dataset(cls.name, md=True)
    exp.link_dataset(bare.name, md=True)
    exp.support_multiple_datasets()
    return {"exp": exp, "Regression": reg.name, "Classification": cls.name, "bare": bare.name}


def content(panel):
    return panel.whole_panel.children[1].children[0].children


def setting_widget(panel, tab, key):
    return panel._base_widgets[tab][key]


def choose_dataset(panel, name):
    panel.dataset_select.v_model = name
    panel._connect_dataset(panel.dataset_select, "change", name)


def register(panel, name):
    header = panel.whole_panel.children[0].children
    popup = header[-1].children[0].children[0]
    popup.name_field.v_model = name
    popup.confirm_button.fire_event("click", {})
    assert popup.error_line.children == [], popup.error_line.children


def registered(exp, name):
    assert name in list(exp.list_testsuite()["Name"])
    return exp.fs.load_registered_test(name=name)


def click_bar(options, feature):
    entry = server.lookup(options["event"]["event_id"])
    index = options["series"][0]["x_value"].index(feature)
    outcome = server.dispatch_click({"key": entry.key, "series_index": 0, "data_index": index, "name": feature},
                                    options, entry.key)
    assert outcome is not None and outcome[0] == "ok"


@pytest.fixture
def drawn(monkeypatch):
    """The trees drawn by the panels, in order."""
    trees = []
    original = vistana.vistana_plot

    def record(options, return_html=False, silent=False):
        if not silent:
            trees.append(options)
        return original(options, return_html=return_html, silent=silent)

    monkeypatch.setattr(vistana, "vistana_plot", record)
    return trees


@pytest.fixture
def loads(monkeypatch):
    """Names of the registered models read from the store."""
    names = []
    original = ModelShelf.load_registered_model

    def counting(self, name, version=None):
        names.append(name)
        return original(self, name=name, version=version)

    monkeypatch.setattr(ModelShelf, "load_registered_model", counting)
    return names


# ------------------------------------------------------------------ arithmetic

@pytest.mark.parametrize("coverage, alpha", [(0.9, 0.1), (0.95, 0.05), (1, 0.0), (0.7, 0.3), ("0.9", 0.1)])
def test_coverage_gives_exact_alpha(coverage, alpha):
    assert testing_board.coverage_alpha(coverage) == alpha


@pytest.mark.parametrize("base, levels", [(0.1, (0.1, 0.2, 0.3, 0.4)), (0.25, (0.25, 0.5, 0.75, 1.0)),
                                          (0.3, (0.3, 0.6, 0.9, 1.2)), (0, (0.0, 0.0, 0.0, 0.0))])
def test_noise_levels_are_exact(base, levels):
    assert testing_board.noise_levels(base) == levels


def test_worst_ratio_finds_keys_however_they_were_built():
    built = {0.1 * i: {"data_info": i} for i in range(1, 10)}
    assert 0.1 * 3 != 0.3
    assert testing_board.ratio_entry(built, "0.3") == {"data_info": 3}
    assert testing_board.ratio_entry({0.3: "x"}, 0.3) == "x"
    assert testing_board.WORST_RATIOS == ["0.1", "0.2", "0.3", "0.4", "0.5", "0.6", "0.7", "0.8", "0.9"]
    with pytest.raises(KeyError, match="0.35"):
        testing_board.ratio_entry(built, "0.35")


# -------------------------------------------------------------- testing panel

@pytest.mark.parametrize("task", ["Regression", "Classification"])
def test_testing_panel_runs_every_tab(lab, task, drawn):
    exp = lab["exp"]
    panel = ModelTestingBoard(experiment=exp)
    panel.show_panel()
    choose_dataset(panel, lab[task])
    assert panel.ds.name == lab[task] and panel.target_model.name == panel.target_model_select.v_model
    metrics = CLASSIFICATION_METRICS if task == "Classification" else REGRESSION_METRICS
    assert panel.param_dict["robustness"]["metric"]["info"] == metrics
    assert panel.param_dict["reliability"]["alpha"]["disabled"] is (task == "Classification")
    assert panel.param_dict["performance"]["residual_feature"]["info"] == ["y", "a", "b", "c"]
    # the target is offered as the residuals' X axis, but the first feature is the default
    assert panel.param_dict["performance"]["residual_feature"]["output"] == "a"
    entries = panel.switch_dict

    performance = entries["performance"]["latest_result"]
    assert performance.key == "diagnose_residual_analysis"
    assert panel.performance_table.headers == [""] + list(performance.table.columns[1:])
    assert [row[0] for row in panel.performance_table.desserts] == ["train", "test", "GAP"]
    assert performance.options["figsize"] == {"height": panel.flex_height(cols=2, rows=2),
                                              "width": panel.flex_width()}
    for tab in ("reliability", "robustness", "resilience"):
        result = entries[tab]["latest_result"]
        assert result.key == "diagnose_" + tab
        group = result.options
        assert list(group) == ["summary", "distance", "shift_compare"]
        assert group["distance"]["event"]["event_id"] == getattr(panel, tab + "_event_id")
        assert group["shift_compare"]["link_id"] == group["distance"]["event"]["link_id"]
        assert group["shift_compare"]["link_id"].startswith("shift_compare")
        densities = getattr(panel, tab + "_dist_shift").options_all["density"]
        # the density chart shown first is the first bar's; the bars are features, the target none
        assert group["shift_compare"] is densities[group["distance"]["series"][0]["x_value"][0]]
        assert sorted(group["distance"]["series"][0]["x_value"]) == ["a", "b", "c"]

    # a setting change reruns the shown tab only
    panel.switch_tab_general("robustness")
    event_id = panel.robustness_event_id
    user_change(setting_widget(panel, "robustness", "noise_levels"), "0.3")
    result = entries["robustness"]["latest_result"]
    assert result.inputs["noise_levels"] == (0.3, 0.6, 0.9, 1.2) and panel.robustness_event_id != event_id
    user_change(setting_widget(panel, "resilience", "alpha"), "0.3")
    panel.switch_tab_general("resilience")
    assert entries["resilience"]["latest_result"].key == "diagnose_resilience"

    # another split reruns every tab on it
    user_change(panel.data_select, "train")
    assert entries["reliability"]["latest_result"].inputs["test_dataset"] == "train"
    assert entries["robustness"]["latest_result"].inputs["dataset"] == "train"

    # a click on a reliability bar is recorded by the registration
    panel.switch_tab_general("reliability")
    distance = entries["reliability"]["latest_result"].options["distance"]
    feature = distance["series"][0]["x_value"][1]
    click_bar(distance, feature)
    name = unique("rel")
    register(panel, name)
    stored = registered(exp, name)
    assert stored["inputs"]["feature"] == feature
    assert stored["options"]["shift_compare"]["legend"]["data"] == ["Worst", "Base"]
    assert stored["options"]["shift_compare"] == panel.reliability_dist_shift.options_all["density"][feature]
    assert "feature" not in entries["robustness"]["latest_result"].inputs
    report = exp.report([name])
    assert report is not None


def test_testing_panel_settings_and_builders(lab, loads):
    exp = lab["exp"]
    panel = ModelTestingBoard(experiment=exp)
    # one model read for the first choice
    assert loads == [panel.target_model_select.v_model]
    assert panel.dataset_list[0] == lab["Regression"] and panel.ts.get_model() is panel.target_model
    assert list(panel.switch_dict) == ["performance", "reliability", "robustness", "resilience"]
    assert [e["icon"] for e in panel.switch_dict.values()] == ["mdi-chart-bar", "mdi-sticker-check-outline",
                                                               "mdi-clipboard-list-outline",
                                                               "mdi-file-search-outline"]
    assert panel.param_dict["resilience"]["alpha"]["info"][0] == "0.1"
    assert not hasattr(panel, "reliability_event_id")
    panel.show_panel()
    loads.clear()
    # choosing the other model reads it once
    other = [name for name in panel.model_list if name != panel.target_model_select.v_model][0]
    user_change(panel.target_model_select, other)
    assert loads == [other] and panel.target_model.name == other == "my-tree"
    # the builder lays a tab out once
    area = panel.switch_dict["performance"]["output_area"]
    result = panel.switch_dict["performance"]["latest_result"]
    panel._performance_panel()
    assert panel.switch_dict["performance"]["output_area"] is area
    assert panel.switch_dict["performance"]["latest_result"] is result
    given = {"performance": {"metric": {"default": "MSE", "type": str, "info": ["MSE"], "label": "Metric"}}}
    mine = ModelTestingBoard(experiment=exp, param_dict=given)
    assert mine.param_dict is given and list(given) == ["performance"]
    with pytest.raises(TypeError, match="param_dict"):
        ModelTestingBoard(experiment=exp, param_dict=[])


def test_dataset_without_model_keeps_panel_consistent(lab, loads):
    exp = lab["exp"]
    panel = ModelTestingBoard(experiment=exp)
    panel.show_panel()
    loads.clear()
    choose_dataset(panel, lab["bare"])
    assert loads == []
    assert panel.ds.name == lab["bare"] and panel.target_model is None and panel.ts is None
    assert panel.target_model_select.items == [] and panel.target_model_select.v_model is None
    assert panel.param_dict["reliability"]["alpha"]["disabled"] is True
    assert panel.param_dict["performance"]["metric"]["info"] == CLASSIFICATION_METRICS
    shown = content(panel)
    assert len(shown) == 1 and isinstance(shown[0], v.Alert) and lab["bare"] in shown[0].children[0]
    # a setting change runs nothing while there is no model
    user_change(setting_widget(panel, "performance", "residual_feature"), "a")
    assert content(panel) == shown
    choose_dataset(panel, lab["Regression"])
    assert panel.target_model is not None and panel.ts.get_dataset() is panel.ds
    assert content(panel) == panel.switch_dict["performance"]["output_area"]


def test_registering_without_click_keeps_results(lab):
    exp = lab["exp"]
    panel = ModelTestingBoard(experiment=exp)
    panel.show_panel()
    panel.switch_tab_general("resilience")
    before = panel.switch_dict["resilience"]["latest_result"]
    name = unique("res")
    register(panel, name)
    assert panel.switch_dict["resilience"]["latest_result"] is before
    stored = registered(exp, name)
    assert "feature" not in stored["inputs"] and list(stored["options"]) == ["summary", "distance", "shift_compare"]


# ----------------------------------------------------------- comparison panel

def test_a_later_open_copies_what_an_earlier_one_read(store, loads, monkeypatch):
    exp = Experiment(unique())
    name = register_sample(unique("reg"), "Regression", experiment=exp).name
    exp.data_load(name)
    read = []
    real = DatasetStore.load_registered_data
    monkeypatch.setattr(DatasetStore, "load_registered_data",
                        lambda self, name: read.append(name) or real(self, name))
    first = ModelVersusBoard(experiment=exp)
    first.show_panel()
    assert read == [name] and sorted(loads) == ["lr", "my-tree"]
    x = first.ds.get_X_y_data("test")[0]
    predictions = [model.predict(x) for model in first.models]
    shown = first.switch_dict["performance"]["latest_result"].table
    # what one panel changes in its data and models reaches no later panel
    first.ds.data.iloc[0, 0] = 999.0
    first.models[0].name = "changed"

    second = ModelVersusBoard(experiment=exp)
    second.show_panel()
    assert read == [name] and sorted(loads) == ["lr", "my-tree"]
    assert second.ds.data.iloc[0, 0] != 999.0 and second.ds.data.shape == first.ds.data.shape
    assert sorted(model.name for model in second.models) == ["lr", "my-tree"]
    for model, expected in zip(second.models, predictions):
        np.testing.assert_array_equal(model.predict(x), expected)
    pd.testing.assert_frame_equal(second.switch_dict["performance"]["latest_result"].table, shown)

    # registered again under its name, the dataset is read again
    again = DatasetStore(name=name)
    again.load_dataframe(sample("Regression", n=150, seed=3))
    again.set_task_type("Regression")
    again.set_inactive_features(["group"])
    again.set_random_split(test_ratio=0.3, random_state=0)
    again.register(name=name, override=True)
    third = ModelVersusBoard(experiment=exp)
    third.show_panel()
    assert read == [name, name] and third.ds.data.shape[0] == 150
    # a dataset above the size kept is read by every panel
    monkeypatch.setattr(reads, "DATASET_BYTES", 0)
    reads.forget()
    for _ in range(2):
        ModelVersusBoard(experiment=exp).show_panel()
    assert read == [name] * 4


@pytest.mark.parametrize("task", ["Regression", "Classification"])
def test_comparison_panel_runs_every_tab(lab, task, drawn, loads):
    exp = lab["exp"]
    panel = ModelVersusBoard(experiment=exp)
    panel.show_panel()
    first, opened = panel.dataset_select.v_model, len(loads)
    choose_dataset(panel, lab[task])
    # the models the base chose for the dataset are read once: those read at the open are copied
    assert sorted(panel.model_select.v_models) == sorted(panel.model_list)
    assert len(loads) - opened == (0 if lab[task] == first else len(panel.model_list))
    assert sorted(model.name for model in panel.models) == sorted(MODELS[task][1][i][0] for i in range(2))
    entries = panel.switch_dict
    # opening runs the shown tab's comparison only; every other tab runs when it is first shown
    assert [entries[k]["latest_result"] is not None for k in entries] == [True, False, False, False]
    for key in entries:
        panel.switch_tab_general(key)
    assert [entries[k]["latest_result"].key for k in entries] == ["compare_accuracy_table", "compare_reliability",
                                                                  "compare_robustness", "compare_resilience"]
    metric = panel.param_dict["performance"]["metric"]["output"]
    assert metric == (CLASSIFICATION_METRICS if task == "Classification" else REGRESSION_METRICS)[0]
    reliability = entries["reliability"]["latest_result"].options
    for key in ("width", "coverage"):
        assert reliability[key]["xAxis"][0]["axisLabel"]["rotate"] == 45
        assert reliability[key]["legend"]["show"] is False
    panel.switch_tab_general("performance")
    drawn.clear()
    other = panel.param_dict["performance"]["metric"]["info"][1]
    user_change(setting_widget(panel, "performance", "metric"), other)
    assert drawn == [entries["performance"]["latest_result"].options[other]]
    panel.switch_tab_general("robustness")
    user_change(setting_widget(panel, "robustness", "noise_levels"), "0.2")
    assert entries["robustness"]["latest_result"].inputs["noise_levels"] == (0.2, 0.4, 0.6, 0.8)
    user_change(panel.data_select, "train")
    assert entries["robustness"]["latest_result"].inputs["dataset"] == "train"
    panel.switch_tab_general("resilience")
    assert entries["resilience"]["latest_result"].inputs["dataset"] == "train"
    panel.switch_tab_general("robustness")
    name = unique("cmp")
    register(panel, name)
    assert registered(exp, name)["key"] == "compare_robustness"

    # one model fewer: nothing is read again
    loads.clear()
    keep = panel.model_select.v_models[:1]
    user_change(panel.model_select, keep)
    assert loads == [] and [m.name for m in panel.models] == keep


def test_comparison_panel_loading_error_keeps_suite(lab):
    panel = ModelVersusBoard(experiment=lab["exp"])
    panel.show_panel()
    suite = panel.ts
    user_change(panel.model_select, [])
    assert panel.ts is suite and panel.models == []
    shown = content(panel)
    assert len(shown) == 1 and isinstance(shown[0], v.Alert)
    # a setting change does not run a comparison without models
    user_change(setting_widget(panel, "reliability", "alpha"), "0.8")
    assert content(panel) == shown
    with pytest.raises(TypeError, match="param_dict"):
        ModelVersusBoard(experiment=lab["exp"], param_dict=[])


class Swallowing:
    """An output area that keeps an error inside itself, as a notebook's output widget does."""

    def __init__(self):
        self.errors = []

    def __enter__(self):
        return self

    def __exit__(self, kind, error, trace):
        if error is not None:
            self.errors.append(error)
        return True


def test_failed_reliability_comparison_draws_no_earlier_coverage(lab, drawn):
    panel = ModelVersusBoard(experiment=lab["exp"])
    panel.show_panel()
    earlier = panel.switch_dict["reliability"]["latest_result"]
    panel.reliability_output, panel.reliability_output2 = Swallowing(), Swallowing()

    class Broken:
        def compare_reliability(self, **kwargs):
            raise RuntimeError("comparison failed")

    panel.ts = Broken()
    drawn.clear()
    panel._update_reliability()
    assert [str(e) for e in panel.reliability_output.errors] == ["comparison failed"]
    assert drawn == [] and panel.switch_dict["reliability"]["latest_result"] is earlier


# ------------------------------------------------------------- fairness panel

def test_shift_densities_read_in_the_users_units(store):
    from ..conftest import register_encoded

    exp = Experiment(unique())
    frame, processed = register_encoded(exp)
    panel = ModelTestingBoard(experiment=exp)
    panel.show_panel()
    panel.switch_tab_general("reliability")
    densities = panel.reliability_dist_shift.options_all["density"]
    ages = frame["age"].dropna()
    for series in densities["age"]["series"]:
        xs, ys = (np.array([point[k] for point in series["data"]], dtype=float) for k in (0, 1))
        # a density's mean is its sample's mean: in years, within the rows' range
        assert ages.min() - 20 < np.average(xs, weights=ys) < ages.max() + 20
        assert 30 < np.average(xs, weights=ys) < 70
    # the two samples' ages, from the dataset's own rows turned back into years
    z = processed.get_data(dataset="test")[:, list(processed.all_feature_names).index("age")].astype(float)
    years = ages.mean() + z * ages.std(ddof=0)
    base = next(series for series in densities["age"]["series"] if series["name"] == "Base")
    xs, ys = (np.array([point[k] for point in base["data"]], dtype=float) for k in (0, 1))
    assert abs(np.average(xs, weights=ys) - years.mean()) < 0.5
    region = densities["region"]
    assert sorted(region["xAxis"][0]["data"]) == ["east", "north", "south"]

def test_the_binning_charts_give_every_feature_room(store, drawn):
    exp = Experiment(unique())
    rng = np.random.default_rng(4)
    frame = pd.DataFrame(rng.normal(size=(300, 8)), columns=["feature %d" % k for k in range(8)])
    frame["group"] = rng.choice(["F", "M"], size=300)
    frame["y"] = (frame["feature 0"] + rng.normal(scale=0.5, size=300) > 0).astype(int)
    name = unique("eight")
    ds = DatasetStore(name=name)
    ds.load_dataframe(frame)
    ds.set_task_type("Classification")
    ds.set_inactive_features(["group"])
    ds.set_random_split(test_ratio=0.3, random_state=0)
    ds.register(name=name)
    exp.data_load(name)
    shelf = ModelShelf(ds, experiment_name=name + ":" + exp.name)
    shelf.add_model(PxSKLearnClassifier(LogisticRegression(), name="logit"))
    shelf.train("logit")
    exp.register_model("logit", modelzoo=shelf)
    panel = FairnessPanel(experiment=exp)
    panel.show_panel()
    panel.add_group("group", "F", "M")
    panel.switch_tab_general("rebin")
    tree = drawn[-1]
    assert len(tree["yAxis"][0]["data"]) == 8
    height = tree["figsize"]["height"]
    # each stacked chart's share of the height, split among its eight bars
    for grid in tree["grid"]:
        size = str(grid["height"])
        share = float(size.rstrip("%")) / 100 if size.endswith("%") else float(size) / height
        assert share * height / 8 >= 20

def test_fairness_groups_of_an_encoded_category_go_by_its_names(store):
    from ..conftest import register_encoded

    exp = Experiment(unique())
    frame, processed = register_encoded(exp)
    panel = FairnessPanel(experiment=exp)
    panel.show_panel()
    user_change(panel.group_feature_select, "region")
    names = sorted(frame["region"].unique())
    items = panel.protected_input.items
    # the user picks a name; the value is the code the data holds
    assert sorted(item["text"] for item in items) == names
    assert all(item["text"] == names[int(float(item["value"]))] for item in items)
    south, east = (next(item["value"] for item in items if item["text"] == name) for name in ("south", "east"))
    panel.protected_input.v_model, panel.reference_input.v_model = south, east
    panel.add_group_btn.fire_event("click", {})
    assert list(panel.group_config) == ["region: south vs east"]
    assert float(panel.group_config["region: south vs east"]["protected"]) == float(south) == 2.0
    assert panel.groups_table.desserts[0][2:] == ["south", "east"]
    # the groups are the test rows of those regions, by the sorted categories' codes
    info = panel.switch_dict["fairness"]["latest_result"].value["region: south vs east"]["data_info"]
    codes = processed.get_data(dataset="test")[:, list(processed.all_feature_names).index("region")].astype(float)
    assert list(info["sample_idx1"]) == list(np.flatnonzero(codes == names.index("south")))
    assert list(info["sample_idx2"]) == list(np.flatnonzero(codes == names.index("east")))

def test_fairness_panel_groups_and_mitigations(lab):
    exp = lab["exp"]
    panel = FairnessPanel(experiment=exp)
    panel.show_panel()
    assert "y" not in panel.protected_features() and "group" in panel.protected_features()
    # no group is preset: the panel asks for one, and its editor offers the columns
    assert panel.group_config == {} and "protected group" in content(panel)[0].children[0]
    assert panel.group_editor in content(panel)
    user_change(panel.group_feature_select, "group")
    assert panel.protected_input.label == "Protected Group"
    panel.protected_input.v_model, panel.reference_input.v_model = "X", "M"
    panel.add_group_btn.fire_event("click", {})
    assert panel.group_config == {"group: X vs M": {"feature": "group", "protected": "X", "reference": "M"}}
    fairness = panel.switch_dict["fairness"]["latest_result"]
    assert fairness.key == "diagnose_fairness" and list(fairness.value) == ["group: X vs M"]
    assert panel.fairness_table.desserts[0][0] == "group: X vs M"
    # the regression default is SMD, a percentage: the header says so as the chart's axis does
    assert panel.fairness_table.headers[1:] == ["SMD (%)", "Distance", "Passed"]
    assert fairness.options["fairness"]["yAxis"][0]["name"] == "SMD (%)"

    name = panel.add_group("a", 0.0)
    assert name == "a < 0 vs >= 0"
    assert panel.group_config[name] == {"feature": "a", "protected": {"upper": 0.0, "upper_inclusive": False},
                                        "reference": {"lower": 0.0, "lower_inclusive": True}}
    for args, message in [(("group", "F", "F"), "differ"), (("group", "Q", "F"), "values"),
                          (("y", 1, 0), "protected feature"), (("a", 0.0), "exists")]:
        with pytest.raises(ValueError, match=message):
            panel.add_group(*args)
    # the editor: another feature's inputs, an error line, a group that reruns the tabs
    user_change(panel.group_feature_select, "b")
    assert panel.protected_input.label == "Cut Point"
    panel.protected_input.v_model = "x"
    panel.add_group_btn.fire_event("click", {})
    assert panel.group_message.children == ["Please enter a number as the cut point."]
    panel.protected_input.v_model = "0.5"
    panel.reference_input.v_model = "Above cut point"
    panel.add_group_btn.fire_event("click", {})
    assert panel.group_message.children == []
    assert list(panel.switch_dict["fairness"]["latest_result"].value) == list(panel.group_config)
    assert [row[0] for row in panel.groups_table.desserts] == list(panel.group_config)

    # the binning's table of a regression: each group's SMD column says its unit
    panel.switch_tab_general("rebin")
    assert [h for h in panel.rebin_table.headers if "SMD" in h] == ["%s, SMD (%%)" % g for g in panel.group_config]
    panel.switch_tab_general("fairness")

    # the classification dataset: the cut-off sweep runs, and its result is registered
    choose_dataset(panel, lab["Classification"])
    # the groups of the other dataset are gone with it
    assert panel.group_config == {}
    panel.add_group("a", 0.0)
    panel.initialize_panel()
    assert panel.param_dict["fairness"]["metric"]["info"][0] == "AIR"
    threshold = panel.switch_dict["threshold"]["latest_result"]
    assert threshold.key == "diagnose_threshold_for_fairness" and list(threshold.options) == list(panel.group_config)
    assert panel.threshold_table.headers[0] == "Threshold" and len(panel.threshold_table.desserts) == 20
    panel.switch_tab_general("rebin")
    user_change(setting_widget(panel, "rebin", "binning_features"), "b")
    rebin = panel.switch_dict["rebin"]["latest_result"]
    assert rebin.inputs["binning_features"] == "b" and [row[0] for row in panel.rebin_table.desserts] == ["b"]
    registered_name = unique("fair")
    register(panel, registered_name)
    assert registered(exp, registered_name)["key"] == "diagnose_rebin_for_fairness"

    # without a group nothing runs and the panel says so
    panel.clear_group_btn.fire_event("click", {})
    assert panel.group_config == {} and "protected group" in content(panel)[0].children[0]
