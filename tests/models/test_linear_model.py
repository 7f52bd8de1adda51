import copy
import pickle

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.linear_model import ElasticNet, LogisticRegression
from sklearn.model_selection import GridSearchCV

from plovix.models import PxElasticNet, PxLogisticRegression
from plovix.models.wrappers.builtin.linear_model import wrapper_func
from plovix.testsuite.interpret.linear_model.base import InterpretLinearModel

RNG = np.random.default_rng(5)
N = 200
# feature "b" has the categories -1, 0, 2: the value 0 is one of them but not the first
B = RNG.choice([-1.0, 0.0, 2.0], size=N)
X = np.column_stack([RNG.normal(size=N), B, RNG.normal(size=N)])
Y = 1.5 * X[:, 0] + np.select([B == 0.0, B == 2.0], [1.0, -2.0], 0.0) + 0.1 * RNG.normal(size=N)
YC = (Y > 0).astype(int)
NAMES = ["a", "b", "c"]
TYPES = ["numerical", "categorical", "numerical"]


def elastic(**kwargs):
    return PxElasticNet(name="en", feature_names=NAMES, feature_types=TYPES, alpha=0.001, **kwargs)


def test_encoding_reference_level_and_unseen_categories():
    model = elastic().fit(X, Y)
    assert model.feature_names_out_list_ == [["a"], ["b_-1.0", "b_0.0", "b_2.0"], ["c"]]
    assert model.categories_list_ == [None, [-1.0, 0.0, 2.0], None]
    encoded = wrapper_func(model.encoders_)(np.array([[0.3, -1.0, 1.0], [0.3, 0.0, 1.0], [0.3, 7.0, 1.0]]))
    assert list(encoded.columns) == ["a", "b_-1.0", "b_0.0", "b_2.0", "c"]
    np.testing.assert_array_equal(encoded.to_numpy(), [[0.3, 0, 0, 0, 1], [0.3, 0, 1, 0, 1], [0.3, 0, 0, 0, 1]])
    assert model.coef_.shape == (5,) and model.intercept_.shape == (1,)
    np.testing.assert_array_equal(model.coef_, model.estimator.coef_)

    plain = PxElasticNet().fit(X, Y)
    assert plain.feature_names_ == ["X0", "X1", "X2"] and plain.feature_types_ == ["numerical"] * 3
    assert all(entry["encoder"] is None for entry in plain.encoders_.values())


def test_each_effect_comes_from_its_own_block():
    model = elastic().fit(X, Y)
    coef = model.coef_
    np.testing.assert_allclose(model.predict_effect(0, X), X[:, 0] * coef[0])
    np.testing.assert_allclose(model.predict_effect(2, X), X[:, 2] * coef[4])
    expected_b = np.select([B == 0.0, B == 2.0], [coef[2], coef[3]], 0.0)
    np.testing.assert_allclose(model.predict_effect(1, X), expected_b)
    # the effects and the intercept add up to the prediction
    total = sum(model.predict_effect(j, X) for j in range(3)) + model.intercept_[0]
    np.testing.assert_allclose(total, model.predict(X))

    model.extract_model_info(X)
    table = model.plovix_effects_["main_effect"]
    assert list(table) == NAMES
    assert table["b"] == {"fidx": [1], "type": "categorical", "categories": [-1.0, 0.0, 2.0],
                          "coefs": pytest.approx(coef[1:4]), "feature_names_out": ["b_-1.0", "b_0.0", "b_2.0"]}
    np.testing.assert_allclose(model.main_effect_mean_, [np.mean(model.predict_effect(j, X)) for j in range(3)])


def test_duplicate_feature_names_are_refused():
    model = PxElasticNet(feature_names=["a", "a", "c"], feature_types=TYPES)
    with pytest.raises(ValueError, match="Feature names must be unique; repeated: a."):
        model.fit(X, Y)


