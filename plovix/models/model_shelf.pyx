"""`ModelShelf`: the models of one dataset, their training, leaderboard and registry."""

import os
import pickle
import tempfile
import time
import uuid
import warnings

import mlflow
import numpy as np
import pandas as pd
from mlflow.exceptions import MlflowException
from tqdm import tqdm

from .base import ModelBase
from ..exceptions import ModelNotSupported
from ..testsuite.utils.metric_tools import get_scorer_funcs
from ..utils.constants import (
    CLASSIFICATION,
    CLASSIFICATION_METRICS,
    PLOVIX_MODEL_TAG,
    REGRESSION,
    REGRESSION_METRICS,
)
from ..utils.helper import strict_args
from ..utils.mlflow import (
    active_experiment_id,
    check_file_name,
    copy_run_file,
    get_mlflow_config,
    inside_store,
    open_tracking_client,
    remove_run_folder,
    store_read_only,
)
from ..utils.registry import delete_registered_model_, list_registered_models_

_TIME_FORMAT = "%Y-%m-%d %H:%M:%S"
_TYPE_MESSAGE = "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)"


def _local_time(stamp):
    return time.strftime(_TIME_FORMAT, time.localtime(int(stamp)))


def _path_component(text, what):
    """Refuse text that would not stay one plain file or folder name inside the store."""
    check_file_name(text, "", what)
    return text


