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
from vistana.render.local_server.utils import get_resource

from .base import BasePanel, _cut_version as cut_version
from .component import custom_widgets_container, register_btn_popup
from ..custom_widgets import PlovixSimpleTable
from ..utils.shift_compare import ShiftCompare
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
        performance["residual_feature"]["default"] = target_name
    param_dict["robustness"]["metric"]["info"] = metrics
    param_dict["robustness"]["metric"]["default"] = metrics[0]
    param_dict["robustness"]["perturb_features"]["info"] = [ALL_FEATURES] + list(feature_names)
    param_dict["robustness"]["perturb_features"]["default"] = ALL_FEATURES
    param_dict["resilience"]["metric"]["info"] = metrics
    param_dict["resilience"]["metric"]["default"] = metrics[0]
    param_dict["reliability"]["alpha"]["disabled"] = task_type == CLASSIFICATION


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


def name_areas(panel):
    """Give every output area of a panel its attribute name as a class in the page ("reliability-output2")."""
    for attribute, area in list(vars(panel).items()):
        if attribute.endswith(("_output", "_output2", "_output3")):
            area.add_class(attribute.replace("_", "-"))


def runtime_holder():
    """A header area that carries the chart runtime when this session has not sent it yet.

    A static chart draws with the runtime that the session's first chart output carried;
    the panels draw the hidden tabs first, whose areas are not in the page until shown,
    so the runtime goes into an area that always is.
    """
    holder = ipywidgets.Output()
    holder.add_class("chart-runtime")
    if vistana.runtime.session.pending(False):
        with holder:
            vistana.load_runtime(gl=False)
    return holder


def tab_entry(display_name, panel_func, update_func, icon):
    return {"display_name": display_name, "panel_func": panel_func, "update_func": update_func, "icon": icon,
            "output_area": [], "latest_result": None}


def _cell(value):
    if isinstance(value, (bool, np.bool_)):
        return bool(value)
    if isinstance(value, (int, np.integer)):
        return int(value)
    if isinstance(value, (float, np.floating)):
        number = float(value)
        return round(number, 6) if np.isfinite(number) else str(number)
    return str(value)


