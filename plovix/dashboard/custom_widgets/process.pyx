# cython: annotation_typing=False
"""The forms of the data processing panel: the task and feature table form, the split-and-sample
dialog and the four feature setting menus (imputation, binning, encoding, scaling)."""

import math

import ipyvuetify as v
import traitlets
from ipywidgets import widget_serialization

from ...utils.helper import strict_args

# the mark of "no step" in every setting column
NO_STEP = "-"


class DataProcessWidget(v.VuetifyTemplate):
    """Task settings (target, task type, sample weight), the feature table with the four setting
    menus in its header and the split-and-sample dialog under it, and the status of the run."""

    status = traitlets.Unicode("init").tag(sync=True)
    msg = traitlets.Unicode(None, allow_none=True).tag(sync=True)
    # what the current choices will do that the table does not show (kept out, added columns)
    notes = traitlets.List(traitlets.Unicode(), []).tag(sync=True)
    selected = traitlets.List([]).tag(sync=True)
    headers = traitlets.List([]).tag(sync=True)
    rows = traitlets.List([]).tag(sync=True)
    used_rows = traitlets.List([]).tag(sync=True)
    target_feature = traitlets.Unicode(None, allow_none=True).tag(sync=True)
    target_features = traitlets.List([]).tag(sync=True)
    task_type = traitlets.Unicode(None, allow_none=True).tag(sync=True)
    task_types = traitlets.List(traitlets.Unicode(), ["Regression", "Classification"]).tag(sync=True)
    sample_weight = traitlets.Unicode(None, allow_none=True).tag(sync=True)
    sample_weights = traitlets.List([]).tag(sync=True)
    settings = traitlets.Dict({}, allow_none=True).tag(sync=True)
    impute_widget = traitlets.Any(None, allow_none=True).tag(sync=True, **widget_serialization)
    binning_widget = traitlets.Any(None, allow_none=True).tag(sync=True, **widget_serialization)
    encoding_widget = traitlets.Any(None, allow_none=True).tag(sync=True, **widget_serialization)
    scaling_widget = traitlets.Any(None, allow_none=True).tag(sync=True, **widget_serialization)
    other_setting_widget = traitlets.Any(None, allow_none=True).tag(sync=True, **widget_serialization)

    handle_select_feature_func = None
    handle_change_feature_type = None
    update_table_func = None

    def vue_select_features(self, features=None):
        self.handle_select_feature_func(features)
        return None

    def _choose(self, names):
        # the table shows a page at a time: the ticks are kept here, for every row
        chosen = set(names)
        self.selected = [row for row in self.used_rows if row["name"] in chosen]
        self.handle_select_feature_func(list(self.selected))

    def vue_select_item(self, data=None):
        data = data if isinstance(data, dict) else {}
        name = (data.get("item") or {}).get("name")
        names = [row["name"] for row in self.selected if row["name"] != name]
        if data.get("value") and name is not None:
            names.append(name)
        self._choose(names)
        return None

    def vue_select_all(self, data=None):
        # the header box means every feature, not the rows of the page shown
        ticked = bool(data.get("value")) if isinstance(data, dict) else bool(data)
        self._choose([row["name"] for row in self.used_rows] if ticked else [])
        return None

    def vue_change_to_numerical(self, feature):
        self.handle_change_feature_type(feature, "numerical")
        return None

    def vue_change_to_categorical(self, feature):
        self.handle_change_feature_type(feature, "categorical")
        return None

    def vue_set_sample_weight(self, feature=None):
        if feature == {}:  # what the cleared select sends
            feature = None
        self.sample_weight = feature
        self.update_table_func()
        self._snapshot()
        return None

    def vue_set_target(self, feature=None):
        self.target_feature = feature
        self.sample_weights = [name for name in self.target_features if name != feature]
        if feature is not None and self.sample_weight == feature:
            # a column cannot be both the target and the sample weight
            self.sample_weight = None
        self.update_table_func()
        for row in self.rows:
            if row["name"] == feature:
                self.task_type = "Regression" if row["type"] == "numerical" else "Classification"
        self._snapshot()
        return None

    def _snapshot(self):
        self.settings = {"target_feature": self.target_feature, "task_type": self.task_type,
                         "sample_weight": self.sample_weight}

    @traitlets.default("template")
    def _template(self):
        return """
<template>
  <div style="padding: 5px;">
    <v-card>
      <v-container>
        <div v-if="used_rows.length > 0">
          <h3>Task Setting</h3>
          <v-row>
            <v-col cols="12" md="4">
              <v-select label="Set Target Feature" v-model="target_feature" :items="target_features" dense outlined
                  @change="set_target($event)"></v-select>
            </v-col>
            <v-col cols="12" md="4">
              <v-select label="Set Task Type" v-model="task_type" :items="task_types" dense outlined></v-select>
            </v-col>
            <v-col cols="12" md="4">
              <v-select label="Set Sample Weight" v-model="sample_weight" :items="sample_weights" dense outlined
                  clearable @change="set_sample_weight($event)"></v-select>
            </v-col>
          </v-row>
          <v-divider></v-divider>
          <br>
          <v-data-table class="elevation-1" :headers="headers" :items="used_rows" item-key="name"
              :items-per-page="5" show-select :value="selected" @item-selected="select_item($event)"
              @toggle-select-all="select_all($event)">
            <template v-slot:header.imputation>
              <jupyter-widget v-if="impute_widget" :widget="impute_widget"></jupyter-widget>
            </template>
            <template v-slot:header.binning>
              <jupyter-widget v-if="binning_widget" :widget="binning_widget"></jupyter-widget>
            </template>
            <template v-slot:header.encoding>
              <jupyter-widget v-if="encoding_widget" :widget="encoding_widget"></jupyter-widget>
            </template>
            <template v-slot:header.scaling>
              <jupyter-widget v-if="scaling_widget" :widget="scaling_widget"></jupyter-widget>
            </template>
            <template v-slot:item.type="{ item }">
              <v-menu offset-y>
                <template v-slot:activator="{ on, attrs }">
                  <span v-bind="attrs" v-on="on" style="cursor: pointer; white-space: nowrap">{{ item.type }}<v-icon
                      size="22px">mdi-menu-down</v-icon></span>
                </template>
                <v-list dense>
                  <v-list-item @click="change_to_numerical(item)"><v-list-item-title>numerical</v-list-item-title></v-list-item>
                  <v-list-item @click="change_to_categorical(item)"><v-list-item-title>categorical</v-list-item-title></v-list-item>
                </v-list>
              </v-menu>
            </template>
          </v-data-table>
          <div class="text-body-2 mt-2">{{ selected.length }} of {{ used_rows.length }} features selected</div>
          <v-alert v-for="(note, n) in notes" :key="'n' + n" dense outlined type="warning" class="mt-2 mb-0">{{ note }}</v-alert>
          <br>
        </div>
        <h4 v-else style="text-align: center">Plese select dataset to get started. Or cannot find any valid features in the selected datasets.</h4>
        <!-- the outcome stands above the button the user just pressed, not below the scroll box's end -->
        <div v-if="status === 'processing'" style="display: flex; align-items: center">
          <v-alert dense type="info" style="margin-bottom: 0px">Processing dataset...</v-alert>
          <v-progress-circular indeterminate color="white" :size="20" style="margin-left: 10px"></v-progress-circular>
        </div>
        <v-alert v-else-if="status === 'success'" dense type="success" class="mb-2">Processing done.<span v-if="msg"> {{ msg }}</span></v-alert>
        <v-alert v-else-if="status === 'fail'" dense type="error" class="mb-2">Processing failed.<span v-if="msg"> {{ msg }}</span></v-alert>
        <v-row v-if="used_rows.length > 0" justify="center" class="mt-1 mb-2">
          <jupyter-widget v-if="other_setting_widget" :widget="other_setting_widget"></jupyter-widget>
        </v-row>
      </v-container>
    </v-card>
  </div>
</template>
"""


