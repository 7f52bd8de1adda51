# cython: annotation_typing=False
"""Scorers, the parallel-coordinates chart and the steps shared by the tuning front ends.

`METRIC_DICT` maps each metric name of the system to a scorer that scikit-learn's searches
accept, whose `_sign` is -1 where a lower value is better (the search then keeps the score
negated). The two-class scorers take the positive class from the fitted model's
`classes_[1]`, whatever the labels are, and every scorer weights a fold's rows by the
sample weights when the search is fitted with them.
`visualize_parallel_plot` draws the candidates of a search as lines across one axis per
parameter and metric. The remaining functions are the steps every front end takes: the
metric list, the scoring mapping, reading the split, the ranked table, the box plots and
the result record.
"""

import warnings

import numpy as np
import pandas as pd
from scipy.stats import rankdata
from sklearn.metrics import (accuracy_score, brier_score_loss, f1_score, log_loss, make_scorer,
                             mean_absolute_error, mean_squared_error, r2_score, roc_auc_score)
from sklearn.exceptions import FitFailedWarning
from sklearn.model_selection._search import BaseSearchCV, _yield_masked_array_for_each_param

import vistana

from ...testsuite.utils.metric_tools import _label_list, positive_class, positive_proba
from ...utils.constants import (CLASSIFICATION, CLASSIFICATION_METRIC_DEFAULT, CLASSIFICATION_METRICS,
                                REGRESSION, REGRESSION_METRIC_DEFAULT, REGRESSION_METRICS)
from ...utils.results import ValidationResult


def _log_loss(y_true, y_pred, sample_weight=None):
    # a fold holding one class still scores against both
    return log_loss(y_true, y_pred, sample_weight=sample_weight, labels=[0.0, 1.0])


class BinaryScorer:
    """Scorer of a two-class metric on (is the positive class, the model's answer).

    The positive class is the fitted model's `classes_[1]`, so labels {1, 2} or
    {"no", "yes"} score the second class as the system's tests do; `proba` feeds the
    metric the positive-class probability, else the predicted labels as 0/1.
    """

    def __init__(self, score_func, sign, proba):
        self._score_func = score_func
        self._sign = sign
        self._proba = proba

    def _accept_sample_weight(self):
        return True

    def __call__(self, estimator, X, y_true, sample_weight=None):
        positive = positive_class(estimator)
        truth = (np.asarray(y_true).reshape(-1) == positive).astype(np.float64)
        if self._proba:
            answer = positive_proba(estimator, X)
        else:
            answer = (np.asarray(estimator.predict(X)).reshape(-1) == positive).astype(np.float64)
        return self._sign * float(self._score_func(truth, answer, sample_weight=sample_weight))

    def __repr__(self):
        return "BinaryScorer(%s)" % getattr(self._score_func, "__name__", self._score_func)


METRIC_DICT = {
    "MSE": make_scorer(mean_squared_error, greater_is_better=False),
    "MAE": make_scorer(mean_absolute_error, greater_is_better=False),
    "R2": make_scorer(r2_score),
    "ACC": make_scorer(accuracy_score),
    "AUC": BinaryScorer(roc_auc_score, 1, proba=True),
    "F1": BinaryScorer(f1_score, 1, proba=False),
    "LogLoss": BinaryScorer(_log_loss, -1, proba=True),
    "Brier": BinaryScorer(brier_score_loss, -1, proba=True),
}
# metrics of a target with exactly two classes
BINARY_METRICS = ("AUC", "F1", "LogLoss", "Brier")


class UnknownMetricError(ValueError, KeyError):
    """A metric name outside `METRIC_DICT` (a KeyError too, as the lookup gave before)."""

    def __str__(self):
        return str(self.args[0]) if self.args else ""


def _quoted(names):
    names = ['"%s"' % name for name in names]
    return names[0] if len(names) == 1 else ", ".join(names[:-1]) + " or " + names[-1]


def _is_sequence(value):
    return isinstance(value, (list, tuple, np.ndarray))


def _axis_value(value):
    # a vector or list value is one point of the axis: shown by its text
    if isinstance(value, np.ndarray):
        return str(value.tolist())
    if isinstance(value, (list, tuple)):
        return str(value)
    return value


def _metric_values(search_result, metric):
    values = np.asarray(search_result["mean_test_%s" % metric], dtype=np.float64)
    scorer = METRIC_DICT.get(metric)
    return values * (scorer._sign if scorer is not None else 1)