class ModelTestingBoard(BasePanel):
    """Panel for testing model"""

    @strict_args
    def __init__(self, experiment, data_select_disable=False, param_dict: Optional[dict] = None):
        BasePanel.__init__(self, experiment=experiment, data_select_disable=data_select_disable,
                           overflow_y="visible", param_dict=param_dict)
        self.get_dataset_select(splitted=True)
        self.data_select = self.get_data_select(default="test")
        relate_data = self.dataset_list[0] if self.dataset_list else ""
        self.target_model = None
        self.ts = None
        # one select of one model; the base loads the chosen model once
        self.get_model_select(relate_data=relate_data, multiple_select=False)
        self.target_model_select = self.model_select
        self._take_loaded_model()
        if param_dict is None:
            task_type, feature_names, target_name = dataset_description(self)
            metrics = metric_list(task_type)
            self.param_dict = {
                "performance": {
                    "metric": {"default": metrics[0], "type": str, "info": metrics, "label": "Metric"},
                    "residual_feature": {"default": target_name, "type": str,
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
        self.switch_dict = {
            "performance": tab_entry("Performance", self._performance_panel, self._update_performance,
                                     "mdi-chart-bar"),
            "reliability": tab_entry("Reliability", self._reliability_panel, self._update_reliability,
                                     "mdi-sticker-check-outline"),
            "robustness": tab_entry("Robustness", self._robustness_panel, self._update_robustness,
                                    "mdi-clipboard-list-outline"),
            "resilience": tab_entry("Resilience", self._resilience_panel, self._update_resilience,
                                    "mdi-file-search-outline"),
        }
        self.performance_output = ipywidgets.Output()
        self.reliability_output = ipywidgets.Output()
        self.reliability_output2 = ipywidgets.Output()
        self.reliability_output3 = ipywidgets.Output()
        self.robustness_output = ipywidgets.Output()
        self.robustness_output2 = ipywidgets.Output()
        self.robustness_output3 = ipywidgets.Output()
        self.resilience_output = ipywidgets.Output()
        self.resilience_output2 = ipywidgets.Output()
        self.resilience_output3 = ipywidgets.Output()
        self.performance_table = PlovixSimpleTable(headers=[], desserts=[], style_=TABLE_STYLE)
        name_areas(self)

    # ------------------------------------------------------------------ model

    def _take_loaded_model(self):
        """Bind the model the base loaded for the select's choice and a suite over it.

        Without a model neither is kept, so nothing of an earlier dataset stays in force.
        """
        name = self.target_model_select.v_model
        if name is None:
            self.target_model = None
            self.ts = None
            self._target_key = None
            return
        # the base's loader already cut the version from the model's name
        self.target_model = self.model
        self._target_key = (name, self.related_models[name])
        self.ts = ValidationSuite(self.ds, model=self.target_model)

    def _load_target_model(self):
        """Load the select's model (unless it is the one already loaded) and a new suite."""
        name = self.target_model_select.v_model
        if name is None:
            self.target_model = None
            self.ts = None
            self._target_key = None
            return
        key = (name, self.related_models[name])
        if key != self._target_key or self.target_model is None:
            model = self.model_zoo.load_registered_model(name=name, version=key[1])
            model.name = cut_version(model.name)
            self.target_model = model
            self._target_key = key
        self.ts = ValidationSuite(self.ds, model=self.target_model)

    def get_loading_error(self, model_selected=None):
        """The base's loading errors, and a note when the dataset has no registered model."""
        errors = BasePanel.get_loading_error(self, model_selected=model_selected)
        if not errors and self.__dict__.get("target_model_select") is not None and self.target_model is None:
            name = self.ds.name if self.ds is not None else ""
            errors.append(v.Alert(type="warning", dense=True, outlined=True, class_="ma-2",
                                  children=[NO_MODEL_TEXT % name]))
        return errors

    # -------------------------------------------------------------- tab builders

    def _build_tab(self, key, cards, update):
        entry = self.switch_dict[key]
        if entry["output_area"]:
            return None
        whole = [v.Row(children=cards)]
        update()
        entry["output_area"] = whole
        return None

    def _performance_panel(self):
        if self.switch_dict["performance"]["output_area"]:
            return None
        cards = [self.display_card(self.performance_table, lg=12, padding_y=False),
                 self.display_card(self.performance_output, lg=12, padding_x=True, padding_y=False)]
        return self._build_tab("performance", cards, self._update_performance)

    def _shift_cards(self, first, second, third):
        return [self.display_card(first, padding_y=False), self.display_card(second, padding_y=False),
                self.display_card(third, lg=12, padding_x=True, padding_y=False)]

    def _reliability_panel(self):
        if self.switch_dict["reliability"]["output_area"]:
            return None
        cards = self._shift_cards(self.reliability_output, self.reliability_output2, self.reliability_output3)
        return self._build_tab("reliability", cards, self._update_reliability)

    def _robustness_panel(self):
        if self.switch_dict["robustness"]["output_area"]:
            return None
        cards = self._shift_cards(self.robustness_output, self.robustness_output2, self.robustness_output3)
        return self._build_tab("robustness", cards, self._update_robustness)

    def _resilience_panel(self):
        if self.switch_dict["resilience"]["output_area"]:
            return None
        cards = self._shift_cards(self.resilience_output, self.resilience_output2, self.resilience_output3)
        return self._build_tab("resilience", cards, self._update_resilience)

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
            residual = self.ts.diagnose_residual_analysis(features=self._setting("performance", "residual_feature"),
                                                          dataset=self._split())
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

        register_btn = register_btn_popup(experiment=self.experiment.name, register_func=register_test)
        container = custom_widgets_container([register_btn, runtime_holder()])
        navigator = self.navigator(title="Model Test", tab_area=True,
                                   select_list=[self.dataset_select, self.data_select, self.target_model_select],
                                   custom_widgets=[container])
        self.panel_template(navigator)
        self.initialize_panel()

        def switch_btn(widget, event, data):
            panel.switch_tab_general(data)

        def connect_dataset(widget, event, data):
            name = panel.get_registered_data_name(data)
            if name is not None:
                panel.load_experiment_data(name=name)
            task_type, feature_names, target_name = dataset_description(panel)
            follow_dataset_settings(panel.param_dict, task_type, feature_names, target_name)
            panel.sort_out_param()
            for key in ("performance", "robustness", "resilience", "reliability"):
                panel.refresh_setting_widgets(key)
            # the base refreshes the select and loads its first model, once
            panel.get_model_select(relate_data=name, multiple_select=False)
            panel.data_select.items = panel.get_data_select(default=panel.data_select.v_model).items
            if panel.data_select.v_model not in panel.data_select.items:
                panel.data_select.v_model = "test" if "test" in panel.data_select.items else None
            panel._take_loaded_model()
            panel.initialize_panel()

        def connect_data(widget, event, data):
            panel.initialize_panel()

        def connect_model(widget, event, data):
            panel._load_target_model()
            panel.initialize_panel()

        self.selected_item.on_event("change", switch_btn)
        self.dataset_select.on_event("change", connect_dataset)
        self.data_select.on_event("change", connect_data)
        self.target_model_select.on_event("change", connect_model)
        self._connect_model = connect_model
        self._connect_dataset = connect_dataset
        return self.whole_panel
