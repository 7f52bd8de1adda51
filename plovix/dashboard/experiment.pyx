"""`Experiment`: the notebook user's working object of the dashboard.

An experiment is one experiment of the tracking store under the same name; its tags record
the raw dataset, the processed datasets, the models and whether panels may offer several
datasets. Those tags are the only persistent state, so a new kernel that opens the same
name finds everything again.
"""

import json
import os
import socket
import uuid
import warnings

import pandas as pd

from ..utils.lazy import lazy_attributes, lazy_module

# The panels, the data tools and the test suite load the widget and modelling libraries:
# they are imported when an experiment is built or a launcher opens its panel.
(Cloud3DBoard, ExplainBoard, Explore2DBoard, FairnessPanel, ModelRankingBoard, ModelTestingBoard,
 ModelVersusBoard, MultivarBoard, OverviewBoard, PrepBoard, TuningBoard, WeakSpotsBoard,
 ZooBoard) = lazy_attributes(
    "plovix.dashboard.panels", "Cloud3DBoard", "ExplainBoard", "Explore2DBoard", "FairnessPanel",
    "ModelRankingBoard", "ModelTestingBoard", "ModelVersusBoard", "MultivarBoard", "OverviewBoard",
    "PrepBoard", "TuningBoard", "WeakSpotsBoard", "ZooBoard")
(DatasetStore,) = lazy_attributes("plovix.data.dataset_store", "DatasetStore")
(ModelShelf,) = lazy_attributes("plovix.models.model_shelf", "ModelShelf")
(ValidationSuite,) = lazy_attributes("plovix.testsuite.validation_suite", "ValidationSuite")
(ReportLayout,) = lazy_attributes("plovix.dashboard.report_layout", "ReportLayout")
mlflow = lazy_module("mlflow")
from ..utils.constants import PLOVIX_DATASET_TAG
from ..utils.helper import convert_timestamp_to_datetime, strict_args
from ..utils.mlflow import (active_experiment_id, get_mlflow_home, open_tracking_client, read_only_refusal,
                            store_lock, store_read_only)
from ..utils.registry import delete_registered_model_
from ..utils.results import ValidationResult
from .utils.store_tags import (
    EMPTY_MARKERS,
    MD_DATASETS,
    MODELS,
    NAME_MAX_LENGTH,
    PENDING_MODEL,
    RAW_DATASET,
    REGISTER_PURPOSE,
    SINGLE_DATASET,
    check_entry_name,
    join_members,
    keep_active_experiment,
    literal_text,
    model_features_tag,
    model_metrics_tag,
    model_shelf_name,
    shown_tags,
    tag_members,
)

_BUILTIN_DATASETS = (
    ("Demo-BikeShare", "BikeSharing"),
    ("Demo-CalHouse", "CaliforniaHousing"),
    ("Demo-SimuCredit", "SimuCredit"),
    ("Demo-TwCredit", "TaiwanCredit"),
)


# the dataset registry's own experiment and the tracking library's first experiment
RESERVED_NAMES = (PLOVIX_DATASET_TAG, "Default")


def check_experiment_name(name):
    """Refuse an experiment name the experiment cannot keep; return it unchanged. The length
    is checked when an experiment is made (`check_new_experiment_name`)."""
    check_entry_name(name, "experiment name", check_length=False)
    if name in RESERVED_NAMES:
        raise ValueError("The experiment name %r is reserved for the tracking store's own use; choose "
                         "another name." % name)
    return name


def check_new_experiment_name(name):
    # only for a new experiment: one the store already holds under a longer name still opens
    if len(name) > NAME_MAX_LENGTH:
        raise ValueError("The experiment name is %d characters long; at most %d are allowed."
                         % (len(name), NAME_MAX_LENGTH))


