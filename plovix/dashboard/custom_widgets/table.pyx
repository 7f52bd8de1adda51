"""Table widgets of the dashboard: Vuetify simple tables and paged data tables."""

import math

import ipyvuetify as v
import numpy as np
import traitlets

from ...utils.helper import strict_args

_HEAD = """
      <thead>
        <tr>
          <th v-for="(header, h) in headers" :key="'h' + h" class="text-left">{{ header }}</th>%s
        </tr>
      </thead>"""

# the parameters dialog of one model row; %s is the template expression of the row's model key
_PARAMS_DIALOG = """
              <v-dialog width="500px">
                <template v-slot:activator="{ on, attrs }">
                  <v-btn icon class="mx-2" v-bind="attrs" v-on="on">
                    <v-icon color="blue">mdi-file-document-box-search-outline</v-icon>
                  </v-btn>
                </template>
                <v-card>
                  <v-card-title class="text-h5 grey lighten-2" style="padding-left: 10px">Model Parameters:</v-card-title>
                  <v-divider></v-divider>
                  <v-simple-table :class="class_" :style="style_">
                    <template v-slot:default>
                      <thead>
                        <tr>
                          <th v-for="(header, h) in (item_to_edit[%s] || {}).headers" :key="'p' + h" class="text-left">{{ header }}</th>
                        </tr>
                      </thead>
                      <tbody>
                        <tr v-for="(prow, p) in (item_to_edit[%s] || {}).desserts" :key="'q' + p">
                          <td v-for="(pcell, c) in prow" :key="'r' + c">{{ pcell }}</td>
                        </tr>
                      </tbody>
                    </template>
                  </v-simple-table>
                </v-card>
              </v-dialog>"""
_DIALOG = "\n            <td>%s\n            </td>" % (_PARAMS_DIALOG % ("item[0]", "item[0]"))


@strict_args
def cell_value(value, digits: int = 4):
    """A value as a table cell or label: numbers to `digits` significant digits, empty where missing.

    Widget state is JSON: NaN and infinity cannot travel, and a float printed whole (0.10187518751875188)
    reads as noise. A number's whole part is never rounded away (126338.1387 reads 126338). Integers and
    texts stay as they are.
    """
    return _cell(value, digits)


def _cell(value, digits):
    # unchecked: called once per cell by the public functions, which check `digits`
    if value is None or isinstance(value, (bool, np.bool_)):
        return "" if value is None else value
    if isinstance(value, (int, np.integer)):
        return int(value)
    if isinstance(value, (float, np.floating)):
        number = float(value)
        if not math.isfinite(number):
            return ""
        if number == 0.0:
            return 0.0
        return float("%.*g" % (_digits(number, digits), number))
    return value


def _digits(number, digits):
    # enough significant digits for the whole part, at most a double's 17
    return min(17, max(digits, int(math.floor(math.log10(abs(number)))) + 1))


@strict_args
def format_number(value, digits: int = 4) -> str:
    """A number as text with `digits` significant digits ("" where missing or not finite)."""
    cell = _cell(value, digits)
    if isinstance(cell, float):
        return "%.*g" % (_digits(cell, digits), cell) if cell != 0.0 else "0"
    return str(cell)


@strict_args
def frame_cells(frame, digits: int = 4) -> list:
    """The rows of a data frame as lists of table cells (see `cell_value`)."""
    return [[_cell(item, digits) for item in row] for row in frame.itertuples(index=False, name=None)]


def _hide(widget):
    text = str(widget.class_)
    if " d-none" not in text:
        widget.class_ = text + " d-none"


def _show(widget):
    widget.class_ = str(widget.class_).replace(" d-none", "")


def _click_callback(func):
    # the front end needs no answer from a click handler
    def click_func(data):
        func(data)
        return None

    return click_func


class _ClickButton:
    """The `click_btn` callback of the tables with a button per row."""

    def vue_click_btn(self, data):
        return None

    def on_click(self, func):
        """Call `func` with the row whose button is clicked (replaces an earlier callback)."""
        self.vue_click_btn = _click_callback(func)
        return None


class _Visibility:
    def hide(self):
        """Take the table out of the display."""
        _hide(self)

    def show(self):
        """Show the table again."""
        _show(self)


def _button_row_template(heading, button_attrs, icon):
    """A table with a parameters dialog and one button (column `heading`) per row."""
    return """
<template>
  <v-simple-table :class="class_" :style="style_">
    <template v-slot:default>%s
      <tbody>
        <tr v-for="(item, r) in desserts" :key="'b' + r">
          <td v-for="(cell, c) in item" :key="'c' + c">{{ cell }}</td>%s
          <td>
            <v-btn icon class="mx-0" %s@click="click_btn(item)">
              %s
            </v-btn>
          </td>
        </tr>
      </tbody>
    </template>
  </v-simple-table>
</template>
""" % (_HEAD % ("\n          <th>Parameters</th>\n          <th>%s</th>" % heading), _DIALOG, button_attrs, icon)


