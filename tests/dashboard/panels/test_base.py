"""The panel base: layout positions, tab running, settings, selects and registration."""

import ipyvuetify as v
import pytest

from plovix.dashboard.experiment import Experiment
from plovix.dashboard.panels import component
from plovix.dashboard.panels.base import NO_RESULT_MESSAGE, BasePanel
from plovix.utils.results import ValidationResult

from ..conftest import register_dataset, register_model, unique


def settings_table():
    return {
        "a": {"kind": {"default": "Density", "type": str, "info": ["Density", "Histogram"], "label": "Kind",
                       "control": {"bins": ["Histogram"], "missing": ["Histogram"]}},
              "bins": {"default": "10", "type": int, "info": {"step": 1, "min": 1, "max": 50}, "label": "Bins"},
              "rate": {"default": "0.01", "type": float, "label": "Rate", "hide": True},
              "pick": {"default": "None", "type": str, "info": ["None", "x"], "disabled": True}},
        "b": {"n": {"default": "5", "type": int, "label": "N"}},
    }


class TwoTabs(BasePanel):
    """Two tabs whose functions record their calls and what they saw."""

    def __init__(self, experiment=None, param_dict=None, initialize=True, **kwargs):
        super().__init__(experiment=experiment, param_dict=param_dict, **kwargs)
        self.calls = []
        self.initialize = initialize
        if param_dict is None:
            self.param_dict = settings_table()
            self.sort_out_param()
        self.switch_dict = {key: {"display_name": key.upper(), "panel_func": self._panel(key),
                                  "update_func": self._update(key), "icon": "mdi-table", "output_area": [],
                                  "latest_result": None} for key in ("a", "b")}

    def _panel(self, key):
        def panel_func():
            entry = self.switch_dict[key]
            self.calls.append(("panel", key, list(entry["output_area"])))
            if not entry["output_area"]:
                entry["output_area"] = [v.Html(tag="div", children=[key])]

        return panel_func

    def _update(self, key):
        def update_func():
            self.calls.append(("update", key, {k: e["output"] for k, e in self.param_dict[key].items()}))

        return update_func

    def show_panel(self):
        """Lay the panel out."""
        self.custom = component.custom_widgets_container([v.Btn(children=["x"])])
        self.panel_template(self.navigator(title="Two", tab_area=True, custom_widgets=[self.custom]))
        if self.initialize:
            self.initialize_panel()
        return self.whole_panel


def header(panel):
    return panel.whole_panel.children[0].children


def content(panel):
    return panel.whole_panel.children[1].children[0].children


def setting(panel, tab, key):
    return panel._base_widgets[tab][key]


def user_change(widget, value):
    """What the page does on a user's change: the value syncs, then the change event arrives."""
    widget.v_model = value
    if isinstance(widget, v.VuetifyTemplate):
        widget.vue_change_func(value)
    else:
        widget.fire_event("change", value)


def test_layout_positions():
    panel = TwoTabs()
    root = panel.show_panel()
    assert root is panel.whole_panel and TwoTabs.show_panel.__doc__ == "Lay the panel out."
    assert header(panel)[-1].children[0] is panel.custom
    area = header(panel)[panel.param_loc].children
    assert [w.label for w in area] == ["Kind", "Bins", "Rate", "pick"]
    assert all(hasattr(w, "show") and hasattr(w, "hide") for w in area)
    assert content(panel) == panel.switch_dict["a"]["output_area"]
    alert = v.Alert(children=["!"])
    messages = header(panel)[-2]
    messages.children = list(messages.children) + [alert]
    assert header(panel)[-2].children == [alert]
    # a panel may add one more last header child; the base keeps its own references
    root.children[0].children = list(root.children[0].children) + [v.Snackbar()]
    panel.switch_tab_general("b")
    assert [w.label for w in header(panel)[panel.param_loc].children] == ["N"]
    assert content(panel) == panel.switch_dict["b"]["output_area"]
    user_change(setting(panel, "b", "n"), "7")
    assert panel.param_dict["b"]["n"]["output"] == 7 and panel.calls[-1] == ("update", "b", {"n": 7})


def test_initialize_runs_every_tab_once_shown_last():
    panel = TwoTabs(initialize=False)
    panel.show_panel()
    panel.calls.clear()
    panel.switch_tab_general("b")
    for entry in panel.switch_dict.values():
        entry["output_area"] = [v.Html(tag="div", children=["old"])]
    panel.calls.clear()
    panel.initialize_panel()
    assert panel.calls == [("panel", "a", []), ("panel", "b", [])]
    assert content(panel) == panel.switch_dict["b"]["output_area"]


