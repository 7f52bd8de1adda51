# cython: annotation_typing=False
"""`ModelVersusBoard`: several registered models side by side on the same four tests."""

from typing import Optional

from IPython.display import clear_output

import vistana

from .base import BasePanel, _cut_version
from .testing_board import (
    CLASSIFICATION,
    build_tab,
    coverage_alpha,
    coverage_setting,
    dataset_description,
    follow_dataset,
    follow_dataset_settings,
    follow_splits,
    lay_out,
    metric_list,
    new_outputs,
    noise_levels,
    open_selection,
    resilience_method_setting,
    robustness_settings,
    shift_tabs,
    wire,
)
from ...testsuite.validation_suite import ValidationSuite
from ...utils.helper import strict_args


class ModelVersusBoard(BasePanel):
    """Panel for comparing models"""

    @strict_args
    def __init__(self, experiment, data_select_disable=False, param_dict: Optional[dict] = None):
        open_selection(self, experiment, data_select_disable, param_dict, multiple_select=True)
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
        self.switch_dict = shift_tabs(self, "mdi-file-search-outline", "mdi-clipboard-list-outline")
        new_outputs(self, ["performance_output", "reliability_output", "reliability_output2", "robustness_output",
                           "resilience_output"])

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
                model = self.read_registered_model(name, version)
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

    def initialize_panel(self):
        """Run the shown tab only; the others run when first shown. Every tab compares every
        model, so opening or adding a model costs one comparison, not four."""
        self._base_initialized = True
        errors = self.get_loading_error()
        if errors:
            self._show_settings()
            self._show_errors(errors)
            return None
        for entry in self.switch_dict.values():
            entry["output_area"] = []
        self._base_show_tab(run=True)
        return None

    # -------------------------------------------------------------- tab builders

    def _performance_panel(self):
        cards = [self.display_card(self.performance_output, lg=12, padding_x=True)]
        return build_tab(self, "performance", cards, self._update_performance)

    def _reliability_panel(self):
        cards = [self.display_card(self.reliability_output), self.display_card(self.reliability_output2)]
        return build_tab(self, "reliability", cards, self._update_reliability)

    def _robustness_panel(self):
        cards = [self.display_card(self.robustness_output, lg=12, padding_x=True)]
        return build_tab(self, "robustness", cards, self._update_robustness)

    def _resilience_panel(self):
        cards = [self.display_card(self.resilience_output, lg=12, padding_x=True)]
        return build_tab(self, "resilience", cards, self._update_resilience)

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
        lay_out(self, "Model Comparison", self.register_test_general, self.model_select)

        def connect_dataset(widget, event, data):
            name = follow_dataset(panel, data)
            task_type, feature_names, _ = dataset_description(panel)
            follow_dataset_settings(panel.param_dict, task_type, feature_names)
            panel.sort_out_param()
            for key in ("performance", "robustness", "resilience", "reliability"):
                panel.refresh_setting_widgets(key)
            # the base loads the models it chooses for the new dataset; they are kept, not read again
            panel.get_model_select(relate_data=name)
            panel._keep_loaded()
            follow_splits(panel)
            connect_model(None, None, list(panel.model_select.v_models))

        def connect_model(widget, event, data):
            names = list(data or [])
            panel.models = panel._chosen_models(names)
            errors = panel.get_loading_error(model_selected=names)
            if not errors:
                panel.ts = ValidationSuite(panel.ds, models=panel.models)
                panel.initialize_panel()
            else:
                panel.whole_panel.children[1].children[0].children = errors

        wire(self, self.model_select, connect_dataset, connect_model)
        return self.whole_panel
