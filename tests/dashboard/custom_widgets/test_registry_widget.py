import pandas as pd
import pytest

from plovix.dashboard.custom_widgets import RegistryWidget

BUTTONS = [("view_detail", "handle_view_detail_item", "disable_detail"),
           ("view_processing", "handle_view_processing_item", "disable_processing"),
           ("view_model", "handle_view_model_item", "disable_model"),
           ("view_testsuite", "handle_view_testsuite_item", "disable_testsuite"),
           ("delete", "handle_delete_item", "disable_delete")]


def widget_with_rows(rows):
    widget = RegistryWidget()
    widget.headers = [{"text": "Name", "value": "name", "align": "start", "sortable": False}] + [
        {"text": column, "value": column} for column, _, _ in BUTTONS]
    widget.items = rows
    return widget


def recorder(widget):
    calls = []
    for _, handler, _ in BUTTONS:
        setattr(widget, handler, lambda row, handler=handler: calls.append((handler, row)))
    widget.handle_go_back = lambda text: calls.append(("handle_go_back", text))
    return calls


@pytest.mark.parametrize("column, handler, flag", BUTTONS)
def test_button_calls_its_handler_with_the_panels_row(column, handler, flag):
    rows = [{"name": "a"}, {"name": "b", "when": pd.Timestamp("2024-01-02"), "tags": {"x": {"y": [1]}}}]
    widget = widget_with_rows(rows)
    calls = recorder(widget)
    widget.vue_click_action({"col": column, "idx": 1})
    if column == "delete":
        assert calls == [] and widget.confirm_open and widget.confirm_text == "Delete b?"
        widget.vue_confirm_delete()
    assert calls == [(handler, rows[1])] and calls[0][1] is rows[1]
    # a true flag disables the button, on the kernel side too
    widget.items = [rows[0], dict(rows[1], **{flag: True})]
    calls.clear()
    widget.vue_click_action({"col": column, "idx": 1})
    widget.vue_confirm_delete()
    assert calls == []
    assert widget.rows[1]["c%d" % (1 + [b[0] for b in BUTTONS].index(column))] is True


def test_page_copy_is_json_safe_and_addresses_columns_by_position():
    widget = RegistryWidget()
    widget.headers = [{"text": "a.b", "value": "a.b"}, {"text": "<b>x</b>", "value": "<b>x</b>"}]
    widget.items = [{"a.b": pd.Timestamp("2024-01-02"), "<b>x</b>": {"k": [1, 2]}, "extra": object()}]
    assert widget.columns[0]["text"] == "a.b" and widget.columns[0]["value"] == "c0"
    assert widget.rows == [{"__idx": 0, "c0": "2024-01-02 00:00:00", "c1": "{'k': [1, 2]}"}]
    assert "v-html" not in widget.template


def test_breadcrumbs_and_handlers_read_at_click_time():
    widget = widget_with_rows([{"name": "a"}])
    calls = recorder(widget)
    widget.title = "Testsuite"
    widget.breadcrumbs = [{"text": "All", "disabled": False, "href": "all"},
                          {"text": "exp", "disabled": True, "href": "exp"}]
    widget.vue_go_back(1)
    widget.vue_go_back(7)
    assert calls == []
    widget.vue_go_back(0)
    assert calls == [("handle_go_back", "All")] and widget.title == "" and widget.breadcrumbs == []
    later = []
    widget.handle_view_model_item = later.append
    widget.vue_click_action({"col": "view_model", "idx": 0})
    assert later == [{"name": "a"}]


def test_delete_confirmation_cancel_stale_and_described():
    rows = [{"name": "a"}, {"name": "b"}]
    widget = widget_with_rows(rows)
    calls = recorder(widget)
    widget.describe_delete = lambda row: "Delete %s and 3 results?" % row["name"]
    widget.vue_click_action({"col": "delete", "idx": 0})
    assert widget.confirm_text == "Delete a and 3 results?"
    widget.vue_cancel_delete()
    widget.vue_confirm_delete()
    assert calls == [] and not widget.confirm_open
    # the rows changed while the question was open: nothing is deleted
    widget.vue_click_action({"col": "delete", "idx": 0})
    widget.items = [{"name": "c"}]
    widget.vue_confirm_delete()
    assert calls == []
    widget.vue_click_action({"col": "delete", "idx": 5})
    widget.vue_click_action({"col": "nope", "idx": 0})
    assert calls == [] and not widget.confirm_open
