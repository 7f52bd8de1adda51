# cython: annotation_typing=False
"""`CatalogBoard`: the registry panel over the whole local tracking store.

It lists the registered datasets and the dashboard experiments, uploads CSV files as
datasets or extra data, shows details (splits, previews, processing steps, models, test
results) and deletes entries. Browsing never moves the process's active tracking
experiment, and every deletion is confirmed in the listing widget first.
"""

import copy
import csv
import io
import sys

import ipyvuetify as v
import pandas as pd

from .base import BasePanel
from .component import custom_snackbar
from ..custom_widgets import PlovixFileInput, RegistryWidget
from ..experiment import Experiment
from ..utils.store_tags import (
    EMPTY_MARKERS,
    MD_DATASETS,
    MODELS,
    RAW_DATASET,
    REGISTER_PURPOSE,
    SINGLE_DATASET,
    check_entry_name,
    keep_active_experiment,
    model_shelf_name,
    shown_tags,
    tag_members,
    tagged_metrics,
)
from ..custom_widgets.table import format_number
from ...data.dataset_store import DatasetStore
from ...utils.constants import PLOVIX_DATASET_TAG
from ...utils.helper import convert_timestamp_to_datetime, strict_args
from ...utils.mlflow import open_tracking_client
from ...utils.registry import _paged, list_registered_tests_, parse_literal

BUILTIN_DATASETS = ("Demo-BikeShare", "Demo-CalHouse", "Demo-SimuCredit", "Demo-TwCredit")
TAKEN_MESSAGE = "This name is registered before. Please check \"Override\" to register."
HIDDEN_EXPERIMENTS = (PLOVIX_DATASET_TAG, "Default")
PREVIEW_ROWS = 10
NO_STEPS = "no processing steps recorded"
_READ_BUFFER = 1024 * 1024


def _header(text, value, first=False):
    entry = {"text": text, "value": value}
    if first:
        entry["align"] = "start"
        entry["sortable"] = False
    return entry


EXPERIMENT_HEADERS = [_header("Name", "name", True), _header("Last Update Time", "last_update_time"),
                      _header("DataSet", "dataset"), _header("Detail", "view_detail"),
                      _header("Processing", "view_processing"), _header("Model", "view_model"),
                      _header("Testsuite", "view_testsuite"), _header("Delete", "delete")]
DATASET_HEADERS = [_header("Name", "Name", True), _header("Updated Time", "Updated Time"),
                   _header("Split", "split"), _header("Detail", "view_detail"), _header("Delete", "delete")]
TESTSUITE_HEADERS = [_header("Name", "Name", True), _header("Update Time", "update_time"),
                     _header("DataSet", "dataset"), _header("Model", "model"), _header("Data", "data"),
                     _header("Delete", "delete")]
PROCESSING_HEADERS = [_header("Name", "name", True), _header("Type", "type"), _header("Active", "active"),
                      _header("Imputation", "imputation"), _header("Binning", "binning"),
                      _header("Encoding", "encoding"), _header("Scaling", "scaling"),
                      _header("Target", "target_feature"), _header("Sample Weight", "sample_weight")]
MODEL_HEADERS = [_header("Name", "Name", True), _header("Version", "Version"), _header("DataSet", "dataset_shown"),
                 _header("Scores", "scores"), _header("Registered", "registered"),
                 _header("Parameters", "view_model"), _header("Delete", "delete")]
DETAIL_HEADERS = [_header("Data", "Name", True), _header("Sample Size", "sample_size")]
SPLIT_HEADERS = [_header("Data", "Name", True), _header("Sample Size", "sample_size"),
                 _header("Preview", "view_processing"), _header("Delete", "delete")]
PARAMETER_HEADERS = [{"text": "Parameter", "value": "Parameter"}, {"text": "Value", "value": "Value"}]


# separators a file may use in place of the comma; found from its first lines
_OTHER_SEPARATORS = (";", "\t", "|")
_SEPARATOR_NAMES = {",": "comma", ";": "semicolon", "\t": "tab", "|": "vertical bar"}
_SNIFFED_LINES = 20
# a header with more names is refused before the parser builds its columns
MAX_UPLOAD_COLUMNS = 100000
# a cell may be as long as the whole upload (the CSV reader's own limit is 131,072 characters)
_FIELD_LIMIT = min(sys.maxsize, 2 ** 31 - 1)


