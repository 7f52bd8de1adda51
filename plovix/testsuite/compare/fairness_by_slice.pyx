# cython: annotation_typing=False
"""`CompareFairnessBySlice`: compare the models' fairness metric per slice of one feature."""

import copy

import numpy as np
import pandas as pd

from ...utils.constants import CLASSIFICATION, REGRESSION
from ...utils.helper import strict_args
from ...utils.results import ValidationResult
from ..diagnose.fairness_by_slice import FairnessBySlice
from ..utils.slicing_base import SlicingTestBase
from .compare_tools import (comparison_chart, drop_flags, join_tables, model_names, require_models,
                            segment_arrays, shared_bins, slicing_feature_type)


class CompareFairnessBySlice(SlicingTestBase):
    """Compare the models' fairness metric per slice of one feature, group by group.

    Parameters
    ----------
    dataset : DatasetStore
        The dataset whose splits are used.
    model : list of ModelBase
        The fitted models compared; the first is the reference.
    """

    def __init__(self, dataset, model):
        super().__init__(dataset, model)
        self.key = "compare_fairness_by_slice"
        self.name = "Slicing Fairness Comparison"

    @strict_args
    def run(self, group_config, features: str, favorable_label: int = 1, dataset: str = "test",
            metric: str = None, method: str = "uniform", bins: "Union[int, Dict]" = 10,
            n_estimators: int = 1000, threshold: "Union[float, int]" = None):
        """Compare the models' fairness metric per slice of one feature, group by group.

        The feature is cut into bins once, from the residuals of the first
        model of the list (the reference), and every model's fairness metric of
        each configured group is computed on exactly these segments. Each model
        receives its own copy of `group_config`, which is left unchanged.

        Parameters
        ----------
        group_config : dict
            Fairness group configuration: group name -> {"feature", "protected",
            "reference"} (numeric bounds or categories of one feature), or
            {"by_weights": True, "protected", "reference"} (columns of group
            membership weights).
        features : str
            Name of the one feature whose slices are compared.
        favorable_label : int, default=1
            Classification: the preferred class label. Regression: 1 means larger
            predictions are preferred, 0 smaller.
        dataset : {"main", "train", "test"}, default="test"
            Data split to use: "main", "train" or "test".
        metric : {"SMD", "AIR", "PR", "RR"}, default=None
            Fairness metric; None uses "SMD" for regression and "AIR" for
            classification.
        method : {"uniform", "quantile", "auto-xgb1", "precompute"}, default="uniform"
            Binning of numerical features: "uniform" (equal width), "quantile"
            (equal frequency), "auto-xgb1" (automatic binning by an XGBoost model
            fitted to the residuals), "precompute" (bin edges given in `bins`).
        bins : int or Dict, default=10
            The number of bins of a numerical feature, or with "precompute" a
            dict {feature name: array of bin edges}.
        n_estimators : int, default=1000
            Number of XGBoost estimators for "auto-xgb1".
        threshold : float or int, default=None
            Acceptable fairness level of every group, drawn on the charts; None
            uses, per model and group, the metric over all rows.

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "compare_fairness_by_slice"
            - data : name of the dataset used
            - model : list of the names of the models compared
            - inputs : the arguments of the call
            - value : dict {model name: {group name: list of per-segment
              records}}, each record holding "Feature", "Segment", "Size", the
              metric, "Sample_ID", "Sample_Dataset" and "Segment_Info"
            - table : pandas.DataFrame with, per model, the segments of every
              group ("Group", "Feature", "Segment", "Size", the metric), the
              model names as the first column level
            - options : dict {group name: multi-line chart of every model's
              metric over the segments}
        """
        inputs = {"bins": bins, "dataset": dataset, "favorable_label": favorable_label, "features": features,
                  "group_config": group_config, "method": method, "metric": metric,
                  "n_estimators": n_estimators, "threshold": threshold}
        models = require_models(self.model)
        if metric is None:
            if self.dataset.task_type == REGRESSION:
                metric = "SMD"
            elif self.dataset.task_type == CLASSIFICATION:
                metric = "AIR"
        kind = slicing_feature_type(self.dataset, features)
        bins_dict = shared_bins(self.dataset, models[0], dataset, method, bins, n_estimators)

        values, tables, scores, labels, counts, ticks = {}, {}, {}, {}, {}, {}
        for model in models:
            name = model.name
            # a fresh copy per model: the test writes each model's own thresholds into it
            result = FairnessBySlice(dataset=self.dataset, model=model).run(
                group_config=copy.deepcopy(group_config), features=(features,), favorable_label=favorable_label,
                dataset=dataset, metric=metric, method="precompute", bins=bins_dict, n_estimators=n_estimators,
                threshold=threshold)
            values[name] = result.value
            frames = []
            for group, records in result.value.items():
                s, counts[group], ticks[group] = segment_arrays(records, metric)
                scores.setdefault(group, {})[name] = s
                labels.setdefault(group, {})[name] = np.array([name] * len(s), dtype=object)
                frame = drop_flags(result.table[group])
                frame.insert(0, "Group", group)
                frames.append(frame)
            tables[name] = pd.concat(frames, ignore_index=True) if frames else pd.DataFrame()
        options = {}
        for group in scores:
            # every model's entry of the group, in model order (a later model keeps the earlier one's place)
            options[group] = comparison_chart(self, kind, scores[group], ticks[group], counts[group],
                                              labels[group], threshold, features, metric,
                                              title="%s (%s)" % (self.name, group))
        return ValidationResult(key=self.key, data=self.dataset.name, model=model_names(models), inputs=inputs,
                                value=values, table=join_tables(tables), options=options)