SAMPLE_RATIO_MESSAGE = "The sample ratio must be a number in (0, 1], not %s."


def check_sample_ratio(text):
    """The share of rows to keep read from its text, in (0, 1]; ValueError otherwise."""
    try:
        ratio = float(str(text).strip())
    except (TypeError, ValueError):
        raise ValueError(SAMPLE_RATIO_MESSAGE % (text,))
    # "nan" and "inf" read as floats but keep no meaningful share of rows
    if not 0 < ratio <= 1:
        raise ValueError(SAMPLE_RATIO_MESSAGE % (text,))
    return ratio


class SplitAndSampleWidget(v.VuetifyTemplate):
    """The "Process and register" dialog: an optional subsample, an optional new train-test split
    and the register name, handed to the owner as one request (numbers stay the typed texts)."""

    dialog = traitlets.Bool(False, allow_none=True).tag(sync=True)
    split = traitlets.Bool(True, allow_none=True).tag(sync=True)
    sample = traitlets.Bool(False, allow_none=True).tag(sync=True)
    disabled = traitlets.Bool(True, allow_none=True).tag(sync=True)
    sample_methods = traitlets.List(traitlets.Unicode(), ["Random"]).tag(sync=True)
    sample_method = traitlets.Unicode("Random", allow_none=True).tag(sync=True)
    sample_ratio = traitlets.Unicode("0.2", allow_none=True).tag(sync=True)
    sample_random_state = traitlets.Unicode("0", allow_none=True).tag(sync=True)
    split_ratio = traitlets.Unicode("0.2", allow_none=True).tag(sync=True)
    split_random_state = traitlets.Unicode("0", allow_none=True).tag(sync=True)
    register_name = traitlets.Unicode("", allow_none=True).tag(sync=True)
    # the name the store registers, set by the owner from `register_name`
    full_name = traitlets.Unicode("").tag(sync=True)
    sample_ratio_error = traitlets.Unicode("").tag(sync=True)
    # set by the owner when the run would replace a dataset that registered models depend on
    replace_warning = traitlets.Unicode(None, allow_none=True).tag(sync=True)
    replace_confirmed = traitlets.Bool(False).tag(sync=True)

    parent_process_func = None
    parent_split_func = None

    @traitlets.observe("sample_ratio")
    def _check_sample_ratio(self, change):
        try:
            check_sample_ratio(change["new"])
            self.sample_ratio_error = ""
        except ValueError as exc:
            self.sample_ratio_error = str(exc)

    def runnable(self):
        """True unless a typed sample ratio is refused or a needed confirmation is missing."""
        if self.sample and self.sample_ratio_error:
            return False
        return not (self.replace_warning and not self.replace_confirmed)

    def vue_process(self, data=None):
        self.parent_process_func()
        return None

    def vue_split_func(self, data=None):
        if not self.runnable():
            return None
        request = {}
        if self.split:
            request["split"] = {"ratio": self.split_ratio, "random_state": self.split_random_state}
        if self.sample:
            request["sample"] = {"method": self.sample_method, "ratio": self.sample_ratio,
                                 "random_state": self.sample_random_state}
        request["register"] = {"name": self.register_name}
        self.parent_split_func(request)
        self.dialog = False
        return None

    @traitlets.default("template")
    def _template(self):
        return """
<template>
  <v-dialog v-model="dialog" width="800px">
    <template v-slot:activator="{ on, attrs }">
      <v-btn color="primary" text outlined class="mb-2" :disabled="disabled" v-bind="attrs" v-on="on"
          @click="process()"><v-icon dense>mdi-tune-vertical</v-icon>Process and register</v-btn>
    </template>
    <v-card>
      <v-card-title class="text-h5 grey lighten-4">Process and Register</v-card-title>
      <v-container style="padding: 16px 24px;">
        <h3>Subsampling</h3>
        <v-row align="center">
          <v-col cols="12" md="2"><v-checkbox v-model="sample" class="mt-0"></v-checkbox></v-col>
          <v-col cols="12" md="3">
            <v-select label="Sampling Method" v-model="sample_method" :items="sample_methods" dense outlined
                :disabled="!sample"></v-select>
          </v-col>
          <v-col cols="12" md="3" v-if="sample_method === 'Random'">
            <v-text-field label="Sample Ratio" v-model="sample_ratio" dense outlined :disabled="!sample"
                :error-messages="sample && sample_ratio_error ? [sample_ratio_error] : []"></v-text-field>
          </v-col>
          <v-col cols="12" md="3">
            <v-text-field label="Random State" v-model="sample_random_state" dense outlined
                :disabled="!sample"></v-text-field>
          </v-col>
        </v-row>
        <v-divider></v-divider>
        <br>
        <h3>Train-Test Split</h3>
        <v-row align="center">
          <v-col cols="12" md="2"><v-checkbox v-model="split" class="mt-0"></v-checkbox></v-col>
          <v-col cols="12" md="3">
            <v-text-field label="Test Ratio" v-model="split_ratio" dense outlined :disabled="!split"></v-text-field>
          </v-col>
          <v-col cols="12" md="3">
            <v-text-field label="Random State" v-model="split_random_state" dense outlined
                :disabled="!split"></v-text-field>
          </v-col>
        </v-row>
        <v-divider></v-divider>
        <br>
        <h3>Register</h3>
        <br>
        <v-text-field label="Register Dataset Name" v-model="register_name" dense outlined persistent-hint
            :hint="full_name ? 'Registered as ' + full_name + '. A new name keeps the dataset registered before, with its models.' : ''"></v-text-field>
        <template v-if="replace_warning">
          <v-alert dense outlined type="warning" class="mt-4 mb-0">{{ replace_warning }}</v-alert>
          <v-checkbox v-model="replace_confirmed" label="Replace the dataset" dense hide-details></v-checkbox>
        </template>
      </v-container>
      <v-divider></v-divider>
      <v-card-actions>
        <v-spacer></v-spacer>
        <v-btn color="primary" :disabled="(sample && !!sample_ratio_error) || (!!replace_warning && !replace_confirmed)"
            @click="split_func()">Run</v-btn>
      </v-card-actions>
    </v-card>
  </v-dialog>
</template>
"""


