"""The simple table widgets."""

import pytest

from plovix.dashboard.custom_widgets.table import (PlovixRegisteredTable, PlovixRegisterTable,
                                                   PlovixRowSelectableTable, PlovixSimpleTable)


@pytest.mark.parametrize("cls, handler", [(PlovixRowSelectableTable, "vue_click_row"),
                                          (PlovixRegisterTable, "vue_click_btn"),
                                          (PlovixRegisteredTable, "vue_click_btn")])
def test_click_callbacks(cls, handler):
    table = cls(headers=["a"], desserts=[[1], [2]])
    assert getattr(table, handler)(3) is None  # before on_click a click does nothing
    first, second = [], []
    table.on_click(first.append)
    table.on_click(second.append)
    assert getattr(table, handler)(3) is None
    assert first == [] and second == [3]


@pytest.mark.parametrize("cls", [PlovixRegisterTable, PlovixRegisteredTable])
def test_hide_and_show(cls):
    table = cls()
    table.hide()
    assert table.class_ == " d-none"
    table.hide()
    assert table.class_ == " d-none"
    table.show()
    assert table.class_ == ""
    table.class_ = "a d-none b d-none c"
    table.show()
    assert table.class_ == "a b c"
    table.class_ = "d-none"
    table.hide()
    assert table.class_ == "d-none d-none"


def test_templates_and_defaults():
    simple = PlovixSimpleTable()
    assert 'v-simple-table' in simple.template and ':dense="dense"' in simple.template
    assert "{{ cell }}" in simple.template  # cells are shown as text
    selectable = PlovixRowSelectableTable(desserts=[[1]])
    assert selectable.selected_idx == 0 and "click_row(idx)" in selectable.template
    register = PlovixRegisterTable()
    assert "<th>Register</th>" in register.template and ':disabled="disable_click"' in register.template
    assert "<th>Delete</th>" in PlovixRegisteredTable().template