def visualize_parallel_plot(search_result, categorical_params_dict=None, metric_list=None, index=True,
                            figsize=None):
    """Parallel-coordinates chart of the candidates of a search.

    Parameters
    ----------
    search_result : dict
        The search's cross-validation record: "params" (one parameter dictionary per
        candidate) and "mean_test_%s" for every metric.
    categorical_params_dict : dict, optional
        Parameter name to the categories shown, in order, on its category axis; values
        of the candidates that are not among them are added after them.
    metric_list : list of str, optional
        Metrics shown, each by its natural value (the scorer's sign applied); None shows
        every "mean_test_" column of the record. The lines are coloured by the first.
    index : bool, default=True
        Whether the first axis, "index", holds the candidate's position in the record.
    figsize : tuple, optional
        (width, height) of the chart in pixels.

    Returns
    -------
    dict
        The chart's option tree, with "parallelAxis" (one axis dictionary per column,
        each with "name") and "style".
    """
    params = list(search_result["params"])
    if metric_list is None:
        metric_list = [k[len("mean_test_"):] for k in search_result if str(k).startswith("mean_test_")]
    metric_list = list(metric_list)
    categorical = dict(categorical_params_dict or {})
    names = []
    for candidate in params:
        for name in candidate:
            if name not in names:
                names.append(name)
    columns = []
    data = []
    if index:
        columns.append("index")
        data.append(list(range(len(params))))
    cats = {}
    for name in names:
        values = [_axis_value(candidate.get(name)) for candidate in params]
        columns.append(str(name))
        data.append(values)
        if name in categorical:
            shown = [str(_axis_value(v)) for v in categorical[name]]
            for v in values:
                if str(v) not in shown:
                    shown.append(str(v))
            cats[str(name)] = shown
    for metric in metric_list:
        columns.append(str(metric))
        data.append([float(v) for v in _metric_values(search_result, metric)])
    rows = [list(r) for r in zip(*data)] if data else []
    chart = vistana.parallelplot(data=rows, columns=columns, categorical=cats,
                                 color_by=str(metric_list[0]) if metric_list and rows else None)
    chart.set_tooltip(precision=4)
    if figsize is not None:
        chart.figsize = {"width": figsize[0], "height": figsize[1]}
    return chart.render()


# ----------------------------------------------------------------- failed batches
def _is_all_failed(exc):
    # the base class's refusal when every fit of one batch of candidates failed
    return isinstance(exc, ValueError) and "fits failed" in str(exc)


def _ranks(means):
    # the base class's rule: failed (NaN) candidates tie with the worst
    if np.isnan(means).all():
        return np.ones(means.shape[0], dtype=np.int32)
    filled = np.where(np.isnan(means), np.nanmin(means) - 1, means)
    return rankdata(-filled, method="min").astype(np.int32)


def with_failed_rows(results, failed, n_total, error_score):
    """`cv_results_` with the candidates of failed batches put back at their places.

    `failed` maps a position in evaluation order to its candidate. A failed candidate
    scores `error_score` in every fold, and its times are NaN.
    """
    kept = [position for position in range(n_total) if position not in failed]
    old_params = list(results["params"])
    params = []
    source = iter(old_params)
    for position in range(n_total):
        params.append(failed[position] if position in failed else next(source))
    out = {}
    score = float(error_score)
    for key, column in results.items():
        if key == "params" or key.startswith("param_") or key.startswith("rank_"):
            continue
        column = np.asarray(column)
        fill = score
        if key.startswith("std_test_") or key.startswith("std_train_"):
            fill = 0.0 if np.isfinite(score) else np.nan
        elif not (key.startswith("split") or key.startswith("mean_test_") or key.startswith("mean_train_")):
            fill = np.nan
        if column.dtype.kind != "f":
            column = column.astype(object)
            fill = None
        new = np.full(n_total, fill, dtype=column.dtype)
        new[kept] = column
        out[key] = new
    for key, column in _yield_masked_array_for_each_param(params):
        out[key] = column
    out["params"] = params
    for key in results:
        if key.startswith("rank_test_"):
            out[key] = _ranks(out["mean_test_" + key[len("rank_test_"):]])
    # the keys in the base class's order
    return {key: out[key] for key in list(results) + [k for k in out if k not in results]}


def candidate_key(candidate):
    """A hashable key of one parameter set: names with their values, arrays as tuples."""
    items = []
    for name in sorted(candidate):
        value = candidate[name]
        if isinstance(value, np.ndarray):
            value = ("array",) + tuple(value.ravel().tolist())
        elif isinstance(value, np.generic):
            value = value.item()
        try:
            hash(value)
        except TypeError:
            value = repr(value)
        items.append((name, value))
    return tuple(items)