def _separator(block):
    """The separator of a file whose first lines are in `block`: the comma, unless the
    comma leaves every first line one field and another separator splits them all alike."""
    lines = [line for line in io.StringIO(block, newline="") if line.strip()][:_SNIFFED_LINES]
    if not lines:
        return ","

    def counts(delimiter):
        try:
            return {len(row) for row in csv.reader(lines, delimiter=delimiter) if row}
        except csv.Error:
            return set()

    if counts(",") != {1}:
        return ","
    for delimiter in _OTHER_SEPARATORS:
        found = counts(delimiter)
        if len(found) == 1 and min(found) > 1:
            return delimiter
    return ","


class _FieldCountCheck:
    """A text stream handed to the CSV parser that refuses the first row whose number of
    fields differs from the header's.

    The parser would otherwise take an extra field at the end of every row for an index
    column, or drop it, and so move values into the wrong columns without a word. Every row
    is checked before the parser is told that the text has ended. Lines are split where the
    parser splits them (at line feeds and carriage returns only), the separator is found
    from the first lines (`delimiter`), and a header of repeated names or of more than
    MAX_UPLOAD_COLUMNS names is refused before the parser sees it.
    """

    def __init__(self, text, file_name):
        self._text = text
        self._file_name = file_name
        self._pending = []
        self._pending_size = 0
        self._first = self._block()
        self.delimiter = _separator(self._first or "")
        # the lines of the row being read and of the row read last
        self._row_lines = []
        self._last_lines = []
        self._rows = csv.reader(self._lines(), delimiter=self.delimiter)
        self._fields = None
        self._row = 0
        self._done = False

    def _block(self):
        block = self._text.read(_READ_BUFFER)
        if block:
            # whole lines only, so that no line is split between two blocks
            block += self._text.readline()
        return block

    def _lines(self):
        block = self._first
        self._first = None
        while block:
            self._pending.append(block)
            self._pending_size += len(block)
            # not str.splitlines: form feeds, U+2028 and the like are text inside a cell
            for line in io.StringIO(block, newline=""):
                self._row_lines.append(line)
                yield line
            block = self._block()

    def _refuse(self, fields):
        line = self._rows.line_num - len(self._last_lines) + 1
        if self._unclosed_quote():
            self._refuse_quote(line)
        raise ValueError("The file %s has rows of another number of fields than its header: data row %d "
                         "(line %d) has %d fields, the header %d. Nothing was registered; correct the file "
                         "(a %s at the end of a row is one more field)."
                         % (self._file_name, self._row, line, len(fields), self._fields,
                            _SEPARATOR_NAMES[self.delimiter]))

    def _refuse_quote(self, line):
        raise ValueError("The file %s has a quote opened on line %d that is never closed: the rest of "
                         "the file would be one cell. Nothing was registered; close the quote."
                         % (self._file_name, line))

    def _unclosed_quote(self):
        """True when the row read last ends with the text still inside quotes."""
        try:
            for _ in csv.reader(self._last_lines, delimiter=self.delimiter, strict=True):
                pass
        except csv.Error as exc:
            return "unexpected end of data" in str(exc)
        return False

    def _check_header(self, fields):
        seen, repeated = set(), {}
        for name in fields:
            if name in seen and name:
                repeated[name] = None
            seen.add(name)
        repeated = list(repeated)
        if repeated:
            shown = ", ".join(repr(name[:40]) for name in repeated[:5]) + (", ..." if len(repeated) > 5 else "")
            raise ValueError("The file %s repeats column names in its header (%s). Nothing was registered; "
                             "give every column its own name." % (self._file_name, shown))
        if len(fields) > MAX_UPLOAD_COLUMNS:
            raise ValueError("The file %s has %d names in its header, more than the %d columns an upload "
                             "may have. Nothing was registered." % (self._file_name, len(fields),
                                                                    MAX_UPLOAD_COLUMNS))

    def _next_row(self):
        fields = next(self._rows)
        self._last_lines, self._row_lines = self._row_lines, []
        return fields

    def _check(self, size):
        expected = self._fields
        limit = csv.field_size_limit(_FIELD_LIMIT)
        try:
            while size < 0 or self._pending_size < size:
                fields = self._next_row()
                if not fields:
                    # a blank line, which the parser skips too
                    continue
                if expected is None:
                    self._check_header(fields)
                    expected = self._fields = len(fields)
                    continue
                self._row += 1
                if len(fields) != expected:
                    self._refuse(fields)
        except StopIteration:
            self._done = True
            if self._unclosed_quote():
                self._refuse_quote(self._rows.line_num - len(self._last_lines) + 1)
        except csv.Error as exc:
            raise ValueError("The file %s cannot be read as CSV near line %d: %s."
                             % (self._file_name, self._rows.line_num, exc))
        finally:
            csv.field_size_limit(limit)

    def read(self, size=-1):
        size = -1 if size is None else size
        if not self._done:
            self._check(size)
        text = "".join(self._pending)
        self._pending = []
        self._pending_size = 0
        return text

    def __iter__(self):
        return iter(lambda: self.read(_READ_BUFFER), "")


