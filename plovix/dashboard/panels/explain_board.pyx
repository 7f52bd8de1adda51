# cython: annotation_typing=False
"""`ExplainBoard`: the "Model Explainability" panel.

For one registered model and one data split it shows, in the Global tab, the feature
importance linked to the effect chart of the clicked feature and, in the Local tab, the
explanation of one sample; each tab offers the model's own interpretation ("Inherent
Interpretability") or model-agnostic explainers ("Post-hoc Explainability"). A mixture of
experts gets an expert setting on both tabs.
"""

import copy
import time

import ipyvuetify as v
import ipywidgets as widgets
import numpy as np
from IPython.display import clear_output, display

import vistana
from vistana.events import get_resource

from .base import BasePanel, _cut_version
from .component import custom_widgets_container, register_btn_popup
from ..utils.explainability import (
    DECISION_TREES,
    MIXTURE_OF_EXPERTS,
    NO_EFFECT_MESSAGE,
    Explainability,
    has_inherent_view,
    release_link,
)
from ..utils.user_units import UserUnits, raw_dataset
from ...testsuite.validation_suite import ValidationSuite
from ...utils.helper import strict_args
from ...utils.results import ValidationResult

INHERENT = "Inherent Interpretability"
POST_HOC = "Post-hoc Explainability"
LOAD_FAILED_MESSAGE = "The model %s could not be loaded (the panel keeps the previous model): %s"
# wide enough for "Inherent Interpretability" whole
METHOD_STYLE = "max-width: 300px; min-width: 270px"


def _method_setting():
    return {"default": INHERENT, "type": str, "info": [INHERENT, POST_HOC], "label": "Method",
            "control": {"model_idx": [INHERENT]}}


def _default_settings():
    return {"global": {"method": _method_setting()},
            "local": {"method": _method_setting(),
                      "sample_idx": {"default": "0", "type": int, "info": {"step": 1, "min": 0, "max": 10000},
                                     "label": "Sample Index"}}}


def _error_column(exc):
    alert = v.Alert(class_="mx-4 py-2", children=[str(exc)], type="error", dense=True, dismissible=True)
    return v.Col(class_="d-flex pt-2 pb-0", cols="12", sm="12", children=[alert])


def _class_name(model):
    return "" if model is None else type(model).__name__


