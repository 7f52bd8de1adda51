# cython: annotation_typing=False
"""`CompareReliability`: compare the models' prediction intervals (sets) by width and coverage."""

import numpy as np
import pandas as pd

import vistana as mc

from ...utils.helper import strict_args
from ...utils.results import ValidationResult
from ..base import TestBase
from .compare_tools import model_names, require_models
from ..diagnose.reliability import ReliabilityTest


def _bar_chart(scores, axis_name, title):
    chart = mc.barplot(x=list(scores.keys()), y=list(scores.values()), orient="vertical")
    chart.set_yaxis(axis_name=axis_name)
    chart.yAxis[0].axisLine = {"show": False}
    chart.set_tooltip(precision=4)
    chart.set_title(title)
    chart.set_legend()
    return chart.render()


@strict_args
def _categorical_multi(scores, ticks, labels, name, metric, orient: str = "vertical",
                       top_n: int = 10):
    xs, ys, groups = [], [], []
    for model_name, values in scores.items():
        model_labels = labels[model_name]
        xs.append(np.asarray(list(ticks)[:top_n], dtype=object))
        ys.append(np.asarray(list(values)[:top_n], dtype=float))
        groups.append(np.asarray(list(model_labels)[:top_n], dtype=object))
    x = np.concatenate(xs).ravel()[::-1] if xs else np.array([], dtype=object)
    y = np.concatenate(ys).ravel()[::-1] if ys else np.array([], dtype=float)
    label = np.concatenate(groups).ravel()[::-1] if groups else np.array([], dtype=object)
    chart = mc.barplot(x=x, y=y, label=label, orient=orient)
    chart.set_yaxis(axis_name=metric)
    chart.xAxis[0].show = False
    chart.yAxis[0].axisLine = {"show": False}
    chart.set_tooltip(precision=4)
    chart.set_title(name)
    chart.set_legend()
    return chart.render()


class CompareReliability(TestBase):
    """Compare the models' prediction intervals (sets) by their width and coverage.

    Parameters
    ----------
    dataset : DatasetStore
        The dataset whose splits are used.
    model : list of ModelBase
        The fitted models compared.
    """

    def __init__(self, dataset, model):
        super().__init__(dataset, model)
        self.key = "compare_reliability"
        self.name = "Reliability Comparison"

    @strict_args
    def run(self, train_dataset: str = "test", test_dataset: str = "test", test_size: float = 0.5,
            alpha: float = 0.1, max_depth: int = 5, random_state: int = 0):
        """Compares reliability performance of multiple models under data shifts by evaluating prediction intervals/sets.

        The function aggregates the average width and coverage of each model's
        split-conformal prediction intervals (regression) or prediction sets
        (classification).

        Parameters
        ----------
        train_dataset : {"main", "train", "test"}, default="test"
            The split used for model training and calibration.
        test_dataset : {"main", "train", "test"}, default="test"
            The split used for evaluation.
        test_size : float, default=0.5
            Share of the rows held out as test set when both splits are the
            same, between 0 and 1.
        alpha : float, default=0.1
            Target miscoverage rate of the intervals or sets, between 0 and 1.
        max_depth : int, default=5
            Maximum depth of the gradient-boosting trees used for quantile
            regression (regression tasks only).
        random_state : int, default=0
            The random seed.

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "compare_reliability"
            - data : name of the dataset used
            - model : list of the names of the models compared
            - inputs : the arguments of the call
            - value : dict {model name: result}, each holding "interval" (the
              prediction intervals or sets with their metrics) and "data_info"
              (the sample indices of reliable and unreliable samples, which can
              be handed to the dataset's data-drift test)
            - table : pandas.DataFrame of the detailed reliability metrics of
              every model, the model names as the first column level
            - options : dict of the charts "width" and "coverage"
        """
        test_size = float(test_size)
        alpha = float(alpha)
        inputs = {"alpha": alpha, "max_depth": max_depth, "random_state": random_state,
                  "test_dataset": test_dataset, "test_size": test_size, "train_dataset": train_dataset}
        res_value_all, res_table_all, width_scores_all, coverage_scores_all = {}, {}, {}, {}
        models = require_models(self.model)
        for model in models:
            name = model.name
            result = ReliabilityTest(dataset=self.dataset, model=model).run(
                train_dataset=train_dataset, test_dataset=test_dataset, test_size=test_size, alpha=alpha,
                max_depth=max_depth, random_state=random_state)
            res_value_all[name] = result.value
            res_table_all[name] = result.table
            width_scores_all[name] = np.asarray(result.table["Avg.Width"]).ravel()
            coverage_scores_all[name] = np.asarray(result.table["Avg.Coverage"]).ravel()
        options = {"width": _bar_chart(width_scores_all, "Width", "Empirical Width"),
                   "coverage": _bar_chart(coverage_scores_all, "Coverage", "Empirical Coverage")}
        table = pd.concat(list(res_table_all.values()), axis=1, keys=list(res_table_all.keys()))
        return ValidationResult(key=self.key, data=self.dataset.name, model=model_names(models),
                                inputs=inputs, value=res_value_all, table=table, options=options)

    _visualize_1D_categorical_multi = staticmethod(_categorical_multi)
