"""Permutation importance and H-statistics on 5000 rows x 20 features: plovix against
scikit-learn's `permutation_importance` and a direct H-statistic computation from
`partial_dependence`, on the same model.

Both explainers are bound by the model's predictions; plovix predicts many permuted
copies or grid points per call. Run with the installed build:
    python benchmarks/explainers.py [--model ridge|hgb]
"""

import argparse
import os
import tempfile
import time

import numpy as np
import pandas as pd

N_ROWS, N_FEATURES = 5000, 20


def make_data(rows=N_ROWS, features=N_FEATURES):
    """A regression dataset of 2 x `rows` rows, the first half its train split; with its X and y."""
    from plovix.data.dataset_store import DatasetStore

    rng = np.random.default_rng(0)
    X = rng.normal(size=(2 * rows, features))
    y = X[:, 0] * X[:, 1] + np.sin(X[:, 2]) + X[:, 3:].sum(axis=1) + rng.normal(scale=0.1, size=2 * rows)
    frame = pd.DataFrame(X, columns=["x%d" % i for i in range(features)])
    frame["y"] = y
    ds = DatasetStore(name="bench")
    ds.load_dataframe(frame)
    ds.set_task_type("Regression")
    ds.set_target("y")
    ds.set_train_idx(np.arange(rows))
    ds.set_test_idx(np.arange(rows, 2 * rows))
    return ds, X, y


def make_suite(model_kind):
    from sklearn.ensemble import HistGradientBoostingRegressor
    from sklearn.linear_model import Ridge

    from plovix.models.wrappers.sklearn import PxSKLearnRegressor
    from plovix.testsuite.validation_suite import ValidationSuite

    ds, X, y = make_data()
    est = Ridge() if model_kind == "ridge" else HistGradientBoostingRegressor(max_iter=20, max_depth=3)
    model = PxSKLearnRegressor(est, name=model_kind)
    model.fit(X[:N_ROWS], y[:N_ROWS])
    return ds, model, ValidationSuite(dataset=ds, model=model, name="bench")


def direct_hstatistic(model, X, grid_resolution=10, percentiles=(0, 1)):
    from sklearn.inspection import partial_dependence

    n = X.shape[1]
    mu = np.mean(model.predict(X))
    kw = dict(grid_resolution=grid_resolution, percentiles=percentiles, method="brute", kind="average")
    curves = [partial_dependence(model, X=X, features=[i], **kw)["average"][0] - mu for i in range(n)]
    table = np.full((n, n), np.nan)
    for i in range(n):
        for j in range(i + 1, n):
            joint = partial_dependence(model, X=X, features=[(i, j)], **kw)["average"][0] - mu
            pure = joint - curves[i].reshape(-1, 1) - curves[j].reshape(1, -1)
            table[i, j] = table[j, i] = np.sum(pure ** 2) / np.sum(joint ** 2)
    return table


def timed(func):
    start = time.perf_counter()
    out = func()
    return time.perf_counter() - start, out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--model", default="ridge", choices=["ridge", "hgb"])
    args = parser.parse_args()
    os.environ.setdefault("MLFLOW_HOME", tempfile.mkdtemp(prefix="plovix_bench_"))
    from sklearn.inspection import permutation_importance

    ds, model, suite = make_suite(args.model)
    X, y, _ = ds.get_X_y_data(dataset="test")
    y = y.ravel()

    t_ours, res = timed(lambda: suite.explain_pfi(n_repeats=10, random_state=0))
    t_ref, ref = timed(lambda: permutation_importance(estimator=model, X=X, y=y, n_repeats=10, random_state=0))
    same = np.allclose(res.value["Importance"], np.clip(ref.importances_mean, 0, None), rtol=1e-9, atol=1e-12)
    print("permutation importance, %d rows x %d features, 10 repeats, model %s" % (N_ROWS, N_FEATURES, args.model))
    print("  plovix explain_pfi %.3f s | sklearn permutation_importance %.3f s" % (t_ours, t_ref))
    print("  ratio: %.2fx faster (target >= 1x); same importances: %s" % (t_ref / t_ours, same))

    t_ours, res = timed(lambda: suite.explain_hstatistic())
    t_ref, ref = timed(lambda: direct_hstatistic(model, X))
    same = np.allclose(res.table.to_numpy(), ref, rtol=1e-7, atol=1e-12, equal_nan=True)
    print("H-statistics of all %d pairs, grid 10, model %s" % (N_FEATURES * (N_FEATURES - 1) // 2, args.model))
    print("  plovix explain_hstatistic %.3f s | direct partial_dependence route %.3f s" % (t_ours, t_ref))
    print("  ratio: %.2fx faster (target >= 2x); same values: %s" % (t_ref / t_ours, same))


if __name__ == "__main__":
    main()