@pytest.mark.parametrize("cls, y", [(PxElasticNet, Y), (PxLogisticRegression, YC)])
@pytest.mark.parametrize("names, types, message", [
    (["a", "b"], TYPES, "feature_names has 2 names but X has 3 columns"),
    (["a", "b", "c", "d"], TYPES, "feature_names has 4 names but X has 3 columns"),
    (NAMES, ["numerical", "categorical"], "feature_types has 2 types but X has 3 columns"),
    (None, TYPES + ["numerical"], "feature_types has 4 types but X has 3 columns"),
])
def test_names_and_types_of_another_length_than_x_are_refused(cls, y, names, types, message):
    model = cls(feature_names=names, feature_types=types)
    with pytest.raises(ValueError, match=message):
        model.fit(X, y)
    assert not hasattr(model, "coef_") and not hasattr(model, "n_features_in_")
    # a fitted model refitted with a bad description keeps what it had
    good = cls(feature_names=NAMES, feature_types=TYPES).fit(X, y)
    before = good.predict(X)
    good.set_params(feature_names=names, feature_types=types)
    with pytest.raises(ValueError, match=message):
        good.fit(X[:, :3], y)
    np.testing.assert_array_equal(good.predict(X), before)


@pytest.mark.parametrize("cls,lib,y", [(PxElasticNet, ElasticNet, Y), (PxLogisticRegression, LogisticRegression, YC)])
def test_clone_keeps_the_encoding(cls, lib, y):
    model = cls(name="m", feature_names=NAMES, feature_types=TYPES)
    params = model.get_params()
    assert list(params)[:2] == ["feature_names", "feature_types"] and type(model.estimator) is lib
    twin = clone(model).fit(X, y)
    assert twin.feature_types == TYPES and twin.feature_names_out_list_[1] == ["b_-1.0", "b_0.0", "b_2.0"]
    assert model.set_params(feature_types=["numerical"] * 3, tol=1e-3) is model
    assert model.feature_types == ["numerical"] * 3 and model.estimator.tol == 1e-3


def test_tuning_search_keeps_the_encoding():
    search = GridSearchCV(elastic(), {"alpha": [0.001, 0.1]}, cv=2).fit(X, Y)
    assert search.best_estimator_.feature_names_out_list_[1] == ["b_-1.0", "b_0.0", "b_2.0"]


@pytest.mark.parametrize("fitted", [False, True])
def test_pickle_and_copy_keep_the_forwarding(fitted):
    model = PxLogisticRegression(name="lr", feature_names=NAMES, feature_types=TYPES)
    if fitted:
        model.fit(X, YC)
    for again in (pickle.loads(pickle.dumps(model)), copy.deepcopy(model), copy.copy(model)):
        assert again.name == "lr" and again.get_params() == model.get_params()
        assert again.__sklearn_is_fitted__() is fitted
        if fitted:
            np.testing.assert_array_equal(again.predict_proba(X), model.predict_proba(X))
            assert list(again.classes_) == [0, 1]
        else:
            with pytest.raises(AttributeError):
                again.classes_


def test_logistic_regression_outputs_and_weights():
    model = PxLogisticRegression(feature_names=NAMES, feature_types=TYPES).fit(X, YC)
    raw = model.decision_function(X)
    np.testing.assert_allclose(model.predict_proba(X)[:, 1], 1 / (1 + np.exp(-raw)))
    np.testing.assert_array_equal(model.predict(X), model.estimator.predict(wrapper_func(model.encoders_)(X)))
    weighted = PxLogisticRegression(feature_names=NAMES, feature_types=TYPES).fit(X, YC, np.linspace(0.1, 3, N))
    assert not np.allclose(weighted.coef_, model.coef_)
    refit = model.fit(X[:100], YC[:100])
    np.testing.assert_array_equal(refit.coef_, np.ravel(refit.estimator.coef_))


def test_effects_of_a_multiclass_model_are_refused():
    model = PxLogisticRegression(feature_names=NAMES, feature_types=TYPES).fit(X, np.digitize(Y, [-1, 1]))
    assert model.coef_.shape == (15,)
    with pytest.raises(ValueError, match="one coefficient per encoded column"):
        model.extract_model_info(X)


def test_interpret_returns_the_linear_model_host():
    class Data:
        train_x = X

    model = elastic().fit(X, Y)
    result = model.interpret(Data())
    assert type(result) is InterpretLinearModel and result.model is model
    assert set(model.plovix_effects_["main_effect"]) == set(NAMES)


def test_argument_and_fit_errors():
    with pytest.raises(TypeError, match="Argument 'name' has incorrect type"):
        PxElasticNet(name=1)
    with pytest.raises(TypeError, match="Argument 'feature_names' has incorrect type"):
        PxElasticNet(feature_names=("a", "b", "c"))
    with pytest.raises(AttributeError):
        PxElasticNet().predict(X)
