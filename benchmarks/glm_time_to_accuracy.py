"""Time to accuracy of boosted GLM-leaf trees against LightGBM's linear trees.

The data are those of glm_boost.py: 80,000 simulated train rows x 20 features and
20,000 test rows.

How each best is chosen (the same rule for every model, on the training rows only):
the 80,000 train rows are shuffled once (seed 1) into 64,000 "fit" rows and 16,000
"selection" rows. Every model is fitted on the fit rows only; the selection rows
choose; the test rows only report. Every setting of a sweep is fitted once with its
largest tree count, and every shorter tree count of its list is scored from the
first trees of that fit (a boosting model with k trees is the first k trees of a
longer run with the same settings). A model's best setting is the one with the
lowest selection MSE.

The sweeps have three stages, alike for both sides: trees x depth (leaves 2^depth)
x learning rate, for us also x split criterion (full or simplified; the full one also
at depth 4); then, around
the best of that stage, one knob at a time (ours: the ridge penalty, the fine and
screening grid sizes, min samples per leaf, features searched, the validation share,
clipping; LightGBM: the linear-leaf penalty, min samples per leaf, bins per
feature); then the two knob changes that lowered the selection MSE most, together; for
us last, the learning rate around the best so far and around those two changes together
(x0.75, x4/3, x5/3: a tuned setting may reach a given MSE in fewer trees at a higher rate).
Tree counts go up to 2,000 for LightGBM and up to 500 (simplified criterion) or 80
(full criterion) for us, past where the selection MSE stops falling. Our own early
stopping is off in the sweep (the tree count is chosen on the selection rows for
both sides); one extra line shows it at our best setting. Our model holds out
val_ratio of the rows it is given for its validation loss even then, so val_ratio is
one of our knobs.

The target is LightGBM linear_tree's best selection MSE. "Reaches the target" means
a selection MSE at or below it. Our fastest setting that does (its time estimated
from its sweep fit as the share of its trees; the three quickest estimates then
timed again) is timed with exactly its tree count (best of --repeats fits), as is
LightGBM's best; the ratio is LightGBM's time / ours (>= 1.0x: ours faster). The
reverse swaps the roles: LightGBM linear_tree's fastest setting that reaches our
best selection MSE. A ladder of selection MSEs shows, for each, the quickest setting
of each sweep that reaches it, with the estimated times. Plain LightGBM and XGBoost
(constant leaves) are chosen the same way, for context. Each chosen model's test MSE
is printed beside it: one selection split is noisy for models whose greedy splits
vary from sample to sample.

Both sides run with the same number of threads (--threads, 0: the cores this process
may use); pin the run with taskset for steady figures.

Run with the installed build: python benchmarks/glm_time_to_accuracy.py [--threads N]
[--repeats R] [--quick]; --quick runs a much smaller sweep (a smoke test).
"""

import argparse
import os
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from glm_boost import N_FEATURES, Threads, all_cores, simulate  # noqa: E402

N_SELECT = 16_000


def split_for_selection(X, y):
    order = np.random.default_rng(1).permutation(len(y))
    fit, sel = order[N_SELECT:], order[:N_SELECT]
    return X[fit], y[fit], X[sel], y[sel]


class Side:
    """One model family: how to build it, and its predictions after each prefix of trees."""

    def __init__(self, name, make, staged):
        self.name, self.make, self.staged = name, make, staged


def _ours(settings, n_trees):
    from plovix.models import PxGLMLeafBoostRegressor

    kw = dict(settings)
    patience = kw.pop("n_epoch_no_change", n_trees)
    return PxGLMLeafBoostRegressor(n_estimators=n_trees, n_epoch_no_change=patience, **kw)


def _ours_staged(model, X, counts):
    pred, out = np.zeros(X.shape[0]), {}
    for i, tree in enumerate(model.estimators_):
        pred = pred + model.learning_rates_[i] * tree.predict(X)
        if i + 1 in counts:
            out[i + 1] = pred
    return out


def _lightgbm(n_jobs, linear):
    from lightgbm import LGBMRegressor

    def make(settings, n_trees):
        kw = dict(settings)
        depth = kw.pop("max_depth")
        return LGBMRegressor(n_estimators=n_trees, max_depth=depth, num_leaves=kw.pop("num_leaves", 2 ** depth),
                             linear_tree=linear, n_jobs=n_jobs, verbose=-1, **kw)
    return make


def _lightgbm_staged(model, X, counts):
    n = model.booster_.num_trees()
    return {k: model.predict(X, num_iteration=k) for k in counts if k <= n}


def _xgboost(n_jobs):
    from xgboost import XGBRegressor

    return lambda settings, n_trees: XGBRegressor(n_estimators=n_trees, tree_method="hist", n_jobs=n_jobs,
                                                  **settings)


