"""The simple table widgets."""

import numpy as np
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


from plovix.dashboard.custom_widgets.table import (PlovixDatasetTable, PlovixRegisterDataTable,
                                                   PlovixRegisteredDataTable, PlovixSelectDatasetTable)


@pytest.mark.parametrize("cls", [PlovixRegisterDataTable, PlovixRegisteredDataTable])
def test_sortable_tables_click(cls):
    table, other = cls(items=[], headers=[]), cls()
    assert table.sort_asc is True and table.sort_metric == "" and table.items == []
    assert cls().items is None
    assert table.vue_click_btn({"index": 1}) is None  # before on_click: ignored
    first, second = [], []
    table.on_click(first.append)
    table.on_click(second.append)
    table.vue_click_btn({"index": 1})
    assert first == [] and second == [{"index": 1}]
    assert other.vue_click_btn({"index": 2}) is None and second == [{"index": 1}]
    assert ':sort-desc="sort_asc"' in table.template and ':items-per-page="5"' in table.template
    assert ':disabled="disable_btn"' in table.template


def test_dataset_tables_forward_their_payloads():
    select, plain = PlovixSelectDatasetTable(selected=[{"name": "a"}]), PlovixDatasetTable()
    selected, deleted = [], []
    select.handle_select_dataset_func = selected.append
    select.handle_delete_item = plain.handle_delete_item = deleted.append
    select.vue_select_dataset({"item": {"name": "a"}, "value": True})
    select.vue_select_dataset({"item": {"name": "a"}, "value": False})
    select.vue_delete_item({"name": "a"})
    plain.vue_delete_item({"name": "b"})
    assert [p["value"] for p in selected] == [True, False] and deleted == [{"name": "a"}, {"name": "b"}]
    assert select.selected == [{"name": "a"}]  # the owner keeps the selection
    assert 'item-key="name"' in plain.template and "show-select" not in plain.template
    assert "single-select" in select.template and "@item-selected" in select.template


def test_registered_data_table_dialog_reads_the_model_entry():
    template = PlovixRegisteredDataTable().template
    assert "item_to_edit[item.Model]" in template and "v-slot:item.param" in template
    assert "v-slot:item.delete" in template and "v-html" not in template


@pytest.mark.parametrize("value, digits, cell, text", [
    (0.10187518751875188, 4, 0.1019, "0.1019"),
    # the whole part is never rounded away
    (126338.138731, 4, 126338.0, "126338"),
    (23953.2725, 5, 23953.0, "23953"),
    (-0.000123456, 3, -0.000123, "-0.000123"),
    (float("nan"), 4, "", ""),
    (float("-inf"), 4, "", ""),
    (None, 4, "", ""),
    (0.0, 4, 0.0, "0"),
    (np.int64(7), 4, 7, "7"),
    ("east", 4, "east", "east"),
])
def test_table_cells_keep_significant_digits_and_no_missing_values(value, digits, cell, text):
    from plovix.dashboard.custom_widgets.table import cell_value, format_number

    assert cell_value(value, digits) == cell and format_number(value, digits) == text
