# cython: annotation_typing=False
"""`FairnessBySlice`: a fairness metric per slice of one or two features."""

from typing import Dict, Tuple, Union

import numpy as np
import pandas as pd

from ..utils.fairness_tools import calculate_metric, parse_group_config
from ..utils.metric_tools import as_positive
from ..utils.slicing_base import SlicingTestBase, sort_worst_first
from ..utils.slicing_utils import BINNING_METHODS
from .accuracy_by_slice import fitted_residuals, split_bins
from ...utils.arg_checks import validate_features
from ...utils.constants import CLASSIFICATION, REGRESSION
from ...utils.helper import strict_args
from ...utils.results import ValidationResult


def _rows(values, sample_idx):
    return np.asarray(values)[np.asarray(sample_idx, dtype=np.intp)]


class FairnessBySlice(SlicingTestBase):

    def __init__(self, dataset, model):
        super().__init__(dataset, model)
        self.key = "diagnose_fairness_by_slice"
        self.name = "Fairness By Slice Test"

    @staticmethod
    def _get_score_func(score_func, metric):
        @strict_args
        def _score_func(sample_idx, y, prediction, protected, reference, favorable_label: int = 1,
                        sample_weight=None):
            weights = None if sample_weight is None else _rows(sample_weight, sample_idx)
            return score_func(metric=metric, y=_rows(y, sample_idx), prediction=_rows(prediction, sample_idx),
                              protected=_rows(protected, sample_idx), reference=_rows(reference, sample_idx),
                              favorable_label=favorable_label, sample_weight=weights)
        return _score_func

    @strict_args
    def run(self, group_config, features: "Union[str, Tuple]" = None, favorable_label: int = 1,
            dataset: str = "test", metric: str = None, method: str = "uniform", bins: "Union[int, Dict]" = 10,
            n_estimators: int = 1000, threshold: "Union[float, int]" = None):
        """Evaluate a fairness metric of the model per slice across protected-reference groups.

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

            The run writes the threshold used for each group under its "Threshold" key.
        features : Union[str, Tuple], default=None
            Feature names used for slicing:

            - ("X1", ) or "X1": one slicing over X1
            - ("X1", "X2"): one slicing over the pair X1 and X2
            - (("X1", ), ("X2", )): a batch of one-feature slicings over X1 and X2
            - None: a batch over every model feature
        favorable_label : int, default=1
            Classification: the preferred class label. Regression: 1 means larger
            predictions are preferred, 0 means smaller predictions are preferred.
        dataset : {"main", "train", "test"}, default="test"
            The data split to analyse.
        metric : {"AIR", "SMD", "PR", "RR"}, default=None
            Fairness metric; None uses "SMD" for regression and "AIR" for classification.
        method : {"uniform", "quantile", "auto-xgb1", "precompute"}, default="uniform"
            Binning of numerical features: "uniform" equal width, "quantile" equal frequency
            (ties may give fewer bins), "auto-xgb1" the bins of a depth-1 XGBoost model fitted
            between the features and the residuals, "precompute" the edges given in ``bins``.
        bins : int or dict, default=10
            Number of bins (for "quantile" the most, for "auto-xgb1" the max_bin of the XGBoost
            model), or with "precompute" a dict {feature_name: array_of_bin_edges}; categorical
            features take no edges.
        n_estimators : int, default=1000
            Number of trees of the XGBoost model for "auto-xgb1".
        threshold : float or int, default=None
            One threshold for all groups; None uses, per group, the metric over all rows.

        Returns
        -------
        ValidationResult
            A result object with:

            - key : "diagnose_fairness_by_slice"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value : one slicing: {group: segment records}; batch: {feature: {group:
              segment records}}. A record holds "Feature", "Segment", "Size", the metric,
              "Threshold", "Weak", "Sample_ID", "Sample_Dataset" and "Segment_Info".
            - table : {group: DataFrame of the segments}, in a batch over all its features
              with the columns "Feature", "Segment", "Size", the metric, "Threshold", "Weak"
            - options : the charts, named "<group_name>" for one slicing and
              "(<feature_name>, <group_name>)" for a batch
        """
        inputs = {"bins": bins, "dataset": dataset, "favorable_label": favorable_label, "features": features,
                  "group_config": group_config, "method": method, "metric": metric,
                  "n_estimators": n_estimators, "threshold": threshold}
        ds = self.dataset
        if metric is None:
            if ds.task_type == REGRESSION:
                metric = "SMD"
            elif ds.task_type == CLASSIFICATION:
                metric = "AIR"
        if method == "auto-xgb1":
            validate_features(features=features, feature_names=list(ds.feature_names))
        else:
            validate_features(features=features, feature_names=list(ds.all_feature_names))
        if features is None:
            features = tuple((f,) for f in ds.feature_names)
        elif isinstance(features, str):
            features = (features,)
        features = list(dict.fromkeys(features))

        data = ds.get_data(dataset=dataset, active_sample=True, active_feature=False)
        X, y, sample_weight = ds.get_X_y_data(dataset=dataset)
        residuals = fitted_residuals(self.model, ds.task_type, X, y)
        bins_dict = None
        if method in BINNING_METHODS:
            bins_dict = split_bins(ds, data, X, residuals, sample_weight, method, bins, n_estimators)
        protected_data = ds.get_protected_data(dataset=dataset)
        prediction = self.model.predict(X)
        if ds.task_type == CLASSIFICATION:
            # 1 marks the positive class (`classes_[1]`) on both sides, whatever the labels
            y = as_positive(self.model, y)
            prediction = as_positive(self.model, prediction)
        group_info = parse_group_config(data=protected_data, feature_names=ds.protected_feature_names,
                                        group_config=group_config)
        score_func = FairnessBySlice._get_score_func(calculate_metric, metric)
        score_sign = -1 if (metric == "SMD" and favorable_label == 0) else 1
        n = np.asarray(X).shape[0]
        for group in group_config:
            if threshold is not None:
                group_config[group]["Threshold"] = threshold
            else:
                group_config[group]["Threshold"] = self._evaluate_segment(
                    score_func=score_func, sample_idx=np.arange(n), y=y, prediction=prediction,
                    protected=group_info[group]["protected"], reference=group_info[group]["reference"],
                    favorable_label=favorable_label, sample_weight=sample_weight)[1]

        if method not in ("uniform", "quantile", "precompute", "auto-xgb1"):
            raise ValueError("Unsupported binning method: '%s'." % (method,))
        names = set(ds.all_feature_names)

        def slicing(group, feats):
            return self._run(X=data, dataset=dataset, features=feats, bins_dict=bins_dict, metric=metric,
                             threshold=group_config[group]["Threshold"], score_sign=score_sign,
                             score_func=score_func, favorable_label=favorable_label, y=y, prediction=prediction,
                             protected=group_info[group]["protected"], reference=group_info[group]["reference"],
                             sample_weight=sample_weight, name=self.name + " (%s)" % (group,))

        value, table, options = {}, {}, {}
        if all(isinstance(f, str) and f in names for f in features):
            for group in group_config:
                value[group], table[group], options[group] = slicing(group, features)
        elif all(isinstance(f, (tuple, list)) and len(f) > 0 and f[0] in names for f in features):
            columns = ["Feature", "Segment", "Size", metric, "Threshold", "Weak"]
            frames = {group: [] for group in group_config}
            for item in features:
                feature = item[0]
                value[feature], options[feature] = {}, {}
                for group in group_config:
                    records, _, chart = slicing(group, [feature])
                    value[feature][group] = records
                    options[feature][group] = chart
                    frames[group].append(pd.DataFrame(records, columns=columns))
            for group in group_config:
                stacked = (pd.concat(frames[group], ignore_index=True)[columns] if frames[group]
                           else pd.DataFrame(columns=columns))
                table[group] = sort_worst_first(stacked, metric, score_sign)
        else:
            raise ValueError("features must be all feature names or all one-name tuples, not a mixture.")
        return ValidationResult(key=self.key, data=ds.name, model=self.model.name, inputs=inputs, value=value,
                                table=table, options=options)