class PlovixSimpleTable(v.VuetifyTemplate):
    """A read-only table: one header row from `headers`, one row per entry of `desserts`."""

    v_model = traitlets.List([]).tag(sync=True)
    selected = traitlets.List([]).tag(sync=True)
    headers = traitlets.List([]).tag(sync=True)
    desserts = traitlets.List([]).tag(sync=True)
    dense = traitlets.Bool(False).tag(sync=True)
    class_ = traitlets.Unicode("").tag(sync=True)
    style_ = traitlets.Unicode("").tag(sync=True)

    @traitlets.default("template")
    def _template(self):
        return """
<template>
  <v-simple-table :class="class_" :style="style_" :dense="dense">
    <template v-slot:default>%s
      <tbody>
        <tr v-for="(item, r) in desserts" :key="'b' + r">
          <td v-for="(cell, c) in item" :key="'c' + c">{{ cell }}</td>
        </tr>
      </tbody>
    </template>
  </v-simple-table>
</template>
""" % (_HEAD % "")


class PlovixRowSelectableTable(v.VuetifyTemplate):
    """A table whose rows can be clicked; the row at `selected_idx` is highlighted."""

    v_model = traitlets.List([]).tag(sync=True)
    selected = traitlets.List([]).tag(sync=True)
    headers = traitlets.List([]).tag(sync=True)
    desserts = traitlets.List([]).tag(sync=True)
    selected_idx = traitlets.Int(0).tag(sync=True)
    class_ = traitlets.Unicode("").tag(sync=True)
    style_ = traitlets.Unicode("").tag(sync=True)

    @traitlets.default("template")
    def _template(self):
        return """
<template>
  <v-simple-table :class="class_" :style="style_">
    <template v-slot:default>%s
      <tbody>
        <tr v-for="(item, idx) in desserts" :key="'b' + idx" :class="idx === selected_idx ? 'selected' : ''"
            @click="click_row(idx)">
          <td v-for="(cell, c) in item" :key="'c' + c" class="simple-row" style="height: 40px !important">{{ cell }}</td>
        </tr>
      </tbody>
    </template>
  </v-simple-table>
</template>
""" % (_HEAD % "")

    def vue_click_row(self, data):
        return None

    def on_click(self, func):
        """Call `func` with the zero-based index of every clicked row (replaces an earlier callback)."""
        self.vue_click_row = _click_callback(func)
        return None


class PlovixRegisterTable(_ClickButton, _Visibility, v.VuetifyTemplate):
    """A table of trained models with a parameters dialog and a "Register" button per row."""

    v_model = traitlets.List([]).tag(sync=True)
    selected = traitlets.List([]).tag(sync=True)
    headers = traitlets.List([]).tag(sync=True)
    desserts = traitlets.List([]).tag(sync=True)
    open_edit_dialog = traitlets.Bool(False).tag(sync=True)
    item_to_edit = traitlets.Dict({}).tag(sync=True)
    class_ = traitlets.Unicode("").tag(sync=True)
    style_ = traitlets.Unicode("").tag(sync=True)
    disable_click = traitlets.Bool(False).tag(sync=True)

    @traitlets.default("template")
    def _template(self):
        return _button_row_template('Register', ':disabled="disable_click" ',
                                    '<v-icon color="blue">mdi-file-edit-outline</v-icon>')



class PlovixRegisteredTable(_ClickButton, _Visibility, v.VuetifyTemplate):
    """A table of registered models with a parameters dialog and a "Delete" button per row."""

    v_model = traitlets.List([]).tag(sync=True)
    selected = traitlets.List([]).tag(sync=True)
    headers = traitlets.List([]).tag(sync=True)
    desserts = traitlets.List([]).tag(sync=True)
    open_edit_dialog = traitlets.Bool(False).tag(sync=True)
    item_to_edit = traitlets.Dict({}).tag(sync=True)
    class_ = traitlets.Unicode("").tag(sync=True)
    style_ = traitlets.Unicode("").tag(sync=True)

    @traitlets.default("template")
    def _template(self):
        return _button_row_template('Delete', '', '<v-icon color="red">mdi-delete</v-icon>')



def _data_table_template(attrs, slots):
    """A paged data table (5 rows a page) of `items` under `headers` with extra attributes and cell slots."""
    return """
<template>
  <v-data-table :headers="headers" :items="items || []" :items-per-page="5" :class="class_" :style="style_"%s>%s
  </v-data-table>
</template>
""" % (attrs, slots)


