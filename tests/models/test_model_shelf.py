import os
import time

import mlflow
import numpy as np
import pytest
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.metrics import mean_squared_error, roc_auc_score

from plovix.exceptions import ModelNotSupported
from plovix.models.model_shelf import ModelShelf
from plovix.models.wrappers.arbitrary import PxRegressor
from plovix.models.wrappers.sklearn import PxSKLearnClassifier, PxSKLearnRegressor
from plovix.utils.mlflow import get_mlflow_config

from .conftest import make_store


@pytest.fixture
def reg_shelf(store):
    shelf = ModelShelf(make_store("Regression", name="reg-data"))
    shelf.add_model(PxSKLearnRegressor(LinearRegression(), name="lr"))
    return shelf


def _lin(name="lr"):
    return PxSKLearnRegressor(LinearRegression(), name=name)


# --------------------------------------------------------------- experiment


def test_experiment_names_and_reuse(store):
    data = make_store()
    auto = ModelShelf(data)
    assert auto.experiment_name.startswith("modelzoo-") and len(auto.experiment_name) == 17
    assert ModelShelf(data, name="shelf-a").experiment_name == "shelf-a"
    first = ModelShelf(data, name="shelf-a", experiment_name="shelf-b")
    second = ModelShelf(data, experiment_name="shelf-b")
    assert first.experiment_name == "shelf-b" and second.experiment_id == first.experiment_id
    assert mlflow.get_experiment(first.experiment_id).tags["register_purpose"] == "True"
    assert auto.run_logs == {} and auto.models == {} and auto.random_state == 0


def test_deleted_experiment_is_restored(store):
    shelf = ModelShelf(make_store(), experiment_name="to-delete")
    mlflow.delete_experiment(shelf.experiment_id)
    with pytest.warns(UserWarning, match="restored"):
        again = ModelShelf(make_store(), experiment_name="to-delete")
    assert again.experiment_id == shelf.experiment_id
    assert mlflow.get_experiment(again.experiment_id).lifecycle_stage == "active"


@pytest.mark.parametrize(
    "kwargs,argument",
    [({"random_state": True}, "random_state"), ({"random_state": None}, "random_state"),
     ({"models": [1]}, "models"), ({"name": 3}, "name")],
)
def test_constructor_types(store, kwargs, argument):
    with pytest.raises(TypeError, match="Argument '%s' has incorrect type" % argument):
        ModelShelf(make_store(), **kwargs)


# --------------------------------------------------------------- collection


def test_collection_rules(store):
    given = {"raw": object()}
    shelf = ModelShelf(make_store(), models=given, name="collection")
    assert shelf.models is given and shelf.list_model_names() == ["raw"]
    shelf.add_model(_lin("a"))
    shelf.add_model(_lin("b"))
    with pytest.raises(NameError, match="Model name a exists, please provide a new name."):
        shelf.add_model(object(), name="a")
    replacement = _lin("other")
    shelf.add_model(replacement, name="a", replace=True)
    assert shelf.list_model_names() == ["raw", "a", "b"] and shelf.get_model("a") is replacement
    with pytest.raises(TypeError, match="Argument 'name'"):
        shelf.add_model(PxRegressor(np.sum, name=5))
    with pytest.raises(ValueError, match="^Model x not found$"):
        shelf.get_model("x")


@pytest.mark.parametrize(
    "task_type,factories",
    [("Regression", "plovix_sklearn_regressor or plovix_arbitrary_regressor"),
     ("Classification", "plovix_sklearn_classifier or plovix_arbitrary_classifier")],
)
def test_unsupported_model_names_the_factories(store, task_type, factories):
    shelf = ModelShelf(make_store(task_type), name="unsupported")
    with pytest.raises(ModelNotSupported) as err:
        shelf.add_model(LinearRegression(), name="raw")
    assert str(err.value) == "Model not supported. Make sure to wrap your model using plovix.models.wrappers.api." + factories
    assert shelf.models == {}


# --------------------------------------------------------------- training


class CountingRegressor(PxSKLearnRegressor):
    fits = 0

    def fit(self, X, y, sample_weight=None):
        type(self).fits += 1
        return super().fit(X, y, sample_weight=sample_weight)


