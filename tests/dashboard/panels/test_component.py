"""The panels' widget factories."""

import ipyvuetify as v
import pandas as pd
import pytest

from plovix.dashboard.custom_widgets.inputs import PlovixChipSelect, PlovixNumberField
from plovix.dashboard.panels import component
from plovix.data.dataset_store import DatasetStore


@pytest.mark.parametrize("kind", [int, float, "int"])
def test_numeric_tune_widgets(kind):
    widgets = component.get_param_tune_widget(param_value=3, param_type=kind,
                                              param_widget_info={"min": 1, "max": 9, "step": 1})
    assert type(widgets) is tuple and len(widgets) == 4
    assert widgets[0].items == ["Linear", "Logarithmic", "Exponential"] and widgets[0].v_model == "Linear"
    low, high, grid = (widget.v_model for widget in widgets[1:])
    assert (float(low), float(high), int(grid)) == (1.0, 9.0, 5)
    plain = component.get_param_tune_widget(param_value=0.5, param_type=float, param_widget_info=None)
    assert [w.v_model for w in plain[1:3]] == ["0.5", "0.5"]


def test_text_tune_widget_and_refused_type():
    widget = component.get_param_tune_widget(param_value="gini", param_type=str,
                                             param_widget_info=["gini", "entropy"])
    assert widget.v_model == ["gini"] and widget.items == ["gini", "entropy"]
    with pytest.raises(ValueError, match="list"):
        component.get_param_tune_widget(param_value=[], param_type=list, param_widget_info=None)


@pytest.mark.parametrize("kind, default, info, widget_class, value", [
    (list, "", ["a", "b"], PlovixChipSelect, []),
    (list, None, ["a", "b"], PlovixChipSelect, []),
    (list, "['a']", ["a", "b"], PlovixChipSelect, ["a"]),
    (list, ["b"], ["a", "b"], PlovixChipSelect, ["b"]),
    (str, "None", ["None", "l1"], v.Select, "None"),
    (int, 5, {"step": 1, "min": 1, "max": 10}, PlovixNumberField, "5"),
    (float, 0.1, None, v.TextField, "0.1"),
])
def test_param_widget(kind, default, info, widget_class, value):
    widget = component.get_param_widget(label="p", default=default, type=kind, info=info, class_="my-2")
    assert type(widget) is widget_class and widget.v_model == value and "my-2" in widget.class_


def feature_dataset():
    dataset = DatasetStore(name="types")
    dataset.load_dataframe(pd.DataFrame({"x": [1.0, 2.0, 3.0], "c": ["a", "b", "a"], "y": [0.0, 1.0, 0.0]}))
    return dataset


def test_type_change_radio():
    calls = []
    dataset = feature_dataset()
    menu = component.type_change_radio(ds=dataset, type_change_func=lambda w, e, d: calls.append((w.name, e, d)))
    groups = menu.feature_groups
    assert [g.name for g in groups] == dataset.all_feature_names
    assert [g.v_model for g in groups] == dataset.all_feature_types
    groups[0].fire_event("change", "categorical")
    assert calls == [("x", "change", "categorical")]
    empty = component.type_change_radio(ds=DatasetStore(), type_change_func=lambda *a: calls.append(a))
    assert empty.feature_groups == [] and empty.v_slots[0]["children"].disabled is True


def test_snackbar_and_container():
    bar = component.custom_snackbar("Done", color="error", absolute=True)
    assert bar.v_model is False and bar.color == "error" and bar.absolute is True
    bar.children = ["boom"]
    bar.v_model = True
    assert bar.children == ["boom"]
    inner = [v.Btn(), v.Icon()]
    box = component.custom_widgets_container(inner)
    assert box.children == inner


def test_register_popup():
    seen = []

    def register():
        seen.append(component.get_pending_register_name())
        if len(seen) == 2:
            raise ValueError("taken")

    popup = component.register_btn_popup(experiment="exp", register_func=register)
    assert "Register result to experiment exp" in popup.dialog.children[0].children[0].children
    popup.confirm_button.fire_event("click", {})
    assert seen == [] and popup.error_line.children == ["Please enter a name."]
    popup.dialog.v_model = True
    popup.name_field.v_model = " r1 "
    popup.confirm_button.fire_event("click", {})
    assert seen == ["r1"] and popup.dialog.v_model is False and popup.snackbar.v_model is True
    assert component.get_pending_register_name() is None
    popup.dialog.v_model = True
    popup.name_field.v_model = "r2"
    popup.confirm_button.fire_event("click", {})
    assert seen == ["r1", "r2"] and popup.error_line.children == ["taken"] and popup.dialog.v_model is True
    assert component.get_pending_register_name() is None


def test_tab_selector_delivers_keys():
    calls = []
    selector = component.TabSelector(tabs=[{"key": "a", "text": "A", "icon": ""}, {"key": "b", "text": "B", "icon": ""}])
    selector.on_event("change", lambda w, e, d: calls.append((w, e, d)))
    selector.vue_change_func("b")
    assert calls == [(selector, "change", "b")] and selector.v_model == 0
