"""The data processing panel: target, task, features and their processing steps, then the
processed dataset sampled, split, registered and linked to the experiment."""

import numpy as np
import pandas as pd

from ...data.subsampling.base import SubSampling
from ...utils.constants import CATEGORICAL, NUMERICAL
from ...utils.helper import strict_args
from ..custom_widgets.process import (BinningWidget, DataProcessWidget, EncodingWidget, ImputationWidget,
                                      ScalingWidget, SplitAndSampleWidget, check_sample_ratio, parse_setting)
from ..utils.store_tags import MD_DATASETS, MODELS, SINGLE_DATASET, tag_members
from .base import BasePanel
from .model_tables import text_features

SETTING_KINDS = ("imputation", "binning", "encoding", "scaling")
NO_SETTING = "-"
NOT_REGISTERED_MESSAGE = "The dataset in use is not a registered dataset of this experiment: choose one to process."
NO_REGISTER_NAME_MESSAGE = "Please give the processed dataset a register name."
REPLACE_WARNING = ("This run replaces the registered dataset %s, on which these registered models were trained: %s. "
                   "Their registrations are kept; a model whose features the new dataset does not hold is left "
                   "out of the model panels until it is trained and registered again.")
TEXT_NOTE = ("These text columns stay unencoded, and the models take numbers only: %s. Set Encoding "
             "(Ordinal or Onehot) for them, or leave them out.")
INDICATOR_NOTE = "Imputation adds a 0/1 column for each imputed feature with missing values: %s."
DONE_MESSAGE = "Registered the dataset %s: %d rows, %d features (%s)."
NEW_NAME_NOTE = (" The model panels of this experiment open its first processed dataset: run "
                 "exp.support_multiple_datasets() to choose this one there.")
NOT_CONFIRMED_MESSAGE = "Not run: confirm in the dialog that the dataset %s, which registered models depend on, is replaced."

HEADERS = [
    {"text": "Feature", "value": "name", "align": "start"},
    {"text": "Type", "value": "type"},
    {"text": "Unique", "value": "unique"},
    {"text": "Missing", "value": "missing"},
    {"text": "Imputation", "value": "imputation", "sortable": False},
    {"text": "Binning", "value": "binning", "sortable": False},
    {"text": "Encoding", "value": "encoding", "sortable": False},
    {"text": "Scaling", "value": "scaling", "sortable": False},
]


def _plain(value):
    # widget traits and stored tags take plain Python values
    if isinstance(value, np.generic):
        value = value.item()
    if isinstance(value, float) and value != value:
        return None
    return value


def _records(frame):
    return [{key: _plain(value) for key, value in row.items()} for row in frame.to_dict(orient="records")]


def _setting_frame(table, feature_type):
    frame = table[["missing", "unique"]].copy()
    frame["type"] = feature_type
    for kind in SETTING_KINDS:
        frame[kind] = NO_SETTING
    return frame


