import copy
import pickle
import warnings

import numpy as np
import pytest
from sklearn.linear_model import LinearRegression, LogisticRegression, Ridge

from plovix.models.wrappers.sklearn import PxSKLearnClassifier, PxSKLearnRegressor

RNG = np.random.default_rng(1)
X = RNG.normal(size=(40, 2))
Y = X[:, 0] - X[:, 1]
W = np.linspace(0.5, 1.5, 40)


class Recorder:
    """An estimator that records what it is asked to do."""

    def __init__(self, alpha=1.0, fail=None):
        self.alpha = alpha
        self.fail = fail
        self.calls = []

    def fit(self, X, y, sample_weight=None):
        self.calls.append(("fit", sample_weight is not None))
        if self.fail is not None:
            raise self.fail
        self.fitted_ = True
        return self

    def predict(self, X):
        return np.zeros(len(X))

    def set_params(self, **params):
        self.calls.append(("set_params", params))
        for k, v in params.items():
            setattr(self, k, v)
        return self


class NoWeights(Recorder):
    def fit(self, X, y):
        self.calls.append(("fit", False))
        self.fitted_ = True
        return self


@pytest.mark.parametrize("cls", [PxSKLearnRegressor, PxSKLearnClassifier])
def test_params_round_trip(cls):
    est = Recorder()
    wrapper = cls(est, name="m")
    params = wrapper.get_params()
    assert list(params) == ["name", "estimator"] and params == wrapper.get_params(deep=False)
    again = cls(**params)
    assert again.name == "m" and again.estimator is est
    assert cls(est).name is None


@pytest.mark.parametrize("bad", [3, np.str_("m")])
def test_name_must_be_exactly_text(bad):
    with pytest.raises(TypeError, match="Argument 'name' has incorrect type"):
        PxSKLearnRegressor(Recorder(), name=bad)


def test_set_params_order_and_forwarding():
    old, new = Recorder(), Recorder()
    wrapper = PxSKLearnRegressor(old, name="a")
    assert wrapper.set_params() is wrapper
    assert old.calls == [("set_params", {})]
    wrapper.set_params(name="b", estimator=new, alpha=3.0)
    assert wrapper.name == "b" and wrapper.estimator is new and new.alpha == 3.0
    assert old.calls == [("set_params", {})]  # the replaced estimator is left alone
    with pytest.raises(TypeError):
        wrapper.set_params({"alpha": 1})  # positional arguments are refused

    ridge = PxSKLearnRegressor(Ridge(), name="r")
    with pytest.raises(ValueError):
        ridge.set_params(name="set-first", no_such_parameter=1)
    assert ridge.name == "set-first"


def test_fit_passes_weights_and_returns_wrapper():
    lr = LinearRegression()
    wrapper = PxSKLearnRegressor(lr)
    assert wrapper.fit(X, Y, sample_weight=W) is wrapper
    assert wrapper.estimator is lr and np.allclose(wrapper.coef_, [1, -1])


def test_fit_without_weight_support_warns_only_when_weights_are_dropped():
    est = NoWeights()
    wrapper = PxSKLearnRegressor(est)
    with pytest.warns(UserWarning, match="does not accept sample_weight"):
        wrapper.fit(X, Y, sample_weight=W)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        wrapper.fit(X, Y)
    assert est.calls == [("fit", False), ("fit", False)]


def test_pipeline_trains_without_weights():
    # pipelines route fit keywords by step and refuse a bare sample_weight, even None
    from sklearn.pipeline import make_pipeline
    from sklearn.preprocessing import StandardScaler

    wrapper = PxSKLearnRegressor(make_pipeline(StandardScaler(), LinearRegression()))
    assert wrapper.fit(X, Y) is wrapper
    assert wrapper.predict(X).shape == (len(X),)


def test_type_error_inside_a_weighted_fit_is_not_retried():
    # an estimator that takes sample_weight and fails for another reason must not be
    # silently refitted without the weights
    est = Recorder(fail=TypeError("bad dtype"))
    with pytest.raises(TypeError, match="bad dtype"):
        PxSKLearnRegressor(est).fit(X, Y, sample_weight=W)
    assert est.calls == [("fit", True)]


def test_fitted_state_comes_from_the_estimator():
    wrapper = PxSKLearnClassifier(LogisticRegression())
    assert wrapper.__sklearn_is_fitted__() is False
    with pytest.raises(AttributeError, match="classes_"):
        wrapper.classes_
    wrapper.fit(X, (Y > 0).astype(int))
    assert wrapper.__sklearn_is_fitted__() is True and list(wrapper.classes_) == [0, 1]
    assert PxSKLearnRegressor(object()).__sklearn_is_fitted__() is False  # the check itself fails
    assert not hasattr(wrapper, "is_fitted_")


def test_delegation_reads_but_never_writes():
    est = Recorder(alpha=2.0)
    wrapper = PxSKLearnRegressor(est)
    assert wrapper.alpha == 2.0
    wrapper.alpha = 5.0
    assert wrapper.alpha == 5.0 and est.alpha == 2.0
    with pytest.raises(AttributeError):
        wrapper.no_such_attribute


def test_unset_wrapper_does_not_recurse():
    bare = PxSKLearnRegressor.__new__(PxSKLearnRegressor)
    assert not hasattr(bare, "estimator") and not hasattr(bare, "coef_")
    assert bare.__sklearn_is_fitted__() is False


@pytest.mark.parametrize("clone_it", [pickle.loads, copy.deepcopy], ids=["pickle", "deepcopy"])
def test_copies_are_whole(clone_it):
    wrapper = PxSKLearnRegressor(LinearRegression(), name="lr").fit(X, Y)
    data = pickle.dumps(wrapper) if clone_it is pickle.loads else wrapper
    copy_ = clone_it(data)
    assert type(copy_) is PxSKLearnRegressor and copy_.name == "lr"
    assert copy_.estimator is not wrapper.estimator
    assert np.allclose(copy_.predict(X), wrapper.predict(X)) and np.allclose(copy_.coef_, wrapper.coef_)