def parse_number(text):
    """The number a user typed: an int when it reads as one, else a finite float; ValueError otherwise."""
    if not isinstance(text, str):
        raise ValueError("%r is not a number." % (text,))
    cleaned = text.strip()
    try:
        return int(cleaned)
    except ValueError:
        pass
    try:
        number = float(cleaned)
    except ValueError:
        raise ValueError("'%s' is not a number." % text) from None
    if not math.isfinite(number):
        raise ValueError("'%s' is not a finite number." % text)
    return number


_IMPUTE_METHODS = {"Mean": "mean", "Median": "median", "Most frequent": "most_frequent", "Constant": "constant"}


def parse_setting(kind, text):
    """The keyword arguments of the dataset's step for one setting text of the forms, or None for
    no step: ("imputation", "Constant: 0") gives {"method": "constant", "fill_value": 0}.

    Texts are split at their first ": " and read with int/float, never evaluated; a value that
    does not read raises ValueError naming the text."""
    if text is None or text == NO_STEP:
        return None
    method, sep, value = text.partition(": ")
    if kind == "imputation":
        if method not in _IMPUTE_METHODS:
            raise ValueError("Unknown imputation setting '%s'." % text)
        if method != "Constant":
            return {"method": _IMPUTE_METHODS[method]}
        try:
            fill = parse_number(value)
        except ValueError:
            fill = value  # a fill value for a categorical feature is a text
        return {"method": "constant", "fill_value": fill}
    if kind == "binning":
        if method not in ("Uniform", "Quantile") or not sep:
            raise ValueError("Unknown binning setting '%s'." % text)
        bins = parse_number(value)
        if not isinstance(bins, int) or bins < 1:
            raise ValueError("The number of bins in '%s' is not a positive integer." % text)
        return {"method": method.lower(), "bins": bins}
    if kind == "encoding":
        if method not in ("Ordinal", "Onehot") or sep:
            raise ValueError("Unknown encoding setting '%s'." % text)
        return {"method": method.lower()}
    if kind == "scaling":
        if method == "Standardize" and not sep:
            return {"method": "standardize"}
        if method == "Minmax" and value.startswith("[") and value.endswith("]"):
            ends = value[1:-1].split(",")
            if len(ends) == 2:
                low, high = parse_number(ends[0]), parse_number(ends[1])
                return {"method": "minmax", "minmax_range": (low, high)}
        raise ValueError("Unknown scaling setting '%s'." % text)
    raise ValueError("Unknown setting kind '%s'." % kind)