def read_upload_csv(text, file_name):
    """The data frame of an uploaded CSV text stream, every row checked (see `_FieldCountCheck`)."""
    checked = _FieldCountCheck(text, file_name)
    return pd.read_csv(checked, sep=checked.delimiter)


def _is_empty_tag(value):
    return value in EMPTY_MARKERS


def _open_experiment(name):
    with keep_active_experiment():
        return Experiment(name=name)


class CatalogBoard(BasePanel):
    """Panel for managing registry"""

    def __init__(self):
        with keep_active_experiment():
            experiment = Experiment._registry()
        super().__init__(experiment=experiment, panel_height=300)
        self.mlflow_client = open_tracking_client()
        self.exp = None
        self.exp_dict = None
        self.dataset_list = []
        self.all_dataset_list = []
        self.fs_list = []
        self.models = []
        self.exps = []
        self.param_dict = {"datasets": {}, "experiments": {}}
        self.sort_out_param()
        self.switch_dict = {
            "datasets": {"display_name": "DataSet", "icon": "mdi-grid", "panel_func": self._datasets_panel,
                         "update_func": None, "output_area": [], "latest_result": None},
            "experiments": {"display_name": "Experiment", "icon": "mdi-test-tube",
                            "panel_func": self._experiments_panel, "update_func": None, "output_area": [],
                            "latest_result": None},
        }
        self.exp_registry_widget = RegistryWidget()
        self.ds_registry_widget = RegistryWidget()
        self.exp_registry_widget.describe_delete = self._describe_experiment_page_delete
        self.ds_registry_widget.describe_delete = self._describe_dataset_page_delete
        self._index_page_()
        self._dataset_page_()

    def show_panel(self):
        """Get whole registry panel"""
        header = self.navigator(title="Registry Hub", tab_area=True, select_list=[])
        self.panel_template(header)

        def switch_btn(widget, event, data):
            self.switch_tab_general(data)
            return None

        self.selected_item.on_event("change", switch_btn)
        return self.whole_panel

    # ------------------------------------------------------------ dataset tab

    def _datasets_panel(self):
        if self.switch_dict["datasets"]["output_area"]:
            return None
        self._get_all_datasets()
        register_btn = v.Btn(color="primary", class_="mt-3", style_="width: 100%", children=["Register"],
                             disabled=True)
        data_type_select = v.Select(class_="my-2", required=True, dense=True, outlined=True, hide_details=True,
                                    v_model="Main", label="Data Type", items=["Main", "Extra"])
        parent_dataset_wid = v.Select(class_="my-2", required=True, dense=True, outlined=True,
                                      hide_details=True, v_model=None, label="Dataset",
                                      items=[row["Name"] for row in self.all_dataset_list])
        register_name_wid = v.TextField(label="Data Name", class_="", v_model="Dataset", required=True,
                                        hide_details=True, dense=True, outlined=True)
        override = v.Checkbox(label="Override", hide_details=True, dense=True, v_model=False)
        file_input_wid = PlovixFileInput(label="CSV File", style_="width: 100%", loading=False,
                                         hide_details=True, placeholder="Select a csv file", multiple=False,
                                         accept=".csv,text/csv")
        snackbar = custom_snackbar("Data Registered", absolute=True, left=False)
        error_snackbar = custom_snackbar(TAKEN_MESSAGE, color="error", absolute=True, left=False)
        self._upload_form = {"register_btn": register_btn, "data_type_select": data_type_select,
                             "parent_dataset_wid": parent_dataset_wid, "register_name_wid": register_name_wid,
                             "override": override, "file_input_wid": file_input_wid, "snackbar": snackbar,
                             "error_snackbar": error_snackbar}

        def register_data(widget, event, data):
            try:
                self._register_upload(self._upload_form)
            except Exception as exc:
                error_snackbar.children = [str(exc)]
                snackbar.v_model = False
                error_snackbar.v_model = True
                return None
            error_snackbar.v_model = False
            snackbar.v_model = True
            parent_dataset_wid.items = [row["Name"] for row in self.all_dataset_list]
            return None

        register_btn.on_event("click", register_data)
        fix_widgets = [file_input_wid, data_type_select]
        row_widgets = v.Col(style_="padding: 10px 24px 20px 24px;", children=list(fix_widgets))
        self._upload_form["row_widgets"] = row_widgets

        def observe_data_load(widget, event, data):
            if data == "Main":
                register_name_wid.label = "Data Name"
                row_widgets.children = fix_widgets + [register_name_wid, override, register_btn]
            elif data == "Extra":
                register_name_wid.label = "Extra Data Name"
                row_widgets.children = fix_widgets + [parent_dataset_wid, register_name_wid, override,
                                                      register_btn]
            return None

        def observe_upload(widget, event, data):
            if not data:
                register_btn.disabled = True
                return None
            register_name_wid.v_model = str(data[0].get("name", ""))[:-4]
            register_btn.disabled = False
            return None

        observe_data_load(None, None, "Main")
        data_type_select.on_event("change", observe_data_load)
        file_input_wid.on_event("change", observe_upload)
        activator = v.Btn(v_on="x.on", color="info", class_="my-1", dark=True, children=["Upload Data"])
        popup_widget = v.Dialog(
            width="450px", v_model=False,
            v_slots=[{"name": "activator", "variable": "x", "children": activator}],
            children=[v.Card(children=[v.CardTitle(class_="headline gray lighten-2", primary_title=True,
                                                   children=["Upload Data"]), row_widgets]),
                      snackbar, error_snackbar])
        self.switch_dict["datasets"]["output_area"] = [
            v.Card(style_="padding: 20px", children=[popup_widget, self.ds_registry_widget])]
        return None

    def _read_upload(self, file_input_wid):
        files = file_input_wid.get_files()
        if not files:
            raise ValueError("Please choose a CSV file first.")
        chosen = files[0]
        size = chosen.get("size")
        if type(size) is int and size > file_input_wid.max_file_size:
            raise ValueError("The file %s has %d bytes, more than the upload limit of %d bytes."
                             % (chosen.get("name", ""), size, file_input_wid.max_file_size))
        # parsed while it arrives: the kernel holds the bytes of one buffer at a time
        reader = io.BufferedReader(chosen["file_obj"], buffer_size=_READ_BUFFER)
        text = io.TextIOWrapper(reader, encoding="utf-8", newline="")
        return read_upload_csv(text, str(chosen.get("name", "")))

    def _register_upload(self, form):
        name = check_entry_name(str(form["register_name_wid"].v_model or ""), "dataset name")
        override = bool(form["override"].v_model)
        store = DatasetStore()
        if form["data_type_select"].v_model == "Main":
            if not override and len(store.list_registered_data(name)):
                raise ValueError(TAKEN_MESSAGE)
            frame = self._read_upload(form["file_input_wid"])
            store.load_dataframe(frame)
            store.register(name=name, override=override)
            self._reset_experiments_of(name)
        else:
            parent = form["parent_dataset_wid"].v_model
            if not parent:
                raise ValueError("Please choose the dataset that the extra data belongs to.")
            store.load_registered_data(parent)
            if name in store.get_data_list() and not override:
                raise ValueError(TAKEN_MESSAGE)
            frame = self._read_upload(form["file_input_wid"])
            if name in store.get_data_list():
                store.delete_extra_data(name)
            store.set_raw_extra_data(data=frame, name=name)
            store.register(name=parent, override=True)
        self._get_all_datasets()
        # the dataset widget may show a detail page: the new listing replaces it
        self.ds_registry_widget.breadcrumbs = []
        self.ds_registry_widget.title = ""
        self._dataset_page_()
        return None

    def _reset_experiments_of(self, dataset_name):
        """Reset every listed experiment built on `dataset_name`; return the experiments skipped.

        Only the listing's tags are compared, so an experiment whose own dataset is gone is
        never opened. The matching experiments are all opened before any is reset; one that
        cannot be opened is reported and skipped.
        """
        self._get_experiments_()
        opened = []
        skipped = []
        for row in self.exps:
            if row["dataset"] != dataset_name:
                continue
            try:
                opened.append(_open_experiment(row["name"]))
            except Exception as exc:
                skipped.append(row["name"])
                print("Experiment " + row["name"] + " is skipped: it cannot be opened (" + str(exc) + ").")
        for experiment in opened:
            experiment.clear()
            print("Experiment " + experiment.name + " is reset because it is related to data " + dataset_name)
        return skipped

    # --------------------------------------------------------------- listings

    def _experiments_panel(self):
        if not self.switch_dict["experiments"]["output_area"]:
            self.switch_dict["experiments"]["output_area"] = [self.exp_registry_widget]
        self._index_page_()
        return None

    def _index_page_(self):
        self._get_experiments_()
        widget = self.exp_registry_widget
        widget.headers = EXPERIMENT_HEADERS
        widget.items = self.exps
        widget.handle_go_back = self._go_back_
        widget.handle_view_detail_item = self._view_detail_
        widget.handle_view_processing_item = self._view_processing_
        widget.handle_view_model_item = self._view_model_
        widget.handle_view_testsuite_item = self._view_testsuite_
        widget.handle_delete_item = self._delete_experiment_
        return None

    def _dataset_page_(self):
        self._get_all_datasets()
        widget = self.ds_registry_widget
        widget.headers = DATASET_HEADERS
        widget.items = self.all_dataset_list
        widget.handle_go_back = self._go_back2_
        widget.handle_view_detail_item = self._view_dataset_
        widget.handle_delete_item = self._delete_dataset_
        return None

    def _go_back_(self, page=None):
        if page == "All":
            self._index_page_()
        elif page == "DataSets":
            self._dataset_page_()
        else:
            for row in self.exps:
                if row["name"] == page:
                    self._view_model_(row)
                    break
        return None

    def _go_back2_(self, page=None):
        if page == "All" or getattr(self, "dataset_name", None) is None:
            self._dataset_page_()
        else:
            self._view_dataset_(self.dataset_name)
        return None

    def _get_experiments_(self):
        self.exps = []
        rows = []
        for record in _paged(self.mlflow_client.search_experiments):
            tags = dict(record.tags or {})
            if REGISTER_PURPOSE in tags or record.name in HIDDEN_EXPERIMENTS:
                continue
            if RAW_DATASET not in tags:
                # made by another tool in the same store: not a dashboard experiment
                continue
            raw = tags.get(RAW_DATASET, "")
            md = tags.get(MD_DATASETS, "")
            models = tags.get(MODELS, "")
            for key in (MD_DATASETS, RAW_DATASET, MODELS, SINGLE_DATASET):
                tags.pop(key, None)
            tags = shown_tags(tags)
            tests = list_registered_tests_(mlflow_client=self.mlflow_client, experiment_id=record.experiment_id)
            updated = self._last_change(record, raw, tag_members(md), tests)
            rows.append({"id": record.experiment_id, "name": record.name,
                         "creation_time": convert_timestamp_to_datetime(record.creation_time),
                         "last_update_time": convert_timestamp_to_datetime(updated),
                         "dataset": raw, "tags": str(tags), "disable_detail": raw == "",
                         "disable_processing": _is_empty_tag(md), "disable_model": _is_empty_tag(models),
                         "disable_testsuite": tests.shape[0] == 0, "test_count": int(tests.shape[0])})
        self.exps = rows
        return None

    def _last_change(self, record, raw, processed, tests):
        """Milliseconds of the experiment's last change: the tracking store moves its own time only
        when the experiment record changes, not when a dataset, model or test result is added."""
        times = [record.last_update_time or 0]
        if tests.shape[0]:
            times.extend(self._newest_run_times(record.experiment_id))
        names = ([raw] if raw not in EMPTY_MARKERS else []) + list(processed)
        for name in names:
            for run in DatasetStore()._registered_runs(name)[:1]:
                times.append(run.info.start_time or 0)
            shelf = self.mlflow_client.get_experiment_by_name(model_shelf_name(name, record.name))
            if shelf is not None:
                times.extend(self._newest_run_times(shelf.experiment_id))
        return max(times)

    def _newest_run_times(self, experiment_id):
        runs = self.mlflow_client.search_runs([experiment_id], max_results=1,
                                              order_by=["attributes.start_time DESC"])
        return [run.info.start_time or 0 for run in runs]

    def _get_all_datasets(self):
        # every registered dataset, the processed (split) ones too
        listing = DatasetStore().list_registered_data()
        listing = listing.sort_values("Updated Time", ascending=False, kind="stable")
        rows = []
        for row in listing.to_dict("records"):
            tags = row.get("Tags") if isinstance(row.get("Tags"), dict) else {}
            row["disable_detail"] = False
            row["split"] = "train / test" if str(tags.get("splitted")) == "True" else "-"
            if row["Name"] in BUILTIN_DATASETS:
                row["disable_delete"] = True
            rows.append(row)
        self.all_dataset_list = rows
        return None

    def _delete_experiment_(self, item):
        name = item["name"]
        try:
            experiment = _open_experiment(name)
        except Exception:
            # its raw dataset is gone: unlink it, then the experiment opens and clears
            record = self.mlflow_client.get_experiment_by_name(name)
            raw = None if record is None else record.tags.get(RAW_DATASET)
            if raw in (None, "") or len(DatasetStore().list_registered_data(raw)):
                raise
            self.mlflow_client.set_experiment_tag(record.experiment_id, RAW_DATASET, "")
            experiment = _open_experiment(name)
        experiment.clear()
        for row in self.exps:
            if row["name"] == name:
                self.mlflow_client.delete_experiment(row["id"])
                break
        self._index_page_()
        return None

    # ------------------------------------------------------ experiment views

    def _show_experiment_page(self, headers, items, title, **handlers):
        """One view of the experiment in `exp`: its rows, breadcrumbs "All" / name, handlers, title."""
        widget = self.exp_registry_widget
        widget.headers = headers
        widget.items = items
        widget.breadcrumbs = [{"text": "All", "disabled": False, "href": "all"},
                              {"text": self.exp.name, "disabled": True, "href": self.exp.name}]
        widget.handle_go_back = self._go_back_
        for attribute, handler in handlers.items():
            setattr(widget, attribute, handler)
        widget.title = title
        return None

    def _view_testsuite_(self, exp):
        self.exp = self.mlflow_client.get_experiment(exp["id"])
        self.exp_dict = exp
        self._get_testsuite_()
        self._show_experiment_page(TESTSUITE_HEADERS, self.fs_list, "Testsuite",
                                   handle_delete_item=self._delete_testsuite_)
        return None

    def _get_testsuite_(self):
        listing = list_registered_tests_(mlflow_client=self.mlflow_client, experiment_id=self.exp.experiment_id)
        self.fs_list = []
        suffix = "_md_" + self.exp.name
        for position in range(listing.shape[0]):
            tags = listing["Tags"].iloc[position]
            tags = tags if isinstance(tags, dict) else {}
            row = {"ID": listing["Id"].iloc[position], "Name": listing["Name"].iloc[position],
                   "update_time": listing["Start Time"].iloc[position],
                   "dataset": str(tags.get("dataset", "")).replace(suffix, "_md"),
                   "model": _names_text(tags.get("model", ""))}
            try:
                inputs = parse_literal(tags.get("inputs", "{}"))
            except ValueError:
                inputs = {}
            if isinstance(inputs, dict):
                if "dataset" in inputs:
                    row["data"] = inputs["dataset"]
                elif "test_dataset" in inputs:
                    row["data"] = inputs["test_dataset"]
            self.fs_list.append(row)
        return None

    def _view_processing_(self, exp):
        self.exp = self.mlflow_client.get_experiment(exp["id"])
        rows = self._get_process_steps(exp)
        self._show_experiment_page(PROCESSING_HEADERS, rows, "Processing")
        self.exp_registry_widget.note = getattr(self, "process_note", "")
        if not rows:
            self.exp_registry_widget.empty_text = NO_STEPS
        return None

    def _view_model_(self, exp):
        self.exp = self.mlflow_client.get_experiment(exp["id"])
        self.exp_dict = exp
        self.ds_name = exp["dataset"] + "_md_" + exp["name"]
        self._get_models_()
        self._show_experiment_page(MODEL_HEADERS, self.models, "Model",
                                   handle_view_model_item=self._view_parameter_,
                                   handle_delete_item=self._delete_model_)
        return None

    def _view_detail_(self, exp):
        self.exp = self.mlflow_client.get_experiment(exp["id"])
        name = exp["dataset"] if exp["disable_processing"] else exp["dataset"] + "_md_" + exp["name"]
        self._show_experiment_page(DETAIL_HEADERS, self._get_data_splits(ds_name=name), "Data Details")
        return None

    # ------------------------------------------------- dataset and model views

    def _view_dataset_(self, dataset):
        self.dataset_name = dataset
        widget = self.ds_registry_widget
        widget.headers = SPLIT_HEADERS
        widget.items = self._get_data_splits(ds_name=dataset["Name"])
        widget.breadcrumbs = [{"text": "All", "disabled": False, "href": "all"},
                              {"text": dataset["Name"], "disabled": True, "href": dataset["Name"]}]
        widget.handle_go_back = self._go_back2_
        widget.handle_view_processing_item = self._view_perview_
        widget.handle_delete_item = self._delete_detail_
        widget.title = "Data Details"
        return None

    @strict_args
    def _get_data_splits(self, ds_name: str):
        rows = []
        try:
            tags = DatasetStore().list_registered_data(ds_name)["Tags"].iloc[0]
            sizes = parse_literal(tags["data_splits"])
            for name, size in sizes.items():
                rows.append({"Name": name, "sample_size": size, "disable_delete": name == "main"})
        except Exception:
            return []
        return rows

    def _view_perview_(self, dataset):
        store = DatasetStore()
        store.load_registered_data(self.dataset_name["Name"])
        widget = self.ds_registry_widget
        widget.headers = [{"text": str(name), "value": name} for name in store.raw_data.columns]
        frame = pd.DataFrame(store.get_data(dataset=dataset["Name"]), columns=store.all_feature_names)
        widget.items = frame.iloc[:PREVIEW_ROWS].to_dict(orient="records")
        widget.breadcrumbs = [{"text": "All", "disabled": False, "href": "all"},
                              {"text": self.dataset_name["Name"], "disabled": False,
                               "href": self.dataset_name["Name"]},
                              {"text": dataset["Name"], "disabled": True, "href": dataset["Name"]}]
        widget.handle_go_back = self._go_back2_
        widget.title = "Preview"
        return None

    def _get_process_steps(self, exp):
        self.process_note = ""
        store = DatasetStore()
        store.load_registered_data(exp["dataset"] + "_md_" + exp["name"])
        tags = store.feature_schema.tags
        preprocessing = tags.get("preprocessing") if isinstance(tags, dict) else None
        # a processed dataset registered from code records no steps
        if not isinstance(preprocessing, dict) or not isinstance(preprocessing.get("features"), list):
            return []
        settings = preprocessing.get("global_settings") or {}
        self.process_note = _run_settings_text(settings)
        result = []
        features = copy.deepcopy(preprocessing["features"])
        active = settings.get("active", [])
        for feature in features:
            feature.pop("missing", None)
            feature.pop("unique", None)
            feature["active"] = "Yes" if feature["name"] in active else "-"
            if feature["name"] not in active:
                # a feature left out of the run had no step applied
                for kind in ("imputation", "binning", "encoding", "scaling"):
                    if kind in feature:
                        feature[kind] = "-"
            feature["sample_weight"] = ("Yes" if "sample_weight" in settings
                                        and settings["sample_weight"] == feature["name"] else "-")
            feature["target_feature"] = ("Yes" if "target_feature" in settings
                                         and settings["target_feature"] == feature["name"] else "-")
            result.append(feature)
        return result

    def _model_shelf(self):
        # the panel's own experiment keeps one shelf: listing models creates no tracking experiment
        return self.experiment.mz

    def _experiment_models(self):
        """(dataset, model) pairs the experiment recorded, and its processed dataset's name."""
        tags = dict(self.exp.tags or {}) if self.exp is not None else {}
        pairs = set()
        for entry in tag_members(tags.get(MODELS, "")):
            dataset, _, model = entry.partition(":")
            if model:
                pairs.add((dataset, model))
        return pairs

    def _get_models_(self):
        """One row per registered model of the experiment: those it recorded (the training panel
        registers on the raw dataset when it has no processed one) and those on its processed
        dataset. Model files are not opened here."""
        self.models = []
        shelf = self._model_shelf()
        pairs = self._experiment_models()
        suffix = "_md_" + self.exp.name
        for name in list(shelf.list_registered_models()["Name"]):
            for record in shelf.list_registered_models(name).to_dict("records"):
                tags = record.get("Tags")
                dataset = tags.get("dataset") if isinstance(tags, dict) else None
                if dataset != self.ds_name and (dataset, name) not in pairs:
                    continue
                # every version: two registrations of one name are told apart by version and scores
                record["dataset"] = dataset
                record["dataset_shown"] = str(dataset or "").replace(suffix, "_md")
                scores = tagged_metrics(tags)
                record["scores"] = ", ".join("%s %s" % (key, format_number(value))
                                             for key, value in scores.items() if key.startswith("test "))
                record["registered"] = record.get("Creation Time", record.get("Updated Time", ""))
                self.models.append(record)
        self.params = {}
        return None

    def _model_parameters(self, record):
        """The parameter rows of one listed model version, read from its file on first view."""
        key = (record["Name"], int(record["Version"]))
        if key in self.params:
            return self.params[key]
        try:
            # the version listed for this dataset, not the model's latest one
            model = self._model_shelf().load_registered_model(record["Name"], version=key[1])
        except ValueError as exc:
            rows = [{"Parameter": "Error", "Value": str(exc)}]
        else:
            shown = _shown_parameters()
            keys = shown.get(type(model).__name__) if shown is not None else None
            rows = [{"Parameter": name, "Value": str(value)} for name, value in model.get_params().items()
                    if keys is None or name in keys]
        self.params[key] = {"desserts": rows, "headers": PARAMETER_HEADERS}
        return self.params[key]

    def _view_parameter_(self, model):
        entry = self._model_parameters(model)
        widget = self.exp_registry_widget
        widget.headers = entry["headers"]
        widget.items = entry["desserts"]
        widget.breadcrumbs = [{"text": "All", "disabled": False, "href": "all"},
                              {"text": self.exp.name, "disabled": False, "href": self.exp.name},
                              {"text": model["Name"], "disabled": True, "href": model["Name"]}]
        widget.handle_go_back = self._go_back_
        widget.title = "Parameters"
        return None

    # -------------------------------------------------------------- deletions

    def _delete_dataset_(self, dataset):
        name = dataset["Name"]
        if not len(DatasetStore().list_registered_data(name)):
            raise ValueError("Cannot find registered dataset %s." % name)
        self._reset_experiments_of(name)
        DatasetStore().delete_registered_data(name)
        self._dataset_page_()
        return None

    def _delete_detail_(self, detail):
        store = DatasetStore()
        store.load_registered_data(self.dataset_name["Name"])
        if detail["Name"] in store.get_data_list():
            store.delete_extra_data(detail["Name"])
        store.register(name=self.dataset_name["Name"], override=True)
        self._view_dataset_(self.dataset_name)
        return None

    def _delete_model_(self, model):
        experiment = _open_experiment(self.exp.name)
        experiment.delete_model(name=model["Name"], dataset=model.get("dataset") or self.ds_name)
        self._view_model_(self.exp_dict)
        return None

    def _delete_testsuite_(self, fs):
        experiment = _open_experiment(self.exp.name)
        experiment.delete_testsuite(name=fs["Name"], run_id=fs["ID"])
        self._view_testsuite_(self.exp_dict)
        return None

    # ---------------------------------------------------- deletion questions

    def _describe_experiment_page_delete(self, row):
        handler = self.exp_registry_widget.handle_delete_item
        if handler == self._delete_experiment_:
            count = row.get("test_count", 0)
            return ("Delete the experiment \"%s\" and its %d registered test result%s? Its datasets and models "
                    "stay registered." % (row["name"], count, "" if count == 1 else "s"))
        if handler == self._delete_model_:
            return ("Delete the registered model \"%s\" of the dataset \"%s\"?"
                    % (row.get("Name"), row.get("dataset") or getattr(self, "ds_name", "")))
        return "Delete the registered test result \"%s\"?" % row.get("Name")

    def _describe_dataset_page_delete(self, row):
        if self.ds_registry_widget.handle_delete_item == self._delete_dataset_:
            users = [exp["name"] for exp in self.exps if exp["dataset"] == row["Name"]]
            text = "Delete the registered dataset \"%s\"?" % row["Name"]
            if users:
                text += (" %d experiment%s built on it will be reset (tags emptied, test results deleted): %s."
                         % (len(users), "" if len(users) == 1 else "s", ", ".join(users)))
            return text
        return ("Delete the extra data \"%s\" of the dataset \"%s\"?"
                % (row.get("Name"), self.dataset_name["Name"]))