class ModelShelf:
    """The collection of models trained and compared on one dataset.

    Models are trained on the dataset's train split and scored on its train and test
    splits; the leaderboard ranks them. Models are registered in, loaded from, listed in
    and deleted from the tracking store's model registry.

    Registered models are stored as pickle files: loading one runs code of whoever
    wrote it, so a tracking store must be trusted like code.

    Parameters
    ----------
    dataset : DatasetStore
        The dataset every model is trained and scored on.
    models : dict, default=None
        Initial collection, name to model; used as given (shared with the caller).
    name : str, default=None
        Experiment name used when `experiment_name` is None.
    random_state : int, default=0
        Stored for callers.
    experiment_name : str, default=None
        Name of the shelf's tracking experiment; by default `name`, else
        "modelzoo-" and 8 random characters.
    """

    @strict_args
    def __init__(self, dataset, models: dict = None, name: str = None, random_state: int = 0,
                 experiment_name: str = None):
        self.__dataset = dataset
        self.__models = {} if models is None else models
        self.random_state = random_state
        if experiment_name is None:
            experiment_name = name if name is not None else "modelzoo-" + str(uuid.uuid4())[:8]
        self.experiment_name = experiment_name
        self._init_mlflow()
        self.run_logs = {}

    @property
    def dataset(self):
        """The bound dataset."""
        return self.__dataset

    @property
    def models(self):
        """The model collection (the dictionary itself, name to model)."""
        return self.__models

    def _init_mlflow(self):
        self.mlflow_client = open_tracking_client()
        self.mlflow_tag = PLOVIX_MODEL_TAG
        if store_read_only():
            # listed and loaded only; registering is refused by the store itself
            self.experiment_id = active_experiment_id(self.experiment_name)
            return
        try:
            # the store keeps tag values as text (a bool is refused by current releases)
            self.experiment_id = mlflow.create_experiment(self.experiment_name,
                                                          tags={"register_purpose": "True"})
        except MlflowException:
            existing = mlflow.get_experiment_by_name(self.experiment_name)
            if existing is not None and existing.lifecycle_stage == "deleted":
                # a deleted experiment keeps its name: it can be neither created nor
                # selected until it is restored
                self.mlflow_client.restore_experiment(existing.experiment_id)
                warnings.warn("The deleted experiment %r was restored for this model shelf."
                              % self.experiment_name, UserWarning, stacklevel=3)
            mlflow.set_experiment(self.experiment_name)
            self.experiment_id = mlflow.get_experiment_by_name(self.experiment_name).experiment_id

    # ----------------------------------------------------------------- collection

    def __validate_model(self, model):
        if isinstance(model, ModelBase):
            return
        task_type = self.__dataset.task_type
        if task_type == REGRESSION:
            factories = "plovix_sklearn_regressor or plovix_arbitrary_regressor"
        elif task_type == CLASSIFICATION:
            factories = "plovix_sklearn_classifier or plovix_arbitrary_classifier"
        else:
            factories = ("plovix_sklearn_regressor, plovix_arbitrary_regressor, "
                         "plovix_sklearn_classifier or plovix_arbitrary_classifier")
        raise ModelNotSupported("Model not supported. Make sure to wrap your model using "
                                "plovix.models.wrappers.api.%s" % factories)

    @strict_args
    def add_model(self, model, name: str = None, replace=False):
        """Add `model` under `name` (the model's own `name` when None).

        A name already held is refused with `NameError` unless `replace` is true; a
        model that is not a model of the system is refused with `ModelNotSupported`.
        """
        key = name
        if key is None:
            key = getattr(model, "name", None)
            if key is not None and type(key) is not str:
                raise TypeError(_TYPE_MESSAGE % ("name", "str", type(key).__name__))
        if not replace and key in self.__models:
            raise NameError("Model name " + str(key) + " exists, please provide a new name.")
        self.__validate_model(model)
        self.__models[key] = model

    def list_model_names(self):
        """The names of the collection, in collection order (a new list)."""
        return list(self.__models)

    @strict_args
    def get_model(self, name: str):
        """The model stored under `name`."""
        if name not in self.__models:
            raise ValueError("Model " + name + " not found")
        return self.__models[name]

    # ------------------------------------------------------------------- training

    def _metric_names(self):
        task_type = self.__dataset.task_type
        if task_type == REGRESSION:
            return list(REGRESSION_METRICS)
        if task_type == CLASSIFICATION:
            return list(CLASSIFICATION_METRICS)
        raise ValueError("The dataset's task type must be %s or %s, not %r."
                         % (REGRESSION, CLASSIFICATION, task_type))

    @strict_args
    def train(self, name: str):
        """Fit the model `name` on the train split and log its timing and its train and
        test metrics in `run_logs`."""
        metrics = self._metric_names()
        log = {}
        model = self.get_model(name)
        X_train, y_train, w_train = self.__dataset.get_X_y_data(dataset="train")
        X_test, y_test, w_test = self.__dataset.get_X_y_data(dataset="test")
        start = time.time()
        # estimators take the target as one column of values, not an (n, 1) matrix
        model.fit(X_train, np.ravel(y_train), sample_weight=w_train)
        end = time.time()
        log["start_time"] = _local_time(start)
        log["end_time"] = _local_time(end)
        log["Duration"] = end - start
        model = self.get_model(name)
        for metric in metrics:
            _, scoring_func, predict_func = get_scorer_funcs(model, metric)
            log["train %s" % metric] = scoring_func(y=y_train, prediction=predict_func(X_train),
                                                    sample_weight=w_train)
            log["test %s" % metric] = scoring_func(y=y_test, prediction=predict_func(X_test),
                                                   sample_weight=w_test)
        self.run_logs[name] = log

    def train_all(self, silent=False):
        """Train every model of the collection, in order, with a progress bar unless
        `silent`."""
        names = list(self.__models)
        if not silent:
            names = tqdm(names, leave=True)
        for name in names:
            self.train(name)

    @strict_args
    def leaderboard(self, order_by: str = None, ascending=False):
        """One row per trained model (in order of first training) and one column per
        log entry; sorted by the column `order_by` when given, largest first unless
        `ascending`."""
        table = pd.DataFrame.from_dict(self.run_logs, orient="index")
        if order_by is None:
            return table
        return table.sort_values(by=order_by, ascending=bool(ascending))

    # ------------------------------------------------------------------- registry

    @strict_args
    def _register_model(self, name, model, register_name: str = None, description: str = None,
                        tags: dict = None, experiment_id: str = None, run_id: str = None):
        file_name = name if register_name is None else register_name
        # a name the file system or the registry cannot take is refused before anything exists
        check_file_name(file_name, ".pkl", "register name")
        if tags is None:
            tags = {"dataset": self.__dataset.name}
        else:
            tags["dataset"] = self.__dataset.name
        client = self.mlflow_client
        created_run = None
        created_model = False
        try:
            if run_id is None:
                run = client.create_run(self.experiment_id)
                run_id = created_run = run.info.run_id
            else:
                run = client.get_run(run_id)
            run_experiment = run.info.experiment_id
            with tempfile.TemporaryDirectory() as folder:
                path = folder + "/" + file_name + ".pkl"
                model.save(path)
                copy_run_file(run.info, path)
            try:
                client.create_registered_model(
                    file_name, tags={"artifact_type": self.mlflow_tag, "experiment_id": experiment_id})
                created_model = True
            except MlflowException:
                pass
            # the source names the experiment that really holds the run, which is where
            # loading looks for the file
            if experiment_id is None:
                source = "runs:/" + run_id
            else:
                source = run_experiment + "/" + run_id
            client.create_model_version(file_name, source, run_id, description=description, tags=tags)
        except BaseException:
            self._undo_registration(created_run, file_name if created_model else None)
            raise

    def _undo_registration(self, run_id, model_name):
        # what a failed registration made goes again: no empty run, no model without versions
        client = self.mlflow_client
        if model_name is not None:
            try:
                client.delete_registered_model(model_name)
            except Exception:
                pass
        if run_id is not None:
            try:
                remove_run_folder(client.get_run(run_id).info)
            finally:
                client.delete_run(run_id)

    @strict_args
    def register(self, name: str, register_name: str = None, description: str = None,
                 tags: dict = None, run_id: str = None):
        """Register the shelf's model `name` as a new version in the model registry.

        Parameters
        ----------
        name : str
            The model's name in the shelf.
        register_name : str, default=None
            The registered model's name; `name` when None.
        description : str, default=None
            Description of the new version.
        tags : dict, default=None
            Tags of the new version (a new empty dictionary when not given); "dataset"
            is set to the dataset's name, also in the dictionary given.
        run_id : str, default=None
            An existing run to store the model file in; a new run of the shelf's
            experiment when None.
        """
        model = self.get_model(name)
        if tags is None:
            tags = {}
        self._register_model(name, model, register_name=register_name, description=description,
                             tags=tags, experiment_id=self.experiment_id, run_id=run_id)

    @strict_args
    def load_registered_model(self, name: str, version: int = None):
        """Load a registered model version (the latest when `version` is None).

        The loaded model is named `name` + "-" + the version and is not added to the
        shelf. Files are read only from the tracking store's own artifact folder; they
        are pickle files, so the store must be trusted like code. A file that is missing,
        cannot be read or holds no model of this system raises a ValueError naming it.
        """
        _path_component(name, "registered model name")
        _, _, artifact_folder = get_mlflow_config()
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", FutureWarning)
                latest = self.mlflow_client.get_latest_versions(name=name)
        except MlflowException:
            raise ValueError("Cannot find registered model " + name + ".")
        if version is None:
            if not latest:
                raise ValueError("Registered model " + name + " has no version.")
            version = int(latest[0].version)
        try:
            location = self.mlflow_client.get_model_version_download_uri(name, version)
        except MlflowException:
            raise ValueError("Cannot find version %d of registered model %s." % (version, name))
        pieces = location.split("/")
        if len(pieces) < 2:
            raise ValueError("Registered model %s version %d has no readable source %r."
                             % (name, version, location))
        prefix, run_id = pieces[0], pieces[1]
        if prefix == "runs:":
            experiment_id = self._experiment_of_run(run_id)
        else:
            experiment_id = prefix
        _path_component(experiment_id, "experiment id")
        _path_component(run_id, "run id")
        path = os.path.join(artifact_folder, experiment_id, run_id, "artifacts", name + ".pkl")
        if not inside_store(path):
            raise ValueError("Registered model %s version %d lies outside the tracking store."
                             % (name, version))
        shown = os.path.relpath(path, os.path.dirname(artifact_folder))
        try:
            with open(path, "rb") as f:
                model = pickle.load(f)
        except FileNotFoundError:
            raise ValueError("The file %s of registered model %s version %d is missing."
                             % (shown, name, version))
        except Exception as exc:
            raise ValueError("The file %s of registered model %s version %d cannot be read as a model "
                             "(%s: %s)." % (shown, name, version, type(exc).__name__, exc))
        if not isinstance(model, ModelBase):
            raise ValueError("The file %s of registered model %s version %d is not a model of this system "
                             "(it holds %s)." % (shown, name, version, type(model).__name__))
        model.name = name + "-" + str(version)
        return model

    def _experiment_of_run(self, run_id):
        # a run named only by its id lives in whatever experiment created it; the
        # shelf's own experiment is the fallback when the store no longer knows the run
        try:
            return self.mlflow_client.get_run(run_id).info.experiment_id
        except MlflowException:
            return self.experiment_id

    @strict_args
    def list_registered_models(self, name: str = None, format: str = "frame", flat=False):
        """The table of the registered models of the tracking store (one row per model,
        or one row per version of `name`, newest first)."""
        return list_registered_models_(mlflow_client=self.mlflow_client, name=name,
                                       experiment_id=self.experiment_id, format=format, flat=flat)

    @strict_args
    def delete_registered_model(self, name: str, dataset: str):
        """Delete the registration of model `name` trained on the dataset `dataset`."""
        delete_registered_model_(mlflow_client=self.mlflow_client, name=name, dataset=dataset,
                                 experiment_id=self.experiment_id)