def _setting_menu_template(caption, icon, title, select_label, method, methods, method_event, value_fields,
                           switches, picker_label, picker, picker_event, set_disabled, message):
    return """
<template>
  <v-menu v-model="show" :close-on-content-click="false" max-width="500" offset-y left>
    <template v-slot:activator="{ on, attrs }">
      <span>%(caption)s <v-btn icon dense v-bind="attrs" v-on="on" :disabled="features.length === 0"
          :color="features.length > 0 ? 'blue' : undefined"><v-icon dense>%(icon)s</v-icon></v-btn></span>
    </template>
    <v-card width="500">
      <v-card-title class="text-h5 lighten-2">%(title)s</v-card-title>
      <v-card-text>
        <v-row class="p-0 m-0">
          <v-col cols="12" md="6">
            <v-select outlined dense hide-details label="%(select_label)s" :items="%(methods)s" v-model="%(method)s"
                @change="%(method_event)s(%(method)s)"></v-select>
          </v-col>%(value_fields)s
        </v-row>%(message)s%(switches)s
        <v-combobox v-model="%(picker)s" :items="features.map(f => f.name)" label="%(picker_label)s" multiple
            clearable small-chips dense outlined hide-details @change="%(picker_event)s(%(picker)s)"></v-combobox>
      </v-card-text>
      <v-divider></v-divider>
      <v-card-actions>
        <v-spacer></v-spacer>
        <v-btn color="primary" :disabled="%(set_disabled)s" @click="set()">Set</v-btn>
      </v-card-actions>
    </v-card>
  </v-menu>
</template>
""" % locals()