def _names_text(value):
    """A tag holding a list of names, as the names joined by commas; other texts as they are."""
    text = str(value or "")
    if text.startswith("[") and text.endswith("]"):
        try:
            names = parse_literal(text)
        except ValueError:
            return text
        if isinstance(names, (list, tuple)):
            return ", ".join(str(name) for name in names)
    return text


def _run_settings_text(settings):
    """The split and sample settings of a processing run, in words."""
    pieces = []
    split = settings.get("split") if isinstance(settings, dict) else None
    if isinstance(split, dict):
        pieces.append("Train-test split: test ratio %s, random state %s" % (split.get("ratio"),
                                                                            split.get("random_state")))
    else:
        pieces.append("Train-test split: kept as registered before")
    sample = settings.get("sample") if isinstance(settings, dict) else None
    if isinstance(sample, dict):
        pieces.append("subsample: %s, ratio %s, random state %s" % (sample.get("method"), sample.get("ratio"),
                                                                    sample.get("random_state")))
    else:
        pieces.append("no subsample")
    register = settings.get("register") if isinstance(settings, dict) else None
    if isinstance(register, dict) and register.get("name"):
        pieces.append("registered as %s" % register.get("name"))
    return "; ".join(pieces) + "."


def _shown_parameters():
    """Class name -> the parameters that the dashboard offers; None when no table is built."""
    try:
        from .config import MODEL_PARAM_DICT
    except ImportError:
        return None
    return {name: set(entry) for name, entry in MODEL_PARAM_DICT.items()}
