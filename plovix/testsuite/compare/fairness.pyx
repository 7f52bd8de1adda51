# cython: annotation_typing=False
"""`CompareFairness`: compare the models' fairness metrics over the configured groups."""

import numpy as np
import pandas as pd

import vistana as mc

from ...utils.helper import strict_args
from ...utils.results import ValidationResult
from ..base import TestBase
from .compare_tools import model_names, require_models
from ..diagnose.fairness import FairnessTest
from ..utils.fairness_tools import metric_axis_name


class CompareFairness(TestBase):

    def __init__(self, dataset, model):
        super().__init__(dataset, model)
        self.key = "compare_fairness"

    @strict_args
    def run(self, group_config, favorable_label: int = 1, dataset: str = "test", metric: str = None,
            threshold: "Union[float, int]" = None):
        """Compare the models' group fairness over the configured groups.

        Parameters
        ----------
        group_config : dict
            The group configuration: each key is a group name of the caller's
            choosing, each value defines the protected and the reference group
            in one of three forms: numeric bounds of one feature ("feature", and
            "protected" and "reference" each with "lower", "lower_inclusive",
            "upper", "upper_inclusive"; the protected group's upper bound and the
            reference group's lower bound may be left out), categories of one
            feature ("feature", "protected", "reference"), or membership weights
            ("by_weights": True, "protected" and "reference" naming the columns
            that hold the group probabilities).
        favorable_label : int, default=1
            Classification: the preferred class label. Regression: 1 means
            larger predictions are preferred, 0 smaller.
        dataset : {"main", "train", "test"}, default="test"
            Data split to use: "main", "train" or "test".
        metric : str, default=None
            Fairness metric; higher values mean less unfairness. Regression:
            "SMD" (standardized mean difference, in percent, between the
            protected and the reference group), the default; classification:
            "AIR" (adverse impact ratio of the predicted labels), the default,
            "PR" (precision ratio), "RR" (recall ratio). None leaves the choice
            of the default to the single-model test.
        threshold : float or int, default=None
            Acceptable fairness level: handed to every single-model test and
            drawn as a line in the fairness chart; None means none.

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "compare_fairness"
            - data : name of the dataset used
            - model : list of the names of the models compared
            - inputs : the arguments of the call
            - value : dict {model name: {group name: record}}, each record
              holding "distance", the KS distance between the predictions of
              the protected and the reference group, and "data_info", the
              sample indices and names of both groups, in the form that the
              dataset's drift test takes as its arguments
            - table : pandas.DataFrame of the fairness metrics, the model names
              as the first column level
            - options : dict of two charts, "fairness" (group names on the x
              axis, the fairness metric on the y axis) and "distance" (group
              names on the x axis, the KS distance on the y axis), drawn all
              together by `plot` of the result or one at a time by name
        """
        inputs = {"dataset": dataset, "favorable_label": favorable_label, "group_config": group_config,
                  "metric": metric, "threshold": threshold}
        scores, labels, distances, values, tables = {}, {}, {}, {}, {}
        group_names = None
        models = require_models(self.model)
        for model in models:
            name = model.name
            result = FairnessTest(dataset=self.dataset, model=model).run(
                group_config=group_config, favorable_label=favorable_label, dataset=dataset, metric=metric,
                threshold=threshold)
            values[name] = result.value
            tables[name] = result.table
            scores[name] = np.asarray(result.table).ravel()
            labels[name] = [name] * len(scores[name])
            group_names = list(result.table.columns)
            distances[name] = [entry["distance"] for entry in result.value.values()]
        options = {
            "fairness": self._visualize_metrics(scores=scores, ticks=group_names, labels=labels, metric=metric,
                                                title="Fairness Comparison", threshold=threshold),
            "distance": self._visualize_metrics(scores=distances, ticks=group_names, labels=labels, metric="KS",
                                                title="Distance Comparison"),
        }
        table = pd.concat(list(tables.values()), axis=1, keys=list(tables))
        return ValidationResult(key=self.key, data=self.dataset.name, model=model_names(models),
                                inputs=inputs, value=values, table=table, options=options)

    @staticmethod
    def _visualize_metrics(scores, ticks, labels, metric, title, threshold: "Union[float, int]" = None):
        xs, ys, groups = [], [], []
        for model_name, model_scores in scores.items():
            xs.append(np.asarray(list(ticks), dtype=object))
            ys.append(np.asarray(model_scores, dtype=float).ravel())
            groups.append(np.asarray(list(labels[model_name]), dtype=object))
        chart = mc.barplot(x=np.concatenate(xs).ravel(), y=np.concatenate(ys).ravel(),
                           label=np.concatenate(groups).ravel(), orient="vertical")
        chart.set_yaxis(axis_name=metric_axis_name(metric))
        chart.set_title(title)
        chart.set_legend()
        if threshold is not None:
            chart.add_hline(threshold, line_type="dashed", color="red")
        chart.set_tooltip(precision=4)
        return chart.render()
