# cython: annotation_typing=False
"""`ThresholdForFairness`: mitigate unfairness by moving the probability cut-off."""

import numpy as np
import pandas as pd

import vistana

from ..base import TestBase
from ..utils.fairness_tools import calculate_metric, metric_axis_name, parse_group_config
from ..utils.metric_tools import as_positive, class_labels, get_scorer_funcs, positive_proba
from ...utils.constants import REGRESSION
from ...utils.helper import strict_args
from ...utils.results import ValidationResult

DEFAULT_PROBA_CUTOFF = 20


def cutoff_grid(proba_cutoff):
    """The cut-offs of a sweep: n evenly spaced interior points of [0, 1] for an
    integer n (None meaning the default 20), or the given values in their order
    with repeats dropped. An empty grid is refused."""
    if proba_cutoff is None:
        proba_cutoff = DEFAULT_PROBA_CUTOFF
    if isinstance(proba_cutoff, (int, np.integer)):
        n = int(proba_cutoff)
        if n < 1:
            raise ValueError("proba_cutoff must give at least one cut-off, got %d." % n)
        return np.linspace(0, 1, n + 2)[1:-1]
    values = np.asarray(proba_cutoff, dtype=float).reshape(-1)
    # a repeated cut-off has one result entry, so the chart keeps one point too
    _, first = np.unique(values, return_index=True)
    values = values[np.sort(first)]
    if values.size == 0:
        raise ValueError("proba_cutoff must give at least one cut-off.")
    return values


def mitigation_entry(groups, metric, y, prediction, favorable_label, score_func, performance_metric,
                     performance_prediction, sample_weight, performance_y=None):
    """{"Performance": {metric: score}, "Fairness": {group: score}} of one mitigation step.

    `y` holds 0/1 labels of the positive class for the fairness metrics; the
    performance metric reads `performance_y` (the target as it is), or `y`."""
    fairness = {}
    for name, entry in groups.items():
        fairness[name] = calculate_metric(metric=metric, y=y, prediction=prediction,
                                          protected=entry["protected"], reference=entry["reference"],
                                          favorable_label=favorable_label, sample_weight=sample_weight)
    performance = score_func(y=y if performance_y is None else performance_y, prediction=performance_prediction,
                             sample_weight=sample_weight)
    return {"Performance": {performance_metric: performance}, "Fairness": fairness}


def mitigation_tables(value, performance_metric, index_name):
    """The "Fairness" (steps by groups) and "Performance" (steps by the metric) tables of a mitigation."""
    steps = list(value)
    fairness_table = pd.DataFrame({s: value[s]["Fairness"] for s in steps}, columns=steps).T
    performance_table = pd.DataFrame({s: [value[s]["Performance"][performance_metric]] for s in steps},
                                     index=[performance_metric], columns=steps).T
    fairness_table.index.name = index_name
    performance_table.index.name = index_name
    return {"Fairness": fairness_table, "Performance": performance_table}


class ThresholdForFairness(TestBase):

    def __init__(self, dataset, model):
        super().__init__(dataset, model)
        self.key = "diagnose_threshold_for_fairness"

    @strict_args
    def run(self, group_config, favorable_label: int = 1, dataset: str = "test", metric: str = None,
            performance_metric: str = None, proba_cutoff: "Union[int, Tuple]" = 20):
        """Sweep the probability cut-off of a binary classifier and report, at each
        cut-off, the fairness of every configured group and the model's performance.

        Parameters
        ----------
        group_config : dict
            Configuration of the protected and reference groups, keyed by group name.
            Each group takes one of three forms:

            - numerical feature: {"feature": name, "protected": {"lower": ..., "upper": ...,
              "lower_inclusive": True, "upper_inclusive": False}, "reference": {...}};
            - categorical feature: {"feature": name, "protected": category,
              "reference": category};
            - group weights: {"by_weights": True, "protected": column of protected-group
              probabilities, "reference": column of reference-group probabilities}.
        favorable_label : {0, 1}, default=1
            The preferred class label.
        dataset : {"main", "train", "test"}, default="test"
            The data split to analyse.
        metric : str, default="AIR"
            Fairness metric; higher values indicate better fairness:

            - "AIR": adverse impact ratio
            - "PR": precision ratio
            - "RR": recall ratio
        performance_metric : str, default="ACC"
            Performance metric: "ACC", "AUC", "F1", "LogLoss" or "Brier", computed on the
            0/1 predictions of each cut-off.
        proba_cutoff : int or tuple, default=20
            An int is the number of uniform grid points of cut-off values between 0 and 1
            (None means 20); a tuple of floats gives the grid points themselves, within 0
            and 1 (repeated values are kept once). A grid without any cut-off is refused.

        Returns
        -------
        ValidationResult
            A result object with:

            - key : "diagnose_threshold_for_fairness"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value : dict, per cut-off {"Performance": {metric: score}, "Fairness": {group: score}}
            - table : dict of DataFrames "Fairness" and "Performance", indexed by "Threshold"
            - options : one line chart per group name, shown with the result's ``plot()``,
              all at once or one by name

        Examples
        --------
        .. minigallery:: ../galleries/*/*/*fairness*.py
        """
        inputs = {"dataset": dataset, "favorable_label": favorable_label, "group_config": group_config,
                  "metric": metric, "performance_metric": performance_metric, "proba_cutoff": proba_cutoff}
        metric = "AIR" if metric is None else metric
        performance_metric = "ACC" if performance_metric is None else performance_metric
        X, y, sample_weight = self.dataset.get_X_y_data(dataset=dataset)
        protected_data = self.dataset.get_protected_data(dataset=dataset)
        _, score_func, _ = get_scorer_funcs(self.model, performance_metric)
        if self.dataset.task_type == REGRESSION:
            raise ValueError("This test is only used for binary classification tasks.")
        grid = cutoff_grid(proba_cutoff)
        groups = parse_group_config(data=protected_data, feature_names=self.dataset.protected_feature_names,
                                    group_config=group_config)
        proba = positive_proba(self.model, X)
        y_positive = as_positive(self.model, y)
        negative, positive = class_labels(self.model)

        value = {}
        for cut in grid:
            cut = float(cut)
            prediction = (proba > cut).astype(int)
            # the performance metric reads the model's own labels
            labels = np.where(prediction == 1, positive, negative)
            value[cut] = mitigation_entry(groups, metric, y_positive, prediction, favorable_label, score_func,
                                          performance_metric, labels, sample_weight, performance_y=y)

        cuts = list(value)
        table = mitigation_tables(value, performance_metric, "Threshold")

        performance_scores = [value[c]["Performance"][performance_metric] for c in cuts]
        options = {}
        for name in groups:
            fair = vistana.lineplot(x=cuts, y=[value[c]["Fairness"][name] for c in cuts], label=metric,
                                    symbol="circle")
            fair.set_yaxis(axis_name=metric_axis_name(metric), axis_type="value")
            perf = vistana.lineplot(x=cuts, y=performance_scores, label=performance_metric, symbol="circle")
            perf.set_yaxis(axis_name=performance_metric, axis_type="value")
            fair.add(perf, yaxis_idx=1)
            fair.set_legend()
            fair.set_xaxis(axis_name="Cut-off Value")
            fair.set_title(name)
            fair.set_tooltip(precision=4)
            options[name] = fair.render()
        return ValidationResult(key=self.key, data=self.dataset.name, model=self.model.name, inputs=inputs,
                                value=value, table=table, options=options)