def _xgboost_staged(model, X, counts):
    return {k: model.predict(X, iteration_range=(0, k)) for k in counts}


def label(settings, n_trees):
    return "%d trees, " % n_trees + ", ".join("%s=%r" % kv for kv in settings.items())


class Sweep:
    """Fits on the fit rows and selection MSE of every (setting, tree count)."""

    def __init__(self, side, data):
        self.side, self.data = side, data
        self.rows = []   # (selection MSE, estimated seconds, settings, trees)

    def run(self, settings_list, counts, verbose=True):
        X_fit, y_fit, X_sel, y_sel = self.data
        counts = sorted(counts)
        for settings in settings_list:
            model = self.side.make(settings, counts[-1])
            start = time.perf_counter()
            model.fit(X_fit, y_fit)
            seconds = time.perf_counter() - start
            staged = self.side.staged(model, X_sel, set(counts))
            built = max(staged) if staged else 0
            scores = {k: float(np.mean((p - y_sel) ** 2)) for k, p in staged.items()}
            for k, score in scores.items():
                self.rows.append((score, seconds * k / max(built, 1), settings, k))
            if verbose and scores:
                k_best = min(scores, key=scores.get)
                print("  %-9s %-78s fit %6.2f s  best selection MSE %.4f at %d trees"
                      % (self.side.name, ", ".join("%s=%r" % kv for kv in settings.items()), seconds,
                         scores[k_best], k_best), flush=True)

    def best(self):
        return min(self.rows, key=lambda r: (r[0], r[1]))

    def best_of(self, settings):
        return min(r[0] for r in self.rows if r[2] == settings)

    def reaching(self, target):
        """The (setting, trees) that reach `target` on the selection rows, quickest estimate first."""
        return sorted((r for r in self.rows if r[0] <= target), key=lambda r: r[1])

    def quickest(self, target):
        """The fastest of the three quickest estimates that reach `target`, timed again on the fit rows."""
        X_fit, y_fit = self.data[0], self.data[1]
        best = None
        for score, _, settings, k in self.reaching(target)[:3]:
            start = time.perf_counter()
            self.side.make(settings, k).fit(X_fit, y_fit)
            seconds = time.perf_counter() - start
            if best is None or seconds < best[1]:
                best = (score, seconds, settings, k)
        return best


LADDER = (0.40, 0.35, 0.32, 0.30, 0.29, 0.28)


def ladder(lin, ours, target, best_ours):
    """For a ladder of selection MSEs, the quickest estimate of each side that reaches it."""
    print("\n-- time to reach a selection MSE, estimated from the sweep fits on the fit rows (fit time x share "
          "of its trees)")
    print("   %-7s %-56s %-56s %s" % ("MSE", "LightGBM linear_tree", "plovix", "ratio"))
    for level in sorted(set(LADDER) | {target, best_ours}, reverse=True):
        cells, times = [], []
        for sweep in (lin, ours):
            found = sweep.reaching(level)
            if found:
                score, seconds, settings, k = found[0]
                times.append(seconds)
                cells.append("%6.2f s (%s)" % (seconds, label(settings, k).replace("learning_rate", "lr")
                                                .replace("max_depth", "d").replace("simplified", "simpl")))
            else:
                times.append(None)
                cells.append("not reached")
        ratio = "%.2fx" % (times[0] / times[1]) if None not in times else "-"
        print("   %-7.4f %-56s %-56s %s" % (level, cells[0], cells[1], ratio))


def timed(side, settings, n_trees, data, X_test, y_test, repeats, keep=False):
    """Best time of `repeats` fits on the fit rows, and the test MSE."""
    times, model = [], None
    for _ in range(repeats):
        model = side.make(settings, n_trees)
        start = time.perf_counter()
        model.fit(data[0], data[1])
        times.append(time.perf_counter() - start)
    score = float(np.mean((model.predict(X_test) - y_test) ** 2))
    return (min(times), score, model) if keep else (min(times), score)


def variations(base, knobs):
    """The base setting with one knob changed at a time (values equal to the base skipped)."""
    out = []
    for key, values in knobs.items():
        for value in values:
            if base.get(key) != value:
                out.append(dict(base, **{key: value}))
    return out


