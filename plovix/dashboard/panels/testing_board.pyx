# cython: annotation_typing=False
"""`ModelTestingBoard`: the validation tests of one registered model in four tabs.

Performance (accuracy table and residuals), Reliability, Robustness and Resilience; the
last three compare the rows on which the model does worst with the other rows, feature
by feature, in a bar chart whose clicks redraw a linked density chart.
"""

import copy
import time
from decimal import Decimal
from typing import Optional

import ipyvuetify as v
import ipywidgets
import numpy as np
from IPython.display import clear_output

import vistana
from vistana.events import get_resource

from .base import BasePanel, _cut_version as cut_version
from .component import custom_widgets_container, register_btn_popup
from ..custom_widgets import PlovixSimpleTable
from ..custom_widgets.table import cell_value
from ..utils.shift_compare import ShiftCompare
from ..utils.user_units import chart_in_user_units, points_in_user_units, raw_dataset
from ...testsuite.validation_suite import ValidationSuite
from ...utils.constants import CLASSIFICATION_METRICS, REGRESSION_METRICS
from ...utils.helper import strict_args

CLASSIFICATION = "Classification"
ALL_FEATURES = "All Features"
WORST_RATIOS = [str(round(i * 0.1, 1)) for i in range(1, 10)]
RESILIENCE_METHODS = ["worst-sample", "worst-cluster", "outer-sample", "hard-sample"]
PERTURB_METHODS = ["normal", "quantile"]
SHIFT_PREFIX = "shift_compare"
TABLE_STYLE = "width: 100%; align-items: center; display: grid;"
NO_MODEL_TEXT = "The dataset %s has no registered model. Please register a model for it first."


# ------------------------------------------------------------------ shared helpers

def exact_decimal(value):
    """The decimal number written as `value` (so 0.1 is one tenth, not its binary neighbour)."""
    return Decimal(str(value))


def coverage_alpha(coverage):
    """1 minus an expected coverage, computed on its decimal text: 0.9 gives 0.1 exactly."""
    return float(1 - exact_decimal(coverage))


def noise_levels(base):
    """The four noise levels base times 1 to 4, computed on its decimal text."""
    level = exact_decimal(base)
    return tuple(float(level * i) for i in range(1, 5))


def ratio_entry(value, ratio):
    """The entry of a result keyed by the worst ratio `ratio` (a text or a number).

    The keys are floats built by the test; a ratio is matched to the key it writes as,
    so "0.3" finds the key 0.3 however that key was computed.
    """
    wanted = float(exact_decimal(ratio))
    if wanted in value:
        return value[wanted]
    for key in value:
        try:
            if abs(float(key) - wanted) <= 1e-9:
                return value[key]
        except (TypeError, ValueError):
            continue
    raise KeyError("The result holds no entry for the worst ratio %s." % (ratio,))


def metric_list(task_type):
    return list(CLASSIFICATION_METRICS) if task_type == CLASSIFICATION else list(REGRESSION_METRICS)


def dataset_description(panel):
    """(task type, feature names, target name) of the panel's dataset.

    Without data the experiment's description of an empty dataset: a classification
    task with no feature and an empty target name.
    """
    ds = panel.ds
    if ds is not None and ds.data is not None:
        return ds.task_type, list(ds.feature_names), ds.target_feature_name or ""
    if panel.experiment is not None:
        info = panel.experiment.get_dataset_info()
        return info["task_type"], list(info["feature_names"]), info["target_name"] or ""
    return CLASSIFICATION, [], ""


def follow_dataset_settings(param_dict, task_type, feature_names, target_name=None):
    """Rewrite the settings that depend on the dataset, in place."""
    metrics = metric_list(task_type)
    performance = param_dict["performance"]
    performance["metric"]["info"] = metrics
    performance["metric"]["default"] = metrics[0]
    if target_name is not None and "residual_feature" in performance:
        performance["residual_feature"]["info"] = [target_name] + list(feature_names)
        performance["residual_feature"]["default"] = residual_default(feature_names, target_name)
    param_dict["robustness"]["metric"]["info"] = metrics
    param_dict["robustness"]["metric"]["default"] = metrics[0]
    param_dict["robustness"]["perturb_features"]["info"] = [ALL_FEATURES] + list(feature_names)
    param_dict["robustness"]["perturb_features"]["default"] = ALL_FEATURES
    param_dict["resilience"]["metric"]["info"] = metrics
    param_dict["resilience"]["metric"]["default"] = metrics[0]
    param_dict["reliability"]["alpha"]["disabled"] = task_type == CLASSIFICATION