def _switch(trait, label, event, extra=""):
    return """
        <v-checkbox v-model="%s" label="%s" hide-details%s @change="%s(%s)"></v-checkbox>""" % (
        trait, label, extra, event, trait)


_OR = """
        <p style="margin: 10px 0px 10px 0px;">or</p>"""


class _SettingMenu:
    """What the four feature setting menus share: Set writes one setting text per chosen feature
    and hands the kind and the entries of the current features to `parent_set_func`."""

    kind = None
    # names of the switch traits, in the order they take precedence, with the feature type they pick
    # (None: every feature)
    _switch_types = ()
    _picked = "selected_features"

    parent_set_func = None

    def _setting_text(self):
        raise NotImplementedError

    def _clear(self, *names):
        for name in names:
            setattr(self, name, False)

    def _targets(self):
        for trait, feature_type in self._switch_types:
            if getattr(self, trait):
                return [item["name"] for item in self.features
                        if feature_type is None or item.get("type") == feature_type]
        return list(getattr(self, self._picked))

    def vue_set(self, data=None):
        text = self._setting_text()
        if text is None:  # refused; the form shows why
            return None
        settings = dict(self.settings or {})
        for name in self._targets():
            settings[name] = text
        self.settings = settings
        # entries of features the form no longer offers (an earlier dataset or selection) stay out
        current = {item["name"] for item in self.features}
        self.parent_set_func(self.kind, {name: value for name, value in settings.items() if name in current})
        self._reset()
        return None

    def _reset(self):
        self._clear(*[trait for trait, _ in self._switch_types])
        self.show = False
        setattr(self, self._picked, [])


class _OneSwitchMenu(_SettingMenu):
    """Binning and encoding: one blanket switch `all` for the features of one type."""

    @strict_args
    def vue_select_method(self, method: str):
        self.all = False
        self.selected_features = []
        return None

    def vue_select_all_features(self, all):
        self.selected_features = []
        return None

    def vue_select_features(self, fs):
        self.all = False
        return None


class BinningWidget(_OneSwitchMenu, v.VuetifyTemplate):
    """Binning of numerical features: "Uniform" or "Quantile" with a number of bins, or none."""

    kind = "binning"
    _switch_types = (("all", "numerical"),)

    features = traitlets.List([]).tag(sync=True)
    selected_features = traitlets.List(traitlets.Unicode(), []).tag(sync=True)
    binning_methods = traitlets.List(traitlets.Unicode(), ["Uniform", "Quantile", "None"]).tag(sync=True)
    binning_method = traitlets.Unicode("Uniform").tag(sync=True)
    number_bins = traitlets.Unicode("10").tag(sync=True)
    show = traitlets.Bool(False, allow_none=True).tag(sync=True)
    all = traitlets.Bool(False, allow_none=True).tag(sync=True)
    disabled = traitlets.Bool(False, allow_none=True).tag(sync=True)
    settings = traitlets.Dict({}, allow_none=True).tag(sync=True)

    def _setting_text(self):
        if self.binning_method == "None":
            return NO_STEP
        return "%s: %s" % (self.binning_method, self.number_bins)

    @traitlets.default("template")
    def _template(self):
        return _setting_menu_template(
            "Binning", "mdi-chart-histogram", "Binning Settings", "Binning Method", "binning_method",
            "binning_methods", "select_method", """
          <v-col cols="12" md="6">
            <v-text-field outlined dense hide-details label="Bins" placeholder="Value" v-model="number_bins"></v-text-field>
          </v-col>""", _switch("all", "Apply to all numerical features", "select_all_features") + _OR,
            "Apply To Features", "selected_features", "select_features",
            "!all && selected_features.length === 0", "")