class ExplainBoard(BasePanel):
    """Panel for tesing explainability of model

    Parameters
    ----------
    experiment : Experiment
        The experiment whose registered datasets and models the panel offers.
    data_select_disable : bool, default=False
        Disable the dataset select.
    param_dict : dict, default=None
        Settings {"global": {...}, "local": {...}} replacing the default ones.
    """

    @strict_args
    def __init__(self, experiment, data_select_disable=False, param_dict: dict = None):
        super().__init__(experiment=experiment, data_select_disable=data_select_disable, param_dict=param_dict)
        self.get_dataset_select(splitted=True)
        self.data_select = self.get_data_select(default="test")
        related = self.dataset_list[0] if self.dataset_list else ""
        self.get_model_select(relate_data=related, multiple_select=False)
        if param_dict is None:
            self.param_dict = _default_settings()
            self.sort_out_param()
        self.switch_dict = {
            "global": {"display_name": "Global", "panel_func": self._global_panel, "update_func": self._update_global,
                       "icon": "mdi-table-column", "output_area": [], "latest_result": None},
            "local": {"display_name": "Local", "panel_func": self._local_panel, "update_func": self._update_local,
                      "icon": "mdi-table-row", "output_area": [], "latest_result": None},
        }
        self.global_out = widgets.Output()
        self.global_out2 = widgets.Output()
        self.local_out = widgets.Output()
        self.local_out2 = widgets.Output()
        self.global_output_widgets = v.Row(children=[])
        self.local_output_widgets = v.Row(children=[])
        suite = ValidationSuite(dataset=self.ds, model=self.model)
        self.explainability_obj = self._engine(suite, self.model)
        self.event_id = None

    def _engine(self, suite, model):
        """The engine over `suite`; its charts read in the user's units where the dataset's
        processing can be undone."""
        engine = Explainability(suite, model_name=_class_name(model))
        dataset = suite.get_dataset()
        engine.units = UserUnits(dataset, lambda: raw_dataset(self.experiment, dataset))
        return engine

    def _new_setting_widget(self, tab, key, entry):
        widget = BasePanel._new_setting_widget(self, tab, key, entry)
        if key == "method":
            widget.style_ = METHOD_STYLE
        return widget

    def _setting_changed(self, tab, key, widget, data):
        """A setting change; the Method is one choice for both tabs: the other tab follows it and
        is computed anew when it is shown, rather than showing the other method there."""
        BasePanel._setting_changed(self, tab, key, widget, data)
        entry = self.param_dict.get(tab, {}).get(key)
        if key != "method" or entry is None or "output" not in entry:
            return None
        for other in ("global", "local"):
            method = self.param_dict.get(other, {}).get("method")
            if other == tab or method is None or method.get("output") == entry["output"]:
                continue
            method["default"] = entry["output"]
            self.refresh_setting_widgets(other)
            # a widget kept by the refresh still shows the old choice
            self._base_widgets[other]["method"].v_model = entry["output"]
            method["output"] = entry["output"]
            self._apply_controls(other)
            self.switch_dict[other]["output_area"] = []
        return None

    def _global_panel(self):
        if self.switch_dict["global"]["output_area"]:
            return None
        self.switch_dict["global"]["output_area"] = [self.global_output_widgets]
        self._update_global()
        return None

    def _local_panel(self):
        if self.switch_dict["local"]["output_area"]:
            return None
        self.switch_dict["local"]["output_area"] = [self.local_output_widgets]
        self._update_local()
        return None

    def _expert_index(self, tab):
        settings = self.param_dict[tab]
        return int(settings["model_idx"]["output"]) if "model_idx" in settings else 0

    def _suite_names(self):
        ts = self.explainability_obj.ts
        return ts.get_dataset().name, ts.get_model().name

    def _draw_effect(self, link_id, tree):
        """Inside `global_out2`: the box that carries the link id, then the effect chart drawn into it."""
        width = self.flex_width(cols=2)
        if not isinstance(width, str):
            width = self.flex_width(cols=2) / 100
        height = self.flex_height(cols=2) / 100
        vistana.Figure(chart_id=link_id, figsize=(width, height)).show()
        vistana.vistana_plot(tree)

    def _update_global(self):
        method = self.param_dict["global"]["method"]["output"]
        engine = self.explainability_obj
        split = self.data_select.v_model
        half = (self.flex_width(cols=2), self.flex_height(cols=2))
        previous = self.event_id
        if method == INHERENT:
            model_idx = self._expert_index("global")
            link_id = "interpret_effect" + str(time.time())
            try:
                options = engine.interpret_global_imp(link_id=link_id, dataset=split, model_idx=model_idx,
                                                      figsize=(self.flex_height(cols=2), self.flex_height(cols=2))
                                                      ).options
            except Exception as exc:  # shown in the tab in place of the charts
                self.global_output_widgets.children = [_error_column(exc)]
                return None
            if _class_name(self.model) in DECISION_TREES:
                options["figsize"] = {"width": self.flex_width(), "height": self.flex_height()}
                with self.global_out2:
                    clear_output()
                self.global_output_widgets.children = [self.display_card(self.global_out, lg=12)]
                with self.global_out:
                    clear_output()
                    vistana.vistana_plot(options)
                # the tree diagram replaced the last importance chart
                release_link(previous)
                data, model = self._suite_names()
                self.switch_dict["global"]["latest_result"] = ValidationResult(
                    key="explain_global", data=data, model=model, inputs={"dataset": split},
                    options={"result1": options, "result2": None})
                return None
        else:
            link_id = "explain_effect" + str(time.time())
            options = engine.explain_global_imp(link_id=link_id, dataset=split, figsize=half).options
        self.event_id = options["event"]["event_id"]
        default_feature = options["series"][0]["x_value"][-1]
        try:
            if method == INHERENT:
                options2 = engine.interpret_global_effect(chart_id=link_id, model_idx=model_idx, dataset=split,
                                                          defalut_feature=default_feature, figsize=half).options
            else:
                options2 = engine.explain_gloabl_effect(default_feature=default_feature, chart_id=link_id,
                                                        dataset=split, figsize=half).options
            with self.global_out2:
                clear_output()
                if options2 is None:
                    display(NO_EFFECT_MESSAGE)
                else:
                    self._draw_effect(link_id, options2)
            self.global_output_widgets.children = [self.display_card(self.global_out),
                                                   self.display_card(self.global_out2)]
            with self.global_out:
                clear_output()
                vistana.vistana_plot(options)
        except BaseException:
            # the new chart never reached the screen: its link goes, the shown chart keeps its own
            release_link(self.event_id)
            self.event_id = previous
            raise
        if previous != self.event_id:
            release_link(previous)
        if options2 is not None:
            options2["chart_id"] = None
            options2["link_id"] = None
        # the registered chart marks no bar: the shown effect may be of any clicked one
        vistana.plot.utils.select_bar(options["series"][0], None, None)
        data, model = self._suite_names()
        self.switch_dict["global"]["latest_result"] = ValidationResult(
            key="explain_global", data=data, model=model,
            inputs={"dataset": split, "feature": options["series"][0]["x_value"][-1]},
            options={"result1": options, "result2": options2})
        return None

    def _update_local(self):
        settings = self.param_dict["local"]
        method = settings["method"]["output"]
        engine = self.explainability_obj
        split = self.data_select.v_model
        sample_idx = settings["sample_idx"]["output"]
        figsize = (self.flex_width(cols=2), self.flex_height(cols=2))
        if method == INHERENT:
            model_idx = self._expert_index("local")
            try:
                options = engine.interpret_local_imp(dataset=split, model_idx=model_idx, sample_idx=sample_idx,
                                                     figsize=figsize).options
                second = engine.interpret_local_effimp(dataset=split, model_idx=model_idx, sample_idx=sample_idx,
                                                       figsize=figsize)
                options2 = None if second is None else second.options
            except Exception as exc:  # shown in the tab in place of the charts
                self.local_output_widgets.children = [_error_column(exc)]
                return None
            if _class_name(self.model) in DECISION_TREES:
                options["figsize"] = {"width": self.flex_width(), "height": self.flex_height()}
                self.local_output_widgets.children = [self.display_card(self.local_out, lg=12)]
            else:
                self.local_output_widgets.children = [self.display_card(self.local_out),
                                                      self.display_card(self.local_out2)]
        else:
            options = engine.explain_local_lime(dataset=split, sample_idx=sample_idx, figsize=figsize).options
            options2 = engine.explain_local_shap(dataset=split, sample_idx=sample_idx, figsize=figsize).options
            self.local_output_widgets.children = [self.display_card(self.local_out),
                                                  self.display_card(self.local_out2)]
        with self.local_out:
            clear_output()
            vistana.vistana_plot(options)
        with self.local_out2:
            clear_output()
            if options2 is not None:
                vistana.render.utils.vistana_plot(options2)
        data, model = self._suite_names()
        self.switch_dict["local"]["latest_result"] = ValidationResult(
            key="explain_local", data=data, model=model, inputs={"dataset": split, "sample_idx": sample_idx},
            options={"result1": options, "result2": options2})
        return None

    def _moe_params_update(self):
        settings = self.param_dict
        settings["global"]["method"]["default"] = settings["global"]["method"]["output"]
        settings["local"]["method"]["default"] = settings["local"]["method"]["output"]
        settings["local"]["sample_idx"]["default"] = str(settings["local"]["sample_idx"]["output"])
        fell_back = self._post_hoc_without_inherent()
        if _class_name(self.model) in MIXTURE_OF_EXPERTS:
            n_experts = self.model.get_params()["n_clusters"]
            disabled = settings["global"]["method"]["output"] != INHERENT
            for tab in ("global", "local"):
                settings[tab]["model_idx"] = {"default": "0", "type": int,
                                              "info": [str(i) for i in np.arange(n_experts)], "disabled": disabled}
            self.sort_out_param()
            self.refresh_setting_widgets("global")
            self.refresh_setting_widgets("local")
        else:
            for tab in ("global", "local"):
                if "model_idx" in settings[tab]:
                    del settings[tab]["model_idx"]
                    self.refresh_setting_widgets(tab)
                elif tab in fell_back:
                    self.refresh_setting_widgets(tab)
        return None

    def _post_hoc_without_inherent(self):
        """Tabs set to the inherent view of a model that has none, switched to post-hoc."""
        if self.model is None or has_inherent_view(self.model):
            return []
        switched = []
        for tab in ("global", "local"):
            method = self.param_dict[tab].get("method")
            if method is not None and method.get("default") == INHERENT and POST_HOC in list(method.get("info") or []):
                method["default"] = POST_HOC
                method["output"] = POST_HOC
                switched.append(tab)
        return switched

    def _content_box(self):
        return self.whole_panel.children[1].children[0]

    def show_panel(self):
        """Lay the panel out, compute both tabs and return the panel's root widget."""

        def register_test():
            latest = self.switch_dict["global"]["latest_result"]
            # without a Global result (its first run failed) there is nothing of it to refresh
            if latest is not None and self.event_id is not None:
                duplicate = copy.deepcopy(latest)
                state = get_resource(self.event_id)
                if "selected" in state:
                    feature = state["selected"]
                    figsize = (self.flex_width(cols=2), self.flex_height(cols=2))
                    if self.param_dict["global"]["method"]["output"] == POST_HOC:
                        effect = self.explainability_obj.explain_gloabl_effect(
                            default_feature=feature, chart_id=None, dataset=self.data_select.v_model,
                            figsize=figsize)
                    else:
                        effect = self.explainability_obj.interpret_global_effect(
                            chart_id=None, dataset=self.data_select.v_model, defalut_feature=feature,
                            model_idx=self._expert_index("global"), figsize=figsize)
                    result2 = effect.options
                    duplicate.inputs["feature"] = feature
                else:
                    result2 = duplicate.options["result2"]
                duplicate.options = {"result1": latest.options["result1"], "result2": result2}
                self.switch_dict["global"]["latest_result"] = duplicate
            self.register_test_general()
            return None

        button = register_btn_popup(experiment=self.experiment.name, register_func=register_test)
        header = custom_widgets_container([button])
        self.panel_template(self.navigator(title="Model Explainability", tab_area=True,
                                           select_list=[self.dataset_select, self.data_select, self.model_select],
                                           custom_widgets=[header]))
        self._moe_params_update()
        errors = self.get_loading_error(model_selected=[self.model_select.v_model])
        if errors:
            # the errors are the panel's state: no tab runs over them without a model
            self._base_initialized = True
            self._content_box().children = errors
        else:
            self.initialize_panel()

        def switch_btn(widget, event, data):
            self.switch_tab_general(data)
            return None

        def connect_dataset(widget, event, data):
            name = self.get_registered_data_name(data)
            if name is not None:
                self.load_experiment_data(name=name)
            self.sort_out_param()
            self.get_model_select(relate_data=name, multiple_select=False)
            connect_model(None, None, self.model_select.v_model)
            return None

        def connect_data(widget, event, data):
            connect_model(None, None, self.model_select.v_model)
            return None

        def connect_model(widget, event, data):
            # the model, its expert setting, the suite and the engine switch together or not at all
            shown_model = self.explainability_obj.ts.get_model()
            errors = self.get_loading_error(model_selected=[data])
            if not errors:
                try:
                    model = self.read_registered_model(data)
                except Exception as exc:  # said in the panel; the previous model stays in use
                    errors = [_error_column(LOAD_FAILED_MESSAGE % (data, exc))]
            if errors:
                self.model = shown_model
                self._content_box().children = errors
                return None
            model.name = _cut_version(model.name)
            suite = ValidationSuite(self.ds, model=model)
            engine = self._engine(suite, model)
            self.model = model
            self.ts = suite
            self.explainability_obj = engine
            self._moe_params_update()
            self.initialize_panel()
            return None

        self.selected_item.on_event("change", switch_btn)
        self.dataset_select.on_event("change", connect_dataset)
        self.data_select.on_event("change", connect_data)
        self.model_select.on_event("change", connect_model)
        return self.whole_panel