class _ReadResults:
    """Stands in for a test suite in the report page: hands out the results read beforehand,
    and for a result that could not be read a note that says why."""

    def __init__(self, suite, entries):
        from ..testsuite.validation_suite import _checked_result

        self.name = suite.name
        self._results = {}
        for entry in entries:
            name = entry["name"] if isinstance(entry, dict) else entry
            run_id = entry.get("run_id") if isinstance(entry, dict) else None
            try:
                result = _checked_result(suite.load_registered_test(name=name, run_id=run_id))
            except Exception as exc:
                # one unreadable result must not cost the report of all the others
                reason = "%s: %s" % (type(exc).__name__, exc)
                warnings.warn("The registered result %r is left out of the report: %s" % (name, reason),
                              UserWarning, stacklevel=3)
                note = "This registered result could not be read and is left out: %s" % reason
                result = {"data": "", "model": "", "inputs": "",
                          "table": pd.DataFrame({"Note": [note]}), "options": None}
            self._results[(name, run_id)] = result

    def load_registered_test(self, name, run_id=None):
        return self._results.get((name, run_id))


def _process_alive(pid):
    if os.name == "nt":  # no harmless probe there: the mark is settled
        return False
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except OSError:
        return True  # someone else's process
    return True


def _default_shelf_name(experiment_name):
    # ":" cannot occur in an experiment name, so no experiment of a user takes this name
    return "modelzoo:" + experiment_name