class KeepFailedCandidates:
    """Mixin of the system's searches, put before `BaseSearchCV`: a batch of candidates
    whose every fit fails is scored with `error_score` and the search goes on, as a
    search that evaluates all its candidates at once does (the base class would end the
    search at such a batch). Only when every batch failed does the failure propagate.
    """

    def fit(self, X, y=None, **params):
        self._failed = {}
        self._n_evaluated = 0
        self._seen_scores = {}
        self._succeeded = False
        self._last_failure = None
        BaseSearchCV.fit(self, X, y, **params)
        if self._failed:
            n_total = self._n_evaluated
            kept = [position for position in range(n_total) if position not in self._failed]
            self.cv_results_ = with_failed_rows(self.cv_results_, self._failed, n_total, self.error_score)
            if hasattr(self, "best_index_"):
                self.best_index_ = kept[self.best_index_]
        return self

    # searches that revisit points of their own (a swarm, a sampler) evaluate each set once;
    # a grid keeps a row per listed value
    evaluate_once = False

    def _evaluate(self, evaluate_candidates, candidates, objective):
        """The objective's scores of `candidates`; with `evaluate_once` each parameter set is
        evaluated once per search.

        A set met before takes its earlier score (a search revisiting it would only measure
        the noise of another fit); the new ones are evaluated as one batch, and a batch whose
        every fit failed scores `error_score` (with "raise" the failure propagates)."""
        candidates = list(candidates)
        if not self.evaluate_once:
            return self._evaluate_batch(evaluate_candidates, candidates, objective)
        seen = self.__dict__.setdefault("_seen_scores", {})
        keys = [candidate_key(candidate) for candidate in candidates]
        fresh = {}
        for key, candidate in zip(keys, candidates):
            if key not in seen and key not in fresh:
                fresh[key] = candidate
        if fresh:
            scores = self._evaluate_batch(evaluate_candidates, list(fresh.values()), objective)
            for key, score in zip(fresh, scores):
                seen[key] = float(score)
        return np.asarray([seen[key] for key in keys], dtype=np.float64)

    def _evaluate_batch(self, evaluate_candidates, candidates, objective):
        start = self._n_evaluated
        self._n_evaluated += len(candidates)
        try:
            results = evaluate_candidates(candidates)
        except ValueError as exc:
            if isinstance(self.error_score, str) or not _is_all_failed(exc):
                raise
            for offset, candidate in enumerate(candidates):
                self._failed[start + offset] = candidate
            self._last_failure = exc
            # the base class's text lists the failures after a ruler: the first is enough
            pieces = str(exc).split("-" * 80)
            first = pieces[1] if len(pieces) > 1 else str(exc)
            warnings.warn("Every fit of %d candidate(s) failed; they score %s and the search goes on. "
                          "The first failure:\n%s" % (len(candidates), self.error_score, first), FitFailedWarning)
            return np.full(len(candidates), float(self.error_score))
        self._succeeded = True
        return np.asarray(results[objective], dtype=np.float64)[-len(candidates):]

    def _end_search(self):
        """Call at the end of `_run_search`: with no batch evaluated, the last failure."""
        if not self._succeeded and self._last_failure is not None:
            raise self._last_failure


# ----------------------------------------------------------------- front-end steps
def tune_metrics(metric, task_type):
    """The metric list of a front end: the task's default for None, a one-element list
    for a name, the names of a tuple or list in their order.

    A value that is no name nor a sequence of names is refused with a TypeError, and a
    classification metric on a regression task with a ValueError.
    """
    if metric is None:
        if task_type == REGRESSION:
            return [REGRESSION_METRIC_DEFAULT]
        if task_type == CLASSIFICATION:
            return [CLASSIFICATION_METRIC_DEFAULT]
        raise TypeError("The dataset's task type %r has no default metric; give one." % (task_type,))
    if isinstance(metric, str):
        metrics = [metric]
    elif isinstance(metric, (list, tuple)) and metric and all(isinstance(m, str) for m in metric):
        metrics = list(metric)
    else:
        raise TypeError('metric must be a metric name or a tuple of names, such as "MSE" or ("MSE", "R2"); '
                        "got %r." % (metric,))
    if task_type == REGRESSION:
        wrong = [m for m in metrics if m in CLASSIFICATION_METRICS]
        if wrong:
            raise ValueError("%s scores a classification; the dataset is a regression task: use %s."
                             % (_quoted(wrong), _quoted(REGRESSION_METRICS)))
    return metrics


def tune_scoring(metrics):
    """Metric name to scorer, in metric order; an unknown name is refused with the valid names."""
    for m in metrics:
        if m not in METRIC_DICT:
            raise UnknownMetricError("Unknown metric %r; the metrics are %s." % (m, _quoted(list(METRIC_DICT))))
    return {m: METRIC_DICT[m] for m in metrics}