def our_sweeps(quick):
    if quick:
        return ([dict(max_depth=d, learning_rate=r) for d in (2, 3) for r in (1.0,)], (5, 10, 20, 40),
                [dict(max_depth=3, simplified=False)], (5, 10, 20), {"reg_lambda": (0.01,), "n_split_grid": (21,)})
    simplified = [dict(max_depth=d, learning_rate=r) for d in (1, 2, 3) for r in (1.0, 0.5, 0.3)]
    full = [dict(max_depth=d, learning_rate=r, simplified=False) for d in (1, 2, 3, 4) for r in (1.0, 0.5, 0.3)]
    knobs = {"reg_lambda": (0.01, 0.03, 0.3), "n_split_grid": (21, 50, 100), "n_screen_grid": (3, 5),
             "min_samples_leaf": (200, 1000), "n_feature_search": (3, 10), "val_ratio": (0.1,),
             "clip_predict": (True,)}
    return (simplified, (5, 10, 20, 30, 50, 75, 100, 150, 200, 300, 400, 500), full,
            (5, 10, 15, 20, 30, 40, 60, 80), knobs)


def lightgbm_sweeps(quick):
    if quick:
        return [dict(max_depth=d, learning_rate=0.3) for d in (2, 3)], (50, 100, 300), {"linear_lambda": (0.1, 1.0)}
    base = [dict(max_depth=d, learning_rate=r) for d in (1, 2, 3, 4) for r in (0.1, 0.3, 0.5)]
    knobs = {"linear_lambda": (0.1, 1.0, 10.0), "min_child_samples": (5, 100, 500), "max_bin": (63, 1023)}
    return base, (50, 100, 200, 300, 500, 750, 1000, 1500, 2000), knobs


def staged_sweep(sweep, title, stage1, knobs, refine=None):
    """Stage 1: every (settings list, tree counts) of `stage1`; stage 2: one knob of `knobs` at a
    time around the best of stage 1; stage 3: the two knob changes that lowered the selection MSE
    most, together; with `refine` (a setting -> knobs), one of its knobs at a time around the
    best so far and around the setting of stage 3."""
    print("\n-- %s, stage 1" % title)
    counts_of = []
    for settings_list, counts in stage1:
        sweep.run(settings_list, counts)
        counts_of += [(settings, counts) for settings in settings_list]
    base = sweep.best()[2]
    counts = next(c for settings, c in counts_of if settings == base)
    print("-- %s, stage 2: one knob at a time around %s" % (title, label(base, sweep.best()[3])))
    tried = variations(base, knobs)
    sweep.run(tried, counts)
    base_score = sweep.best_of(base)
    helped = sorted((sweep.best_of(settings), settings) for settings in tried
                    if sweep.best_of(settings) < base_score)
    changes, tuned = [], []
    for _, settings in helped:
        key = next(k for k in settings if settings[k] != base.get(k))
        if all(key != k for k, _ in changes):
            changes.append((key, settings[key]))
    if len(changes) >= 2:
        combined = dict(base, **dict(changes[:2]))
        print("-- %s, stage 3: the two best knob changes together" % title)
        sweep.run([combined], counts)
        tuned.append(combined)
    if refine is not None:
        best = sweep.best()[2]
        for settings in [best] + [s for s in tuned if s != best]:
            print("-- %s, last stage: around %s" % (title, ", ".join("%s=%r" % kv for kv in settings.items())))
            sweep.run(variations(settings, refine(settings)), counts)


def learning_rates_around(settings):
    rate = settings.get("learning_rate", 1.0)
    return {"learning_rate": tuple(round(rate * f, 3) for f in (0.75, 4 / 3, 5 / 3) if rate * f <= 1.0)}


def sweep_ours(data, quick):
    side = Side("plovix", _ours, _ours_staged)
    simplified, simplified_counts, full, full_counts, knobs = our_sweeps(quick)
    sweep = Sweep(side, data)
    staged_sweep(sweep, "plovix (depth x learning rate x split criterion)",
                 [(simplified, simplified_counts), (full, full_counts)], knobs, refine=learning_rates_around)
    return side, sweep


def sweep_lightgbm_linear(data, n_jobs, quick):
    side = Side("LGBM-lin", _lightgbm(n_jobs, True), _lightgbm_staged)
    base_list, counts, knobs = lightgbm_sweeps(quick)
    sweep = Sweep(side, data)
    staged_sweep(sweep, "LightGBM linear_tree (depth, leaves 2^depth, x learning rate)", [(base_list, counts)],
                 knobs)
    return side, sweep


def context(data, n_jobs, quick):
    out = []
    counts = (100, 300) if quick else (100, 200, 300, 500, 1000, 2000)
    for side, settings_list in (
            (Side("LightGBM", _lightgbm(n_jobs, False), _lightgbm_staged),
             [dict(max_depth=d, learning_rate=r) for d in (3, 6) for r in (0.05, 0.1)]),
            (Side("XGBoost", _xgboost(n_jobs), _xgboost_staged),
             [dict(max_depth=d, learning_rate=r) for d in (3, 6) for r in (0.05, 0.1)])):
        sweep = Sweep(side, data)
        sweep.run(settings_list[:2] if quick else settings_list, counts, verbose=False)
        out.append((side, sweep))
    return out


