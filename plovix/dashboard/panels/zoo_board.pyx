"""`ZooBoard`: the model training panel.

A model family is chosen from the catalogue, its parameters are set in rendered fields and
the model is trained on the chosen dataset's train split into the panel's model shelf; the
trained models are ranked side by side and can be registered, and the registered models of
the dataset are ranked and can be deleted.
"""

import warnings
from typing import Optional

import ipyvuetify as v

from .base import BasePanel, convert_setting
from .component import custom_snackbar, get_param_widget
from .config import MODEL_DICT
from .model_tables import (
    ModelTablesMixin,
    default_model_name,
    error_alert,
    model_name_error,
    params_table,
    table_lists,
    text_features_refusal,
)
from ..custom_widgets import PlovixRegisteredTable, PlovixRegisterTable
from ...utils.helper import strict_args

FEATURE_DESCRIPTION_CLASSES = ("PxElasticNet", "PxLogisticRegression", "PxGAMINetRegressor", "PxGAMINetClassifier")
MONOTONE_CLASSES = ("PxXGBRegressor", "PxXGBClassifier", "PxLGBMRegressor", "PxLGBMClassifier",
                    "PxMoERegressor", "PxMoEClassifier")
REGRESSION_COLUMNS = ["index", "start_time", "Duration", "train MSE", "test MSE", "train MAE", "test MAE"]
CLASSIFICATION_COLUMNS = ["index", "start_time", "Duration", "train AUC", "test AUC", "train ACC", "test ACC"]


def _param_value(value, kind):
    if isinstance(value, str) and value == "None":
        return None
    if kind in (int, float, str):
        return convert_setting(value, kind)
    return kind(value)


def _table_rows(table):
    return [list(row) for row in table.itertuples(index=False, name=None)]