def test_show_panel_without_initialize_shows_the_first_tab():
    lazy = TwoTabs(initialize=False)
    lazy.show_panel()
    assert lazy.calls == [("panel", "a", [])] and content(lazy) == lazy.switch_dict["a"]["output_area"]
    eager = TwoTabs()
    eager.show_panel()
    assert [call[:2] for call in eager.calls] == [("panel", "b"), ("panel", "a")]


def _progress_texts(children):
    return [child.children[1].children[0] for child in children
            if isinstance(child, v.Html) and "plovix-working" in (child.class_ or "")
            and isinstance(child.children[0], v.ProgressLinear)]


@pytest.mark.parametrize("action", ["switch", "setting", "initialize"])
def test_a_running_tab_shows_a_progress_bar_until_it_is_done(action):
    panel = TwoTabs()
    panel.show_panel()
    seen = []
    for key in ("a", "b"):
        inner_panel, inner_update = panel.switch_dict[key]["panel_func"], panel.switch_dict[key]["update_func"]

        def watch(inner):
            def run():
                seen.append(_progress_texts(content(panel)))
                inner()
            return run

        panel.switch_dict[key]["panel_func"] = watch(inner_panel)
        panel.switch_dict[key]["update_func"] = watch(inner_update)
    if action == "switch":
        panel.switch_tab_general("b")
    elif action == "setting":
        user_change(setting(panel, "a", "bins"), "7")
    else:
        panel.initialize_panel()
    assert seen and all(texts == ["Working..."] for texts in seen), seen
    # done: the bar is gone and the tab's own widgets are shown
    assert _progress_texts(content(panel)) == []
    assert content(panel) == panel.switch_dict[panel._shown_tab()]["output_area"]
    with panel.working("Preparing"):
        with panel.working("Inner"):
            assert _progress_texts(content(panel)) == ["Inner"]
    assert _progress_texts(content(panel)) == []


def test_a_tab_that_computes_shows_its_own_content_meanwhile():
    # a long first run (UMAP compiles itself) under the last tab's charts read as its results
    panel = TwoTabs()
    panel.show_panel()
    seen = []
    original = panel.switch_dict["b"]["panel_func"]

    def slow():
        seen.append([child.children for child in content(panel) if isinstance(child, v.Html)])
        original()

    panel.switch_dict["b"]["panel_func"] = slow
    panel.switch_tab_general("b")
    # beside the working bar, tab b's content, not tab a's
    assert seen[0][-1] == ["b"] and ["a"] not in seen[0]
    assert [child.children for child in content(panel)] == [["b"]]


def test_switching_runs_the_panel_function_every_time():
    panel = TwoTabs()
    panel.show_panel()
    panel.calls.clear()
    panel.switch_tab_general("b")
    panel.switch_tab_general("a")
    panel.switch_tab_general(1)
    assert [call[:2] for call in panel.calls] == [("panel", "b"), ("panel", "a"), ("panel", "b")]
    assert panel.selected_item.v_model == 1
    panel.switch_tab_general({})
    assert panel.selected_item.v_model == 0
    with pytest.raises(KeyError):
        panel.switch_tab_general("zzz")


def test_loading_errors_stop_tab_functions(store):
    exp = Experiment(unique())
    panel = TwoTabs(experiment=exp, initialize=False)
    panel.get_dataset_select(splitted=True)
    panel.show_panel()
    panel.switch_tab_general("b")
    panel.initialize_panel()
    user_change(setting(panel, "b", "n"), "3")
    assert panel.calls == []
    errors = content(panel)
    assert [type(w) for w in errors] == [v.Alert] and "train/test split" in errors[0].children[0]
    assert panel.param_dict["b"]["n"]["output"] == 3


CONVERSIONS = [("None", str, None), ("None", int, None), ("0.01", float, 0.01), ("5", int, 5),
               ("5.0", int, 5), ("0", int, 0), ("abc", str, "abc")]


@pytest.mark.parametrize("default, kind, expected", CONVERSIONS)
def test_conversion(default, kind, expected):
    table = {"t": {"s": {"default": default, "type": kind, "info": ["0", "1", "None", "abc"]
                         if kind is int else None}}}
    panel = BasePanel(param_dict=table)
    assert panel.param_dict is table and table["t"]["s"]["output"] == expected
    assert panel.render_param(default, kind) == expected


