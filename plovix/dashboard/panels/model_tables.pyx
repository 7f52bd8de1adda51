"""What the model panels share: the catalogue lookups, the model name check, the model
shelf of a dataset and the leaderboard tables of trained and registered models."""

import copy

import ipyvuetify as v
import pandas as pd

from .base import BasePanel
from .config import MODEL_NAME_DICT, MODEL_NAME_GENERAL, MODEL_PARAM_DICT, MONOTONE_PARAMS
from ...data.dataset_store import DatasetStore
from ...models.model_shelf import ModelShelf
from ...testsuite.validation_suite import ValidationSuite
from ...utils.constants import CLASSIFICATION_METRICS, REGRESSION_METRICS
from ...utils.mlflow import get_mlflow_home
from ..custom_widgets.table import cell_value
from ..utils.store_tags import keep_active_experiment, model_shelf_name, tagged_metrics

LEADERBOARD_METRICS = ("MSE", "MAE", "AUC", "ACC")
SPACE_MESSAGE = "There can not be space in model name"
EMPTY_NAME_MESSAGE = "Please enter a model name."
# store keys, tag entries ("<dataset>:<model>", joined by ",") and file names are built from model names
FORBIDDEN_NAME_PARTS = ("/", "\\", "..", ",", ":")
PARAM_HEADERS = ["Parameter", "Value"]
LOAD_MODELS_LABEL = "Load registered models"
TRUST_NOTICE = ("Registered models are stored as pickle files: loading one runs code of whoever wrote it. "
                "Load them only from a tracking store you trust.")
# stores whose panels have shown the notice in this process
_noticed_stores = set()


def model_name_error(name):
    """The refusal message of a typed model name, or None when it can be used."""
    name = "" if name is None else str(name)
    if " " in name:
        return SPACE_MESSAGE
    if not name.strip():
        return EMPTY_NAME_MESSAGE
    for piece in FORBIDDEN_NAME_PARTS:
        if piece in name:
            return "The model name must not contain %r: names may not hold any of %s." % (
                piece, ", ".join("'%s'" % item for item in FORBIDDEN_NAME_PARTS))
    return None


def text_features(frame, names):
    """The columns among `names` of `frame` that hold text rather than numbers."""
    if frame is None:
        return []
    return [name for name in names if name in frame.columns
            and not (pd.api.types.is_numeric_dtype(frame[name].dtype) or pd.api.types.is_bool_dtype(frame[name].dtype))]


TEXT_FEATURES_MESSAGE = ("Not trained: the text columns %s of the dataset %s are not encoded, and the models take "
                         "numbers only. Encode them in the data processing panel (Encoding: Ordinal or Onehot), "
                         "or leave them out of the features, and register the processed dataset.")


def text_features_refusal(ds):
    """The refusal of a training or search on `ds` while features hold text; None when all are numbers."""
    if ds is None or ds.data is None:
        return None
    found = text_features(ds.data, list(ds.feature_names))
    if not found:
        return None
    return TEXT_FEATURES_MESSAGE % (", ".join(found), ds.name)


def default_model_name(display_name):
    """A model family's display name as a model name the panels accept: spaces become "-"."""
    return "-".join(str(display_name).split())


def error_alert(message, class_="my-0"):
    return v.Alert(class_=class_, children=[str(message)], type="error", dense=True, dismissible=True)


def task_class(model_type, task_type):
    """The class key of a model type for a task type: item 0 for "Regression", item 1 otherwise."""
    pair = MODEL_NAME_DICT[model_type]
    return pair[0] if task_type == "Regression" else pair[1]


def task_metrics(task_type):
    return list(REGRESSION_METRICS if task_type == "Regression" else CLASSIFICATION_METRICS)


def inverse_names():
    return {display: key for key, display in MODEL_NAME_GENERAL.items()}


def round_frame(table, decimals=4):
    return table.round(decimals)


