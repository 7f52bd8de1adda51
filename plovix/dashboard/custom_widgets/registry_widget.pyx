"""The listing widget of the registry panel: a titled table with breadcrumbs and row buttons.

`items` and `headers` stay on the kernel as the panel gave them; the page gets a copy in which
columns are addressed by position (a column name with a dot or a quote stays a plain name) and
every cell that is not a JSON scalar is shown as its text. A click names the row by its
position, so a handler always receives the panel's own row dictionary.
"""

import math
import numbers

import ipyvuetify as v
import traitlets

# column value -> (handler attribute, row entry that disables the button, icon, colour)
_ACTIONS = {
    "view_detail": ("handle_view_detail_item", "disable_detail", "mdi-eye-outline", "blue"),
    "view_processing": ("handle_view_processing_item", "disable_processing", "mdi-table-eye", "blue"),
    "view_model": ("handle_view_model_item", "disable_model", "mdi-cube-outline", "blue"),
    "view_testsuite": ("handle_view_testsuite_item", "disable_testsuite", "mdi-clipboard-text-outline", "blue"),
    "delete": ("handle_delete_item", "disable_delete", "mdi-delete", "red"),
}
ROWS_PER_PAGE = 10
# what the table shows when it has no rows (the table library's own default)
EMPTY_TEXT = "No data available"


def _cell(value):
    if value is None or isinstance(value, (bool, str)):
        return value
    if isinstance(value, numbers.Integral):
        return int(value)
    if isinstance(value, numbers.Real):
        number = float(value)
        # a missing score is an empty cell, not "nan"
        return number if math.isfinite(number) else ""
    return str(value)


def _first_text(row, headers):
    for header in headers:
        if header.get("value") not in _ACTIONS and row.get(header.get("value")) is not None:
            return str(row.get(header.get("value")))
    return "this row"


