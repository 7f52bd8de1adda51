# cython: annotation_typing=False
"""`ModelVersusBoard`: several registered models side by side on the same four tests."""

from typing import Optional

import ipyvuetify as v
import ipywidgets
from IPython.display import clear_output

import vistana

from .base import BasePanel, _cut_version
from .component import custom_widgets_container, register_btn_popup
from .testing_board import (
    CLASSIFICATION,
    coverage_alpha,
    coverage_setting,
    dataset_description,
    follow_dataset_settings,
    metric_list,
    name_areas,
    noise_levels,
    resilience_method_setting,
    robustness_settings,
    runtime_holder,
    tab_entry,
)
from ...testsuite.validation_suite import ValidationSuite
from ...utils.helper import strict_args


class ModelVersusBoard(BasePanel):
    """Panel for comparing models"""

    @strict_args
    def __init__(self, experiment, data_select_disable=False, param_dict: Optional[dict] = None):
        BasePanel.__init__(self, experiment=experiment, data_select_disable=data_select_disable,
                           overflow_y="visible", param_dict=param_dict)
        self.get_dataset_select(splitted=True)
        self.data_select = self.get_data_select(default="test")
        relate_data = self.dataset_list[0] if self.dataset_list else ""
        self.get_model_select(relate_data=relate_data)
        self._keep_loaded()
        self.ts = ValidationSuite(self.ds, models=self.models)
        if param_dict is None:
            task_type, feature_names, _ = dataset_description(self)
            metrics = metric_list(task_type)
            self.param_dict = {
                "performance": {"metric": {"default": metrics[0], "type": str, "info": metrics, "label": "Metric"}},
                "reliability": {"alpha": coverage_setting()},
                "robustness": robustness_settings(metrics, feature_names, worst_ratio=False),
                "resilience": {
                    "method": resilience_method_setting(),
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
                                    "mdi-file-search-outline"),
            "resilience": tab_entry("Resilience", self._resilience_panel, self._update_resilience,
                                    "mdi-clipboard-list-outline"),
        }
        self.performance_output = ipywidgets.Output()
        self.reliability_output = ipywidgets.Output()
        self.reliability_output2 = ipywidgets.Output()
        self.robustness_output = ipywidgets.Output()
        self.resilience_output = ipywidgets.Output()
        name_areas(self)

    # ------------------------------------------------------------------ models

    def _keep_loaded(self):
        """Remember the models the base loaded for the select's choice, by name and version."""
        chosen = list(self.model_select.v_models)
        self._loaded = {name: (self.related_models[name], model) for name, model in zip(chosen, self.models)}

    def _chosen_models(self, names):
        """The models of `names`; only those not loaded for the current choice are read from the store."""
        loaded = {}
        models = []
        for name in names:
            version = self.related_models[name]
            known = self._loaded.get(name)
            if known is not None and known[0] == version:
                model = known[1]
            else:
                model = self.model_zoo.load_registered_model(name=name, version=version)
                model.name = _cut_version(model.name)
            loaded[name] = (version, model)
            models.append(model)
        self._loaded = loaded
        return models

    def get_loading_error(self, model_selected=None):
        """The base's loading errors; without an explicit choice, those of the model select's."""
        if model_selected is None and self.__dict__.get("model_select") is not None:
            model_selected = list(self.model_select.v_models)
        return BasePanel.get_loading_error(self, model_selected=model_selected)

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
        cards = [self.display_card(self.performance_output, lg=12, padding_x=True)]
        return self._build_tab("performance", cards, self._update_performance)

    def _reliability_panel(self):
        cards = [self.display_card(self.reliability_output), self.display_card(self.reliability_output2)]
        return self._build_tab("reliability", cards, self._update_reliability)

    def _robustness_panel(self):
        cards = [self.display_card(self.robustness_output, lg=12, padding_x=True)]
        return self._build_tab("robustness", cards, self._update_robustness)

    def _resilience_panel(self):
        cards = [self.display_card(self.resilience_output, lg=12, padding_x=True)]
        return self._build_tab("resilience", cards, self._update_resilience)

    # ---------------------------------------------------------------------- runs

    def _setting(self, tab, key):
        return self.param_dict[tab][key]["output"]

    def _update_performance(self):
        with self.performance_output:
            clear_output()
            result = self.ts.compare_accuracy_table(test_dataset=self.data_select.v_model)
            self.switch_dict["performance"]["latest_result"] = result
            tree = result.options[self._setting("performance", "metric")]
            tree["figsize"] = {"height": self.flex_height(), "width": self.flex_width()}
            vistana.vistana_plot(tree)
        return None

    def _half_chart(self, tree):
        tree["figsize"] = {"height": self.flex_height(cols=2), "width": self.flex_width(cols=2)}
        tree["xAxis"][0]["axisLabel"]["rotate"] = 45
        tree["legend"]["show"] = False
        return tree

    def _update_reliability(self):
        split = self.data_select.v_model
        result = None
        with self.reliability_output:
            clear_output()
            alpha = coverage_alpha(self._setting("reliability", "alpha"))
            result = self.ts.compare_reliability(train_dataset=split, test_dataset=split, alpha=alpha)
            self.switch_dict["reliability"]["latest_result"] = result
            vistana.vistana_plot(self._half_chart(result.options["width"]))
        with self.reliability_output2:
            clear_output()
            # only this run's coverage: after a failed comparison the area stays empty
            if result is not None:
                vistana.vistana_plot(self._half_chart(result.options["coverage"]))
        return None

    def _update_robustness(self):
        with self.robustness_output:
            clear_output()
            levels = noise_levels(self._setting("robustness", "noise_levels"))
            result = self.ts.compare_robustness(dataset=self.data_select.v_model,
                                                perturb_features=self._setting("robustness", "perturb_features"),
                                                perturb_method=self._setting("robustness", "perturb_method"),
                                                noise_levels=levels,
                                                metric=self._setting("robustness", "metric"),
                                                random_state=self._setting("robustness", "random_state"))
            self.switch_dict["robustness"]["latest_result"] = result
            result.options["figsize"] = {"height": self.flex_height(), "width": self.flex_width()}
            vistana.vistana_plot(result.options)
        return None

    def _update_resilience(self):
        with self.resilience_output:
            clear_output()
            result = self.ts.compare_resilience(dataset=self.data_select.v_model,
                                                method=self._setting("resilience", "method"),
                                                metric=self._setting("resilience", "metric"))
            self.switch_dict["resilience"]["latest_result"] = result
            result.options["figsize"] = {"height": self.flex_height(), "width": self.flex_width()}
            vistana.vistana_plot(result.options)
        return None

    # -------------------------------------------------------------------- layout

    def show_panel(self):
        """Get whole model comparison panel"""
        panel = self
        register_btn = register_btn_popup(experiment=self.experiment.name, register_func=self.register_test_general)
        container = custom_widgets_container([register_btn, runtime_holder()])
        navigator = self.navigator(title="Model Comparison", tab_area=True,
                                   select_list=[self.dataset_select, self.data_select, self.model_select],
                                   custom_widgets=[container])
        self.panel_template(navigator)
        self.initialize_panel()

        def switch_btn(widget, event, data):
            panel.switch_tab_general(data)

        def connect_dataset(widget, event, data):
            name = panel.get_registered_data_name(data)
            if name is not None:
                panel.load_experiment_data(name=name)
            task_type, feature_names, _ = dataset_description(panel)
            follow_dataset_settings(panel.param_dict, task_type, feature_names)
            panel.sort_out_param()
            for key in ("performance", "robustness", "resilience", "reliability"):
                panel.refresh_setting_widgets(key)
            # the base loads the models it chooses for the new dataset; they are kept, not read again
            panel.get_model_select(relate_data=name)
            panel._keep_loaded()
            splits = panel.get_data_select(default=panel.data_select.v_model).items
            panel.data_select.items = splits
            if panel.data_select.v_model not in splits:
                panel.data_select.v_model = "test" if "test" in splits else None
            connect_model(None, None, list(panel.model_select.v_models))

        def connect_data(widget, event, data):
            panel.initialize_panel()

        def connect_model(widget, event, data):
            names = list(data or [])
            panel.models = panel._chosen_models(names)
            errors = panel.get_loading_error(model_selected=names)
            if not errors:
                panel.ts = ValidationSuite(panel.ds, models=panel.models)
                panel.initialize_panel()
            else:
                panel.whole_panel.children[1].children[0].children = errors

        self.selected_item.on_event("change", switch_btn)
        self.dataset_select.on_event("change", connect_dataset)
        self.data_select.on_event("change", connect_data)
        self.model_select.on_event("change", connect_model)
        self._connect_model = connect_model
        self._connect_dataset = connect_dataset
        return self.whole_panel