def test_regression_log(store, monkeypatch):
    data = make_store("Regression")
    shelf = ModelShelf(data, name="train-reg")
    shelf.add_model(_lin("lr"))
    stamps = iter([1706691907.8, 1706691909.3])
    monkeypatch.setattr(time, "time", lambda: next(stamps))
    shelf.train("lr")
    monkeypatch.undo()
    log = shelf.run_logs["lr"]
    assert list(log) == ["start_time", "end_time", "Duration", "train MSE", "test MSE", "train MAE",
                         "test MAE", "train R2", "test R2"]
    assert log["start_time"] == time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(1706691907))
    assert log["Duration"] == pytest.approx(1.5)
    X_test, y_test, _ = data.get_X_y_data("test")
    assert log["test MSE"] == pytest.approx(mean_squared_error(y_test, shelf.get_model("lr").predict(X_test)))


def test_classification_log_and_leaderboard_order(store):
    data = make_store("Classification")
    shelf = ModelShelf(data, name="train-clf")
    shelf.add_model(PxSKLearnClassifier(LogisticRegression(C=0.01), name="weak"))
    shelf.add_model(PxSKLearnClassifier(LogisticRegression(), name="strong"))
    assert shelf.leaderboard().empty
    shelf.train_all(silent=True)
    log = shelf.run_logs["strong"]
    assert list(log)[3:] == ["train ACC", "test ACC", "train AUC", "test AUC", "train F1", "test F1",
                             "train LogLoss", "test LogLoss", "train Brier", "test Brier"]
    X_test, y_test, _ = data.get_X_y_data("test")
    auc = roc_auc_score(y_test, shelf.get_model("strong").predict_proba(X_test)[:, 1])
    assert log["test AUC"] == pytest.approx(auc)
    board = shelf.leaderboard()
    assert list(board.index) == ["weak", "strong"]
    by_loss = shelf.leaderboard(order_by="test LogLoss")
    assert by_loss["test LogLoss"].is_monotonic_decreasing
    assert shelf.leaderboard(order_by="test LogLoss", ascending=True)["test LogLoss"].is_monotonic_increasing
    with pytest.raises(KeyError):
        shelf.leaderboard(order_by="nope")


def test_retraining_and_failures(store, capsys):
    shelf = ModelShelf(make_store(), name="retrain")
    CountingRegressor.fits = 0
    shelf.add_model(CountingRegressor(LinearRegression(), name="a"))
    shelf.add_model(_lin("b"))
    shelf.train_all()
    assert "2/2" in capsys.readouterr().err  # the progress bar stays on screen
    first = shelf.run_logs["a"]
    shelf.train("a")
    assert CountingRegressor.fits == 2 and shelf.run_logs["a"] is not first
    assert list(shelf.leaderboard().index) == ["a", "b"]

    with pytest.raises(ValueError, match="^Model x not found$"):
        shelf.train("x")
    shelf.add_model(PxRegressor(np.sum, lambda X, y, w: 1 / 0, name="broken"))
    shelf.add_model(_lin("after"))
    with pytest.raises(ZeroDivisionError):
        shelf.train_all(silent=True)
    assert "broken" not in shelf.run_logs and "after" not in shelf.run_logs
    assert capsys.readouterr().err == ""


# --------------------------------------------------------------- registry


def _artifact_folder():
    return get_mlflow_config()[2]


def test_register_twice_and_load(store):
    data = make_store("Regression", name="reg-data")
    shelf = ModelShelf(data, name="registry")
    shelf.add_model(_lin("m"))
    shelf.train("m")
    defaults = ModelShelf.register.__defaults__
    shelf.register("m")
    shelf.register("m", description="second")
    assert ModelShelf.register.__defaults__ == defaults  # no shared default dictionary was filled

    versions = shelf.list_registered_models(name="m")
    assert [int(v) for v in versions["Version"]] == [2, 1]
    assert all(t["dataset"] == "reg-data" for t in versions["Tags"])
    assert len({r for r in versions["Run Id"]}) == 2

    latest = shelf.load_registered_model("m")
    first = shelf.load_registered_model("m", version=1)
    assert latest.name == "m-2" and first.name == "m-1"
    X = data.get_X_y_data("test")[0]
    assert np.allclose(latest.predict(X), shelf.get_model("m").predict(X))
    assert shelf.list_model_names() == ["m"] and shelf.get_model("m").name == "m"
    # any shelf of the store sees and loads the same registration
    other = ModelShelf(make_store(), name="someone-else")
    assert "m" in list(other.list_registered_models()["Name"])
    assert other.load_registered_model("m").name == "m-2"