def residual_default(feature_names, target_name):
    """The residual chart's default X axis: the first feature. The target stays a choice, but
    residuals against the target by default read as a feature's effect."""
    return feature_names[0] if feature_names else target_name


def coverage_setting():
    return {"default": "0.9", "type": float, "info": {"step": 0.1, "min": 0, "max": 1},
            "label": "Expected Coverage", "disabled": False}


def robustness_settings(metrics, feature_names, worst_ratio):
    settings = {
        "perturb_features": {"default": ALL_FEATURES, "type": str, "info": [ALL_FEATURES] + list(feature_names),
                             "label": "Perturb Features"},
        "perturb_method": {"default": "quantile", "type": str, "info": list(PERTURB_METHODS),
                           "label": "Perturb Method"},
        "noise_levels": {"default": "0.1", "type": float, "info": {"step": 0.1, "min": 0, "max": 10},
                         "label": "Noise Level"},
    }
    if worst_ratio:
        settings["threshold"] = worst_ratio_setting()
    settings["metric"] = {"default": metrics[0], "type": str, "info": list(metrics), "label": "Metric"}
    settings["random_state"] = {"default": "0", "type": int, "info": {"step": 1, "min": 0, "max": 10000},
                                "label": "Random State"}
    return settings


def worst_ratio_setting():
    return {"default": "0.1", "type": float, "info": {"step": 0.1, "min": 0, "max": 1}, "label": "Worst Ratio"}


def resilience_method_setting():
    return {"default": "worst-sample", "type": str, "info": list(RESILIENCE_METHODS), "label": "Method"}


def open_selection(panel, experiment, data_select_disable, param_dict, multiple_select):
    """The panel base, the dataset select (datasets with a split), the split select ("test") and
    the model select of the first dataset: several models, or one (loaded once, by the base)."""
    BasePanel.__init__(panel, experiment=experiment, data_select_disable=data_select_disable,
                       overflow_y="visible", param_dict=param_dict)
    panel.get_dataset_select(splitted=True)
    panel.data_select = panel.get_data_select(default="test")
    relate_data = panel.dataset_list[0] if panel.dataset_list else ""
    panel.get_model_select(relate_data=relate_data, multiple_select=multiple_select)


def build_tab(panel, key, cards, update, above=()):
    """Lay a tab out once: its cards in a row (below the widgets `above`), then its first run.

    The run comes before the area is stored, so a failed first run lays the tab out again
    next time.
    """
    entry = panel.switch_dict[key]
    if entry["output_area"]:
        return None
    whole = list(above) + [v.Row(children=cards)]
    update()
    entry["output_area"] = whole
    return None


def new_outputs(panel, names):
    """Make the panel's output areas `names`, each with its name as a class in the page ("reliability-output2")."""
    for name in names:
        area = ipywidgets.Output()
        area.add_class(name.replace("_", "-"))
        setattr(panel, name, area)


def shift_tabs(panel, robustness_icon, resilience_icon):
    """The tab table of the four test tabs, bound to the panel's builders and runs."""
    return {
        "performance": tab_entry("Performance", panel._performance_panel, panel._update_performance,
                                 "mdi-chart-bar"),
        "reliability": tab_entry("Reliability", panel._reliability_panel, panel._update_reliability,
                                 "mdi-sticker-check-outline"),
        "robustness": tab_entry("Robustness", panel._robustness_panel, panel._update_robustness, robustness_icon),
        "resilience": tab_entry("Resilience", panel._resilience_panel, panel._update_resilience, resilience_icon),
    }


def lay_out(panel, title, register_func, model_select):
    """Header (the three selects, the register button), content, and every tab laid out."""
    register_btn = register_btn_popup(experiment=panel.experiment.name, register_func=register_func)
    container = custom_widgets_container([register_btn, runtime_holder()])
    navigator = panel.navigator(title=title, tab_area=True,
                                select_list=[panel.dataset_select, panel.data_select, model_select],
                                custom_widgets=[container])
    panel.panel_template(navigator)
    panel.initialize_panel()


def follow_dataset(panel, data):
    """Load the chosen dataset (when it resolves to a registered name); returns that name or None."""
    name = panel.get_registered_data_name(data)
    if name is not None:
        panel.load_experiment_data(name=name)
    return name