def test_bad_values():
    panel = TwoTabs()
    panel.show_panel()
    panel.calls.clear()
    bins = setting(panel, "a", "bins")
    user_change(bins, "abc")
    assert panel.param_dict["a"]["bins"]["output"] == 10 and panel.calls == []
    assert panel.render_param("abc", int) == "abc"
    with pytest.raises(ValueError, match="'bins'.*'a'"):
        BasePanel(param_dict={"a": {"bins": {"default": "ten", "type": int}}})


@pytest.mark.parametrize("typed, accepted", [("nan", None), ("inf", None), ("-inf", None), ("5", None),
                                              ("0", None), ("-0.5", None), ("0.25", 0.25), ("1", 1.0)])
def test_a_share_of_rows_outside_zero_one_is_refused_in_its_field(typed, accepted):
    table = settings_table()
    table["a"]["sample_size"] = {"default": "0.01", "type": float, "info": {"step": 0.01, "min": 0, "max": 1},
                                 "label": "Sampling Proportion"}
    panel = TwoTabs(param_dict=table)
    panel.show_panel()
    panel.calls.clear()
    field = setting(panel, "a", "sample_size")
    user_change(field, typed)
    entry = panel.param_dict["a"]["sample_size"]
    if accepted is None:
        # refused: the field says why, the last good value stays and nothing is redrawn
        assert entry["output"] == 0.01 and panel.calls == []
        assert field.error_messages == ["Please enter a share of rows in (0, 1]."]
    else:
        assert entry["output"] == accepted and field.error_messages == []
    # another float setting keeps its range, yet refuses a value that is no finite number
    rate = setting(panel, "a", "rate")
    user_change(rate, "inf")
    assert panel.param_dict["a"]["rate"]["output"] == 0.01 and rate.error_messages
    user_change(rate, "250")
    assert panel.param_dict["a"]["rate"]["output"] == 250.0


def test_controls_hide_and_disabled():
    panel = TwoTabs()
    panel.show_panel()
    kind, bins = setting(panel, "a", "kind"), setting(panel, "a", "bins")
    assert "d-none" in bins.class_
    assert "d-none" in setting(panel, "a", "rate").class_ and panel.param_dict["a"]["rate"]["output"] == 0.01
    assert setting(panel, "a", "pick").disabled is True and panel.param_dict["a"]["pick"]["output"] is None
    seen = []
    panel.switch_dict["a"]["update_func"] = lambda: seen.append(
        (panel.param_dict["a"]["kind"]["output"], "d-none" in bins.class_))
    user_change(kind, "Histogram")
    assert seen == [("Histogram", False)]
    user_change(kind, "Density")
    assert seen[-1] == ("Density", True)


def test_refresh_keeps_unchanged_values_and_drops_removed_entries():
    panel = TwoTabs()
    panel.show_panel()
    bins = setting(panel, "a", "bins")
    user_change(bins, "20")
    panel.param_dict["a"]["kind"]["info"] = ["Density", "Histogram", "Box"]
    del panel.param_dict["a"]["rate"]
    panel.refresh_setting_widgets("a")
    labels = [w.label for w in header(panel)[panel.param_loc].children]
    assert labels == ["Kind", "Bins", "pick"]
    assert setting(panel, "a", "bins") is bins and panel.param_dict["a"]["bins"]["output"] == 20
    assert setting(panel, "a", "kind").items == ["Density", "Histogram", "Box"]
    # refreshing another tab does not switch the shown one
    panel.refresh_setting_widgets("b")
    assert [w.label for w in header(panel)[panel.param_loc].children] == labels


def test_setting_change_on_an_empty_tab_builds_it():
    panel = TwoTabs()
    panel.show_panel()
    panel.switch_dict["a"]["output_area"] = []
    panel.calls.clear()
    user_change(setting(panel, "a", "bins"), "3")
    assert [call[:2] for call in panel.calls] == [("panel", "a")]


SIZES = [("flex_width", {}, 800), ("flex_width", {"cols": 2}, 380), ("flex_height", {}, 700),
         ("flex_height", {"cols": 2}, 323), ("flex_height", {"cols": 2, "rows": 2}, 350),
         ("flex_height", {"cols": 2, "rows": 2, "ratio": 0.3}, 245)]