_DELETE_SLOT = """
    <template v-slot:item.delete="{ item }">
      <v-btn icon small %s@click="%s(item)"><v-icon color="red">mdi-delete</v-icon></v-btn>
    </template>"""

# an empty sort key sorts nothing; Vuetify would otherwise sort by the whole row
_SORTED = '\n      :sort-by="sort_metric ? sort_metric : []" :sort-desc="sort_asc"'


class PlovixSelectDatasetTable(v.VuetifyTemplate):
    """A paged table of datasets, one selectable at a time, with a delete icon per row."""

    headers = traitlets.List([]).tag(sync=True)
    items = traitlets.Union([traitlets.List()], default_value=None, allow_none=True).tag(sync=True)
    item = traitlets.Any(None).tag(sync=True)
    title = traitlets.Unicode("Datasets").tag(sync=True)
    class_ = traitlets.Unicode("").tag(sync=True)
    style_ = traitlets.Unicode("").tag(sync=True)
    selected = traitlets.List([]).tag(sync=True)

    handle_delete_item = None
    handle_select_dataset_func = None

    @traitlets.default("template")
    def _template(self):
        # `selected` is bound one way: the owner keeps it, the browser only reports the change
        return _data_table_template(
            '\n      item-key="name" show-select single-select :value="selected"'
            ' @item-selected="select_dataset($event)"', _DELETE_SLOT % ("", "delete_item"))

    def vue_select_dataset(self, ds=None):
        self.handle_select_dataset_func(ds)
        return None

    def vue_delete_item(self, item=None):
        self.handle_delete_item(item)
        return None


class PlovixDatasetTable(v.VuetifyTemplate):
    """A paged table of datasets with a delete icon per row."""

    headers = traitlets.List([]).tag(sync=True)
    items = traitlets.Union([traitlets.List()], default_value=None, allow_none=True).tag(sync=True)
    item = traitlets.Any(None).tag(sync=True)
    title = traitlets.Unicode("Datasets").tag(sync=True)
    class_ = traitlets.Unicode("").tag(sync=True)
    style_ = traitlets.Unicode("").tag(sync=True)

    handle_delete_item = None

    @traitlets.default("template")
    def _template(self):
        return _data_table_template('\n      item-key="name"', _DELETE_SLOT % ("", "delete_item"))

    def vue_delete_item(self, item=None):
        self.handle_delete_item(item)
        return None


class PlovixRegisterDataTable(_ClickButton, v.VuetifyTemplate):
    """A paged result table sorted by `sort_metric`, with a register icon per row."""

    headers = traitlets.List([]).tag(sync=True)
    items = traitlets.Union([traitlets.List()], default_value=None, allow_none=True).tag(sync=True)
    item = traitlets.Any(None).tag(sync=True)
    title = traitlets.Unicode("Datasets").tag(sync=True)
    class_ = traitlets.Unicode("").tag(sync=True)
    style_ = traitlets.Unicode("").tag(sync=True)
    sort_metric = traitlets.Unicode("").tag(sync=True)
    # true sorts from high to low
    sort_asc = traitlets.Bool(True).tag(sync=True)
    disable_btn = traitlets.Bool(False).tag(sync=True)

    @traitlets.default("template")
    def _template(self):
        return _data_table_template(_SORTED, """
    <template v-slot:item.register="{ item }">
      <v-btn icon small :disabled="disable_btn" @click="click_btn(item)">
        <v-icon color="blue">mdi-file-edit-outline</v-icon>
      </v-btn>
    </template>""")


class PlovixRegisteredDataTable(_ClickButton, v.VuetifyTemplate):
    """A paged table of registered models with a parameters dialog and a delete icon per row."""

    headers = traitlets.List([]).tag(sync=True)
    items = traitlets.Union([traitlets.List()], default_value=None, allow_none=True).tag(sync=True)
    item = traitlets.Any(None).tag(sync=True)
    title = traitlets.Unicode("Datasets").tag(sync=True)
    class_ = traitlets.Unicode("").tag(sync=True)
    style_ = traitlets.Unicode("").tag(sync=True)
    sort_metric = traitlets.Unicode("").tag(sync=True)
    sort_asc = traitlets.Bool(True).tag(sync=True)
    disable_btn = traitlets.Bool(False).tag(sync=True)
    open_edit_dialog = traitlets.Bool(False).tag(sync=True)
    item_to_edit = traitlets.Dict({}).tag(sync=True)

    @traitlets.default("template")
    def _template(self):
        return _data_table_template(_SORTED, """
    <template v-slot:item.param="{ item }">%s
    </template>%s""" % (_PARAMS_DIALOG % ("item.Model", "item.Model"),
                        _DELETE_SLOT % (':disabled="disable_btn" ', "click_btn")))