class ZooBoard(ModelTablesMixin, BasePanel):
    """Panel for training and registering models"""

    @strict_args
    def __init__(self, experiment, data_select_disable: bool = False, param_dict: Optional[dict] = None):
        self._start_model_panel(experiment, data_select_disable, param_dict, "train", self._train_panel)
        self._start_model_type()
        self.register_btn = v.Btn(class_="mt-4 py-2", style_="font-color: white", color="primary",
                                  children=[v.Icon(children=["mdi-file-edit-outline"]), "Register"])
        self.name_wid = v.TextField(label="Model Name", class_="ml-3 mr-3",
                                    v_model=default_model_name(self.model_name), required=True,
                                    hide_details=True, dense=True, outlined=True)
        self.distribution_msg = None
        self.leaderboard_out = PlovixRegisteredTable(style_="width: 100%")
        self._delete_dialog()

        def delete_model(data):
            self._ask_delete(data[0])

        self.leaderboard_out.on_click(delete_model)
        self.repeated_model_dict = {}
        self.initial_params = []
        # shelf name -> the registered version made of it in this panel
        self.registered_versions = {}

    def _update_model_params(self):
        """Input widgets of the current class's parameters, in catalogue order, as columns."""
        widgets = []
        for name, description in self.model_param_dict[self.model_obj].items():
            widgets.append(get_param_widget(label=description["label"], default=description["default"],
                                            type=description["type"], info=description["info"],
                                            hide_details=True, class_="my-2"))
        self.initial_params = widgets
        return [v.Col(class_="d-flex py-0", cols="12", sm="4", children=[widget]) for widget in widgets]

    def _refresh_registered(self):
        table, params = self._registered_summary()
        self.leaderboard_out.desserts = table_lists(table)
        self.leaderboard_out.headers = [str(column) for column in table.columns]
        self.leaderboard_out.item_to_edit = params

    def _after_delete(self):
        self._refresh_registered()
        if not self.leaderboard_out.desserts and self.register_card is not None:
            self.register_card.hide()

    def _show_message(self, widget):
        messages = self.whole_panel.children[0].children[-2]
        messages.children = list(messages.children) + [widget]

    def _clear_alerts(self):
        # a success takes away the refusals and failures shown before it
        messages = self.whole_panel.children[0].children[-2]
        messages.children = [widget for widget in messages.children
                             if not (isinstance(widget, v.Alert) and widget.type == "error")]

    def _trained_table(self):
        table = self.model_zoo.leaderboard()
        table = table.rename_axis("index").reset_index()
        if "test MSE" in table.columns:
            columns, sort_by, ascending = REGRESSION_COLUMNS, "test MSE", True
        else:
            columns, sort_by, ascending = CLASSIFICATION_COLUMNS, "test AUC", False
        table = table[columns].copy()
        for column in columns[2:]:
            table[column] = table[column].astype(float).round(4)
        table = table.sort_values(sort_by, ascending=ascending)
        table["Registered"] = ["version %d" % self.registered_versions[name] if name in self.registered_versions
                               else "" for name in table["index"]]
        return table.rename(columns={"index": "Model", "start_time": "Start Time"})

    def _newest_version(self, name):
        versions = self.model_zoo.list_registered_models(name)
        numbers = [int(versions["Version"].iloc[position]) for position in range(versions.shape[0])
                   if isinstance(versions["Tags"].iloc[position], dict)
                   and versions["Tags"].iloc[position].get("dataset") == self.ds.name]
        return max(numbers) if numbers else None

    def _train_panel(self):
        if self.switch_dict["train"]["output_area"]:
            return None
        model_train_progress = v.ProgressLinear(indeterminate=True, style_="width: 80%; margin: 20px")
        model_train_progress.hide()
        train_btn = v.Btn(color="primary", class_="my-6 ml-3 mr-3", style_="width: 100%", children=["Train"])
        param_columns = self._update_model_params()
        table_out = PlovixRegisterTable(style_="width: 100%")

        def title(text):
            return v.Html(tag="div", class_="text-subtitle1", style_="font-size: 20px", children=[text])

        trained_card = v.Card(class_="my-2 px-4 pt-4", children=[
            title("Trained Model Leaderboard"), v.Row(align="center", children=[table_out])])
        self.register_card = v.Card(class_="mb-2 px-4 pt-4 mt-4", children=[
            title("Registered Model Leaderboard"), v.Row(align="center", children=[self.leaderboard_out]),
            self._load_models_row(self._refresh_registered), self.delete_dialog])
        widgets = [
            v.Card(class_="my-1 px-4 pt-4", children=[title("Model Parameters"),
                                                       v.Row(align="center", children=param_columns)]),
            v.Row(align="center", children=[
                v.Col(class_="d-flex pt-2 pb-0", cols="12", sm="3", children=[self.name_wid]),
                v.Col(class_="d-flex pt-2 pb-0", cols="12", sm="3", children=[train_btn])]),
            v.Row(align="center", children=[model_train_progress]),
            trained_card,
            self.register_card,
            v.Row(align="center", children=[]),
        ]
        trained_card.hide()
        self._refresh_registered()
        if self.leaderboard_out.desserts:
            self.register_card.show()
        else:
            self.register_card.hide()

        def show_trained():
            table = self._trained_table()
            table_out.desserts = _table_rows(table)
            table_out.headers = [str(column) for column in table.columns]

        def register_model(data):
            name = str(data[0])
            if name in self.registered_versions:
                # a second click would make a copy of the same fit as a new version
                self._show_message(v.Alert(class_="my-0", type="info", dense=True, dismissible=True, children=[
                    "%s is registered already as version %d: nothing was added." % (
                        name, self.registered_versions[name])]))
                return None
            table_out.disable_click = True
            self.register_card.show()
            try:
                self.experiment.register_model(name=name, modelzoo=self.model_zoo)
            except Exception as exc:
                self._show_message(error_alert("The model %s was not registered: %s" % (name, exc)))
                return None
            finally:
                table_out.disable_click = False
            version = self._newest_version(name)
            self.registered_versions[name] = version or 1
            show_trained()
            self._refresh_registered()
            self._clear_alerts()
            self.snackbar.children = ["Model %s registered as version %d" % (name, version or 1)]
            self.snackbar.v_model = True
            return None

        def train_model(widget, event, data):
            refusal = text_features_refusal(self.ds)
            if refusal is not None:
                # one notice before any fit, not one failure per model family
                self._clear_alerts()
                self._show_message(error_alert(refusal))
                return None
            model_train_progress.show()
            try:
                self.model = MODEL_DICT[self.model_obj](**self._render_params())
            except Exception as exc:
                model_train_progress.hide()
                self._show_message(error_alert("The model could not be built: %s" % exc))
                return None
            refusal = model_name_error(self.name_wid.v_model)
            if refusal is not None:
                model_train_progress.hide()
                self._show_message(error_alert(refusal))
                return None
            name = self._free_name(str(self.name_wid.v_model))
            caught = []
            try:
                self.model_zoo.add_model(self.model, name=name)
                try:
                    # what a fit warns of is said beside the model, where its parameters can be
                    # changed, not in the log console
                    with warnings.catch_warnings(record=True) as caught:
                        warnings.simplefilter("always")
                        self.model_zoo.train(name)
                except Exception:
                    # an untrained model would stay in the shelf and be offered for registration
                    self.model_zoo.models.pop(name, None)
                    raise
            except Exception as exc:
                model_train_progress.hide()
                self._show_message(error_alert("Training %s failed: %s" % (name, exc)))
                return None
            model_train_progress.hide()
            self._clear_alerts()
            said = list(dict.fromkeys(str(item.message) for item in caught))
            if said:
                self._show_message(v.Alert(class_="my-0", type="info", dense=True, dismissible=True,
                                           children=["Training %s: %s" % (name, " ".join(said))]))
            show_trained()
            table_out.item_to_edit = self._get_trained_model_params()
            trained_card.show()
            return None

        table_out.on_click(register_model)
        train_btn.on_event("click", train_model)
        self.table_out = table_out
        self.train_btn = train_btn
        self.model_train_progress = model_train_progress
        self.trained_card = trained_card
        self.switch_dict["train"]["output_area"] = widgets
        return None

    def _render_params(self):
        """Keyword arguments of the current class from the parameter widgets."""
        result = {}
        if self.model_obj in FEATURE_DESCRIPTION_CLASSES:
            result["feature_names"] = self.ds.feature_names
            result["feature_types"] = self.ds.feature_types
        for position, (name, description) in enumerate(self.model_param_dict[self.model_obj].items()):
            kind = description["type"]
            if kind is list:
                if self.model_obj in MONOTONE_CLASSES:
                    increasing = list(self.initial_params[-2].v_model or [])
                    decreasing = list(self.initial_params[-1].v_model or [])
                    result["monotone_constraints"] = tuple(
                        1 if feature in increasing else (-1 if feature in decreasing else 0)
                        for feature in self.ds.feature_names)
                else:
                    result[name] = list(self.initial_params[position].v_model or [])
            else:
                result[name] = _param_value(self.initial_params[position].v_model, kind)
        if self.model_type == "catboost":
            result["silent"] = True
        if self.model_type == "lgbm":
            result["verbose"] = -1
        return result

    def _get_trained_model_params(self):
        """Shelf name -> the parameter table of each model of the panel's shelf."""
        result = {}
        for name in self.model_zoo.models:
            model = self.model_zoo.get_model(name)
            result[name] = params_table(model, self.model_param_dict.get(type(model).__name__, {}))
        return result

    def _get_trained_leaderboard(self):
        """Leaderboard of the registered versions tagged with the current dataset."""
        return self._leaderboard_of(self._registered_versions(check_experiment=False))

    def show_panel(self):
        """Get whole model panel"""
        self.panel_template(self.navigator(title="Model Training",
                                           select_list=[self.dataset_select, self.model_type_select]))
        self.initialize_panel()
        self.snackbar = custom_snackbar("Model Registered")
        self._show_message(self.snackbar)

        def connect_data(widget, event, data):
            self._follow_dataset(data)
            self.initialize_panel()

        def change_model_type(widget, event, data):
            self._follow_model_type(data)
            columns = self._update_model_params()
            if self.switch_dict["train"]["output_area"]:
                self.switch_dict["train"]["output_area"][0].children[1].children = columns
            self.name_wid.v_model = default_model_name(self.model_name)

        self.dataset_select.on_event("change", connect_data)
        self.model_type_select.on_event("change", change_model_type)
        self.connect_data = connect_data
        self.change_model_type = change_model_type
        return self.whole_panel
