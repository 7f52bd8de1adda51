"""Text among the features: a model that cannot take it is told which columns hold it, before fitting."""

import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.compose import make_column_transformer
from sklearn.ensemble import GradientBoostingClassifier, GradientBoostingRegressor
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import OneHotEncoder

from plovix.data.dataset_store import DatasetStore
from plovix.models import (PxCatBoostRegressor, PxElasticNet, PxGLMLeafBoostRegressor, PxLGBMRegressor,
                           PxXGBRegressor)
from plovix.models.wrappers.sklearn import PxSKLearnClassifier, PxSKLearnRegressor
from plovix.testsuite.validation_suite import ValidationSuite


def _frame(n=120, seed=0):
    rng = np.random.default_rng(seed)
    weather = rng.choice(["clear", "mist", "rain"], size=n)
    hour = rng.integers(0, 24, size=n)
    return pd.DataFrame({
        "hour": hour,
        "weather": weather,
        "temp": rng.normal(15, 5, size=n),
        # numbers written as text convert: no text to name there
        "day": [str(d) for d in rng.integers(1, 29, size=n)],
        "kind": rng.choice(["a", "b"], size=n),
        "cnt": 10 + hour + 5 * (weather == "clear") + rng.normal(0, 1, size=n),
    })


def _dataset(frame):
    ds = DatasetStore(name="text")
    ds.load_dataframe(frame)
    ds.set_target("cnt")
    ds.set_random_split(test_ratio=0.25, random_state=0)
    return ds


MODELS = [
    lambda: PxSKLearnRegressor(GradientBoostingRegressor(n_estimators=3)),
    lambda: PxXGBRegressor(n_estimators=3),
    lambda: PxLGBMRegressor(n_estimators=3, verbose=-1),
    lambda: PxCatBoostRegressor(iterations=3, verbose=0, allow_writing_files=False),
    lambda: PxGLMLeafBoostRegressor(n_estimators=2),
    lambda: PxElasticNet(),
]


@pytest.mark.parametrize("make", MODELS)
def test_fit_names_the_text_columns_of_the_dataset_arrays(make):
    X, y, _ = _dataset(_frame()).get_X_y_data(dataset="train")
    with pytest.raises(ValueError) as raised:
        make().fit(X, y.ravel())
    message = str(raised.value)
    # weather and kind are the 2nd and 5th feature; day holds numbers as text
    assert "column 1 (counting from 0), column 4 (counting from 0)" in message
    assert "encode_categorical" in message and "categorical" in message.split("Encode")[1]


@pytest.mark.parametrize("make, names", [
    (lambda names: PxSKLearnRegressor(GradientBoostingRegressor(n_estimators=3)), None),
    (lambda names: PxGLMLeafBoostRegressor(n_estimators=2), None),
    (lambda names: PxElasticNet(feature_names=names), list("ABCDE")),
])
def test_a_frame_or_the_model_s_names_label_the_columns(make, names):
    frame = _frame()
    X = frame.drop(columns="cnt")
    expected = "weather, kind" if names is None else "B, E"
    with pytest.raises(ValueError, match="hold text in %s:" % expected):
        make(names).fit(X, frame["cnt"])


def test_models_that_take_text_are_given_it():
    frame = _frame()
    X, y = frame.drop(columns="cnt"), frame["cnt"].to_numpy()
    # a pipeline that encodes the text itself
    pipe = make_pipeline(make_column_transformer((OneHotEncoder(), ["weather", "kind"]), remainder="passthrough"),
                         GradientBoostingRegressor(n_estimators=5, random_state=0))
    model = PxSKLearnRegressor(pipe).fit(X, y)
    np.testing.assert_allclose(model.predict(X), pipe.predict(X))
    # text features typed categorical are one-hot encoded by the linear models
    types = ["numerical", "categorical", "numerical", "numerical", "categorical"]
    linear = PxElasticNet(feature_names=list(X.columns), feature_types=types, alpha=0.01).fit(X.to_numpy(), y)
    # a least-squares fit with an intercept: the mean prediction of each weather group is the
    # group's mean count, as only numbers and the encoded text predict
    predicted = linear.predict(X.to_numpy())
    for weather in ("clear", "mist", "rain"):
        group = X["weather"].to_numpy() == weather
        assert predicted[group].mean() == pytest.approx(y[group].mean(), abs=0.3)


def test_a_suite_tells_before_any_test_runs():
    frame = _frame()
    ds = _dataset(frame)
    encoded = frame.assign(weather=frame["weather"].map({"clear": 0, "mist": 1, "rain": 2}),
                           kind=(frame["kind"] == "b").astype(int))
    model = PxSKLearnRegressor(GradientBoostingRegressor(n_estimators=3)).fit(
        encoded.drop(columns="cnt").to_numpy(dtype=float), encoded["cnt"])
    with pytest.raises(ValueError, match="hold text in weather, kind:"):
        ValidationSuite(dataset=ds, model=model, name="text")
    # a model that takes the text, and one not fitted yet, are let through
    X, y, _ = ds.get_X_y_data("train")
    pipe = PxSKLearnRegressor(make_pipeline(
        make_column_transformer((OneHotEncoder(), [1, 4]), remainder="passthrough"),
        GradientBoostingRegressor(n_estimators=3))).fit(X, y.ravel())
    ValidationSuite(dataset=ds, model=pipe, name="text")
    ValidationSuite(dataset=ds, model=PxSKLearnRegressor(GradientBoostingRegressor()), name="text")


@pytest.mark.parametrize("steps, warned", [
    (lambda ds: ds.set_target("y3"), True),
    (lambda ds: (ds.set_target("y3"), ds.set_task_type("Regression")), True),
    (lambda ds: (ds.set_target("y2"), ds.set_task_type("Classification")), False),
    (lambda ds: (ds.set_target("a"), ds.set_task_type("Regression")), False),
    (lambda ds: (ds.set_target("a"), ds.set_task_type("Classification")), True),
])
def test_a_classification_target_of_more_than_two_classes_is_told_when_set(steps, warned):
    rng = np.random.default_rng(1)
    ds = DatasetStore(name="classes")
    ds.load_dataframe(pd.DataFrame({"a": rng.normal(size=90), "y2": rng.integers(0, 2, 90),
                                    "y3": np.repeat([0, 1, 2], 30)}))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        steps(ds)
    told = [str(w.message) for w in caught if "two-class only" in str(w.message)]
    assert len(told) == int(warned), told
    if warned:
        assert "tests and the system's own classifiers will not run" in told[0]
        if ds.target_feature_name == "y3" and ds.task_type == "Classification":
            # what the warning announces: a test refuses the target
            X, y, _ = ds.get_X_y_data()
            model = PxSKLearnClassifier(GradientBoostingClassifier(n_estimators=2)).fit(X, y.ravel())
            ds.set_random_split(test_ratio=0.3, random_state=0)
            with pytest.raises(Exception, match="binary classification only"):
                ValidationSuite(dataset=ds, model=model, name="classes").diagnose_accuracy_table()