def test_register_name_tags_and_existing_run(store):
    shelf = ModelShelf(make_store(name="tagged-data"), name="registry-tags")
    shelf.add_model(_lin("m"))
    shelf.train("m")
    tags = {"owner": "me", "dataset": "wrong"}
    shelf.register("m", register_name="r-tags", tags=tags)
    assert tags == {"owner": "me", "dataset": "tagged-data"}
    row = shelf.list_registered_models(name="r-tags").iloc[0]
    assert row["Tags"] == {"owner": "me", "dataset": "tagged-data"}
    path = os.path.join(_artifact_folder(), shelf.experiment_id, row["Run Id"], "artifacts", "r-tags.pkl")
    assert os.path.isfile(path)
    assert shelf.load_registered_model("r-tags").name == "r-tags-1"

    # a run of another experiment: the version points where the file really is
    other_experiment = mlflow.create_experiment("registry-foreign-runs")
    run_id = shelf.mlflow_client.create_run(other_experiment).info.run_id
    runs_before = len(shelf.mlflow_client.search_runs([shelf.experiment_id]))
    shelf.register("m", register_name="r-run", run_id=run_id)
    assert len(shelf.mlflow_client.search_runs([shelf.experiment_id])) == runs_before
    row = shelf.list_registered_models(name="r-run").iloc[0]
    assert row["Source"] == other_experiment + "/" + run_id
    assert shelf.load_registered_model("r-run").name == "r-run-1"


@pytest.mark.parametrize("experiment_id", [None, "other"], ids=["runs-source", "other-experiment"])
def test_private_registration_is_loadable(store, experiment_id):
    shelf = ModelShelf(make_store(), name="registry-private")
    model = _lin("p").fit(*make_store().get_X_y_data("train")[:2])
    name = "private-%s" % experiment_id
    shelf._register_model("p", model, register_name=name, experiment_id=experiment_id)
    source = shelf.list_registered_models(name=name).iloc[0]["Source"]
    assert source.startswith("runs:/" if experiment_id is None else shelf.experiment_id + "/")
    # loaded from a shelf of another experiment as well
    assert ModelShelf(make_store(), name="registry-private-2").load_registered_model(name).name == name + "-1"


@pytest.mark.parametrize("bad", ["../escape", "a/b", "..", ""])
def test_names_that_leave_the_artifact_folder_are_refused(store, bad):
    shelf = ModelShelf(make_store(), name="registry-paths")
    shelf.add_model(_lin("m"))
    runs_before = len(shelf.mlflow_client.search_runs([shelf.experiment_id]))
    with pytest.raises(ValueError, match="path separators"):
        shelf.register("m", register_name=bad)
    with pytest.raises(ValueError, match="path separators"):
        shelf.load_registered_model(bad)
    assert len(shelf.mlflow_client.search_runs([shelf.experiment_id])) == runs_before


def test_load_and_argument_errors(reg_shelf):
    with pytest.raises(ValueError, match=r"^Cannot find registered model nothing-here\.$"):
        reg_shelf.load_registered_model("nothing-here")
    reg_shelf.train("lr")
    reg_shelf.register("lr", register_name="errors-m")
    with pytest.raises(ValueError, match="version 7"):
        reg_shelf.load_registered_model("errors-m", version=7)
    with pytest.raises(TypeError, match="Argument 'version'"):
        reg_shelf.load_registered_model("errors-m", version=True)
    with pytest.raises(TypeError, match="Argument 'format'"):
        reg_shelf.list_registered_models(format=None)
    with pytest.raises(TypeError, match="Argument 'dataset'"):
        reg_shelf.delete_registered_model("errors-m", None)
    with pytest.raises(ValueError, match="^Model ghost not found$"):
        reg_shelf.register("ghost")


def test_delete_registered_model(reg_shelf):
    reg_shelf.train("lr")
    reg_shelf.register("lr", register_name="deleted-m")
    assert reg_shelf.delete_registered_model("deleted-m", "reg-data") is None
    assert "deleted-m" not in list(reg_shelf.list_registered_models()["Name"])