@pytest.mark.parametrize("method, kwargs, expected", SIZES)
def test_sizes(method, kwargs, expected):
    value = getattr(BasePanel(), method)(**kwargs)
    assert type(value) is int and value == expected


def test_display_card_and_constructor_defaults():
    panel = BasePanel(experiment="anything", data_select_disable="yes", panel_height=300)
    assert panel.experiment == "anything" and panel.param_dict == {} and panel.ds is None
    assert panel.dataset_list == [] and panel.switch_dict == {} and panel.flex_height() == 200
    out = v.Html(tag="div")
    card = panel.display_card(out, lg=12, padding_x=True, padding_y=False)
    assert isinstance(card, v.Col) and card.lg == 12 and card.children[0].children == [out]
    assert "px-2" in card.class_ and "py-0" in card.class_
    with pytest.raises(TypeError, match="param_dict"):
        BasePanel(param_dict=[])


@pytest.fixture(scope="module")
def linked(store):
    """An experiment with an unsplit raw dataset and a split processed dataset with two models."""
    exp = Experiment(unique())
    exp.data_load("Demo-BikeShare")
    processed = register_dataset(exp.md_data_name)
    exp.link_dataset(processed.name, md=True)
    for name in ("m1", "m2"):
        register_model(exp, processed, name)
    return exp, processed


def test_dataset_select(linked):
    exp, processed = linked
    panel = BasePanel(experiment=exp, data_select_disable=True)
    panel.get_dataset_select()
    assert panel.dataset_list == ["Demo-BikeShare", processed.name]
    assert panel.dataset_select.disabled is True and panel.ds.name == "Demo-BikeShare"
    split = BasePanel(experiment=exp)
    split.get_dataset_select(splitted=True)
    assert split.dataset_list == [processed.name] and split.ds is not exp.ds
    assert split.dataset_select.items == [{"text": "Demo-BikeShare_md", "value": processed.name}]
    assert split.get_registered_data_name() == processed.name
    assert split.get_registered_data_name("Demo-BikeShare_md") == processed.name
    assert split.get_registered_data_name("nothing") is None
    first = split.ds
    split.load_experiment_data(name=processed.name)
    second = split.ds
    split.load_experiment_data(name=processed.name)
    assert len({id(first), id(second), id(split.ds)}) == 3
    select = split.get_data_select(default="test", exclude=["main"])
    assert select.items == ["train", "test"] and select.v_model == "test"
    assert split.get_loading_error() == []
    assert BasePanel().get_data_select().items == []


def test_model_select(linked):
    exp, processed = linked
    panel = BasePanel(experiment=exp)
    panel.get_dataset_select(splitted=True)
    select = panel.get_model_select()
    assert sorted(panel.model_list) == ["m1", "m2"] and set(select.v_models) == {"m1", "m2"}
    assert all(type(version) is int for version in panel.related_models.values())
    assert sorted(model.name for model in panel.models) == ["m1", "m2"]
    assert panel.get_model_select(relate_data="") is select and select.items == [] and panel.models == []
    assert panel.model_zoo is exp.mz
    single = BasePanel(experiment=exp)
    single.get_dataset_select(splitted=True)
    single.get_model_select(relate_data=processed.name, multiple_select=False)
    assert single.model.name == single.model_select.v_model
    assert len(single.get_loading_error(model_selected=[None])) == 1
    assert len(single.get_loading_error(model_selected=[])) == 1


def test_register_test_general(linked):
    exp, _ = linked
    panel = TwoTabs(experiment=exp)
    panel.show_panel()
    with pytest.raises(ValueError, match=NO_RESULT_MESSAGE):
        panel.register_test_general()
    button = component.register_btn_popup(experiment=exp.name, register_func=panel.register_test_general)
    button.name_field.v_model = "  r1 "
    button.confirm_button.fire_event("click", {})
    assert button.error_line.children == [NO_RESULT_MESSAGE] and "r1" not in list(exp.list_testsuite()["Name"])
    panel.switch_dict["a"]["latest_result"] = ValidationResult(key="k", data="d", model="m", inputs={})
    button.confirm_button.fire_event("click", {})
    assert "r1" in list(exp.list_testsuite()["Name"]) and button.snackbar.v_model is True
    panel.register_test_general()
    assert any(name.startswith("a-") and len(name) == 10 for name in exp.list_testsuite()["Name"])