class RegistryWidget(v.VuetifyTemplate):
    """A paged table of `items` under `headers`, with `title` above and `breadcrumbs` over it.

    A column "view_detail", "view_processing", "view_model", "view_testsuite" or "delete" shows a
    button per row that calls the matching handler (read at click time) with the row; a row entry
    "disable_..." that is true disables that button, here and on the page. "Delete" asks for
    confirmation first, with the text of `describe_delete(row)` when the panel sets it. A click on
    an enabled breadcrumb calls `handle_go_back` with its text; the first one ("All") also resets
    `title` and `breadcrumbs`. `empty_text` is shown in place of rows when there are none; a
    change of `headers` sets it back to the table's usual text.
    """

    headers = traitlets.List([])
    items = traitlets.List([])
    title = traitlets.Unicode("").tag(sync=True)
    breadcrumbs = traitlets.List([]).tag(sync=True)
    # what the page shows: columns addressed as "c0", "c1", ... and rows carrying "__idx"
    columns = traitlets.List([]).tag(sync=True)
    rows = traitlets.List([]).tag(sync=True)
    confirm_open = traitlets.Bool(False).tag(sync=True)
    confirm_text = traitlets.Unicode("").tag(sync=True)
    rows_per_page = traitlets.Int(ROWS_PER_PAGE).tag(sync=True)
    empty_text = traitlets.Unicode(EMPTY_TEXT).tag(sync=True)
    # a line under the title about the page as a whole
    note = traitlets.Unicode("").tag(sync=True)

    handle_go_back = None
    handle_view_detail_item = None
    handle_view_processing_item = None
    handle_view_model_item = None
    handle_view_testsuite_item = None
    handle_delete_item = None
    # row -> text of the confirmation question of "Delete"
    describe_delete = None

    def __init__(self, **kwargs):
        self._pending_delete = None
        super().__init__(**kwargs)

    @traitlets.observe("headers")
    def _other_page(self, change=None):
        self.empty_text = EMPTY_TEXT
        self.note = ""

    @traitlets.observe("headers", "items")
    def _redraw(self, change=None):
        columns = []
        for position, header in enumerate(self.headers):
            key = header.get("value")
            column = {"text": str(header.get("text", "")), "value": "c%d" % position,
                      "sortable": bool(header.get("sortable", key not in _ACTIONS)),
                      "align": str(header.get("align", "start"))}
            if key in _ACTIONS:
                column["action"] = key
                column["icon"] = _ACTIONS[key][2]
                column["color"] = _ACTIONS[key][3]
                column["sortable"] = False
            columns.append(column)
        rows = []
        for index, item in enumerate(self.items):
            row = {"__idx": index}
            for position, header in enumerate(self.headers):
                key = header.get("value")
                if key in _ACTIONS:
                    row["c%d" % position] = bool(item.get(_ACTIONS[key][1]))
                else:
                    row["c%d" % position] = _cell(item.get(key))
            rows.append(row)
        self._pending_delete = None
        self.confirm_open = False
        self.columns = columns
        self.rows = rows

    def _row(self, index):
        if type(index) is not int or not 0 <= index < len(self.items):
            return None
        return self.items[index]

    def _enabled_handler(self, column, row):
        if column not in _ACTIONS or row is None:
            return None
        handler_name, flag, _, _ = _ACTIONS[column]
        if row.get(flag) or not any(header.get("value") == column for header in self.headers):
            return None
        return getattr(self, handler_name)

    def vue_click_action(self, data):
        """A row button: `data` is {"col": column value, "idx": row position}."""
        if not isinstance(data, dict):
            return None
        column = data.get("col")
        row = self._row(data.get("idx"))
        handler = self._enabled_handler(column, row)
        if handler is None:
            return None
        if column == "delete":
            self._pending_delete = (data.get("idx"), row)
            describe = self.describe_delete
            self.confirm_text = (str(describe(row)) if describe is not None
                                 else "Delete %s?" % _first_text(row, self.headers))
            self.confirm_open = True
            return None
        handler(row)
        return None

    def vue_confirm_delete(self, data=None):
        pending, self._pending_delete = self._pending_delete, None
        self.confirm_open = False
        if pending is None:
            return None
        index, row = pending
        # the rows may have been replaced while the question was open
        if self._row(index) is not row:
            return None
        handler = self._enabled_handler("delete", row)
        if handler is not None:
            handler(row)
        return None

    def vue_cancel_delete(self, data=None):
        self._pending_delete = None
        self.confirm_open = False
        return None

    def vue_go_back(self, index=None):
        """A breadcrumb: `index` is its position."""
        if type(index) is not int or not 0 <= index < len(self.breadcrumbs):
            return None
        crumb = self.breadcrumbs[index]
        if not isinstance(crumb, dict) or crumb.get("disabled") or self.handle_go_back is None:
            return None
        text = crumb.get("text")
        if index == 0:
            self.breadcrumbs = []
            self.title = ""
        self.handle_go_back(text)
        return None

    @traitlets.default("template")
    def _template(self):
        return """
<template>
  <v-card flat>
    <v-breadcrumbs v-if="breadcrumbs.length" :items="breadcrumbs" style="padding: 8px 0px">
      <template v-slot:item="{ item }">
        <v-breadcrumbs-item :disabled="!!item.disabled" :class="item.disabled ? '' : 'primary--text'"
            style="cursor: pointer" @click="go_back(breadcrumbs.indexOf(item))">{{ item.text }}</v-breadcrumbs-item>
      </template>
    </v-breadcrumbs>
    <v-card-title v-if="title" style="padding: 0px 0px 8px 0px">{{ title }}</v-card-title>
    <div v-if="note" class="text-body-2" style="padding: 0px 0px 8px 0px">{{ note }}</div>
    <v-data-table :headers="columns" :items="rows" item-key="__idx" :items-per-page="rows_per_page"
        :no-data-text="empty_text" dense>
      <template v-slot:item="{ item }">
        <tr>
          <td v-for="column in columns" :key="column.value">
            <v-btn v-if="column.action" icon small :disabled="!!item[column.value]"
                @click="click_action({col: column.action, idx: item.__idx})">
              <v-icon small :color="column.color">{{ column.icon }}</v-icon>
            </v-btn>
            <span v-else>{{ item[column.value] }}</span>
          </td>
        </tr>
      </template>
    </v-data-table>
    <v-dialog v-model="confirm_open" width="420">
      <v-card>
        <v-card-title class="text-h6">Confirm deletion</v-card-title>
        <v-card-text style="white-space: pre-wrap">{{ confirm_text }}</v-card-text>
        <v-card-actions>
          <v-spacer></v-spacer>
          <v-btn text @click="cancel_delete()">Cancel</v-btn>
          <v-btn color="error" text @click="confirm_delete()">Delete</v-btn>
        </v-card-actions>
      </v-card>
    </v-dialog>
  </v-card>
</template>
"""
