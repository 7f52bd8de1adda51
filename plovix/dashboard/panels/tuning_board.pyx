"""`TuningBoard`: the model tuning panel.

The user picks a model family, lists the hyper-parameters to tune (with their ranges) and
those to fix, runs a grid, random, particle-swarm or Optuna search on one hold-out split of
the train rows, reads the ranked candidates and their parallel-coordinates chart, and
registers chosen candidates as tuned models.
"""

import copy
import decimal
import math
from typing import Optional

import ipyvuetify as v
import ipywidgets
import numpy as np
from IPython.display import clear_output, display
from sklearn.model_selection import train_test_split

import vistana

from .base import BasePanel
from .component import custom_snackbar, get_param_tune_widget, get_param_widget
from .config import MODEL_DICT, positive_int_tuple, str_to_bool
from .model_tables import (
    ModelTablesMixin,
    dataset_task,
    default_model_name,
    error_alert,
    model_name_error,
    task_metrics,
    text_features_refusal,
)
from .zoo_board import MONOTONE_CLASSES
from ..custom_widgets import PlovixRegisterDataTable
from ..custom_widgets.table import cell_value
from ...models.tune import ModelTuneGridSearch, ModelTuneOptuna, ModelTunePSO, ModelTuneRandomSearch
from ...models.tune.utils import visualize_parallel_plot
from ...utils.helper import strict_args
from ...utils.results import ValidationResult

SEARCH_METHODS = ["Grid", "Random", "PSO", "Optuna"]
# methods that draw a number of parameter sets (the "Search Iterations" field)
ITERATIVE_METHODS = ("Random", "PSO", "Optuna")
# the converters of the catalogue are shown by the type they give
TYPE_WORDS = {str: "Categorical", int: "Integer", float: "Continuous", list: "List", str_to_bool: "bool",
              positive_int_tuple: "tuple"}
NO_SEARCH_MESSAGE = "Run a search first: there is no candidate to register."
WIDTHS = {4: ["2", "2", "2", "2"]}
RANDOM_GRID_SIZE = 10000
CHART_HEIGHT = 460
PARALLEL_MARGINS = 140  # the chart's left and right margins around the axes
NAME_CHAR_WIDTH = 7  # pixels of one character of an axis name
NAME_ROTATE = 25
TILTED_TOP = 90
NO_PARAMETER_MESSAGE = "No parameter is set"
REPEATED_MESSAGE = "Repeated tuning parameters are not allowed"
TUNED_AND_FIXED_MESSAGE = "Same parameter cannot be tuned and fixed at the same time"
# what "Search Iterations" counts, by method
ITERATION_HINTS = {
    "Random": "Parameter sets drawn at random from the ranges, each fitted once.",
    "PSO": "Swarm iterations of %d particles: at most %d parameter sets each; a set met again is not refitted.",
    "Optuna": "Trials: one parameter set chosen and fitted per trial.",
}
PSO_PARTICLES = 10
PROGRESS_TEXT = "Candidate %d of %s"
SEED = "random_state"


class _Progress:
    """Counts the fits of a search and shows them in a label while the search runs (the
    front end receives each change at once, as the kernel sends it)."""

    def __init__(self, label):
        self.label = label
        self.total = None
        self.done = 0

    def start(self, total):
        self.total = total
        self.done = 0
        self.label.children = [PROGRESS_TEXT % (0, total)]

    def step(self):
        self.done += 1
        self.label.children = [PROGRESS_TEXT % (self.done, self.total)]

    def counting(self, model):
        """A copy of `model` whose class counts every fit; the search's copies keep the class."""
        progress = self
        base = type(model)

        def fit(self, *args, **kwargs):
            result = base.fit(self, *args, **kwargs)
            progress.step()
            return result

        counted = type(base.__name__, (base,), {"fit": fit, "__module__": base.__module__})
        copy_ = counted.__new__(counted)
        copy_.__dict__.update(copy.deepcopy(model.__dict__))
        return copy_


def _type_word(kind):
    return TYPE_WORDS.get(kind, getattr(kind, "__name__", str(kind)))


