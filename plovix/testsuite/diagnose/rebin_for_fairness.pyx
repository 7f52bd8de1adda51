# cython: annotation_typing=False
"""`RebinForFairness`: mitigate unfairness by coarsening one feature at a time."""

import copy

import numpy as np
import pandas as pd

import vistana

from ..base import TestBase
from ..utils.fairness_tools import calculate_metric, metric_axis_name, parse_group_config
from ..utils.metric_tools import positive_proba
from ..utils.single_tools import target_vector
from ..utils.metric_tools import get_scorer_funcs
from ..utils.slicing_utils import assign_bins, bin_aggregates, get_slicing_bins
from ...utils.constants import CATEGORICAL, CLASSIFICATION, REGRESSION
from ...utils.helper import strict_args
from ...utils.results import ValidationResult
from .threshold_for_fairness import mitigation_entry, mitigation_tables


def _float_copy(X):
    """A float copy of the feature matrix, so that bin means are not truncated."""
    try:
        return np.array(X, dtype=np.float64)
    except (TypeError, ValueError):
        return copy.deepcopy(np.asarray(X, dtype=object))


def rebin_column(column, edges):
    """The column with every value replaced by the mean of its bin.

    A value's bin is the number of inner edges less than or equal to it, so an
    edge belongs to the bin above it and values beyond the outer edges join the
    outer bins. Missing values stay missing; a bin without rows changes nothing.
    """
    values = np.asarray(column, dtype=np.float64)
    edges = np.asarray(edges, dtype=np.float64).reshape(-1)
    codes = assign_bins(values, edges)
    n_bins = max(len(edges) - 1, 1)
    means = bin_aggregates(codes, n_bins, values)["mean"]
    out = values.copy()
    inside = codes >= 0
    out[inside] = means[codes[inside]]
    return out


