"""Boosted GLM-leaf classifier against LightGBM's linear-tree classifier: 100,000 rows x 20 features.

Data (simulated, seed 1): X ~ N(0, 1) with 20 independent columns; the log-odds are
    f = 0.5 * X @ beta + 1.5 * sin(2 * x0) + 2 * x1 * [x2 > 0] - |x3|,
beta ~ N(0, 1) drawn once, and y ~ Bernoulli(1 / (1 + exp(-f))). 80,000 rows train,
20,000 rows test.

At depth 1, 2 and 3: PxGLMLeafBoostClassifier with 100 trees (early stopping off) and its
defaults otherwise, against LGBMClassifier(linear_tree=True, max_depth=d, num_leaves=2**d,
n_estimators=100) with its defaults otherwise, on one thread and on --threads threads (0:
all cores; best of --repeats fits each). The classifier's weights change every iteration,
so its trees share only the rows' bins and the workers. Printed per depth and thread
count: both fit times, the ratio LightGBM time / ours (>= 1.0x: ours faster), each
model's test log loss and AUC, and the load average at that point; then whether our test
scores are the same on both thread counts, and the peak memory of one fit against X's size.

Run with the installed build: python benchmarks/glm_boost_classifier.py [--depths 1,2,3]
[--repeats 3] [--pin CPU] [--threads N]; with --pin the one-thread runs are bound to that
processor.
"""

import argparse
import os
import sys

import numpy as np
from sklearn.metrics import log_loss, roc_auc_score

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from glm_boost import Threads, all_cores, memory, timed_fit  # noqa: E402

N_ROWS, N_FEATURES, N_TREES = 100_000, 20, 100


def simulate():
    rng = np.random.default_rng(1)
    X = rng.normal(size=(N_ROWS, N_FEATURES))
    beta = rng.normal(size=N_FEATURES)
    f = 0.5 * X @ beta + 1.5 * np.sin(2 * X[:, 0]) + 2 * X[:, 1] * (X[:, 2] > 0) - np.abs(X[:, 3])
    y = (rng.uniform(size=N_ROWS) < 1 / (1 + np.exp(-f))).astype(int)
    n_train = int(0.8 * N_ROWS)
    return X[:n_train], y[:n_train], X[n_train:], y[n_train:]


def ours(depth):
    from plovix.models import PxGLMLeafBoostClassifier

    return lambda: PxGLMLeafBoostClassifier(n_estimators=N_TREES, max_depth=depth, n_epoch_no_change=N_TREES)


def lightgbm(depth, threads):
    from lightgbm import LGBMClassifier

    return lambda: LGBMClassifier(n_estimators=N_TREES, max_depth=depth, num_leaves=2 ** depth, linear_tree=True,
                                  n_jobs=threads if threads else all_cores(), verbose=-1)


def scores(model, X, y):
    p = model.predict_proba(X)[:, 1]
    return log_loss(y, p), roc_auc_score(y, p)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--depths", default="1,2,3")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--pin", type=int, default=None)
    parser.add_argument("--threads", type=int, default=0)
    args = parser.parse_args()
    X, y, X_test, y_test = simulate()
    cores = all_cores()
    print("GLM-leaf boosting classifier vs LightGBM linear trees: %d train rows x %d features, %d trees"
          % (len(y), N_FEATURES, N_TREES))
    print("machine: %d cores, load average %.1f %.1f %.1f" % ((cores,) + os.getloadavg()))
    many = args.threads if 0 < args.threads < cores else 0
    print("threads: 1 and %d, both libraries alike; ratio = LightGBM time / ours (>= 1.0x: ours faster)"
          % (many or cores))
    depths = [int(d) for d in args.depths.split(",")]
    for depth in depths:
        raw = []
        # all cores first: LightGBM's threads started while the process is bound to one
        # processor (--pin) stay on it, which would time its all-core fits on one core
        for label, threads in (("%d threads" % (many or cores), many), ("1 thread", 1)):
            with Threads(threads, args.pin):
                t_ours, m_ours = timed_fit(ours(depth), X, y, args.repeats)
                t_lgbm, m_lgbm = timed_fit(lightgbm(depth, threads), X, y, args.repeats)
            raw.append(m_ours.decision_function(X_test))
            (ll_o, auc_o), (ll_l, auc_l) = scores(m_ours, X_test, y_test), scores(m_lgbm, X_test, y_test)
            print("depth %d %-11s plovix %7.3f s  LightGBM %7.3f s  ratio %5.2fx   log loss %.4f vs %.4f   "
                  "AUC %.4f vs %.4f  (load %.1f)"
                  % (depth, label, t_ours, t_lgbm, t_lgbm / t_ours, ll_o, ll_l, auc_o, auc_l, os.getloadavg()[0]))
        print("depth %d  our test scores identical on 1 and %d threads: %s"
              % (depth, many or cores, "yes" if np.array_equal(raw[0], raw[1]) else "NO"))
    memory(depths, module="glm_boost_classifier")


if __name__ == "__main__":
    main()
