# cython: annotation_typing=False
"""`FairnessTest`: fairness metric of every configured protected group against its reference group."""

import numpy as np
import pandas as pd

import vistana as mc

from ...utils.constants import CLASSIFICATION
from ...utils.helper import strict_args
from ...utils.results import ValidationResult
from ..base import TestBase
from ..utils.fairness_tools import calculate_metric, metric_axis_name, parse_group_config
from ..utils.metric_tools import as_positive
from ..utils.single_tools import (as_vector, data_info, model_name, residual_predict_func, sorted_inputs,
                                  weighted_ks)


class FairnessTest(TestBase):
    """Fairness metric of every configured protected group against its reference group

    Parameters
    ----------
    dataset : DatasetStore
        The dataset whose splits are used.
    model : ModelBase
        The fitted model tested.
    """

    def __init__(self, dataset, model):
        TestBase.__init__(self, dataset, model)
        self.key = "diagnose_fairness"

    @strict_args
    def run(self, group_config, favorable_label: int = 1, dataset: str = "test", metric: str = None,
            threshold: "Union[float, int]" = None):
        """Fairness metric of every configured protected group against its reference group.

        The metric compares the model's predictions (class labels for
        classifiers) of the protected rows with those of the reference rows:
        "AIR" (adverse impact ratio), "PR" (precision ratio), "RR" (recall
        ratio) or "SMD" (standardised mean difference). "distance" is the
        Kolmogorov-Smirnov statistic between the model outputs (predictions,
        or class-1 probabilities) of the two groups. Range definitions of
        `group_config` receive their "lower"/"upper" bounds.

        Parameters
        ----------
        group_config : dict
            Fairness group configuration: group name -> {"feature", "protected", "reference"},
            or {"by_weights": True, "protected", "reference"} naming columns of group weights.
        favorable_label : int, default=1
            Label of the favourable outcome.
        dataset : {"main", "train", "test"}, default="test"
            Data split to use: "main", "train" or "test".
        metric : str, default=None
            Fairness metric: "AIR", "PR", "RR" or "SMD"; None uses "SMD" for
            regression and "AIR" for classification.
        threshold : float or int, default=None
            Value a group must reach to pass (at most this value for "SMD"
            with favorable_label 0); None means no pass/fail decision.

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "diagnose_fairness"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value : dict {group: {"score", "threshold", "passed", "distance",
              "data_info" (protected against reference rows)}}
            - table : pandas.DataFrame of one row (the metric), one column per group
            - options : {"fairness": bar chart of the metric per group,
              "distance": bar chart of the distance per group}
        """
        inputs = sorted_inputs(group_config=group_config, favorable_label=favorable_label, dataset=dataset,
                               metric=metric, threshold=threshold)
        if not isinstance(group_config, dict) or not group_config:
            raise ValueError("group_config must be a non-empty dict of group definitions.")
        classification = self.dataset.task_type == CLASSIFICATION
        if metric is None:
            metric = "AIR" if classification else "SMD"
        if metric not in ("AIR", "SMD", "PR", "RR"):
            raise ValueError("Invalid fairness metric %r; choose one of 'AIR', 'SMD', 'PR', 'RR'." % (metric,))
        X, y, sample_weight = self.dataset.get_X_y_data(dataset=dataset)
        if classification:
            # 1 marks the positive class (`classes_[1]`) on both sides, whatever the labels
            y = as_positive(self.model, y)
            prediction = as_positive(self.model, self.model.predict(X))
        else:
            y = as_vector(y)
            prediction = as_vector(self.model.predict(X))
        n = y.size
        output = as_vector(residual_predict_func(self.model, self.dataset.task_type)(X))
        protected_data = self.dataset.get_protected_data(dataset=dataset)
        names = list(self.dataset.protected_feature_names)
        if len(names) != np.asarray(protected_data).shape[1]:
            names = list(self.dataset.all_feature_names)
        groups = parse_group_config(data=protected_data, feature_names=names, group_config=group_config)

        value, scores, distances = {}, {}, {}
        for group, info in groups.items():
            pro = np.asarray(info["protected"], dtype=np.float64)
            ref = np.asarray(info["reference"], dtype=np.float64)
            score = float(calculate_metric(metric, y, prediction, pro, ref, favorable_label,
                                           sample_weight=sample_weight))
            in_pro, in_ref = pro > 0, ref > 0
            # the distance weighs rows as the metric does: group weights times sample weights
            w_pro = pro if info.get("by_weights") else np.ones(n)
            w_ref = ref if info.get("by_weights") else np.ones(n)
            if sample_weight is not None:
                w_pro = w_pro * as_vector(sample_weight)
                w_ref = w_ref * as_vector(sample_weight)
            distance = weighted_ks(output[in_pro], output[in_ref], w_pro[in_pro], w_ref[in_ref])
            passed = None
            if threshold is not None and np.isfinite(score):
                lower_better = metric == "SMD" and favorable_label == 0
                passed = bool(score <= threshold) if lower_better else bool(score >= threshold)
            record = data_info(dataset, np.flatnonzero(in_pro), n, "Protected", "Reference")
            record["sample_idx2"] = [int(i) for i in np.flatnonzero(in_ref)]
            value[group] = {"score": score, "threshold": threshold, "passed": passed, "distance": distance,
                            "data_info": record}
            scores[group] = score
            distances[group] = distance
        table = pd.DataFrame([list(scores.values())], columns=list(scores), index=[metric])
        labels = [str(g) for g in scores]
        fairness = mc.barplot(x=labels, y=list(scores.values()))
        if threshold is not None:
            fairness.add_hline(float(threshold), line_type="dashed", color="red")
        fairness.set_xaxis(axis_name="Group")
        fairness.set_yaxis(axis_name=metric_axis_name(metric))
        fairness.set_title("Fairness (%s)" % metric)
        fairness.set_tooltip(precision=4)
        distance_chart = mc.barplot(x=labels, y=list(distances.values()))
        distance_chart.set_xaxis(axis_name="Group")
        distance_chart.set_yaxis(axis_name="KS Distance")
        distance_chart.set_title("Output Distance (KS)")
        distance_chart.set_tooltip(precision=4)
        options = {"fairness": fairness.render(), "distance": distance_chart.render()}
        return ValidationResult(key=self.key, data=self.dataset.name, model=model_name(self.model),
                                inputs=inputs, value=value, table=table, options=options)
