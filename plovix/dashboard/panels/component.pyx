"""Widget factories of the panels: header widgets, parameter inputs, the tab selector."""

import ast

import ipyvuetify as v
import traitlets

from ..custom_widgets.inputs import PlovixChipSelect, PlovixNumberField, _InputEvents
from ...utils.constants import CATEGORICAL, NUMERICAL
from ...utils.helper import strict_args

FEATURE_TYPES = (NUMERICAL, CATEGORICAL)
TUNE_SCALES = ["Linear", "Logarithmic", "Exponential"]
DEFAULT_GRID_SIZE = "5"

# The name typed in a register pop-up, handed to the no-argument register function it
# calls. The kernel runs one event at a time, so one module-level slot is enough.
_PENDING_REGISTER_NAME = None


def get_pending_register_name():
    """The name typed in the register pop-up being confirmed, or None outside a confirmation."""
    return _PENDING_REGISTER_NAME


def _set_pending_register_name(name):
    global _PENDING_REGISTER_NAME
    _PENDING_REGISTER_NAME = name


class TabSelector(_InputEvents, v.VuetifyTemplate):
    """A row of tab buttons.

    `v_model` is the position of the shown tab; a user's choice sends the tab's key to
    the callback installed with `on_event("change", func)`.
    """

    tabs = traitlets.List([]).tag(sync=True)
    v_model = traitlets.Int(0).tag(sync=True)
    class_ = traitlets.Unicode("").tag(sync=True)
    style_ = traitlets.Unicode("").tag(sync=True)

    @traitlets.default("template")
    def _template(self):
        return """
<template>
  <v-btn-toggle v-model="v_model" mandatory dense color="primary" :class="class_" :style="style_"
                @change="change_func(tabs[$event].key)">
    <v-btn v-for="(tab, t) in tabs" :key="'t' + t" small text class="text-none">
      <v-icon v-if="tab.icon" small left>{{ tab.icon }}</v-icon>{{ tab.text }}
    </v-btn>
  </v-btn-toggle>
</template>
"""


class ModelMultiSelect(_InputEvents, v.VuetifyTemplate):
    """A select of several registered models; only offered names can be chosen.

    `v_models` is the list of chosen names; a user's change sends it to the callback
    installed with `on_event("change", func)`.
    """

    label = traitlets.Unicode("").tag(sync=True)
    items = traitlets.List([]).tag(sync=True)
    v_models = traitlets.List([]).tag(sync=True)
    disabled = traitlets.Bool(False).tag(sync=True)
    class_ = traitlets.Unicode("").tag(sync=True)
    style_ = traitlets.Unicode("").tag(sync=True)

    @traitlets.default("template")
    def _template(self):
        return """
<template>
  <v-select v-model="v_models" :items="items" :label="label" :disabled="disabled" :class="class_"
            :style="style_" multiple small-chips dense outlined hide-details
            @change="change_func($event)"></v-select>
</template>
"""


def number_field(label="", value="", info=None, disabled=False, class_="", style_=""):
    """A number input with the bounds and step of `info` ({"step", "min", "max"}); text `v_model`."""
    info = info or {}
    step = info.get("step")
    return PlovixNumberField(label=label, v_model=str(value), min=info.get("min"), max=info.get("max"),
                             step=0.1 if step is None else float(step), disabled=bool(disabled),
                             class_=class_, style_=style_)


def chip_select(label="", items=None, value=None, class_="", style_=""):
    """A select of several items shown as chips; `v_model` is the list of chosen items."""
    return PlovixChipSelect(label=label, items=list(items or []), v_model=list(value or []),
                            class_=class_, style_=style_)


@strict_args
def custom_widgets_container(widgets: list):
    """A header container whose `children` are `widgets`, in order."""
    return v.Html(tag="div", class_="d-flex align-center", children=list(widgets))


@strict_args
def custom_snackbar(text: str, color: str = None, absolute=False, left=False):
    """A message bar showing `text`; shown while its `v_model` is true, for three seconds."""
    return v.Snackbar(v_model=False, children=[text], color=color or "success",
                      absolute=bool(absolute), left=bool(left), timeout=3000)


def _feature_row(name, feature_type, type_change_func):
    group = v.RadioGroup(row=True, dense=True, hide_details=True, class_="mt-0 pt-0", name=str(name),
                         v_model=feature_type if feature_type in FEATURE_TYPES else None,
                         children=[v.Radio(label=kind, value=kind, class_="mr-2") for kind in FEATURE_TYPES])
    group.on_event("change", type_change_func)
    caption = v.Html(tag="div", class_="text-body-2 text-truncate", style_="width: 200px",
                     children=[str(name)])
    return v.Html(tag="div", class_="d-flex align-center my-1", children=[caption, group]), group


def type_change_radio(ds, type_change_func):
    """A "Feature Type" pop-up choosing "numerical" or "categorical" for every feature of `ds`.

    A change calls `type_change_func(group, "change", new type)`, where `group.name` is
    the feature name. A dataset without data gives a disabled button.
    """
    rows = []
    groups = []
    if ds is not None and ds.data is not None:
        for name, feature_type in zip(ds.all_feature_names, ds.all_feature_types):
            row, group = _feature_row(name, feature_type, type_change_func)
            rows.append(row)
            groups.append(group)
    button = v.Btn(v_on="menu.on", small=True, outlined=True, color="primary", class_="ma-2",
                   disabled=not groups,
                   children=[v.Icon(left=True, small=True, children=["mdi-shape-outline"]), "Feature Type"])
    menu = v.Menu(offset_y=True, left=True, close_on_content_click=False, max_height=420,
                  v_slots=[{"name": "activator", "variable": "menu", "children": button}],
                  children=[v.Card(class_="pa-3", style_="overflow-y: auto; max-height: 400px",
                                   children=rows or ["No feature"])])
    menu.feature_groups = groups
    return menu


