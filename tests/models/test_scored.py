import numpy as np
import pytest

from plovix.models.wrappers.scored import PxScoredClassifier, PxScoredRegressor

from .conftest import make_table


def test_regressor_answers_for_a_split(reg_data):
    model = PxScoredRegressor(reg_data)
    assert model.prediction_name == "pred" and model.name is None and model.is_fitted_ is True
    X_train = reg_data.get_X_y_data("train")[0]
    expected = reg_data.frame["pred"].to_numpy()[reg_data.splits["train"]]
    assert np.array_equal(model.predict(X_train), expected)
    assert np.array_equal(model.fit(X_train, None).predict(X_train.copy()), expected)


@pytest.mark.parametrize(
    "change",
    [lambda X: X[::-1], lambda X: X[1:], lambda X: np.where(np.arange(X.size).reshape(X.shape) == 0, 9.0, X),
     lambda X: X.astype(np.float32)],
    ids=["reversed", "row-missing", "value-changed", "float32"],
)
def test_other_inputs_are_refused(reg_data, change):
    X_test = reg_data.get_X_y_data("test")[0]
    with pytest.raises(ValueError, match="Prediction for this X not available."):
        PxScoredRegressor(reg_data).predict(change(X_test))


def test_first_listed_split_answers():
    # "main" and the extra "all" hold the same rows; the prediction comes from the first
    data = make_table("Regression", extra={"all": None})
    data.splits["all"] = data.splits["main"]
    seen = []
    original = data.get_data
    data.get_data = lambda dataset, **kw: seen.append(dataset) or original(dataset, **kw)
    PxScoredRegressor(data).predict(data.get_X_y_data("main")[0])
    assert seen == ["main"]


def test_classifier_stacks_stored_probabilities(clf_data):
    clf_data.frame.loc[clf_data.splits["test"][0], "proba"] = 1.3
    clf_data.frame["y"] = np.where(clf_data.frame["y"] > 0, 7, 4)
    model = PxScoredClassifier(clf_data, name="s")
    X_test = clf_data.get_X_y_data("test")[0]
    proba = model.predict_proba(X_test)
    p = clf_data.frame["proba"].to_numpy()[clf_data.splits["test"]]
    assert np.allclose(proba, np.column_stack([1 - p, p]))
    assert np.allclose(proba[0], [-0.3, 1.3]) and model.classes_ == [0, 1]
    assert set(model.predict(X_test)) <= {0, 1}
    with pytest.raises(ValueError, match="Prediction proba for this X not available."):
        model.predict_proba(X_test[1:])


@pytest.mark.parametrize(
    "cls,kwargs,error,message",
    [
        (PxScoredRegressor, {"prediction_name": 5}, TypeError, "Argument 'prediction_name'"),
        (PxScoredClassifier, {"name": 1}, TypeError, "Argument 'name'"),
        (PxScoredRegressor, {}, ValueError,
         "prediction_name is not specified and dataset also does not set prediction_name"),
        (PxScoredClassifier, {}, ValueError,
         "prediction_proba_name is not specified and dataset also does not set prediction_proba_name"),
    ],
)
def test_constructor_refusals(cls, kwargs, error, message):
    data = make_table(prediction=None, prediction_proba=None)
    with pytest.raises(error, match=message):
        cls(data, **kwargs)


def test_unknown_column_fails_at_prediction(reg_data):
    model = PxScoredRegressor(reg_data, prediction_name="nope")
    with pytest.raises(ValueError, match="nope"):
        model.predict(reg_data.get_X_y_data("train")[0])