def _decimals(number):
    """Digits after the decimal point of the shortest text of `number` (its power in exponent form)."""
    exponent = decimal.Decimal(repr(float(number))).as_tuple().exponent
    return abs(int(exponent)) if isinstance(exponent, int) else 0


def _select(items, value, label):
    return v.Select(outlined=True, required=True, dense=True, hide_details=True, items=list(items),
                    v_model=value, label=label)


def _remove_button():
    return v.Btn(color="primary", outlined=True, icon=True, children=[v.Icon(children=["mdi-window-close"])])


def _column(widget, sm):
    return v.Col(class_="d-flex py-0", cols="14", sm=sm, children=[widget])


class _TuneError(Exception):
    """A refusal of the tuning form, shown as an alert."""

    def __init__(self, message, class_="mx-4 my-2"):
        Exception.__init__(self, message)
        self.class_ = class_


class TuningBoard(ModelTablesMixin, BasePanel):
    """Panel for tuning and registering models"""

    @strict_args
    def __init__(self, experiment, data_select_disable: bool = False, param_dict: Optional[dict] = None):
        self._start_model_panel(experiment, data_select_disable, param_dict, "tune", self._tune_panel)
        self._start_model_type()
        self.result_table = PlovixRegisterDataTable(items=[], headers=[], style_="width: 100%")
        self.search_result = None
        self._search_model_obj = None
        self.new_search_result = None
        self.random_state = 0
        self.method_select = v.Select(label="Search Method", v_model="Grid", items=list(SEARCH_METHODS),
                                      class_="my-2", dense=True, outlined=True, required=True, hide_details=True)
        # the metrics follow the dataset shown, not the experiment's own
        metrics = task_metrics(dataset_task(self.ds))
        self.metric_select = v.Select(label="Search Metrics", v_model=metrics[:1], items=metrics, multiple=True,
                                      class_="my-2", dense=True, outlined=True, required=True, hide_details=True)
        self.grid_select = v.TextField(label="Search Iterations", v_model=5, type="number", class_="my-2",
                                       dense=True, outlined=True, required=True, hide_details=True)
        self.grid_select.hide()
        self.fixed_height += 150
        self._fixed_list_params = {}

    def _entries(self):
        return self.model_param_dict[self.model_obj]

    def _tune_panel(self):
        panel = self
        mute_train = ipywidgets.Output()
        tune_out = ipywidgets.Output()
        model_train_progress = v.ProgressLinear(indeterminate=True, style_="width: 80%; margin: 20px")
        model_train_progress.hide()
        add_btn = v.Btn(class_="py-2", color="primary", outlined=True, children=["ADD"])
        # the rows' columns are shares of the card: it spans the form, or selects shrink to "n_esti…"
        area = v.Card(class_="pb-0", align="center", style_="width: 100%", children=[])
        entries = self._entries()
        available_tuning_param = {name: entry for name, entry in entries.items()
                                  if entry["type"] in (str, float, int) and name != "random_state"}
        self.register_card = v.Card(class_="mb-2 px-4 pt-4 mt-2", children=[
            v.Html(tag="div", class_="text-subtitle1", style_="font-size: 20px", children=["Tuning Leaderboard"]),
            v.Row(align="center", children=[self.result_table])])
        self.register_card.hide()
        new_model_name = v.TextField(label="Model Name", v_model=default_model_name(self.model_name) + "-Tuned",
                                     required=True,
                                     hide_details=True, dense=True, outlined=True, disabled=True)
        add_btn2 = v.Btn(class_="py-2", color="primary", outlined=True, children=["ADD"])
        area2 = v.Card(class_="pb-0", align="center", style_="width: 100%", children=[])
        tune_btn = v.Btn(color="primary", style_="width: 100%", children=["Tune"])
        progress_label = v.Html(tag="div", class_="text-body-2 mx-4", children=[])
        self.progress = _Progress(progress_label)

        def tune_widgets(name):
            entry = available_tuning_param[name]
            widgets = get_param_tune_widget(param_value=entry["default"], param_type=entry["type"],
                                            param_widget_info=entry["info"])
            if self.method_select.v_model in ITERATIVE_METHODS and isinstance(widgets, tuple):
                # the other methods draw from the whole range: no grid to size
                widgets[-1].v_model = ""
                widgets[-1].class_ = "d-none"
            if isinstance(widgets, tuple):
                return [_column(widget, WIDTHS[len(widgets)][position]) for position, widget in enumerate(widgets)]
            return [_column(widgets, "8")]

        def remove_rows(holder, row, drop):
            row.children = []
            if drop:
                holder.children = [item for item in holder.children if item.children]

        def add_one_line(widget, event, data):
            if not available_tuning_param:
                return None
            remove = _remove_button()
            names = list(available_tuning_param)
            select = _select(names, names[0], "Parameter: " + _type_word(available_tuning_param[names[0]]["type"]))
            row = v.Row(class_="py-2", align="center",
                        children=[_column(select, "3")] + tune_widgets(names[0]) + [_column(remove, "1")])

            def related_wid(widget, event, data):
                select.label = "Parameter: " + _type_word(available_tuning_param[data]["type"])
                row.children = [row.children[0]] + tune_widgets(data) + [row.children[-1]]

            def remove_wid(widget, event, data):
                remove_rows(area, row, drop=True)

            select.on_event("change", related_wid)
            remove.on_event("click", remove_wid)
            area.children = list(area.children) + [row]
            return None

        def fixed_widget(entry):
            return get_param_widget(label=entry["label"], default=entry["default"], type=entry["type"],
                                    info=entry["info"], hide_details=True)

        def add_one_line2(widget, event, data):
            if not entries:
                return None
            remove = _remove_button()
            offered = [name for name, entry in entries.items() if entry["type"] is not list]
            first = offered[0] if offered else list(entries)[0]
            select = _select(offered, first, "Parameter: " + _type_word(entries[first]["type"]))
            row = v.Row(class_="py-2", align="center", children=[
                _column(select, "3"), _column(fixed_widget(entries[first]), "4"), _column(remove, "1")])

            def related_wid2(widget, event, data):
                select.label = "Parameter: " + _type_word(entries[data]["type"])
                children = list(row.children)
                children[-2] = _column(fixed_widget(entries[data]), "4")
                row.children = children

            def remove_wid(widget, event, data):
                remove_rows(area2, row, drop=False)

            select.on_event("change", related_wid2)
            remove.on_event("click", remove_wid)
            area2.children = list(area2.children) + [row]
            return None

        def iter_show(widget, event, data):
            if data == "Grid":
                self.grid_select.hide()
            elif data in ITERATIVE_METHODS:
                self.grid_select.show()
                self.grid_select.hint = ITERATION_HINTS[data] % ((PSO_PARTICLES, PSO_PARTICLES)
                                                                 if data == "PSO" else ())
                # a hint shows only where the field keeps its details, and at all times only
                # when persistent
                self.grid_select.hide_details = False
                self.grid_select.persistent_hint = True
            for row in area.children:
                columns = list(row.children)
                if len(columns) == 6:
                    grid = columns[4].children[0]
                    if data == "Grid":
                        grid.class_ = ""
                        if grid.v_model == "":
                            grid.v_model = "5"
                    else:
                        grid.class_ = "d-none"
                        grid.v_model = ""

        def fail(message, class_="mx-4 my-2"):
            model_train_progress.hide()
            with tune_out:
                display(error_alert(message, class_=class_))

        def forget_search():
            # a failed run leaves nothing of an earlier search to chart or register
            self._forget_search()
            new_model_name.disabled = True
            self.register_card.hide()

        def tune_model(widget, event, data):
            with tune_out:
                clear_output()
            refusal = text_features_refusal(self.ds)
            if refusal is not None:
                fail(refusal)
                return None
            # a second click while the search runs would queue another search behind it
            tune_btn.disabled = True
            tune_btn.loading = True
            try:
                return run_tuning()
            finally:
                tune_btn.disabled = False
                tune_btn.loading = False
                progress_label.children = []

        def run_tuning():
            model_train_progress.show()
            self.model = MODEL_DICT[self.model_obj]()
            try:
                space, categorical, special, list_params = self._read_rows(area, area2)
            except _TuneError as exc:
                fail(str(exc), exc.class_)
                return None
            if not space:
                self._forget_search()
                fail(NO_PARAMETER_MESSAGE, "mx-4 py-2")
                self.register_card.show()
                return None
            metrics = list(self.metric_select.v_model or [])
            try:
                if list_params:
                    self.model.set_params(**copy.deepcopy(list_params))
                if not metrics:
                    raise ValueError("Please choose at least one search metric.")
                self._fix_seed(self.model, space)
                result = self._run_search(space, metrics, mute_train)
                new_value = result.value
                if special:
                    params = copy.deepcopy(new_value["params"])
                    for candidate in params:
                        candidate.update(special)
                    new_value["params"] = params
                options = self._chart(new_value, categorical, metrics)
                rows, headers, ascending = self._leaderboard_rows(result, metrics)
            except Exception as exc:
                forget_search()
                fail("The search failed: %s" % exc)
                return None
            self.search_result = result
            self._search_model_obj = self.model_obj
            self.new_search_result = new_value
            # the registration applies them with the candidates of this search
            self._fixed_list_params = list_params
            with tune_out:
                vistana.vistana_plot(options)
            self.switch_dict["tune"]["latest_result"] = ValidationResult(
                key="tune", data=self.ds.name, model=self.model.name, options=options)
            new_model_name.disabled = False
            self.result_table.items = rows
            self.result_table.headers = headers
            self.result_table.sort_metric = metrics[0]
            self.result_table.sort_asc = ascending
            model_train_progress.hide()
            self.register_card.show()
            return None

        def register_model(data):
            self.result_table.disable_btn = True
            model_train_progress.show()
            typed = str(new_model_name.v_model)
            refusal = model_name_error(typed)
            if refusal is None and self.search_result is None:
                refusal = NO_SEARCH_MESSAGE
            try:
                if refusal is not None:
                    model_train_progress.hide()
                    with tune_out:
                        display(error_alert(refusal, class_="my-0"))
                    return None
                # every registration keeps the earlier ones: the typed name, else its next free copy
                name = self._free_name(typed)
                try:
                    model = self._tuned_model(int(data["index"]))
                    self.model_zoo.add_model(model, name=name, replace=True)
                    with mute_train:
                        self.model_zoo.train(name)
                    self.experiment.register_model(name=name, modelzoo=self.model_zoo)
                except Exception as exc:
                    # an untrained or unregistered model must not stay in the shelf
                    self.model_zoo.models.pop(name, None)
                    fail("The model %s was not registered: %s" % (name, exc), "my-0")
                    return None
                self.model = model
                model_train_progress.hide()
                self.snackbar.v_model = True
            finally:
                self.result_table.disable_btn = False
            return None

        add_btn.on_event("click", add_one_line)
        add_btn2.on_event("click", add_one_line2)
        tune_btn.on_event("click", tune_model)
        self.method_select.on_event("change", iter_show)
        self.result_table.on_click(register_model)
        widgets = [
            v.Card(class_="px-4 py-4 mb-4", children=[
                v.Row(align="center", children=[v.Html(tag="div", class_="text-subtitle1",
                                                       children=["Tuning Parameters"])]),
                v.Row(class_="pb-0", align="center", children=[area]),
                v.Row(class_="pb-2 pt-0 px-4", align="center", children=[add_btn]),
                v.Row(class_="py-2", align="center", children=[v.Divider()]),
                v.Row(align="center", children=[v.Html(tag="div", class_="text-subtitle1",
                                                       children=["Fixed Parameters"])]),
                v.Row(class_="pb-0", align="center", children=[area2]),
                v.Row(class_="pb-2 pt-0 px-4", align="center", children=[add_btn2]),
                v.Row(align="center", children=[model_train_progress]),
                v.Row(align="center", children=[progress_label])]),
            v.Row(class_="mb-2 pb-2 pt-0 px-4", align="center", children=[
                v.Col(class_="d-flex py-0", cols="12", sm="3", children=[tune_btn]),
                v.Col(class_="d-flex py-0", cols="12", sm="6", children=[new_model_name])]),
            v.Card(class_="my-2", children=[v.Html(tag="div", align="center", children=[tune_out])]),
            self.register_card,
        ]
        # handles of this build, for tests and the notebook
        self.area, self.area2 = area, area2
        self.add_btn, self.add_btn2, self.tune_btn = add_btn, add_btn2, tune_btn
        self.tune_out, self.mute_train = tune_out, mute_train
        self.new_model_name, self.model_train_progress = new_model_name, model_train_progress
        self.progress_label = progress_label
        self.add_one_line, self.add_one_line2, self.tune_model, self.register_model = (
            add_one_line, add_one_line2, tune_model, register_model)
        self.switch_dict["tune"]["output_area"] = widgets
        return None

    def _get_search_space(self, min_, max_, grid_=5, method="Grid", integer=False, transform="Linear"):
        """Candidate values of one numeric tuned parameter, in increasing order."""
        if grid_ is None:
            if method == "Grid":
                raise ValueError("n_grid cannot be None when method is grid")
            if integer and transform == "Linear":
                if min_ > max_:
                    raise ValueError("Min value cannot be larger than max value")
                # a drawing method takes any integer of the range, not a few points of it
                low, high = int(math.ceil(min_)), int(math.floor(max_))
                if high - low + 1 <= RANDOM_GRID_SIZE:
                    return list(range(low, high + 1))
            grid_ = RANDOM_GRID_SIZE
        if grid_ == 1:
            return [min_]
        if grid_ < 1:
            raise ValueError("n_grid must larger than 0")
        if min_ > max_:
            raise ValueError("Min value cannot be larger than max value")
        n = int(grid_)
        if transform == "Linear":
            step = (max_ - min_) / (n - 1)
            if integer:
                step = float(math.floor((max_ - min_) / (n - 1)))
                if step == 0:
                    raise ValueError("n_grid of integer should be less than (max-min)")
            # rounding to the step alone can move values off the range: keep the bounds' digits too
            digits = max(_decimals(step), _decimals(min_), _decimals(max_))
            values = [round(min_ + i * step, digits) for i in range(n)]
            if not integer:
                values = [min(max(value, min_), max_) for value in values]
        elif transform == "Logarithmic":
            if min_ < 0:
                raise ValueError("Logarithm scale only allows value larger than 0")
            low, high = math.log10(max(min_, 1e-16)), math.log10(max(max_, 1e-16))
            step = (high - low) / (n - 1)
            values = [10 ** (low + i * step) for i in range(n)]
        elif transform == "Exponential":
            if max_ >= 10 or min_ < 0:
                raise ValueError("Exponential scale only allows range [0,10)")
            step = (10 ** max_ - 10 ** min_) / (n - 1)
            values = [math.log10(10 ** min_ + i * step) for i in range(n)]
        else:
            raise ValueError("Unknown scale %r: use Linear, Logarithmic or Exponential." % (transform,))
        if integer:
            return [int(round(value)) for value in values]
        return values

    def _read_rows(self, area, area2):
        """From the form rows: the search space, the categorical values, the fixed list
        parameters as text and as the keyword parameters of the model."""
        entries = self._entries()
        space = {}
        categorical = {}
        special = {}
        fixed_lists = {}
        self._log_params = set()
        for row in area.children:
            columns = list(row.children)
            if not columns:
                continue
            name = columns[0].children[0].v_model
            if len(columns) == 3:
                values = list(columns[1].children[0].v_model or [])
                categorical[name] = values
                space[name] = values
                continue
            integer = str(columns[0].children[0].label).split(": ")[-1] == "Integer"
            grid_text = str(columns[4].children[0].v_model).strip()
            try:
                grid = None if grid_text == "" else int(grid_text)
                values = self._get_search_space(min_=float(columns[2].children[0].v_model),
                                                max_=float(columns[3].children[0].v_model), grid_=grid,
                                                method=self.method_select.v_model, integer=integer,
                                                transform=columns[1].children[0].v_model)
            except (TypeError, ValueError) as exc:
                raise _TuneError(str(exc))
            if name in space:
                raise _TuneError(REPEATED_MESSAGE)
            if columns[1].children[0].v_model == "Logarithmic":
                self._log_params.add(name)
            space[name] = values
        for row in area2.children:
            columns = list(row.children)
            if not columns:
                continue
            name = columns[0].children[0].v_model
            value = columns[1].children[0].v_model
            if name in space or name in fixed_lists:
                raise _TuneError(TUNED_AND_FIXED_MESSAGE)
            kind = entries[name]["type"]
            if kind is list:
                fixed_lists[name] = list(value or [])
                special[name] = str(fixed_lists[name])
                categorical[name] = [special[name]]
                continue
            try:
                space[name] = [None if value == "None" else kind(value)]
            except (TypeError, ValueError) as exc:
                raise _TuneError("The value %r of %s is not valid: %s" % (value, name, exc))
        return space, categorical, special, self._list_params(fixed_lists)

    def _list_params(self, fixed_lists):
        """Keyword parameters of the fixed list rows: the monotone lists become constraints."""
        if self.model_obj not in MONOTONE_CLASSES or not fixed_lists:
            return dict(fixed_lists)
        increasing = fixed_lists.get("mono_increasing_list", [])
        decreasing = fixed_lists.get("mono_decreasing_list", [])
        params = {name: value for name, value in fixed_lists.items()
                  if name not in ("mono_increasing_list", "mono_decreasing_list")}
        params["monotone_constraints"] = tuple(1 if feature in increasing else (-1 if feature in decreasing else 0)
                                               for feature in self.ds.feature_names)
        return params

    def _fix_seed(self, model, space):
        """One seed for every candidate: the user's fixed seed, else the panel's.

        With a seed drawn anew per fit, the same parameter set scores differently each
        time and the best row is the luckiest fit, not the best setting."""
        if SEED in model.get_params() and SEED not in space:
            model.set_params(**{SEED: self.random_state})

    def _candidate_count(self, space, method, iterations):
        sizes = [len(values) for values in space.values()]
        grid = int(np.prod(sizes)) if sizes else 0
        if method == "Grid":
            return str(grid)
        if method == "Random":
            return str(min(iterations, grid))
        if method == "PSO":
            return "at most %d" % (iterations * PSO_PARTICLES)
        return str(iterations)

    def _run_search(self, space, metrics, mute_train):
        positions = np.arange(self.ds.train_x.shape[0])
        train_rows, valid_rows = train_test_split(positions, test_size=0.2, random_state=self.random_state)
        cv = [(train_rows, valid_rows)]
        method = self.method_select.v_model
        iterations = 0 if method == "Grid" else int(self.grid_select.v_model)
        progress = getattr(self, "progress", None)
        model = self.model
        if progress is not None:
            progress.start(self._candidate_count(space, method, iterations))
            model = progress.counting(self.model)
        with mute_train:
            if method == "Grid":
                return ModelTuneGridSearch(self.ds, model).run(param_grid=space, cv=cv, metric=tuple(metrics))
            if method == "Random":
                return ModelTuneRandomSearch(self.ds, model).run(
                    param_distributions=space, n_iter=iterations, metric=tuple(metrics), cv=cv)
            if method == "PSO":
                bounds, types = self._swarm_space(space)
                return ModelTunePSO(self.ds, model).run(param_bounds=bounds, param_types=types,
                                                       n_iter=iterations, n_particles=PSO_PARTICLES,
                                                       metric=tuple(metrics), cv=cv)
            if method == "Optuna":
                return ModelTuneOptuna(self.ds, model).run(param_distributions=space, n_iter=iterations,
                                                          metric=tuple(metrics), cv=cv, sampler="tpe")
        raise ValueError("Unknown search method %r." % (method,))

    def _swarm_space(self, space):
        """Bounds of the numeric tuned parameters; every other parameter as its categories."""
        entries = self._entries()
        bounds = {}
        types = {}
        for name, values in space.items():
            kind = entries[name]["type"]
            if kind in (int, float) and len(values) > 1:
                bounds[name] = [min(values), max(values)]
                types[name] = "int" if kind is int else "float"
            else:
                bounds[name] = list(values)
                types[name] = "categorical"
        return bounds, types

    def _forget_search(self):
        """Drop the last search: nothing of it can be charted or registered any more."""
        self.search_result = None
        self._search_model_obj = None
        self.new_search_result = None
        self._fixed_list_params = {}
        self.switch_dict["tune"]["latest_result"] = None
        self.result_table.items = []
        self.result_table.headers = []

    def _chart(self, value, categorical, metrics):
        # one axis per parameter and metric: the chart takes the panel's whole width
        width = self.flex_width()
        height = min(self.flex_height(), CHART_HEIGHT)
        options = visualize_parallel_plot(search_result=value, categorical_params_dict=categorical, index=True,
                                          metric_list=metrics, figsize=(width, height))
        entries = self._entries()
        axes = options["parallelAxis"]
        for axis in axes:
            if axis.get("name") in entries and entries[axis["name"]]["type"] is int:
                axis["min"] = None
                axis["max"] = None
            if axis.get("name") in getattr(self, "_log_params", ()) and axis.get("type") != "category":
                # values spread over decades: a linear axis crowds all but the largest at 0
                axis["type"] = "log"
                axis["min"] = None
                axis["max"] = None

        # names wider than the room between two axes are tilted, not cut
        room = (width - PARALLEL_MARGINS) / max(len(axes) - 1, 1)
        if any(len(str(axis.get("name", ""))) * NAME_CHAR_WIDTH > room for axis in axes):
            default = options.setdefault("parallel", {}).setdefault("parallelAxisDefault", {})
            default["nameRotate"] = NAME_ROTATE
            options["parallel"]["top"] = max(options["parallel"].get("top", 0), TILTED_TOP)
        options.setdefault("style", {})["overflow"] = "hidden"
        return options

    def _leaderboard_rows(self, result, metrics):
        table = result.table
        table = table.iloc[:, :table.shape[1] - (len(metrics) + 1)].copy()
        table.index.name = None
        table = table.reset_index()
        ascending = False
        for position, metric in enumerate(metrics):
            table[metric] = table[metric].astype(float)
            if position == 0 and table.shape[0]:
                ascending = bool(table[metric].iloc[0] > table[metric].iloc[-1])
        for column in table.columns:
            if table[column].dtype == object:
                table[column] = [item if item is None or isinstance(item, (str, int, float, bool)) else str(item)
                                 for item in table[column]]
        # parameters and scores to 4 significant digits; a failed candidate's score is empty
        rows = [{key: cell_value(value) for key, value in record.items()} for record in table.to_dict("records")]
        headers = [{"text": str(column), "value": str(column)} for column in table.columns]
        headers.append({"text": "Register", "value": "register"})
        return rows, headers, ascending

    def _tuned_model(self, index):
        """A new estimator with the candidate's parameters and the fixed list parameters."""
        candidate = dict(self.search_result.value["params"][index])
        # the class the search tuned, whatever the select shows now
        model = MODEL_DICT[self._search_model_obj or self.model_obj]()
        params = {name: value for name, value in candidate.items()}
        for name in ("mono_increasing_list", "mono_decreasing_list"):
            params.pop(name, None)
        params.update(copy.deepcopy(self._fixed_list_params))
        model.set_params(**params)
        # the seed the candidate was scored with
        self._fix_seed(model, params)
        return model

    def show_panel(self):
        """Lay the panel out and return its root widget."""
        card = v.Card(class_="mb-0", align="center", children=[self.method_select, self.metric_select,
                                                               self.grid_select])
        self.panel_template(self.navigator(title="Model Tuning",
                                           select_list=[self.dataset_select, self.model_type_select],
                                           custom_widgets=[card]))
        self.initialize_panel()
        self.snackbar = custom_snackbar("Model Registered")
        header = self.whole_panel.children[0]
        header.children = list(header.children) + [self.snackbar]

        def connect_data(widget, event, data):
            self._forget_search()
            self._follow_dataset(data)
            metrics = task_metrics(dataset_task(self.ds))
            if list(self.metric_select.items) != metrics:
                self.metric_select.items = metrics
                self.metric_select.v_model = metrics[:1]
            self.initialize_panel()

        def change_model_type(widget, event, data):
            self._forget_search()
            self._follow_model_type(data)
            self.initialize_panel()

        self.dataset_select.on_event("change", connect_data)
        self.model_type_select.on_event("change", change_model_type)
        self.connect_data = connect_data
        self.change_model_type = change_model_type
        return self.whole_panel