class Experiment:
    """The dashboard's working experiment, bound to one experiment of the tracking store.

    Parameters
    ----------
    name : str, default="Experiment"
        The name of experiment, by default 'Experiment'. A name used before loads the
        previous experiment (its datasets, models and registered tests); a new name
        creates a new experiment. Names may not hold ",", ":", "/", "\\" or "..", a new
        experiment's name may be at most 200 characters long, and "plovix.dataset" and
        "Default" are reserved.

    An experiment whose raw dataset is no longer registered opens with a warning and
    without its dataset; `clear` or `data_load` with `override=True` then mends it.
    """

    @strict_args
    def __init__(self, name: str = "Experiment"):
        self._open(check_experiment_name(name))

    @classmethod
    def _registry(cls):
        """The experiment of the registry panel, under the dataset registry's own name."""
        experiment = cls.__new__(cls)
        experiment._open(PLOVIX_DATASET_TAG)
        return experiment

    def _open(self, name):
        self.name = name
        self.clear_tag = False
        self.ds = DatasetStore()
        # processes opening the same experiment on a new store make it, and the samples, once
        with store_lock():
            self._init_mlflow_settings()
            with keep_active_experiment():
                self.mz = ModelShelf(DatasetStore(), experiment_name=_default_shelf_name(self.name))
                self.fs = ValidationSuite(name=self.name)
            if self.clear_tag:
                self.clear()
            tags = self.get_mlflow_experiment().tags
            # a store that may only be read is shown as it is
            if not self.read_only:
                self._settle_pending_models(tags)
                if SINGLE_DATASET not in tags:
                    self.mlflow_client.set_experiment_tag(self.experiment_id, SINGLE_DATASET, "True")
                self._register_bulitin_dataset()
        raw = tags.get(RAW_DATASET, "")
        if raw not in EMPTY_MARKERS:
            try:
                self.ds.load_registered_data(raw)
            except ValueError as exc:
                self.ds = DatasetStore()
                warnings.warn("The raw dataset %r of the experiment %r cannot be loaded (%s); the "
                              "experiment is opened without it. Run exp.clear(), or link a registered "
                              "dataset with exp.data_load(name, override=True)." % (raw, self.name, exc),
                              UserWarning, stacklevel=3)
            else:
                self.md_data_name = self.ds.name + "_md_" + self.name
        self.register_name = None

    def _init_mlflow_settings(self):
        """Initialize mlflow."""
        self.mlflow_client = open_tracking_client()
        self.read_only = store_read_only()
        if self.read_only:
            self.experiment_id = active_experiment_id(self.name)
            if self.experiment_id is None:
                raise read_only_refusal(get_mlflow_home(), "the experiment %r is not in it" % self.name)
            return None
        if self.mlflow_client.get_experiment_by_name(self.name) is None:
            check_new_experiment_name(self.name)
        try:
            self.experiment_id = mlflow.create_experiment(
                self.name, tags={MD_DATASETS: "{}", RAW_DATASET: "", MODELS: "{}"})
            return None
        except mlflow.exceptions.MlflowException:
            record = mlflow.get_experiment_by_name(self.name)
            if record is None:
                raise
            self.experiment_id = dict(record)["experiment_id"]
        try:
            self.mlflow_client.restore_experiment(self.experiment_id)
            self.clear_tag = True
        except mlflow.exceptions.MlflowException:
            mlflow.set_experiment(self.name)
        return None

    def get_mlflow_experiment(self):
        """Get experiment of mlflow"""
        return self.mlflow_client.get_experiment(self.experiment_id)

    def _tags(self):
        return dict(self.get_mlflow_experiment().tags)

    def _write_tag(self, key, value):
        self.mlflow_client.set_experiment_tag(self.experiment_id, key, value)

    def support_multiple_datasets(self):
        """Make this experiment support multiple datasets selection"""
        self._write_tag(SINGLE_DATASET, "False")
        return None

    @strict_args
    def _set_experiment_tag_(self, resources: str, name: str):
        # read afresh under the store's lock: another process may add entries meanwhile
        with store_lock():
            tags = self._tags()
            if resources == RAW_DATASET or resources not in tags:
                value = name
            else:
                value = join_members(tags[resources].split(",") + [name])
            self._write_tag(resources, value)
        return None

    def clear(self):
        """Return the experiment to its empty state.

        The dataset becomes empty, the tags are reset and every test result registered
        in the experiment is deleted. Registered models and datasets stay in the store.
        """
        self.ds = DatasetStore()
        for key in (MD_DATASETS, RAW_DATASET, MODELS):
            self._write_tag(key, "")
        self._write_tag(SINGLE_DATASET, "True")
        listing = self.fs.list_registered_tests()
        for position in range(listing.shape[0]):
            self.fs.delete_registed_test(name=listing["Name"].iloc[position],
                                         run_id=listing["Id"].iloc[position])
        return None

    def _register_bulitin_dataset(self):
        store = DatasetStore()
        for register_name, builtin_name in _BUILTIN_DATASETS:
            with store_lock():
                if register_name not in set(store.list_registered_data(register_name)["Name"]):
                    store.load(builtin_name)
                    store.register(name=register_name)
        return None

    # -------------------------------------------------------------------- accessors

    def _processed_name(self, tags):
        members = tag_members(tags[MD_DATASETS])
        if members:
            return members[0]
        # nothing linked: the first stored part, whose loading then reports the name
        return tags[MD_DATASETS].split(",")[0]

    def get_dataset(self, processed=False):
        """Get Dataset object

        Parameters
        ----------
        processed : bool, default=False
            Load the experiment's processed dataset instead of its raw dataset.

        Returns
        -------
        DatasetStore
            A new dataset object; the experiment's own `ds` is not touched.
        """
        store = DatasetStore()
        tags = self._tags()
        if processed:
            store.load_registered_data(self._processed_name(tags))
        else:
            store.load_registered_data(tags[RAW_DATASET])
        return store

    def get_models(self):
        """Get model zoo object

        Returns
        -------
        ModelShelf
            A new shelf on the processed dataset holding, under their registered names,
            the registered models trained on it. A model whose file cannot be loaded is
            left out with a warning naming the file.
        """
        dataset = self.get_dataset(processed=True)
        processed = dataset.name
        with keep_active_experiment():
            shelf = ModelShelf(dataset, experiment_name=model_shelf_name(processed, self.name))
        for model_name in list(shelf.list_registered_models()["Name"]):
            versions = shelf.list_registered_models(model_name)
            for position in range(versions.shape[0]):
                row_tags = versions["Tags"].iloc[position]
                if isinstance(row_tags, dict) and row_tags.get("dataset") == processed:
                    try:
                        model = shelf.load_registered_model(
                            model_name, version=int(versions["Version"].iloc[position]))
                    except ValueError as exc:
                        warnings.warn("The registered model %r is left out: %s" % (model_name, exc),
                                      UserWarning, stacklevel=2)
                        break
                    shelf.add_model(model, name=model_name)
                    break
        return shelf

    def get_dataset_info(self):
        """Get dataset info

        Returns
        -------
        dict
            "all_feature_names", "task_type", "feature_names" and "target_name" of the
            experiment's dataset.
        """
        if self.ds.data is None:
            return {"all_feature_names": ["", ""], "task_type": "Classification",
                    "feature_names": [], "target_name": ""}
        return {"all_feature_names": self.ds.all_feature_names, "task_type": self.ds.task_type,
                "feature_names": self.ds.feature_names, "target_name": self.ds.target_feature_name}

    def list_experiments(self):
        """List all experiments

        Returns
        -------
        pandas.DataFrame
            One row per experiment of the tracking store that belongs to no test suite,
            model shelf or the dataset registry: "id", "name", "creation_time",
            "last_update_time" and "tags".
        """
        rows = []
        for record in self.mlflow_client.search_experiments():
            created = convert_timestamp_to_datetime(record.creation_time)
            updated = convert_timestamp_to_datetime(record.last_update_time)
            tags = shown_tags(record.tags)
            if REGISTER_PURPOSE in tags or record.name == PLOVIX_DATASET_TAG:
                continue
            rows.append({"id": record.experiment_id, "name": record.name, "creation_time": created,
                         "last_update_time": updated, "tags": str(tags)})
        return pd.DataFrame(rows)

    # ------------------------------------------------------------ dataset linking

    @strict_args
    def data_load(self, dataset, register_name: str = None, override=False):
        """Make a dataset the experiment's raw dataset.

        Parameters
        ----------
        dataset : DatasetStore or str
            A dataset object, registered under `register_name` (its own name when None),
            or the name of a registered dataset, loaded into `ds`.
        register_name : str, default=None
            The name under which a dataset object is registered.
        override : bool, default=False
            Replace the raw dataset of an experiment that has one; the experiment is
            cleared first (its test results are deleted). Without it a linked raw
            dataset is refused.

        Every check runs before anything changes: a refused load leaves the experiment,
        its tags and its test results as they were.
        """
        tags = self._tags()
        if not override and tags.get(RAW_DATASET, "") not in EMPTY_MARKERS:
            raise ValueError("run exp.clear() or set override to True first")
        registered = set(DatasetStore().list_registered_data()["Name"])
        if isinstance(dataset, str):
            check_entry_name(dataset, "dataset name")
            if dataset not in registered:
                raise ValueError("No registered dataset " + dataset)
            # loaded into a new object first, so a failing load changes nothing
            loaded = DatasetStore()
            loaded.load_registered_data(dataset)
            new_name = None
        else:
            new_name = register_name if register_name is not None else dataset.name
            check_entry_name(str(new_name), "register name")
            if new_name in registered:
                raise ValueError("Register name is exist, please change another one")
            # registered before the experiment is cleared, so a failing registration changes nothing
            dataset.register(name=new_name)
            loaded = dataset
        if override:
            multiple = tags.get(SINGLE_DATASET) == "False"
            self.clear()
            if multiple:
                self.support_multiple_datasets()
        self.ds = loaded
        if new_name is not None:
            self.register_name = new_name
        self._set_experiment_tag_(RAW_DATASET, self.ds.name)
        self.md_data_name = self.ds.name + "_md_" + self.name
        return None

    @strict_args
    def link_dataset(self, name: str, md=False):
        """Record a registered dataset in the experiment.

        Parameters
        ----------
        name : str
            The registered dataset name.
        md : bool, default=False
            Add it to the processed datasets; otherwise it replaces the raw dataset.
        """
        check_entry_name(name, "dataset name")
        self._set_experiment_tag_(MD_DATASETS if md else RAW_DATASET, name)
        return None

    @strict_args
    def unlink_dataset(self, name: str, md=False):
        """Drop a dataset from the experiment.

        Parameters
        ----------
        name : str
            The registered dataset name, matched as a whole entry.
        md : bool, default=False
            Drop the processed dataset `name` and the model entries trained on it.
            Otherwise, when `name` is the raw dataset, the whole experiment is cleared.
        """
        if not md:
            if self._tags().get(RAW_DATASET) == name:
                self.clear()
            return None
        with store_lock():
            tags = self._tags()
            if MD_DATASETS not in tags:
                return None
            parts = tags[MD_DATASETS].split(",")
            if name not in parts:
                return None
            self._write_tag(MD_DATASETS, ",".join(part for part in parts if part != name))
            if MODELS in tags:
                prefix = name + ":"
                kept = [part for part in tags[MODELS].split(",") if not part.startswith(prefix)]
                self._write_tag(MODELS, ",".join(kept))
        return None

    # ----------------------------------------------------- models and test results

    @strict_args
    def register_model(self, name: str, modelzoo: "ModelShelf" = None):
        """Register a trained model and record it in the experiment.

        Parameters
        ----------
        name : str
            The model's name in the shelf.
        modelzoo : ModelShelf, default=None
            The shelf holding the model; the experiment's own shelf when None.
        """
        shelf = self.mz if modelzoo is None else modelzoo
        check_entry_name(name, "model name")
        check_entry_name(str(shelf.dataset.name), "dataset name")
        entry = shelf.dataset.name + ":" + name
        # Marked first: a process ended between the registration and the "models" tag leaves
        # the mark, and the next opening of the experiment records a model found registered.
        mark = PENDING_MODEL + uuid.uuid4().hex
        self._write_tag(mark, json.dumps({"entry": entry, "host": socket.gethostname(),
                                          "pid": os.getpid()}))
        try:
            # the features it was trained on let the panels tell when its dataset has changed, and
            # its scores let them list it without opening its file
            tags = model_features_tag(shelf.dataset.feature_names)
            tags.update(model_metrics_tag(getattr(shelf, "run_logs", {}).get(name)))
            shelf.register(name, tags=tags)
            self._set_experiment_tag_(MODELS, entry)
        finally:
            self._drop_tag(mark)
        return None

    def _drop_tag(self, key):
        try:
            self.mlflow_client.delete_experiment_tag(self.experiment_id, key)
        except mlflow.exceptions.MlflowException:
            pass  # another process settled it already

    def _settle_pending_models(self, tags):
        """Record the models whose registering process ended before it recorded them."""
        for key, text in tags.items():
            if not key.startswith(PENDING_MODEL):
                continue
            try:
                mark = json.loads(text)
                entry, host, pid = str(mark["entry"]), str(mark["host"]), int(mark["pid"])
            except (ValueError, TypeError, KeyError):
                self._drop_tag(key)
                continue
            if host == socket.gethostname() and pid != os.getpid() and _process_alive(pid):
                continue  # still registering: it records the model itself
            dataset, _, model = entry.partition(":")
            if model and self._model_registered(model, dataset):
                self._set_experiment_tag_(MODELS, entry)
            self._drop_tag(key)

    def _shelf_experiment_id(self, dataset):
        # the shelves of the model panels register under "<dataset>:<experiment>"
        record = self.mlflow_client.get_experiment_by_name(model_shelf_name(dataset, self.name))
        if record is None or record.lifecycle_stage != "active":
            return self.mz.experiment_id
        return record.experiment_id

    def _model_registered(self, name, dataset):
        try:
            versions = self.mz.list_registered_models(name)
        except mlflow.exceptions.MlflowException:
            return False
        return any(isinstance(row_tags, dict) and row_tags.get("dataset") == dataset
                   for row_tags in versions["Tags"])

    @strict_args
    def delete_model(self, name: str, dataset: str):
        """Delete the registered model `name` trained on `dataset`.

        The registration is deleted in the shelf experiment that holds it; the entry
        "<dataset>:<name>" leaves the "models" tag once the registration is gone.
        """
        delete_registered_model_(mlflow_client=self.mz.mlflow_client, name=name, dataset=dataset,
                                 experiment_id=self._shelf_experiment_id(dataset))
        if self._model_registered(name, dataset):
            return None
        with store_lock():
            tags = self._tags()
            if MODELS in tags:
                entry = dataset + ":" + name
                parts = tags[MODELS].split(",")
                if entry in parts:
                    self._write_tag(MODELS, ",".join(part for part in parts if part != entry))
        return None

    @strict_args
    def register_testsuite(self, name: str, test_result: "ValidationResult"):
        """Register a test result as a test run of the experiment.

        Parameters
        ----------
        name : str
            The register name.
        test_result : ValidationResult
            The result; its dataset, model and inputs become the run's tags.
        """
        tags = {"dataset": str(test_result.data), "model": str(test_result.model),
                "inputs": literal_text(test_result.inputs)}
        self.fs.register(name=name, test_result=test_result, tags=tags)
        return None

    def list_testsuite(self):
        """The registered test runs of the experiment (every listing column but the first)."""
        listing = self.fs.list_registered_tests()
        return listing.iloc[:, 1:]

    @strict_args
    def delete_testsuite(self, name: str, run_id: str):
        """Delete the registered test run `run_id` named `name`."""
        self.fs.delete_registed_test(name=name, run_id=run_id)
        return None

    @strict_args
    def export_report(self, path: str = "report.html", static: bool = False):
        """Write every registered test result of the experiment into one HTML file.

        Parameters
        ----------
        path : str, default="report.html"
            The file written.
        static : bool, default=False
            True draws each chart as an SVG picture instead, and the page holds no script.
        """
        self.fs.export_report(path=path, static=static)
        return None

    @strict_args
    def report(self, testsuites: list = None):
        """The report page of the experiment's registered test results.

        Parameters
        ----------
        testsuites : list, default=None
            Register names, or dictionaries with "name", "display_table", "display_plot"
            and optionally "run_id"; None shows every registered test once.

        Returns
        -------
        ipyvuetify widget
            The report page; a result that cannot be read is left out with a note and a
            warning that say why.
        """
        with keep_active_experiment():
            if testsuites is None:
                testsuites = list(dict.fromkeys(self.fs.list_registered_tests()["Name"]))
            # a result that cannot be read is named in a note, the others are shown
            layout = ReportLayout(ts=_ReadResults(self.fs, testsuites))
            return layout.show_panel(component_list=testsuites)

    # -------------------------------------------------------------- panel launchers

    def _select_disabled(self):
        tags = self._tags()
        return tags.get(SINGLE_DATASET) == "True"

    def _launch(self, panel_class, follow_tag):
        disabled = self._select_disabled() if follow_tag else False
        panel = panel_class(experiment=self, data_select_disable=disabled)
        return panel.show_panel()

    def data_summary(self):
        """Open the data summary panel."""
        return self._launch(OverviewBoard, False)

    def data_process(self):
        """Open the data processing panel."""
        return self._launch(PrepBoard, True)

    def explore2d(self):
        """Open the two-dimensional chart panel."""
        return self._launch(Explore2DBoard, False)

    def explore3d(self):
        """Open the three-dimensional scatter panel."""
        return self._launch(Cloud3DBoard, False)

    def eda_multivariate(self):
        """Open the multivariate exploration panel."""
        return self._launch(MultivarBoard, False)

    def model_compare(self):
        """Open the model comparison panel."""
        return self._launch(ModelVersusBoard, True)

    def model_train(self):
        """Open the model training panel."""
        return self._launch(ZooBoard, True)

    def model_tune(self):
        """Open the model tuning panel."""
        return self._launch(TuningBoard, True)

    def model_leaderboard(self):
        """Open the leaderboard of registered models."""
        return self._launch(ModelRankingBoard, True)

    def model_test(self):
        """Open the model testing panel."""
        return self._launch(ModelTestingBoard, True)

    def test_explainability(self):
        """Open the explainability panel."""
        return self._launch(ExplainBoard, True)

    def test_weakness(self):
        """Open the weakness slicing panel."""
        return self._launch(WeakSpotsBoard, True)

    def test_fairness(self):
        """Open the fairness panel."""
        return self._launch(FairnessPanel, True)
