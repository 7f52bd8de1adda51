# cython: annotation_typing=False
"""Scorers, the parallel-coordinates chart and the steps shared by the tuning front ends.

`METRIC_DICT` maps each metric name of the system to a scikit-learn scorer whose `_sign`
is -1 where a lower value is better (the search then keeps the score negated).
`visualize_parallel_plot` draws the candidates of a search as lines across one axis per
parameter and metric. The remaining functions are the steps every front end takes: the
metric list, the scoring mapping, reading the split, the ranked table, the box plots and
the result record.
"""

import numpy as np
import pandas as pd
from sklearn.metrics import (accuracy_score, brier_score_loss, f1_score, log_loss, make_scorer,
                             mean_absolute_error, mean_squared_error, r2_score, roc_auc_score)

import vistana

from ...utils.constants import (CLASSIFICATION, CLASSIFICATION_METRIC_DEFAULT, REGRESSION,
                                REGRESSION_METRIC_DEFAULT)
from ...utils.results import ValidationResult

METRIC_DICT = {
    "MSE": make_scorer(mean_squared_error, greater_is_better=False),
    "MAE": make_scorer(mean_absolute_error, greater_is_better=False),
    "R2": make_scorer(r2_score),
    "ACC": make_scorer(accuracy_score),
    "AUC": make_scorer(roc_auc_score, response_method="predict_proba"),
    "F1": make_scorer(f1_score),
    "LogLoss": make_scorer(log_loss, greater_is_better=False, response_method="predict_proba"),
    "Brier": make_scorer(brier_score_loss, greater_is_better=False, response_method="predict_proba"),
}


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


# ----------------------------------------------------------------- front-end steps
def tune_metrics(metric, task_type):
    """The metric list of a front end: the task's default for None, a one-element list
    for a name, any other value unchanged."""
    if metric is None:
        if task_type == REGRESSION:
            return [REGRESSION_METRIC_DEFAULT]
        if task_type == CLASSIFICATION:
            return [CLASSIFICATION_METRIC_DEFAULT]
        raise TypeError("The dataset's task type %r has no default metric; give one." % (task_type,))
    if isinstance(metric, str):
        return [metric]
    return metric


def tune_scoring(metrics):
    """Metric name to scorer, in metric order; an unknown name raises its KeyError."""
    return {m: METRIC_DICT[m] for m in metrics}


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