def leaderboard_columns(task_type):
    """The columns of a registered-model leaderboard of the task, shown even without a row."""
    columns = ["Model", "Version"]
    for metric in LEADERBOARD_METRICS:
        if metric in task_metrics(task_type):
            columns.extend(["train " + metric, "test " + metric])
    return columns + ["Status"]


def table_records(table):
    """The rows of a table as records of table cells (no NaN travels to the browser)."""
    return [{str(key): cell_value(value) for key, value in row.items()} for row in table.to_dict("records")]


def table_lists(table):
    """The rows of a table as lists of table cells."""
    return [[cell_value(value) for value in row] for row in table.itertuples(index=False, name=None)]


def params_table(model, entry):
    rows = [[key, str(value)] for key, value in model.get_params().items() if key in entry]
    return {"desserts": rows, "headers": list(PARAM_HEADERS)}


def dataset_features(ds):
    if ds is None or ds.data is None:
        return []
    return list(ds.feature_names)


def dataset_task(ds):
    if ds is None or ds.data is None:
        return "Classification"
    return ds.task_type


class ModelTablesMixin:
    """Catalogue, shelf and leaderboard operations of the model panels.

    Expects the panel base's `ds`, `experiment`, and sets/reads `model_zoo` and
    `model_param_dict`.
    """

    def _start_model_panel(self, experiment, data_select_disable, param_dict, tab, panel_func):
        """The frame every model panel starts with: base, split-dataset select, shelf, one tab."""
        BasePanel.__init__(self, experiment=experiment, data_select_disable=data_select_disable,
                           param_dict=param_dict)
        self.get_dataset_select(splitted=True)
        self.model_zoo = self._new_model_zoo()
        if param_dict is None:
            self.param_dict = {tab: {}}
            self.sort_out_param()
        self.switch_dict = {tab: {"display_name": "Training", "panel_func": panel_func, "update_func": None,
                                  "icon": "mdi-application", "output_area": [], "latest_result": None}}
        self.model_param_dict = self._prepare_param_dict(dataset_features(self.ds))
        self.register_card = None
        self.snackbar = None
        self.model = None

    def _start_model_type(self):
        """The "Model Type" select on "XGBoost" and the type, class and display name it gives."""
        self.inverse_name_dict = inverse_names()
        self.model_type_select = v.Select(label="Model Type", v_model="XGBoost",
                                          items=list(MODEL_NAME_GENERAL.values()), class_="my-2", required=True,
                                          dense=True, outlined=True, hide_details=True)
        self._follow_model_type("XGBoost")

    def _follow_model_type(self, display_name):
        # the class follows the dataset shown, not the experiment's own
        self.model = None
        self.model_type = self.inverse_name_dict[display_name]
        self.model_obj = task_class(self.model_type, dataset_task(self.ds))
        self.model_name = MODEL_NAME_GENERAL[self.model_type]

    def _follow_dataset(self, data):
        """Load the chosen dataset (when registered) and rebuild what depends on it."""
        name = self.get_registered_data_name(data)
        if name is not None:
            self.load_experiment_data(name=name)
        self.model_zoo = self._new_model_zoo()
        self.model = None
        if getattr(self, "registered_versions", None):
            self.registered_versions = {}
        if getattr(self, "model_type", None) is not None:
            self.model_obj = task_class(self.model_type, dataset_task(self.ds))
        self._refresh_monotone_choices()

    def _free_name(self, typed):
        """The typed name, or its next free "_v<number>" copy when the panel's shelf holds it."""
        taken = set(self.model_zoo.list_model_names())
        if typed not in taken:
            return typed
        if getattr(self, "repeated_model_dict", None) is None:
            self.repeated_model_dict = {}
        numbers = self.repeated_model_dict
        number = numbers.get(typed, 1)
        while True:
            number += 1
            candidate = "%s_v%d" % (typed, number)
            if candidate not in taken:
                break
        numbers[typed] = number
        return candidate

    def _prepare_param_dict(self, feature_names):
        """A copy of the catalogue's parameter table for this panel, completed.

        The monotone lists offer `feature_names`; every parameter gets "output" (its
        default rendered) and a "label". Other panels keep their own copies.
        """
        table = copy.deepcopy(MODEL_PARAM_DICT)
        for entry in table.values():
            for name in MONOTONE_PARAMS:
                if name in entry:
                    entry[name]["info"] = list(feature_names)
            for name, description in entry.items():
                description["output"] = self.render_param(description.get("default"), description.get("type"))
                if "label" not in description:
                    description["label"] = name
        return table

    def _refresh_monotone_choices(self):
        features = dataset_features(self.ds)
        for entry in self.model_param_dict.values():
            for name in MONOTONE_PARAMS:
                if name in entry:
                    entry[name]["info"] = list(features)

    def _new_model_zoo(self):
        dataset = self.ds if self.ds is not None else DatasetStore()
        experiment_name = self.experiment.name if self.experiment is not None else "default"
        with keep_active_experiment():
            return ModelShelf(dataset, experiment_name=model_shelf_name(dataset.name, experiment_name))

    def _registered_versions(self, check_experiment=True, probe=True):
        """(name, version) of the first version of each registered model tagged with `ds`;
        `probe` False opens no model file (see `fitting_models`)."""
        self._registered_found = {}
        listing = self.model_zoo.list_registered_models()
        if listing.shape[0] == 0 or "Name" not in listing:
            return self.fitting_models([], self.model_zoo, probe)
        if check_experiment:
            datasets = self._experiment_dataset_names()
            if datasets is None:
                datasets = list(self.ds.list_registered_data()["Name"])
        current = self.ds.name
        found = []
        for name in list(listing["Name"]):
            versions = self.model_zoo.list_registered_models(name)
            for position in range(versions.shape[0]):
                tags = versions["Tags"].iloc[position]
                if not isinstance(tags, dict) or tags.get("dataset") != current:
                    continue
                if check_experiment and tags.get("dataset") not in datasets:
                    continue
                found.append((name, int(versions["Version"].iloc[position]), tags))
                break
        self._registered_found = {name: (version, tags) for name, version, tags in found}
        # a model whose features the dataset no longer holds is named, not scored
        return self.fitting_models(found, self.model_zoo, probe)

    def _leaderboard_of(self, versions):
        models = [self.model_zoo.load_registered_model(name=name, version=version) for name, version in versions]
        if not models:
            return pd.DataFrame()
        return self._get_leaderboard(models)

    def _registered_summary(self):
        """(leaderboard, parameter tables) of the registered models of `ds`.

        Model files are code: until the user asks for them with the panel's load button, the
        models are listed with the scores kept at their registration and no file is opened.
        A model that no longer fits the dataset is listed too, with why, so it can be deleted.
        """
        columns = leaderboard_columns(dataset_task(self.ds))
        loaded = getattr(self, "load_registered", False)
        kept = self._registered_versions(check_experiment=True, probe=loaded)
        found = dict(getattr(self, "_registered_found", {}) or {})
        scored = {}
        params = {}
        if loaded and kept:
            table = self._leaderboard_of(kept)
            scored = {row["Model"]: row for row in table.to_dict("records")}
            params = self._get_registered_model_params()
        rows = []
        for name, (version, tags) in found.items():
            row = {"Model": name, "Version": version}
            row.update(tagged_metrics(tags))
            row.update({key: value for key, value in scored.get(name, {}).items() if key in columns})
            gap = (getattr(self, "unfit_models", None) or {}).get(name)
            row["Status"] = "" if gap is None else "does not fit: " + gap
            rows.append(row)
        table = pd.DataFrame(rows, columns=columns)
        for metric, ascending in (("test MSE", True), ("test AUC", False)):
            if metric in table.columns:
                table = table.sort_values(metric, ascending=ascending, na_position="last", kind="stable")
                break
        return table.reset_index(drop=True), params

    def _load_models_row(self, refresh):
        """The load button of the registered models, with the trust notice once per store."""
        button = v.Btn(color="primary", outlined=True, class_="my-2", children=[LOAD_MODELS_LABEL])
        # the button takes its label's width; the notice the rest of the row
        children = [v.Col(class_="d-flex py-0", cols="12", sm="auto", children=[button])]
        home = get_mlflow_home()
        if home not in _noticed_stores:
            _noticed_stores.add(home)
            children.append(v.Col(class_="py-0", cols="12", sm=True, children=[
                v.Alert(type="info", dense=True, text=True, class_="my-2", children=[TRUST_NOTICE])]))
        row = v.Row(align="center", children=children)

        def load(widget, event, data):
            self.load_registered = True
            row.hide()
            refresh()

        button.on_event("click", load)
        self.load_models_btn = button
        return row

    def _get_registered_leaderboard(self):
        """Leaderboard of the registered models of `ds` among the experiment's datasets."""
        return self._leaderboard_of(self._registered_versions(check_experiment=True))

    def _get_leaderboard(self, model_list):
        """Train and test MSE/MAE or AUC/ACC of fitted models on `ds`, best first."""
        suite = ValidationSuite(self.ds, models=model_list)
        result = suite.compare_accuracy_table(train_dataset="train", test_dataset="test", metric=None)
        rows = []
        columns = ["Model"]
        for key, metrics in result.value.items():
            columns = ["Model"]
            pieces = str(key).split("-")
            row = ["-".join(pieces[:-1])]
            for metric, scores in metrics.items():
                if metric in LEADERBOARD_METRICS:
                    row.extend([scores["train"], scores["test"]])
                    columns.extend(["train " + metric, "test " + metric])
            rows.append(row)
        table = pd.DataFrame(rows, columns=columns)
        if "test MSE" in table.columns:
            table = table.sort_values("test MSE", ascending=True)
        elif "test AUC" in table.columns:
            table = table.sort_values("test AUC", ascending=False)
        return table

    def _get_registered_model_params(self):
        """Registered name -> the parameter table of its latest version."""
        result = {}
        listing = self.model_zoo.list_registered_models()
        if listing.shape[0] == 0 or "Name" not in listing:
            return result
        for name in list(listing["Name"]):
            model = self.model_zoo.load_registered_model(name)
            entry = self.model_param_dict.get(type(model).__name__)
            result[name] = params_table(model, entry) if entry is not None else {
                "desserts": [], "headers": list(PARAM_HEADERS)}
        return result

    # ---------------------------------------------------------- confirmed deletion

    def _delete_dialog(self):
        """The dialog asking to confirm the deletion of `_pending_delete`."""
        self._pending_delete = None
        self.delete_text = v.Html(tag="div", class_="text-body-1 pa-4", children=[""])
        self.delete_confirm_btn = v.Btn(color="error", class_="ma-2", children=["Delete"])
        self.delete_cancel_btn = v.Btn(color="primary", outlined=True, class_="ma-2", children=["Cancel"])
        self.delete_dialog = v.Dialog(v_model=False, width="500", children=[v.Card(children=[
            v.CardTitle(children=["Delete registered model"]), self.delete_text,
            v.CardActions(children=[v.Spacer(), self.delete_cancel_btn, self.delete_confirm_btn])])])

        def on_cancel(widget, event, data):
            self._pending_delete = None
            self.delete_dialog.v_model = False

        def on_confirm(widget, event, data):
            self._confirm_delete()

        self.delete_cancel_btn.on_event("click", on_cancel)
        self.delete_confirm_btn.on_event("click", on_confirm)
        return self.delete_dialog

    def _ask_delete(self, name):
        dataset = self.ds.name
        self._pending_delete = (str(name), dataset)
        self.delete_text.children = ["Delete the registered model %s of the dataset %s?" % (name, dataset)]
        self.delete_dialog.v_model = True

    def _confirm_delete(self):
        """Delete the registration the dialog names, then refresh the table."""
        pending = self._pending_delete
        self._pending_delete = None
        self.delete_dialog.v_model = False
        if pending is None:
            return None
        name, dataset = pending
        self.experiment.delete_model(name=name, dataset=dataset)
        self._after_delete()
        return None