class RebinForFairness(TestBase):

    FAIRNESS_METRIC_REGRESSION = "SMD"
    FAIRNESS_METRIC_CLASSIFICATION = "AIR"

    def __init__(self, dataset, model):
        super().__init__(dataset, model)
        self.key = "diagnose_rebin_for_fairness"

    def _fairness_prediction(self, X):
        task_type = self.dataset.task_type
        if task_type == REGRESSION:
            return np.asarray(self.model.predict(X)).reshape(-1)
        if task_type == CLASSIFICATION:
            return positive_proba(self.model, X)
        raise ValueError("Unsupported task type %r: the test serves regression and classification."
                         % (task_type,))

    @strict_args
    def run(self, group_config, favorable_label: int = 1, dataset: str = "test", metric: str = None,
            performance_metric: str = None, binning_features: "Union[str, Tuple]" = None,
            binning_method: str = "uniform", bins: "Union[int, Dict]" = 10):
        """Mitigate model unfairness through feature value binning.

        For each binning feature in turn, its values are replaced by the mean of
        their bin and the model predicts again; the fairness of every group and
        the model's performance are then set against those on the unchanged data
        ("No Binning", the dashed red lines of the charts).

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
            Classification: the preferred class label. Regression: 1 means larger
            predictions are preferred, 0 means smaller predictions are preferred.
        dataset : {"main", "train", "test"}, default="test"
            The data split to analyse.
        metric : str, default=None
            Fairness metric; higher values mean less unfairness. Regression: "SMD"
            (standardized mean difference in percent, the default). Classification:
            "AIR" (adverse impact ratio of predicted probabilities, the default),
            "PR" (precision ratio), "RR" (recall ratio).
        performance_metric : str, default=None
            Classification: "ACC", "AUC", "F1", "LogLoss", "Brier" (default "AUC").
            Regression: "MSE", "MAE", "R2" (default "MSE").
        binning_features : str or tuple, default=None
            The features binned, one at a time. None bins every numerical feature.
        binning_method : {"uniform", "quantile", "auto-xgb1", "precompute"}, default="uniform"
            "uniform": equal-width bins; "quantile": equal-frequency bins;
            "auto-xgb1": the split points of an XGBoost depth-1 model of the residuals;
            "precompute": the bin edges given in ``bins``.
        bins : int or dict, default=10
            An int is the number of bins of numerical features; with "precompute" a
            dict {feature_name: array_of_bin_edges} gives the edges per feature.

        Returns
        -------
        ValidationResult
            A result object with:

            - key : "diagnose_rebin_for_fairness"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value : dict, per binned feature {"Performance": {metric: score},
              "Fairness": {group: score}}
            - table : dict of DataFrames "Fairness" (features by groups) and
              "Performance" (features by the performance metric)
            - options : one chart per group name
        """
        inputs = {"binning_features": binning_features, "binning_method": binning_method, "bins": bins,
                  "dataset": dataset, "favorable_label": favorable_label, "group_config": group_config,
                  "metric": metric, "performance_metric": performance_metric}
        feature_names = list(self.dataset.feature_names)
        feature_types = list(self.dataset.feature_types)
        if isinstance(binning_features, str):
            binning_features = [binning_features]
        elif isinstance(binning_features, tuple):
            binning_features = list(binning_features)
        elif binning_features is None:
            # a category has no bin mean worth testing: only numerical features
            binning_features = [f for f, t in zip(feature_names, feature_types) if t != CATEGORICAL]

        task_type = self.dataset.task_type
        if task_type == REGRESSION:
            metric = self.FAIRNESS_METRIC_REGRESSION if metric is None else metric
            if performance_metric is None:
                performance_metric = self.REGRESSION_METRIC_DEFAULT
        elif task_type == CLASSIFICATION:
            metric = self.FAIRNESS_METRIC_CLASSIFICATION if metric is None else metric
            if performance_metric is None:
                performance_metric = self.CLASSIFICATION_METRIC_DEFAULT

        X, y, sample_weight = self.dataset.get_X_y_data(dataset=dataset)
        target = y
        y = target_vector(self.model, task_type, y)
        protected_data = self.dataset.get_protected_data(dataset=dataset)
        _, score_func, predict_func = get_scorer_funcs(self.model, performance_metric)
        groups = parse_group_config(data=protected_data, feature_names=self.dataset.protected_feature_names,
                                    group_config=group_config)
        baseline = self._fairness_prediction(X)
        residuals = np.asarray(y, dtype=np.float64).reshape(-1) - baseline.reshape(-1)
        bins_dict = get_slicing_bins(X=X, residuals=residuals, sample_weight=sample_weight,
                                     feature_names=feature_names, feature_types=feature_types,
                                     method=binning_method, bins=bins)[0]

        results = {}
        for feature in [None] + binning_features:
            if feature is None:
                name = "No Binning"
                fairness_prediction = copy.deepcopy(baseline)
                performance_prediction = predict_func(X)
            else:
                name = feature
                edges = bins_dict[feature]
                col = feature_names.index(feature)
                X_copy = _float_copy(X)
                X_copy[:, col] = rebin_column(X_copy[:, col], edges)
                # predictions are row by row: one batched call replaces a call per bin
                fairness_prediction = self._fairness_prediction(X_copy)
                performance_prediction = predict_func(X_copy)
            results[name] = mitigation_entry(groups, metric, y, fairness_prediction, favorable_label, score_func,
                                             performance_metric, performance_prediction, sample_weight,
                                             performance_y=target)

        base = results.pop("No Binning")
        value = results
        ticks = list(value)
        table = mitigation_tables(value, performance_metric, "Features")

        performance_scores = table["Performance"].to_numpy().ravel().tolist()
        options = {}
        for group in groups:
            metric_bar = vistana.barplot(ticks, performance_scores, orient="horizontal")
            metric_bar.set_xaxis(axis_name=performance_metric)
            metric_bar.xAxis[0]["splitNumber"] = 3
            metric_bar.add_vline(base["Performance"][performance_metric], line_type="dashed", color="red")
            fairness_bar = vistana.barplot(ticks, [value[f]["Fairness"][group] for f in ticks],
                                           orient="horizontal")
            fairness_bar.set_xaxis(axis_name=metric_axis_name(metric))
            fairness_bar.xAxis[0]["splitNumber"] = 3
            fairness_bar.add_vline(base["Fairness"][group], line_type="dashed", color="red")
            chart = vistana.SubPlots([metric_bar, fairness_bar], subplots_grid=[10, 10], sharey="row",
                                     subplots_position=[[[1, 5], [0, 9]], [[6, 10], [0, 9]]])
            chart.set_title(group)
            chart.set_yaxis(axis_name="Binning Features", name_location="end", name_gap=5)
            chart.set_tooltip(precision=4)
            options[group] = chart.render()
        return ValidationResult(key=self.key, data=self.dataset.name, model=self.model.name, inputs=inputs,
                                value=value, table=table, options=options)
