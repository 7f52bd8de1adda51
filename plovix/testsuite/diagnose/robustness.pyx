# cython: annotation_typing=False
"""`RobustnessTest`: performance of the model when its inputs are perturbed."""

import numbers

import numpy as np
import pandas as pd

import vistana as mc

from ...utils.constants import CATEGORICAL
from ...utils.helper import strict_args
from ...utils.results import ValidationResult
from ..base import TestBase
from ..utils.metric_tools import get_scorer_funcs
from ..utils.single_tools import (as_vector, data_info, default_metric, model_name,
                                  residual_predict_func, safe_score, sorted_inputs, target_vector,
                                  top_desc, worst_count)

# rows predicted in one call: bounds the memory of the stacked perturbed copies
_CHUNK_ROWS = 2_000_000


def parse_noise_levels(noise_levels):
    """The noise levels as a list of floats: one number, or a tuple/list of numbers."""
    if isinstance(noise_levels, (numbers.Real, np.number)) and not isinstance(noise_levels, bool):
        levels = [float(noise_levels)]
    elif isinstance(noise_levels, (tuple, list, np.ndarray)):
        levels = []
        for v in noise_levels:
            if isinstance(v, bool) or not isinstance(v, (numbers.Real, np.number)):
                raise ValueError("noise_levels must be a number or a tuple of numbers.")
            levels.append(float(v))
    else:
        raise ValueError("noise_levels must be a number or a tuple of numbers.")
    if not levels:
        raise ValueError("noise_levels must hold at least one level.")
    if any(not np.isfinite(v) or v < 0 for v in levels):
        raise ValueError("noise_levels must be finite and not negative.")
    return levels


def perturb_columns(dataset, perturb_features):
    """Positions, within the active features, of the features to perturb."""
    names = list(dataset.feature_names)
    if perturb_features is None or perturb_features == "All Features":
        chosen = names
    elif isinstance(perturb_features, str):
        chosen = [perturb_features]
    elif isinstance(perturb_features, (tuple, list)):
        chosen = list(perturb_features)
    else:
        raise ValueError("perturb_features must be None, a feature name or a tuple of names.")
    cols = []
    for f in chosen:
        if f not in names:
            raise ValueError("Feature '%s' is not in the provided feature_names list." % (f,))
        j = names.index(f)
        if j not in cols:
            cols.append(j)
    return cols


class _Perturber:
    """Draws perturbed copies of a table, column by column.

    The column statistics (spread, sorted values, categories) come from the
    table itself; draws come from the given generator.
    """

    def __init__(self, X, cols, types, method):
        if method not in ("normal", "quantile"):
            raise ValueError("perturb_method must be 'normal' or 'quantile'.")
        self.X = X
        self.method = method
        self.n = X.shape[0]
        # the table row by row, as the stacked copies are laid out, and one stack kept for
        # every level: the copies are then drawn without page faults or strided reads
        self.rows = np.ascontiguousarray(X) if X.dtype == np.float64 else X
        self._stack = None
        self.numerical = []
        self.categorical = []
        for j in cols:
            if types[j] == CATEGORICAL:
                self.categorical.append(j)
                continue
            try:
                col = np.asarray(X[:, j], dtype=np.float64)
            except (TypeError, ValueError):
                self.categorical.append(j)
                continue
            finite = col[np.isfinite(col)]
            sd = float(np.std(finite)) if finite.size else 0.0
            self.numerical.append((j, col, sd, np.sort(finite)))

    def copies(self, level, n_repeats, rng):
        """`n_repeats` perturbed copies of the table, stacked: copy r holds rows r*n .. (r+1)*n-1.

        The stack may be the one of the previous call, overwritten: use it before the next call.
        """
        X = self.X
        n = self.n
        if self.method == "normal" and level > 0 and X.dtype == np.float64 and n > 0:
            scale = np.zeros(X.shape[1])
            for j, col, sd, sorted_col in self.numerical:
                scale[j] = level * sd
            if np.count_nonzero(scale) * 2 >= X.shape[1]:
                # most columns move: draw the noise of the whole stack at once and
                # add the table to it in place, copy by copy
                # copy by copy, so that each copy is scaled and shifted while it is in
                # cache; the draws fill the stack in the same order as one draw would
                out = self._stack
                if out is None or out.shape[0] != n_repeats * n:
                    out = self._stack = np.empty((n_repeats * n, X.shape[1]))
                stack = out.reshape(n_repeats, n, X.shape[1])
                rows = self.rows
                for r in range(n_repeats):
                    copy = stack[r]
                    rng.standard_normal(out=copy)
                    copy *= scale
                    copy += rows
                return self._categories(out, level, n_repeats, rng)
        out = np.tile(X, (n_repeats, 1))
        for j, col, sd, sorted_col in self.numerical:
            base = np.tile(col, n_repeats)
            if self.method == "normal":
                if sd > 0 and level > 0:
                    base = base + rng.standard_normal(base.shape[0]) * (level * sd)
            elif sorted_col.size > 0 and level > 0:
                m = sorted_col.size
                # empirical CDF of each cell, moved by a uniform draw, then read back
                u = np.searchsorted(sorted_col, base, side="right") / m
                u = np.clip(u + rng.uniform(-level, level, base.shape[0]), 0.0, 1.0)
                moved = np.quantile(sorted_col, u)
                base = np.where(np.isfinite(base), moved, base)
            out[:, j] = base
        return self._categories(out, level, n_repeats, rng)

    def _categories(self, out, level, n_repeats, rng):
        X = self.X
        n = self.n
        for j in self.categorical:
            values = np.tile(X[:, j], n_repeats)
            replace = rng.random(values.shape[0]) < min(level, 1.0)
            if n > 0 and replace.any():
                draws = X[rng.integers(0, n, int(replace.sum())), j]
                values = values.astype(object) if values.dtype != draws.dtype else values
                values[replace] = draws
            out[:, j] = values
        return out