def follow_splits(panel):
    """Offer the splits of the panel's dataset; a split it lacks gives way to "test"."""
    splits = panel.get_data_select(default=panel.data_select.v_model).items
    panel.data_select.items = splits
    if panel.data_select.v_model not in splits:
        panel.data_select.v_model = "test" if "test" in splits else None


def wire(panel, model_select, connect_dataset, connect_model=None):
    """Attach the reactions to the tab selector and the three selects.

    Without `connect_model` a model change binds the one chosen model and lays the tabs out again.
    """
    if connect_model is None:
        def connect_model(widget, event, data):
            load_target_model(panel)
            panel.initialize_panel()

    def switch_btn(widget, event, data):
        panel.switch_tab_general(data)

    def connect_data(widget, event, data):
        panel.initialize_panel()

    panel.selected_item.on_event("change", switch_btn)
    panel.dataset_select.on_event("change", connect_dataset)
    panel.data_select.on_event("change", connect_data)
    model_select.on_event("change", connect_model)
    panel._connect_dataset = connect_dataset
    panel._connect_model = connect_model


def load_target_model(panel, loaded=None):
    """Bind the model chosen in the one-model select and a new suite over it.

    `loaded` is the model the base has just loaded for that choice; otherwise the model
    is read from the store unless it is the one already bound. Without a choice neither
    a model nor a suite is kept, so nothing of an earlier dataset stays in force.
    """
    name = panel.target_model_select.v_model
    if name is None:
        panel.target_model = None
        panel.ts = None
        panel._target_key = None
        return
    key = (name, panel.related_models[name])
    if loaded is not None:
        # the base's loader already cut the version from the model's name
        panel.target_model = loaded
    elif key != panel.__dict__.get("_target_key") or panel.target_model is None:
        model = panel.read_registered_model(name, key[1])
        model.name = cut_version(model.name)
        panel.target_model = model
    panel._target_key = key
    panel.ts = ValidationSuite(panel.ds, model=panel.target_model)


def no_model_errors(panel, errors):
    """Add a note to the loading errors when the dataset has no registered model."""
    if not errors and panel.__dict__.get("target_model_select") is not None and panel.target_model is None:
        name = panel.ds.name if panel.ds is not None else ""
        errors.append(v.Alert(type="warning", dense=True, outlined=True, class_="ma-2",
                              children=[NO_MODEL_TEXT % name]))
    return errors


def runtime_holder():
    """A header area that carries the chart runtime when this session has not sent it yet.

    A static chart draws with the runtime that the session's first chart output carried;
    the panels draw the hidden tabs first, whose areas are not in the page until shown,
    so the runtime goes into an area that always is.
    """
    holder = ipywidgets.Output()
    holder.add_class("chart-runtime")
    if vistana.render.kernel.session.pending(False):
        with holder:
            vistana.load_runtime(gl=False)
    return holder


def tab_entry(display_name, panel_func, update_func, icon):
    return {"display_name": display_name, "panel_func": panel_func, "update_func": update_func, "icon": icon,
            "output_area": [], "latest_result": None}


def _cell(value):
    if isinstance(value, (bool, np.bool_)):
        return bool(value)
    if value is None or isinstance(value, (int, float, np.integer, np.floating)):
        # numbers to four significant digits, a missing one an empty cell
        return cell_value(value)
    return str(value)