class EncodingWidget(_OneSwitchMenu, v.VuetifyTemplate):
    """Encoding of categorical features: "Ordinal" or "Onehot", or none."""

    kind = "encoding"
    _switch_types = (("all", "categorical"),)

    features = traitlets.List([]).tag(sync=True)
    selected_features = traitlets.List(traitlets.Unicode(), []).tag(sync=True)
    encoding_methods = traitlets.List(traitlets.Unicode(), ["Ordinal", "Onehot", "None"]).tag(sync=True)
    encoding_method = traitlets.Unicode("Ordinal").tag(sync=True)
    show = traitlets.Bool(False, allow_none=True).tag(sync=True)
    all = traitlets.Bool(False, allow_none=True).tag(sync=True)
    disabled = traitlets.Bool(False, allow_none=True).tag(sync=True)
    settings = traitlets.Dict({}, allow_none=True).tag(sync=True)

    def _setting_text(self):
        return NO_STEP if self.encoding_method == "None" else self.encoding_method

    @traitlets.default("template")
    def _template(self):
        return _setting_menu_template(
            "Encoding", "mdi-clipboard-list-outline", "Encoding Settings", "Encoding Method", "encoding_method",
            "encoding_methods", "select_method", "",
            _switch("all", "Apply to all categorical features", "select_all_features") + _OR,
            "Apply To Features", "selected_features", "select_features",
            "!all && selected_features.length === 0", "")


class ScalingWidget(_SettingMenu, v.VuetifyTemplate):
    """Scaling: "Standardize", or "Minmax" into the typed range, or none.

    The ends of the range are held as typed and read (int or float) when Set is pressed; a range
    that does not read, or whose lower end is not below the upper, is refused with `msg`."""

    kind = "scaling"
    _switch_types = (("all", None), ("numerical_only", "numerical"))

    features = traitlets.List([]).tag(sync=True)
    selected_features = traitlets.List(traitlets.Unicode(), []).tag(sync=True)
    scaling_methods = traitlets.List(traitlets.Unicode(), ["Standardize", "Minmax", "None"]).tag(sync=True)
    scaling_method = traitlets.Unicode("Standardize").tag(sync=True)
    scale_min = traitlets.Unicode("0", allow_none=True).tag(sync=True)
    scale_max = traitlets.Unicode("1", allow_none=True).tag(sync=True)
    show = traitlets.Bool(False, allow_none=True).tag(sync=True)
    all = traitlets.Bool(False, allow_none=True).tag(sync=True)
    numerical_only = traitlets.Bool(False, allow_none=True).tag(sync=True)
    disabled = traitlets.Bool(False, allow_none=True).tag(sync=True)
    settings = traitlets.Dict({}, allow_none=True).tag(sync=True)
    msg = traitlets.Unicode("").tag(sync=True)

    def _setting_text(self):
        self.msg = ""
        if self.scaling_method == "None":
            return NO_STEP
        if self.scaling_method != "Minmax":
            return self.scaling_method
        try:
            low = parse_number(self.scale_min or "")
            high = parse_number(self.scale_max or "")
        except ValueError:
            self.msg = "Min and Max must be numbers."
            return None
        if not low < high:
            self.msg = "Min must be smaller than Max."
            return None
        return "Minmax: [%s, %s]" % (low, high)

    @strict_args
    def vue_select_method(self, method: str):
        self._clear("all", "numerical_only")
        self.selected_features = []
        return None

    def vue_select_all_features(self, all):
        self.numerical_only = False
        self.selected_features = []
        return None

    def vue_select_all_numerical_features(self, all):
        self.all = False
        self.selected_features = []
        return None

    def vue_select_features(self, fs):
        self._clear("all", "numerical_only")
        return None

    @traitlets.default("template")
    def _template(self):
        return _setting_menu_template(
            "Scaling", "mdi-tune-vertical", "Scaling Settings", "Scaling Method", "scaling_method",
            "scaling_methods", "select_method", """
          <v-col cols="12" md="3" v-if="scaling_method === 'Minmax'">
            <v-text-field outlined dense hide-details label="Min" placeholder="scale_min" v-model="scale_min"></v-text-field>
          </v-col>
          <v-col cols="12" md="3" v-if="scaling_method === 'Minmax'">
            <v-text-field outlined dense hide-details label="Max" placeholder="scale_max" v-model="scale_max"></v-text-field>
          </v-col>""",
            _switch("all", "Apply to all features", "select_all_features")
            + _switch("numerical_only", "Apply to all numerical features", "select_all_numerical_features") + _OR,
            "Apply To Features", "selected_features", "select_features",
            "!all && !numerical_only && selected_features.length === 0", """
        <v-alert v-if="msg" dense type="error" style="margin-top: 10px">{{ msg }}</v-alert>""")