def time_to_accuracy(X, y, X_test, y_test, threads=0, repeats=2, quick=False):
    with Threads(threads):
        _time_to_accuracy(X, y, X_test, y_test, threads, repeats, quick)


def _time_to_accuracy(X, y, X_test, y_test, threads, repeats, quick):
    n_jobs = threads if threads else all_cores()
    data = split_for_selection(X, y)
    print("\n== time to accuracy (%d threads for every model; sweeps fit on %d rows, chosen on %d selection rows) =="
          % (n_jobs, len(data[1]), len(data[3])))
    lin_side, lin = sweep_lightgbm_linear(data, n_jobs, quick)
    our_side, ours = sweep_ours(data, quick)

    target, _, lin_settings, lin_trees = lin.best()
    best_ours, _, our_settings, our_trees = ours.best()
    ladder(lin, ours, target, best_ours)
    t_lin, test_lin = timed(lin_side, lin_settings, lin_trees, data, X_test, y_test, repeats)
    t_our_best, test_our_best = timed(our_side, our_settings, our_trees, data, X_test, y_test, repeats)

    print("\n-- results (fits on the %d fit rows, best of %d; test MSE on %d rows; load %.1f)"
          % (len(data[1]), repeats, len(y_test), os.getloadavg()[0]))
    print("target: LightGBM linear_tree best selection MSE %.4f (%s)" % (target, label(lin_settings, lin_trees)))
    print("  LightGBM linear_tree at it: %.3f s, test MSE %.4f" % (t_lin, test_lin))
    print("plovix best: selection MSE %.4f (%s)" % (best_ours, label(our_settings, our_trees)))
    print("  plovix at it: %.3f s, test MSE %.4f" % (t_our_best, test_our_best))

    reached = ours.quickest(target)
    if reached is None:
        print("plovix does not reach the target in its sweep (best %.4f vs %.4f)" % (best_ours, target))
    else:
        if (reached[2], reached[3]) == (our_settings, our_trees):
            t, test = t_our_best, test_our_best  # our best itself, timed above
        else:
            t, test = timed(our_side, reached[2], reached[3], data, X_test, y_test, repeats)
        print("plovix reaches the target fastest with %s: selection MSE %.4f, %.3f s, test MSE %.4f"
              % (label(reached[2], reached[3]), reached[0], t, test))
        print("  ratio LightGBM linear_tree time / ours: %.2fx (>= 1.0x: ours faster)" % (t_lin / t))

    back = lin.quickest(best_ours)
    if back is None:
        print("reverse: LightGBM linear_tree does not reach our best selection MSE %.4f in its sweep" % best_ours)
    else:
        t, test = timed(lin_side, back[2], back[3], data, X_test, y_test, repeats)
        print("reverse: LightGBM linear_tree reaches our best fastest with %s: selection MSE %.4f, %.3f s, "
              "test MSE %.4f; ratio our time / its: %.2fx" % (label(back[2], back[3]), back[0], t, test,
                                                              t_our_best / t))

    # our own early stopping (its own validation split inside the fit rows) at the best setting
    settings = dict(our_settings, n_epoch_no_change=5)
    cap = 3 * our_trees
    t, test, model = timed(our_side, settings, cap, data, X_test, y_test, 1, keep=True)
    print("plovix with its early stopping (patience 5, at most %d trees): %d trees, %.3f s, test MSE %.4f"
          % (cap, len(model.estimators_), t, test))

    for side, sweep in context(data, n_jobs, quick):
        score, _, settings, k = sweep.best()
        t, test = timed(side, settings, k, data, X_test, y_test, repeats)
        print("%s (constant leaves) best: selection MSE %.4f (%s): %.3f s, test MSE %.4f"
              % (side.name, score, label(settings, k), t, test))
    print("load average at the end: %.1f %.1f %.1f" % os.getloadavg())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--threads", type=int, default=0)
    parser.add_argument("--repeats", type=int, default=2)
    parser.add_argument("--quick", action="store_true")
    args = parser.parse_args()
    X, y, X_test, y_test = simulate()
    print("GLM-leaf boosting vs LightGBM linear trees, time to accuracy: %d train rows x %d features"
          % (len(y), N_FEATURES))
    print("machine: %d cores usable, load average %.1f %.1f %.1f" % ((all_cores(),) + os.getloadavg()))
    time_to_accuracy(X, y, X_test, y_test, args.threads, args.repeats, args.quick)


if __name__ == "__main__":
    main()
