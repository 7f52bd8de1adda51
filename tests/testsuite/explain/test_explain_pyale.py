"""The accumulated-local-effects computation itself."""

import numpy as np
import pandas as pd
import pytest

from plovix.testsuite.explain.PyALE import ale


@pytest.fixture(scope="module")
def frame():
    r = np.random.default_rng(3)
    return pd.DataFrame({"x1": r.uniform(-2, 2, 500), "x2": r.normal(size=500), "g": r.integers(0, 4, 500)})


class Counting:
    def __init__(self, func):
        self.func = func
        self.calls = []

    def __call__(self, X):
        self.calls.append(X)
        return self.func(X)


def test_linear_effect_has_the_slope_and_weighted_mean_zero(frame):
    f = Counting(lambda X: 2.0 * X[:, 0] + np.sin(X[:, 1]))
    res = ale(X=frame, predict_func=f, feature=["x1"], grid_size=10, predictors=["x1", "x2", "g"])
    grid, eff = res.index.to_numpy(), res["eff"].to_numpy()
    assert len(res) <= 11 and np.all(np.diff(grid) > 0)
    np.testing.assert_allclose(np.diff(eff), 2.0 * np.diff(grid))
    # centred: the count-weighted mean of the interval midpoints' effects is zero
    mid = 0.5 * (eff[1:] + eff[:-1])
    assert abs(np.sum(mid * res["size"].to_numpy()[1:])) < 1e-9
    # one batched call over the plain array, columns in predictors order
    assert len(f.calls) == 1 and isinstance(f.calls[0], np.ndarray) and f.calls[0].shape == (1000, 3)


def test_predictors_order_and_encoding_reach_the_prediction(frame):
    seen = []

    def encode(A):
        seen.append("encoded")
        return A * 10.0

    def f(X):
        seen.append(X)
        return 3.0 * X[:, 0]

    res = ale(X=frame, predict_func=f, feature=["x1"], grid_size=5, predictors=["x1", "g"], encode_fun=encode)
    assert seen[0] == "encoded" and seen[1].shape[1] == 2
    np.testing.assert_allclose(np.diff(res["eff"]), 30.0 * np.diff(res.index.to_numpy()))


def test_categorical_offsets_up_to_centring(frame):
    offsets = np.array([0.0, 1.5, -1.0, 4.0])
    res = ale(X=frame, predict_func=lambda X: offsets[X[:, 2].astype(int)] + X[:, 0], feature=["g"],
              feature_type="categorical", predictors=["x1", "x2", "g"])
    assert res.index.tolist() == [0, 1, 2, 3]
    np.testing.assert_allclose(np.diff(res["eff"]), np.diff(offsets))
    counts = frame["g"].value_counts().sort_index().to_numpy()
    assert abs(np.sum(res["eff"].to_numpy() * counts)) < 1e-9


@pytest.mark.parametrize("func, interacting", [
    (lambda X: X[:, 0] ** 2 + np.cos(X[:, 1]), False),
    (lambda X: X[:, 0] * X[:, 1], True),
])
def test_pair_is_the_pure_second_order_effect(frame, func, interacting):
    res = ale(X=frame, predict_func=func, feature=["x1", "x2"], grid_size=8, predictors=["x1", "x2", "g"])
    g1 = np.unique(np.quantile(frame["x1"], np.linspace(0, 1, 9)))
    g2 = np.unique(np.quantile(frame["x2"], np.linspace(0, 1, 9)))
    np.testing.assert_allclose(res.index.to_numpy(), g1)
    np.testing.assert_allclose(res.columns.to_numpy(), g2)
    spread = np.ptp(res.to_numpy())
    if interacting:
        assert spread > 1.0
        # x1*x2 has no main effect left: the surface follows the centred product
        prod = np.outer(g1 - g1.mean(), g2 - g2.mean())
        assert np.corrcoef(res.to_numpy().ravel(), prod.ravel())[0, 1] > 0.95
    else:
        assert spread < 1e-9


def test_constant_feature_gives_zero_effects(frame):
    data = frame.assign(x1=1.0)
    one = ale(X=data, predict_func=lambda X: X[:, 0] + X[:, 1], feature=["x1"], predictors=["x1", "x2", "g"])
    assert one.shape[0] == 1 and one["eff"].tolist() == [0.0]
    pair = ale(X=data, predict_func=lambda X: X[:, 0] * X[:, 1], feature=["x1", "x2"], grid_size=4,
               predictors=["x1", "x2", "g"])
    assert pair.shape == (1, 5) and not pair.to_numpy().any()


@pytest.mark.parametrize("flag", ["include_CI", "plot"])
def test_unavailable_options_are_refused(frame, flag):
    with pytest.raises(NotImplementedError):
        ale(X=frame, predict_func=lambda X: X[:, 0], feature=["x1"], **{flag: True})