class ImputationWidget(_SettingMenu, v.VuetifyTemplate):
    """Imputation of missing values: "Mean", "Median", "Most frequent", "Constant" with a fill value, or none."""

    kind = "imputation"
    _switch_types = (("all", None), ("numerical_only", "numerical"), ("categorical_only", "categorical"))
    _picked = "impute_features"

    features = traitlets.List([]).tag(sync=True)
    impute_features = traitlets.List(traitlets.Unicode(), []).tag(sync=True)
    impute_methods = traitlets.List(traitlets.Unicode(),
                                    ["Mean", "Median", "Most frequent", "Constant", "None"]).tag(sync=True)
    impute_method = traitlets.Unicode("Mean", allow_none=True).tag(sync=True)
    const_val = traitlets.Unicode("", allow_none=True).tag(sync=True)
    show = traitlets.Bool(False, allow_none=True).tag(sync=True)
    all = traitlets.Bool(False, allow_none=True).tag(sync=True)
    numerical_only = traitlets.Bool(False, allow_none=True).tag(sync=True)
    categorical_only = traitlets.Bool(False, allow_none=True).tag(sync=True)
    disabled = traitlets.Bool(False, allow_none=True).tag(sync=True)
    settings = traitlets.Dict({}, allow_none=True).tag(sync=True)

    def _setting_text(self):
        if self.impute_method == "Constant":
            return "Constant: %s" % (self.const_val,)
        if self.impute_method == "None":
            return NO_STEP
        return self.impute_method

    def _reset(self):
        _SettingMenu._reset(self)
        self.const_val = None

    @strict_args
    def vue_select_impute_method(self, method: str):
        self._clear("all", "numerical_only", "categorical_only")
        self.impute_features = []
        return None

    def vue_select_all_features(self, all):
        self._clear("numerical_only", "categorical_only")
        self.impute_features = []
        return None

    def vue_select_numerical_features(self, all):
        self._clear("all", "categorical_only")
        self.impute_features = []
        return None

    def vue_select_categorical_features(self, all):
        self._clear("all", "numerical_only")
        self.impute_features = []
        return None

    def vue_select_impute_features(self, fs):
        self._clear("all", "numerical_only", "categorical_only")
        return None

    @traitlets.default("template")
    def _template(self):
        style = ' style="margin: 0px;"'
        mean_or_median = "(impute_method === 'Mean' || impute_method === 'Median')"
        switches = """
        <template v-if="impute_method">%s%s%s%s
        </template>""" % (
            _switch("all", "Apply to all features", "select_all_features", style + ' v-if="!%s"' % mean_or_median),
            _switch("numerical_only", "Apply to all numerical features", "select_numerical_features", style),
            _switch("categorical_only", "Apply to all categorical features", "select_categorical_features",
                    style + ' v-if="!%s"' % mean_or_median), _OR)
        template = _setting_menu_template(
            "Imputation", "mdi-basket-fill", "Imputation", "Imputation Method", "impute_method",
            "impute_methods", "select_impute_method", """
          <v-col cols="12" md="6" v-if="impute_method === 'Constant'">
            <v-text-field outlined dense hide-details placeholder="Value" v-model="const_val"></v-text-field>
          </v-col>""", switches, "Apply To Selected Features", "impute_features", "select_impute_features",
            "(impute_method === 'Constant' && !const_val) || "
            "(!all && !numerical_only && !categorical_only && impute_features.length === 0)", "")
        # the picker, like the switches, only once a method is chosen
        return template.replace("<v-combobox ", '<v-combobox v-if="impute_method" ', 1)