class ModelTestingBoard(BasePanel):
    """Panel for testing model"""

    @strict_args
    def __init__(self, experiment, data_select_disable=False, param_dict: Optional[dict] = None):
        self.target_model = None
        self.ts = None
        open_selection(self, experiment, data_select_disable, param_dict, multiple_select=False)
        self.target_model_select = self.model_select
        load_target_model(self, loaded=self.model)
        if param_dict is None:
            task_type, feature_names, target_name = dataset_description(self)
            metrics = metric_list(task_type)
            self.param_dict = {
                "performance": {
                    "metric": {"default": metrics[0], "type": str, "info": metrics, "label": "Metric"},
                    "residual_feature": {"default": residual_default(feature_names, target_name), "type": str,
                                         "info": [target_name] + feature_names, "label": "X-Axis:"},
                },
                "reliability": {"alpha": coverage_setting(), "threshold": worst_ratio_setting()},
                "robustness": robustness_settings(metrics, feature_names, worst_ratio=True),
                "resilience": {
                    "method": resilience_method_setting(),
                    "alpha": {"default": WORST_RATIOS[0], "type": str, "info": list(WORST_RATIOS),
                              "label": "Worst Ratio"},
                    "metric": {"default": metrics[0], "type": str, "info": list(metrics), "label": "Metric"},
                },
            }
            self.param_dict["reliability"]["alpha"]["disabled"] = task_type == CLASSIFICATION
            self.sort_out_param()
        self.switch_dict = shift_tabs(self, "mdi-clipboard-list-outline", "mdi-file-search-outline")
        new_outputs(self, ["performance_output", "reliability_output", "reliability_output2", "reliability_output3",
                           "robustness_output", "robustness_output2", "robustness_output3", "resilience_output",
                           "resilience_output2", "resilience_output3"])
        self.performance_table = PlovixSimpleTable(headers=[], desserts=[], style_=TABLE_STYLE)

    # ------------------------------------------------------------------ model

    def get_loading_error(self, model_selected=None):
        """The base's loading errors, and a note when the dataset has no registered model."""
        return no_model_errors(self, BasePanel.get_loading_error(self, model_selected=model_selected))

    # -------------------------------------------------------------- tab builders

    def _performance_panel(self):
        cards = [self.display_card(self.performance_table, lg=12, padding_y=False),
                 self.display_card(self.performance_output, lg=12, padding_x=True, padding_y=False)]
        return build_tab(self, "performance", cards, self._update_performance)

    def _shift_cards(self, first, second, third):
        return [self.display_card(first, padding_y=False), self.display_card(second, padding_y=False),
                self.display_card(third, lg=12, padding_x=True, padding_y=False)]

    def _reliability_panel(self):
        cards = self._shift_cards(self.reliability_output, self.reliability_output2, self.reliability_output3)
        return build_tab(self, "reliability", cards, self._update_reliability)

    def _robustness_panel(self):
        cards = self._shift_cards(self.robustness_output, self.robustness_output2, self.robustness_output3)
        return build_tab(self, "robustness", cards, self._update_robustness)

    def _resilience_panel(self):
        cards = self._shift_cards(self.resilience_output, self.resilience_output2, self.resilience_output3)
        return build_tab(self, "resilience", cards, self._update_resilience)

    # ---------------------------------------------------------------------- runs

    def _split(self):
        return self.data_select.v_model

    def _setting(self, tab, key):
        return self.param_dict[tab][key]["output"]

    def _sizes(self):
        height = self.flex_height(cols=2, rows=2)
        width = self.flex_width()
        half_width = self.flex_width(cols=2)
        full = {"height": height, "width": width}
        half = {"height": height, "width": half_width}
        box = (half_width if isinstance(half_width, str) else half_width / 100, height / 100)
        return full, half, box

    def _update_performance(self):
        result = self.ts.diagnose_accuracy_table(test_dataset=self._split())
        table = result.table.reset_index()
        self.performance_table.desserts = [[_cell(item) for item in row] for row in table.values.tolist()]
        self.performance_table.headers = [""] + [str(name) for name in list(table.columns)[1:]]
        full, _, _ = self._sizes()
        residual = None
        with self.performance_output:
            clear_output()
            feature = self._setting("performance", "residual_feature")
            residual = self.ts.diagnose_residual_analysis(features=feature, dataset=self._split())
            # the feature's axis in the user's units where the processing can be undone
            if feature in list(self.ds.feature_names):
                points_in_user_units(residual.options, self.ds, feature, raw_dataset(self.experiment, self.ds))
            residual.options["figsize"] = full
            vistana.vistana_plot(residual.options)
        if residual is None:
            # the error is shown in the chart's area; there is no new result to keep
            return None
        latest = copy.deepcopy(residual)
        latest.table = table
        self.switch_dict["performance"]["latest_result"] = latest
        return None

    def _update_reliability(self):
        alpha = coverage_alpha(self._setting("reliability", "alpha"))
        split = self._split()
        result = self.ts.diagnose_reliability(train_dataset=split, test_dataset=split,
                                              width_threshold=self._setting("reliability", "threshold"),
                                              alpha=alpha)
        self._shift_display("reliability", result, lambda: result.value["data_info"])
        return None

    def _update_robustness(self):
        levels = noise_levels(self._setting("robustness", "noise_levels"))
        result = self.ts.diagnose_robustness(dataset=self._split(),
                                             threshold=self._setting("robustness", "threshold"),
                                             perturb_features=self._setting("robustness", "perturb_features"),
                                             perturb_method=self._setting("robustness", "perturb_method"),
                                             noise_levels=levels,
                                             metric=self._setting("robustness", "metric"),
                                             random_state=self._setting("robustness", "random_state"))

        def first_level():
            keys = list(result.value)
            if not keys:
                raise KeyError("The robustness result holds no noise level.")
            return result.value[keys[0]]["data_info"]

        self._shift_display("robustness", result, first_level)
        return None

    def _update_resilience(self):
        result = self.ts.diagnose_resilience(dataset=self._split(),
                                             method=self._setting("resilience", "method"),
                                             metric=self._setting("resilience", "metric"))
        ratio = self._setting("resilience", "alpha")
        self._shift_display("resilience", result, lambda: ratio_entry(result.value, ratio)["data_info"])
        return None

    def _shift_display(self, tab, result, take_data_info):
        """The test's chart, the worst-versus-base distances and the linked density chart."""
        outputs = [getattr(self, tab + "_output"), getattr(self, tab + "_output2"),
                   getattr(self, tab + "_output3")]
        full, half, box = self._sizes()
        options = result.options
        options["figsize"] = full
        shift = ShiftCompare(self.ts)
        setattr(self, tab + "_dist_shift", shift)
        chart_id = SHIFT_PREFIX + str(time.time())
        data_info = take_data_info()
        # the density chart a click draws gets the size of the one drawn first, in pixels
        distance = shift.shift_compare(data_info=data_info, distance_metric="PSI", link_id=chart_id,
                                       additional_info={"figsize": (half["width"], half["height"]),
                                                        "link_id": chart_id},
                                       figsize=box)
        options2 = distance.options
        # the density charts (the one drawn now and those a click draws) in the user's units
        raw = raw_dataset(self.experiment, self.ds)
        for feature, tree in (shift.options_all.get("density") or {}).items():
            if feature in distance.value["features"]:
                chart_in_user_units(tree, self.ds, feature, raw)
        setattr(self, tab + "_event_id", options2["event"]["event_id"])
        with outputs[0]:
            clear_output()
            options2["style"]["overflow"] = "hidden"
            vistana.vistana_plot(options2)
        density = None
        with outputs[1]:
            clear_output()
            vistana.Figure(chart_id=chart_id, figsize=box).show()
            density = shift.options_all["density"][distance.value["features"][0]]
            density["figsize"] = half
            density["link_id"] = chart_id
            density["style"]["overflow"] = "hidden"
            vistana.vistana_plot(density)
        with outputs[2]:
            clear_output()
            vistana.vistana_plot(options)
        if density is None:
            return None
        latest = copy.deepcopy(result)
        latest.options = {"summary": options, "distance": options2, "shift_compare": density}
        self.switch_dict[tab]["latest_result"] = latest
        return None

    # -------------------------------------------------------------------- layout

    def show_panel(self):
        """Get whole model test panel"""
        panel = self

        def register_test():
            results = {key: copy.deepcopy(panel.switch_dict[key]["latest_result"])
                       for key in ("resilience", "reliability")}
            for key in ("resilience", "reliability"):
                event_id = panel.__dict__.get(key + "_event_id")
                if event_id is None or results[key] is None:
                    continue
                state = get_resource(event_id)
                if "selected" not in state:
                    continue
                feature = state["selected"]
                tree = getattr(panel, key + "_dist_shift").options_all["density"][feature]
                changed = results[key]
                if changed.inputs is None:
                    changed.inputs = {}
                changed.inputs["feature"] = feature
                changed.options["shift_compare"] = tree
                panel.switch_dict[key]["latest_result"] = changed
            panel.register_test_general()

        lay_out(self, "Model Test", register_test, self.target_model_select)

        def connect_dataset(widget, event, data):
            name = follow_dataset(panel, data)
            task_type, feature_names, target_name = dataset_description(panel)
            follow_dataset_settings(panel.param_dict, task_type, feature_names, target_name)
            panel.sort_out_param()
            for key in ("performance", "robustness", "resilience", "reliability"):
                panel.refresh_setting_widgets(key)
            # the base refreshes the select and loads its first model, once
            panel.get_model_select(relate_data=name, multiple_select=False)
            follow_splits(panel)
            load_target_model(panel, loaded=panel.model)
            panel.initialize_panel()

        wire(self, self.target_model_select, connect_dataset)
        return self.whole_panel
