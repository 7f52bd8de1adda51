"""The input widgets, the panel container, the style sheet and the widget package."""

import ipyvuetify as v
import pytest

import plovix.dashboard.custom_widgets as package
from plovix.dashboard.custom_widgets import container, inputs, process, registry_widget, table, upload_widgets
from plovix.dashboard.custom_widgets.inputs import (PlovixChipSelect, PlovixMultiSelect, PlovixNumberField,
                                                    PlovixRangeSlider)
from plovix.dashboard.panels.css import apply_css, load_css

INPUTS = [PlovixNumberField, PlovixRangeSlider, PlovixChipSelect, PlovixMultiSelect]


def test_defaults():
    number = PlovixNumberField()
    assert (number.v_model, number.label, number.min, number.max, number.step) == ("", "", None, None, 0.1)
    assert number.outlined and number.dense and number.hide_details and not number.disabled
    assert number.template.startswith("<v-text-field")
    slider = PlovixRangeSlider()
    assert (slider.v_model, slider.min, slider.max, slider.step) == ([], 0, 1, 0.1)
    assert not slider.has_trait("outlined")
    for cls, value in [(PlovixChipSelect, "v_model"), (PlovixMultiSelect, "v_models")]:
        widget = cls()
        assert widget.items == [] and getattr(widget, value) is None and widget.max_display == 6
    assert PlovixMultiSelect().max_text_length == 8 and PlovixMultiSelect().clearable


@pytest.mark.parametrize("cls", INPUTS)
def test_change_callback_states(cls):
    widget, other = cls(), cls()
    assert widget.vue_change_func(5) is None
    first, second = [], []
    widget.on_event("change", lambda *args: first.append(args))
    widget.on_event("change", lambda *args: second.append(args) or "dropped")
    assert widget.vue_change_func(5) is None
    assert first == [] and second == [(widget, "change", 5)]
    other.vue_change_func(1)
    with pytest.raises(ValueError):
        widget.on_event("click", print)
    widget.clean_event()
    widget.vue_change_func(6)
    assert len(second) == 1
    widget.on_event("change", lambda *args: first.append(args))
    widget.vue_change_func(7)
    assert first == [(widget, "change", 7)]


@pytest.mark.parametrize("start, hidden, shown", [("", " d-none", ""), ("box", "box d-none", "box"),
                                                  ("d-none", "d-none d-none", "d-none"),
                                                  ("a d-none b d-none", "a d-none b d-none", "a b")])
def test_hide_and_show(start, hidden, shown):
    widget = PlovixNumberField(class_=start)
    widget.hide()
    widget.hide()
    assert widget.class_ == hidden
    widget.show()
    assert widget.class_ == shown


def test_panel_container_callbacks():
    logo, right = v.Html(tag="div", children=["logo"]), v.Html(tag="div", children=["body"])
    frame = container.PanelContainerWidget(menus=[{"icon": "mdi-a", "text": "A"}] * 3, logo_widget=logo,
                                           right_widget=right, datasets=["d1", "d2"])
    assert frame.title == "Panel" and frame.navigator_height == "600px" and frame.selected_dataset is None
    tabs, chosen = [], []
    frame.handle_switch_tab, frame.handle_select_dataset_func = tabs.append, chosen.append
    frame.vue_click_menu(2)
    frame.vue_select_dataset("d2")
    assert tabs == [2] and chosen == ["d2"]
    with pytest.raises(TypeError):
        frame.vue_click_menu()
    assert frame.get_state()["right_widget"] == "IPY_MODEL_" + right.model_id


def test_style_sheet(monkeypatch):
    text = load_css().data
    selectors = [".title", ".hidden", ".height-space", ".width-space", ".v-snack__wrapper", ".input-card",
                 ".textinput", ".btn", ".setting-btn", ".select", ".progress", ".vuetify-styles", ".selected",
                 ".card", ".v-input--radio-group__input"]
    assert text.startswith("<style>") and text.endswith("</style>") and text.count("<style>") == 1
    positions = [text.index("\n%s {" % selector) for selector in selectors]
    assert positions == sorted(positions)
    assert ".selected { background-color: #bbb; }" in text
    card = text[text.index(".card {"):]
    assert card.index("-webkit-transition") < card.index("transition: box-shadow .25s, -webkit-box-shadow .25s")
    shown = []
    import plovix.dashboard.panels.css as css
    monkeypatch.setattr(css, "display", shown.append)
    assert apply_css() is None and apply_css() is None
    assert [item.data for item in shown] == [text, text]


NAMES = {
    "PlovixSimpleTable": table, "PlovixRowSelectableTable": table, "PlovixRegisterTable": table,
    "PlovixRegisteredTable": table, "PlovixRegisterDataTable": table, "PlovixRegisteredDataTable": table,
    "PlovixSelectDatasetTable": table, "PlovixDatasetTable": table, "PlovixFileInput": upload_widgets,
    "ClientSideFile": upload_widgets, "RegistryWidget": registry_widget, "DataProcessWidget": process,
    "SplitAndSampleWidget": process, "ImputationWidget": process, "BinningWidget": process,
    "EncodingWidget": process, "ScalingWidget": process, "PlovixNumberField": inputs, "PlovixRangeSlider": inputs,
    "PlovixChipSelect": inputs, "PlovixMultiSelect": inputs, "PanelContainerWidget": container,
}


@pytest.mark.parametrize("name, module", NAMES.items())
def test_package_offers_the_module_classes(name, module):
    assert getattr(package, name) is getattr(module, name) and name in package.__all__


def test_widget_library_offers_buffers_and_visibility():
    """The file input relies on ipyvue passing binary buffers to vue_ handlers; the panels on hide/show."""
    widget = upload_widgets.PlovixFileInput()
    widget.file_info = [{"name": "a", "size": 3}]
    reader = widget.get_files()[0]["file_obj"]
    widget._handle_event(None, {"event": "upload", "data": {"id": reader.id, "file_index": 0, "offset": 0,
                                                            "length": 3}}, [b"abc"])
    assert reader.chunk_queue[0]["buffer"] == b"abc"
    field = v.TextField(class_="x")
    field.hide()
    assert "d-none" in field.class_
    field.show()
    assert "d-none" not in field.class_