def _predict_stacked(predict_funcs, stacked, n, n_repeats):
    """Each function's predictions of the stacked copies as an (n, n_repeats) matrix."""
    outs = [np.empty(n * n_repeats, dtype=np.float64) for _ in predict_funcs]
    step = max(_CHUNK_ROWS // max(n, 1), 1) * n if n > 0 else 1
    for start in range(0, n * n_repeats, step):
        part = stacked[start:start + step]
        for k, f in enumerate(predict_funcs):
            outs[k][start:start + part.shape[0]] = as_vector(f(part))
    return [o.reshape(n_repeats, n).T for o in outs]


class RobustnessTest(TestBase):
    """Performance of the model when its inputs are perturbed

    Parameters
    ----------
    dataset : DatasetStore
        The dataset whose splits are used.
    model : ModelBase
        The fitted model tested.
    """

    def __init__(self, dataset, model):
        TestBase.__init__(self, dataset, model)
        self.key = "diagnose_robustness"
        self.random_state = 0

    def _repeat_perturb_pred(self, X, predict_func, n_repeats, perturb_features, perturb_method, noise_level):
        """Predictions of `n_repeats` perturbed copies of X.

        Returns an array of shape (n_samples, n_repeats): column j is
        `predict_func` of the j-th perturbed copy. Draws come from a generator
        seeded with `self.random_state`.
        """
        X = np.asarray(X)
        cols = perturb_columns(self.dataset, perturb_features)
        perturber = _Perturber(X, cols, list(self.dataset.feature_types), perturb_method)
        rng = np.random.default_rng(self.random_state)
        stacked = perturber.copies(float(noise_level), int(n_repeats), rng)
        return _predict_stacked([predict_func], stacked, X.shape[0], int(n_repeats))[0]

    @strict_args
    def run(self, dataset: str = "test", threshold: float = 0.1, metric: str = None, n_repeats: int = 10,
            perturb_features: "Union[str, Tuple]" = None, perturb_method: str = "normal",
            noise_levels: "Union[float, int, Tuple]" = 0.1, random_state: int = 0):
        """Performance of the model when its inputs are perturbed.

        Each chosen feature of the split is perturbed, column by column, in
        `n_repeats` random copies per noise level: "normal" adds Gaussian noise
        of `noise_level` times the column's standard deviation; "quantile"
        moves each value's empirical quantile by a uniform draw in
        [-noise_level, noise_level] and reads the column's quantile there.
        Categorical features take, with probability `noise_level`, a value
        drawn from the column. The metric is computed on every copy, all
        copies of a level being predicted in one call.

        Parameters
        ----------
        dataset : {"main", "train", "test"}, default="test"
            Data split to use: "main", "train" or "test".
        threshold : float, default=0.1
            Worst ratio: the share of rows whose loss grows most under the
            perturbation, reported as the worst rows of each level.
        metric : str, default=None
            Metric name; None uses the task type's default.
        n_repeats : int, default=10
            Number of repetitions of each random perturbation.
        perturb_features : str or Tuple, default=None
            Feature(s) perturbed; None or "All Features" perturbs every active feature.
        perturb_method : str, default="normal"
            Perturbation: "normal" (Gaussian noise) or "quantile".
        noise_levels : float or int or Tuple, default=0.1
            Size(s) of the perturbation: one level or a tuple of levels.
        random_state : int, default=0
            Seed of the random steps.

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "diagnose_robustness"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value : dict {noise level: {"score": mean metric over the
              repeats, "scores": the metric of each repeat, "base_score": the
              unperturbed metric, "data_info": the worst and the remaining
              rows}}, one entry per distinct given level
            - table : pandas.DataFrame, one row per repeat and one column per
              level, the unperturbed level 0.0 first
            - options : box plot of the metric per level of perturbation
        """
        threshold = float(threshold)
        inputs = sorted_inputs(dataset=dataset, threshold=threshold, metric=metric, n_repeats=n_repeats,
                               perturb_features=perturb_features, perturb_method=perturb_method,
                               noise_levels=noise_levels, random_state=random_state)
        # the seed of this run, also for later `_repeat_perturb_pred` calls
        self.random_state = random_state
        if n_repeats < 1:
            raise ValueError("n_repeats must be at least 1.")
        if perturb_method not in ("normal", "quantile"):
            raise ValueError("perturb_method must be 'normal' or 'quantile'.")
        levels = parse_noise_levels(noise_levels)
        metric = default_metric(self.dataset, metric)
        sign, score_func, predict_func = get_scorer_funcs(self.model, metric)

        X, y, w = self.dataset.get_X_y_data(dataset=dataset)
        y = as_vector(y)
        n = X.shape[0]
        cols = perturb_columns(self.dataset, perturb_features)
        residual_func = residual_predict_func(self.model, self.dataset.task_type)
        base_pred = as_vector(predict_func(X))
        base_score = safe_score(score_func, y, base_pred, w)
        same = metric in ("MSE", "MAE", "R2", "AUC", "LogLoss", "Brier")
        # these metrics score the very prediction the residuals are taken against
        q0 = base_pred if same else as_vector(residual_func(X))
        # losses against the positive-class probability need the target as 0/1 of that class
        y_loss = target_vector(self.model, self.dataset.task_type, y)
        base_loss = np.abs(y_loss - q0)
        perturber = _Perturber(X, cols, list(self.dataset.feature_types), perturb_method)
        n_worst = worst_count(threshold, n)

        columns = [0.0]
        cells = [np.full(n_repeats, base_score)]
        value = {}
        for level in levels:
            rng = np.random.default_rng(self.random_state)
            stacked = perturber.copies(level, n_repeats, rng)
            funcs = [predict_func] if same else [predict_func, residual_func]
            preds = _predict_stacked(funcs, stacked, n, n_repeats)
            scored, q = preds[0], preds[-1]
            scores = np.array([safe_score(score_func, y, scored[:, r], w) for r in range(n_repeats)])
            columns.append(level)
            cells.append(scores)
            if level in value:
                continue
            degradation = np.mean(np.abs(y_loss[:, None] - q), axis=1) - base_loss
            worst = top_desc(degradation, n_worst)
            value[level] = {"score": float(np.mean(scores)), "scores": [float(s) for s in scores],
                            "base_score": base_score,
                            "data_info": data_info(dataset, worst, n, "Worst", "Remaining")}

        table = pd.DataFrame(np.column_stack(cells), columns=columns)
        box_x, box_y = [], []
        for level, scores in zip(columns, cells):
            box_x.extend([str(level)] * len(scores))
            box_y.extend(float(s) for s in scores)
        chart = mc.boxplot(x=box_x, y=box_y, orient="vertical", outliers=False)
        chart.set_xaxis(axis_name="Level of Perturbation", axis_type="category")
        chart.set_yaxis(axis_name=metric)
        chart.set_title("Perturbed Model Performance")
        chart.set_tooltip(precision=4)
        return ValidationResult(key=self.key, data=self.dataset.name, model=model_name(self.model),
                                inputs=inputs, value=value, table=table, options=chart.render())
