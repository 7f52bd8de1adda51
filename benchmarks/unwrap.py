"""Unwrapping an XGBoost model of 1000 depth-2 trees on 20 features into functional-ANOVA form,
timed against one `predict` pass of the same model over 100,000 rows.

Prints both times, their ratio, and the relative reconstruction error of the unwrapped model
(intercept plus every effect against the output margin). Run with the installed build:
python benchmarks/unwrap.py
"""

import time

import numpy as np

from plovix.models.wrappers.builtin.xgboost import PxXGBRegressor
from plovix.testsuite.interpret.fanova.ensemble_trees import InterpretEnsembleTree

N_TRAIN, N_PREDICT, N_FEATURES, N_TREES, REPEATS = 5_000, 100_000, 20, 1000, 3


def best_of(func):
    times = []
    for _ in range(REPEATS):
        start = time.perf_counter()
        out = func()
        times.append(time.perf_counter() - start)
    return min(times), out


def exact_margin(model, X, base):
    """The margin summed in double precision from the leaves each row reaches."""
    import xgboost as xgb

    booster = model.estimator.get_booster()
    leaves = booster.predict(xgb.DMatrix(X.astype(np.float32)), pred_leaf=True).astype(np.int64)
    frame = booster.trees_to_dataframe()
    frame = frame[frame["Feature"] == "Leaf"]
    value = np.zeros((leaves.shape[1], int(frame["Node"].max()) + 1))
    value[frame["Tree"].to_numpy(), frame["Node"].to_numpy()] = frame["Gain"].to_numpy(np.float32)
    return base + value[np.arange(leaves.shape[1])[None, :], leaves].sum(axis=1)


def raw_intercept(unwrapper):
    """The intercept before purification: the booster's base margin."""
    raw = InterpretEnsembleTree(unwrapper.model, feature_names=unwrapper.feature_names,
                                feature_types=unwrapper.feature_types, purification=False)
    raw.fit(np.zeros((1, len(unwrapper.feature_names))))
    return raw.intercept_


def main():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(N_TRAIN, N_FEATURES))
    y = X[:, 0] + np.sin(X[:, 1]) + X[:, 2] * X[:, 3] + 0.5 * X[:, 4] * X[:, 5] + 0.1 * rng.normal(size=N_TRAIN)
    model = PxXGBRegressor(n_estimators=N_TREES, max_depth=2, learning_rate=0.05, n_jobs=1).fit(X, y)
    X_big = rng.normal(size=(N_PREDICT, N_FEATURES))
    names = ["x%d" % j for j in range(N_FEATURES)]

    def unwrap():
        unwrapper = InterpretEnsembleTree(model, feature_names=names, feature_types=["numerical"] * N_FEATURES)
        unwrapper.fit(X)
        return unwrapper

    t_unwrap, unwrapper = best_of(unwrap)
    t_predict, _ = best_of(lambda: model.predict(X_big))
    margin = model.estimator.predict(X_big, output_margin=True).astype(np.float64)
    rebuilt = unwrapper._predict_raw_effects(X_big)
    error = np.max(np.abs(rebuilt - margin)) / np.max(np.abs(margin))
    exact = exact_margin(model, X_big, raw_intercept(unwrapper))
    error64 = np.max(np.abs(rebuilt - exact)) / np.max(np.abs(exact))
    n_main = len(unwrapper.effects_["main_effect"])
    n_pairs = len(unwrapper.effects_["interaction"])
    print("unwrap (%d trees, purified): %.3f s  -> %d main effects, %d interactions"
          % (N_TREES, t_unwrap, n_main, n_pairs))
    print("XGBoost predict (%d rows):  %.3f s" % (N_PREDICT, t_predict))
    print("ratio unwrap / predict: %.2f" % (t_unwrap / t_predict))
    print("relative reconstruction error against XGBoost's float32 margin: %.2e" % error)
    print("relative reconstruction error against the float64 sum of the reached leaves: %.2e" % error64)


if __name__ == "__main__":
    main()