def register_btn_popup(experiment, register_func):
    """A "Register" button with a pop-up asking for a name.

    Confirming a name calls `register_func()` without arguments while the name is
    available from `get_pending_register_name()`. An error of the call is shown in the
    pop-up, which then stays open; success closes it and shows "Result registered".
    """
    name_field = v.TextField(label="Register Name", v_model="", dense=True, outlined=True,
                             hide_details=True, class_="mt-2")
    error_line = v.Html(tag="div", class_="error--text text-caption mt-2", children=[])
    cancel = v.Btn(text=True, children=["Cancel"])
    confirm = v.Btn(color="primary", children=["Register"])
    done = custom_snackbar("Result registered")
    opener = v.Btn(v_on="dialog.on", small=True, color="primary", class_="ma-2",
                   children=[v.Icon(left=True, small=True, children=["mdi-content-save-outline"]), "Register"])
    dialog = v.Dialog(width=400, v_model=False,
                      v_slots=[{"name": "activator", "variable": "dialog", "children": opener}],
                      children=[v.Card(children=[
                          v.CardTitle(class_="text-h6", children=["Register result to experiment " + str(experiment)]),
                          v.CardText(children=[name_field, error_line]),
                          v.CardActions(children=[v.Spacer(), cancel, confirm])])])

    def on_cancel(widget, event, data):
        error_line.children = []
        dialog.v_model = False

    def on_confirm(widget, event, data):
        name = str(name_field.v_model or "").strip()
        if not name:
            error_line.children = ["Please enter a name."]
            return
        _set_pending_register_name(name)
        try:
            register_func()
        except Exception as exc:  # shown to the user instead of the widget error log
            error_line.children = [str(exc) or type(exc).__name__]
            return
        finally:
            _set_pending_register_name(None)
        error_line.children = []
        name_field.v_model = ""
        dialog.v_model = False
        done.v_model = True

    cancel.on_event("click", on_cancel)
    confirm.on_event("click", on_confirm)
    holder = v.Html(tag="div", class_="d-flex align-center", children=[dialog, done])
    holder.dialog = dialog
    holder.name_field = name_field
    holder.error_line = error_line
    holder.confirm_button = confirm
    holder.cancel_button = cancel
    holder.snackbar = done
    return holder


def _list_default(default):
    if default is None or default == "":
        return []
    if isinstance(default, (list, tuple)):
        return list(default)
    if isinstance(default, str):
        text = default.strip()
        if text.startswith("["):
            value = ast.literal_eval(text)
            return list(value) if isinstance(value, (list, tuple)) else [value]
        return [default]
    return [default]


def get_param_widget(label, default, type, info, hide_details=True, class_=None):
    """One input of a model parameter; its `v_model` holds the current value.

    A `list` parameter gives a multiple select (a list `v_model`); a list of choices a
    select, a {"step", "min", "max"} description a number field and anything else a text
    field, each with a text `v_model`.
    """
    class_ = class_ or ""
    if type is list:
        return chip_select(label=str(label), items=info if isinstance(info, list) else [],
                           value=_list_default(default), class_=class_)
    if isinstance(info, list):
        return v.Select(label=str(label), items=list(info), v_model=str(default), dense=True, outlined=True,
                        hide_details=hide_details, class_=class_)
    if isinstance(info, dict) and {"step", "min", "max"} & set(info):
        return number_field(label=str(label), value=default, info=info, class_=class_)
    return v.TextField(label=str(label), v_model=str(default), dense=True, outlined=True,
                       hide_details=hide_details, class_=class_)


def _type_name(param_type):
    if isinstance(param_type, str):
        return param_type
    return getattr(param_type, "__name__", str(param_type))


def get_param_tune_widget(param_value, param_type, param_widget_info):
    """Search-space inputs of one tuned parameter.

    A `str` parameter gives one multiple select of candidate values; an `int` or `float`
    parameter a tuple of four inputs: scale ("Linear", "Logarithmic", "Exponential"),
    minimum, maximum and grid size.
    """
    kind = _type_name(param_type)
    if kind == "str":
        items = list(param_widget_info) if isinstance(param_widget_info, list) else [param_value]
        return v.Select(items=items, v_model=[param_value], multiple=True, small_chips=True, dense=True,
                        outlined=True, hide_details=True, label="Values")
    if kind in ("int", "float"):
        info = param_widget_info if isinstance(param_widget_info, dict) else {}
        low = info.get("min", param_value)
        high = info.get("max", param_value)
        scale = v.Select(items=list(TUNE_SCALES), v_model="Linear", label="Scale", dense=True, outlined=True,
                         hide_details=True)
        fields = [v.TextField(label=label, v_model=str(value), dense=True, outlined=True, hide_details=True)
                  for label, value in (("Min", low), ("Max", high), ("Grid Size", DEFAULT_GRID_SIZE))]
        return (scale, fields[0], fields[1], fields[2])
    raise ValueError("A tuned parameter must be of type str, int or float, not %s." % kind)