class PrepBoard(BasePanel):
    """Panel for data processing"""

    @strict_args
    def __init__(self, experiment, data_select_disable=False, param_dict: dict = None):
        super().__init__(experiment=experiment, data_select_disable=data_select_disable, param_dict=param_dict)
        self.get_dataset_select()
        self.ds.reset_preprocess()
        self.switch_dict = {"processing": {"panel_func": self._processing_panel, "update_func": None,
                                           "output_area": [], "latest_result": None, "display_name": "Processing"}}
        self.impute_widget = ImputationWidget(features=[], disabled=False)
        self.binning_widget = BinningWidget(features=[], disabled=False)
        self.scaling_widget = ScalingWidget(features=[], disabled=False)
        self.encoding_widget = EncodingWidget(features=[], disabled=False)
        self.split_widget = SplitAndSampleWidget()
        self.dp = DataProcessWidget(headers=HEADERS, rows=[], impute_widget=self.impute_widget,
                                    binning_widget=self.binning_widget, encoding_widget=self.encoding_widget,
                                    scaling_widget=self.scaling_widget, other_setting_widget=self.split_widget,
                                    target_features=[])
        for form in (self.impute_widget, self.binning_widget, self.scaling_widget, self.encoding_widget):
            form.parent_set_func = self._set_preprocess_
        self.split_widget.parent_process_func = self._process_
        self.split_widget.parent_split_func = self._split_
        self.split_widget.observe(self._name_typed, "register_name")
        self.dp.handle_select_feature_func = self._select_features_
        self.dp.handle_change_feature_type = self._change_feature_type_
        self.dp.update_table_func = self._update_table_
        self.summary_table = pd.DataFrame(columns=["name", "missing", "unique", "type"] + list(SETTING_KINDS))
        self.active_features = []
        self._ticked = []
        self.error_list = self.get_loading_error()

    def _processing_panel(self):
        entry = self.switch_dict["processing"]
        if not entry["output_area"]:
            entry["output_area"] = [self.dp]

    def _generate_summary_table_(self, excludes=None):
        excluded = set(excludes or [])
        tables = self.ds.summary().table
        stacked = pd.concat([_setting_frame(tables["numerical"], NUMERICAL),
                             _setting_frame(tables["categorical"], CATEGORICAL)])
        # features of another type (mixed, date) have no summary row here and are left out
        names = [name for name in self.ds.all_feature_names if name not in excluded and name in stacked.index]
        table = stacked.loc[names]
        table.index.name = "name"
        self.summary_table = table.reset_index()
        return _records(self.summary_table)

    def _fill_tables(self, keep=True):
        # the steps set for a feature stay while it keeps its type (a new target or weight changes no step)
        before = {} if not keep else {row["name"]: row for row in self.summary_table.to_dict(orient="records")}
        self.dp.rows = self._generate_summary_table_()
        excludes = [] if self.dp.sample_weight is None else [self.dp.sample_weight]
        self._generate_summary_table_(excludes=excludes)
        for position, name in enumerate(list(self.summary_table["name"])):
            old = before.get(name)
            if old is None or old["type"] != self.summary_table.at[position, "type"]:
                continue
            for kind in SETTING_KINDS:
                self.summary_table.at[position, kind] = old[kind]
        self._clean_target_settings()
        self.dp.used_rows = _records(self.summary_table)
        ticked = set(self._ticked)
        self.dp.selected = [row for row in self.dp.used_rows if row["name"] in ticked]
        self._refresh_notes()

    def _clean_target_settings(self):
        # a categorical target is never one-hot encoded or scaled
        table = self.summary_table
        rows = table["name"] == self.dp.target_feature
        if rows.any() and table.loc[rows, "type"].iloc[0] == CATEGORICAL:
            table.loc[rows & (table["encoding"] == "Onehot"), "encoding"] = NO_SETTING
            table.loc[rows, "scaling"] = NO_SETTING

    def _refresh_notes(self):
        """Say what the chosen features and steps will do that the table does not show."""
        notes = []
        rows = {row["name"]: row for row in self.summary_table.to_dict(orient="records")}
        features = [name for name in self._ticked if name in rows and name != self.dp.target_feature
                    and name != self.dp.sample_weight]
        data = self.ds.data if self.ds is not None else None
        unencoded = [name for name in text_features(data, features) if rows[name]["encoding"] == NO_SETTING]
        if unencoded:
            notes.append(TEXT_NOTE % ", ".join(unencoded))
        added = [name + "_missing_nan" for name in features
                 if rows[name]["imputation"] != NO_SETTING and (_plain(rows[name]["missing"]) or 0) > 0]
        if added:
            notes.append(INDICATOR_NOTE % ", ".join(added))
        self.dp.notes = notes
        return notes

    def _select_dataset_(self):
        names = list(self.ds.all_feature_names)
        types = list(self.ds.all_feature_types)
        self.dp.target_features = names
        self.dp.sample_weights = names[:-1]
        self.dp.target_feature = names[-1]
        self.dp.task_type = "Regression" if types[names.index(names[-1])] == NUMERICAL else "Classification"
        self.dp.sample_weight = None
        # the ticks and steps of another dataset's table are none of this one
        self._ticked = []
        self._fill_tables(keep=False)
        self.dp.selected = []
        self._refresh_active_features()
        self.dp.settings = {"target_feature": self.dp.target_feature, "task_type": self.dp.task_type,
                            "sample_weight": self.dp.sample_weight}
        self.dp.msg = None
        self.dp.status = "init"
        for form in (self.impute_widget, self.binning_widget, self.encoding_widget, self.scaling_widget):
            form.features = []
        self.split_widget.disabled = True
        name = self.get_registered_data_name(self.dataset_select.v_model)
        if name is None:
            self.split_widget.register_name = ""
            self.dp.msg = NOT_REGISTERED_MESSAGE
            self.dp.status = "fail"
        else:
            self.split_widget.register_name = name + "_md"
        self._name_typed()

    def _name_typed(self, change=None):
        # the dialog shows the name the store keeps, and what a run under it replaces
        typed = str(self.split_widget.register_name or "").strip()
        self.split_widget.full_name = self._register_full_name(typed) if typed else ""
        if self.split_widget.dialog or change is not None:
            self._process_()

    def _change_feature_type_(self, feature, type_):
        self.ds.set_feature_type(feature["name"], type_)
        self._fill_tables()

    def _update_table_(self):
        self._fill_tables()
        # a new target or sample weight takes the place of the old one, which is no feature
        self._refresh_active_features()

    def _refresh_active_features(self):
        active = list(self._ticked) + [self.dp.target_feature]
        if self.dp.sample_weight is not None:
            active.append(self.dp.sample_weight)
        # the target's own row may be selected too: each feature once
        self.active_features = list(dict.fromkeys(name for name in active if name is not None))
        return self.active_features

    def _select_features_(self, features):
        numerical = []
        categorical = []
        self._ticked = []
        for record in features or []:
            self._ticked.append(record["name"])
            if record.get("type") == NUMERICAL:
                numerical.append(record)
            elif record.get("type") == CATEGORICAL:
                categorical.append(record)
        self._refresh_active_features()
        self.dp.msg = None
        self.dp.status = "init"
        self.impute_widget.features = list(features or [])
        self.binning_widget.features = numerical
        self.encoding_widget.features = categorical
        self.scaling_widget.features = list(features or [])
        self.split_widget.disabled = not features
        ticked = set(self._ticked)
        self.dp.selected = [row for row in self.dp.used_rows if row["name"] in ticked]
        self._refresh_notes()

    def _set_preprocess_(self, ops_type, settings):
        target = self.dp.target_feature
        for feature, text in settings.items():
            if feature == target:
                rows = self.summary_table[self.summary_table["name"] == feature]
                if rows.shape[0] > 0 and rows["type"].iloc[0] == CATEGORICAL and (text == "Onehot"
                                                                                  or ops_type == "scaling"):
                    # a categorical target is never one-hot encoded or scaled
                    continue
            self.summary_table.loc[self.summary_table["name"] == feature, ops_type] = text
        self.dp.used_rows = _records(self.summary_table)
        self._refresh_notes()

    def _register_full_name(self, register_name=None):
        if register_name is None:
            register_name = self.split_widget.register_name
        return str(register_name or "").strip() + "_" + str(self.experiment.name)

    def _dependent_models(self, name):
        """The registered models of the experiment trained on the dataset `name`."""
        tags = dict(self.experiment.get_mlflow_experiment().tags)
        prefix = name + ":"
        return [entry[len(prefix):] for entry in tag_members(tags.get(MODELS, "")) if entry.startswith(prefix)]

    def _process_(self):
        # the dialog opens: it names the models that depend on the dataset it would replace
        name = self._register_full_name()
        models = self._dependent_models(name)
        self.split_widget.replace_confirmed = False
        self.split_widget.replace_warning = REPLACE_WARNING % (name, ", ".join(models)) if models else None
        return None

    def _step_arguments(self, kind, name, feature_type, text):
        """Keyword arguments of the dataset's step for one setting text, or None for no step."""
        arguments = parse_setting(kind, text)
        if arguments is None or kind != "imputation" or arguments["method"] != "constant":
            return arguments
        fill = arguments["fill_value"]
        column = self.ds.data[name] if self.ds.data is not None and name in self.ds.data.columns else None
        numeric_column = feature_type == NUMERICAL or (column is not None
                                                       and pd.api.types.is_numeric_dtype(column.dtype))
        if numeric_column:
            if isinstance(fill, str):
                raise ValueError("The constant '%s' for the numerical feature %s is not a number." % (fill, name))
        else:
            # a categorical column keeps the constant as typed
            fill = text.partition(": ")[2].strip()
        arguments["fill_value"] = fill
        return arguments

    def _split_(self, other_settings):
        register = other_settings.get("register")
        name = None if register is None else self._register_full_name(register.get("name"))
        if (name is not None and self._dependent_models(name)
                and not (self.split_widget.replace_warning and self.split_widget.replace_confirmed)):
            self._process_()
            self.dp.msg = NOT_CONFIRMED_MESSAGE % name
            self.dp.status = "fail"
            return None
        try:
            self._run_split(other_settings)
        except Exception as exc:  # the form shows why the run stopped
            self.dp.msg = str(exc) or type(exc).__name__
            self.dp.status = "fail"
            return None
        self.dp.msg = self._done_message(name)
        self.dp.status = "success"
        return None

    def _done_message(self, name):
        if name is None:
            return None
        features = list(self.ds.feature_names)
        text = DONE_MESSAGE % (name, self.ds.shape[0], len(features), ", ".join(features))
        tags = dict(self.experiment.get_mlflow_experiment().tags)
        linked = tag_members(tags.get(MD_DATASETS, ""))
        if linked and linked[0] != name and tags.get(SINGLE_DATASET, "True") == "True":
            text += NEW_NAME_NOTE
        return text

    def _checked_run_settings(self, other_settings):
        sample = other_settings.get("sample")
        if sample is not None:
            if sample.get("method") != "Random":
                raise ValueError("Unknown sample method %r: only 'Random' is offered." % (sample.get("method"),))
            sample = (check_sample_ratio(sample.get("ratio")), int(str(sample.get("random_state")).strip()))
        split = other_settings.get("split")
        if split is not None:
            ratio = float(split.get("ratio"))
            if not 0 < ratio < 1:
                raise ValueError("The test ratio must be in (0, 1), not %s." % split.get("ratio"))
            split = (ratio, int(str(split.get("random_state")).strip()))
        register = other_settings.get("register")
        if register is not None and not str(register.get("name") or "").strip():
            raise ValueError(NO_REGISTER_NAME_MESSAGE)
        return sample, split

    def _run_split(self, other_settings):
        # refuse bad settings before anything changes
        sample, split = self._checked_run_settings(other_settings)
        self._refresh_active_features()
        steps = []
        active = set(self.active_features)
        for row in self.summary_table.to_dict(orient="records"):
            if row["name"] not in active:
                # a feature left out gets no step (nor an indicator column)
                continue
            for kind in SETTING_KINDS:
                arguments = self._step_arguments(kind, row["name"], row["type"], row[kind])
                if arguments is not None:
                    steps.append((kind, row["name"], arguments))

        ds = self.ds
        ds.reset_preprocess()
        ds.set_active_features(list(self.active_features))
        ds.set_task_type(self.dp.task_type)
        ds.set_target(self.dp.target_feature)
        if self.dp.sample_weight is not None:
            ds.set_sample_weight(self.dp.sample_weight)
        calls = {"imputation": ds.impute_missing, "binning": ds.bin_numerical, "encoding": ds.encode_categorical,
                 "scaling": ds.scale_numerical}
        for kind, name, arguments in steps:
            calls[kind](features=[name], **arguments)
        ds.preprocess()

        self.split_widget.dialog = False
        self.dp.msg = None
        self.dp.status = "processing"
        for key, value in dict(self.dp.settings or {}).items():
            other_settings[key] = value
        other_settings["active"] = list(self.active_features)

        if sample is not None:
            sampled = SubSampling(ds).subsample_random(dataset="main", sample_size=sample[0], random_state=sample[1])
            ds.set_active_samples(sampled.value["sample_idx"])
        if split is not None:
            ds.set_random_split(test_ratio=split[0], random_state=split[1])
        if "register" in other_settings:
            self._register(other_settings)

    def _register(self, other_settings):
        ds = self.ds
        tables = ds.summary().table
        stacked = pd.concat([_setting_frame(tables["numerical"], NUMERICAL),
                             _setting_frame(tables["categorical"], CATEGORICAL)])
        weights = [name for name in ds.all_feature_names if name == self.dp.sample_weight and name in stacked.index]
        weight_rows = stacked.loc[weights]
        weight_rows.index.name = "name"
        features = pd.concat([self.summary_table, weight_rows.reset_index()], ignore_index=True)
        tags = {"preprocessing": {"features": _records(features), "global_settings": other_settings}}
        name = self._register_full_name(other_settings["register"]["name"])
        ds.register(name=name, tags=tags, override=True)
        linked = tag_members(dict(self.experiment.get_mlflow_experiment().tags).get(MD_DATASETS, ""))
        if name not in linked:
            # a name linked before keeps its link, and the experiment's record of its models
            self.experiment.unlink_dataset(name=name, md=True)
            self.experiment.link_dataset(name=name, md=True)

    def show_panel(self):
        """Get whole data processing panel"""
        self.panel_template(self.navigator(title="Data Processing", tab_area=False, custom_widgets=[]))
        self.initialize_panel()

        def connect_data(widget=None, event=None, data=None):
            name = self.get_registered_data_name(data)
            if name is not None:
                self.load_experiment_data(name=name)
            self.initialize_panel()
            self._select_dataset_()

        if self.error_list:
            self.whole_panel.children[1].children[0].children = self.error_list
        else:
            connect_data()
        self.dataset_select.on_event("change", connect_data)
        return self.whole_panel