def check_target(metrics, y):
    """Refuse two-class metrics on a target that has not exactly two classes."""
    binary = [m for m in metrics if m in BINARY_METRICS]
    if not binary:
        return None
    values = np.asarray(y).reshape(-1)
    if values.dtype.kind == "f":
        values = values[~np.isnan(values)]
    classes = np.unique(values)
    if classes.shape[0] != 2:
        raise ValueError("%s needs a target with two classes; this one has %d (%s). "
                         '"ACC" scores any number of classes.'
                         % (_quoted(binary), classes.shape[0], _label_list(classes)))
    return None


def check_count(name, value):
    """Refuse a number of iterations or particles below 1."""
    if value < 1:
        raise ValueError("%s must be at least 1; got %d." % (name, value))


def read_split(dataset, split):
    """(X, y flattened to one dimension, sample weights or None) of a dataset's split."""
    X, y, sample_weight = dataset.get_X_y_data(dataset=split)
    return X, np.ravel(np.asarray(y)), sample_weight


def table_params(res_value, space):
    """Parameters of the search space whose results column is one-dimensional, in the
    order of the results."""
    out = []
    for key in res_value:
        if not isinstance(key, str) or not key.startswith("param_"):
            continue
        name = "_".join(key.split("_")[1:])
        if name in space and np.ndim(res_value[key]) == 1:
            out.append(name)
    return out


def ranked_table(res_value, params, metrics, scoring, time_name):
    """Candidates by parameter values, signed mean scores, ranks and mean fit time,
    sorted by the first metric's rank; rows keep their positions in the results."""
    keys = (["param_%s" % p for p in params] + ["mean_test_%s" % m for m in metrics]
            + ["rank_test_%s" % m for m in metrics] + ["mean_fit_time"])
    names = list(params) + list(metrics) + ["%s_rank" % m for m in metrics] + [time_name]
    table = pd.DataFrame({i: res_value[k] for i, k in enumerate(keys)})
    table.columns = names
    n_par = len(params)
    for i, m in enumerate(metrics):
        table.iloc[:, n_par + i] = table.iloc[:, n_par + i] * scoring[m]._sign
    # stable, so that equal ranks keep the order of evaluation
    order = np.argsort(table.iloc[:, n_par + len(metrics)].to_numpy(), kind="stable")
    return table.iloc[order]


def box_charts(table, params, metrics, title, skip_sequences=False):
    """One rendered box plot of each metric against each parameter, under (parameter,
    metric); with `skip_sequences`, a parameter whose first value is a sequence gets none."""
    n_par = len(params)
    options = {}
    for i, p in enumerate(params):
        x = table.iloc[:, i]
        if skip_sequences and len(x) and _is_sequence(x.iloc[0]):
            continue
        for j, m in enumerate(metrics):
            chart = vistana.boxplot(x=x.to_numpy(), y=table.iloc[:, n_par + j].to_numpy(),
                                    orient="vertical")
            chart.set_yaxis(axis_name=m)
            chart.set_xaxis(axis_name=p)
            chart.set_title(title)
            chart.set_tooltip(precision=4)
            options[(p, m)] = chart.render()
    return options


def categorical_params(space):
    """Entries of the search space whose values are a list or tuple holding no number."""
    return {p: v for p, v in space.items()
            if isinstance(v, (list, tuple))
            and not any(isinstance(item, (int, float, np.integer, np.floating, np.bool_)) for item in v)}


def fit_and_report(frontend, search, data, inputs, space, metrics, scoring, title, own_search=False):
    """Fit the search on (X, y, sample weights) and turn its results into the front end's
    result record.

    The searches of scikit-learn give every key of the search space a table column and
    box plots, and the column of fit times is "Time". The system's own searches
    (`own_search`) keep only parameters with a one-dimensional results column, in the
    results' order, give vector values no box plot and keep the name "mean_fit_time".
    """
    X, y, sample_weight = data
    check_target(metrics, y)
    search.fit(X=X, y=y, sample_weight=sample_weight)
    res_value = search.cv_results_
    if own_search:
        params = table_params(res_value, space)
    else:
        params = list(space)
    table = ranked_table(res_value, params, metrics, scoring, "mean_fit_time" if own_search else "Time")
    options = box_charts(table, params, metrics, title, skip_sequences=own_search)
    options["parallel"] = visualize_parallel_plot(search_result=res_value,
                                                  categorical_params_dict=categorical_params(space),
                                                  metric_list=list(metrics), index=True)
    return ValidationResult(key=frontend.key, data=frontend.dataset.name, model=frontend.model.name,
                            inputs=inputs, value=res_value, table=table, options=options)
