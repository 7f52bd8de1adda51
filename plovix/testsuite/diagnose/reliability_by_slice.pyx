# cython: annotation_typing=False
"""`ReliabilityBySlice`: unreliable regions of the prediction intervals, per slice of one or two features."""

from typing import Dict, Tuple, Union

import numpy as np
import pandas as pd

from .reliability import ReliabilityTest
from ..utils.slicing_base import SlicingTestBase, sort_worst_first
from .accuracy_by_slice import fitted_residuals, split_bins
from ...utils.arg_checks import validate_features
from ...utils.constants import CLASSIFICATION, REGRESSION
from ...utils.helper import strict_args
from ...utils.results import ValidationResult

_METRIC_NAMES = {"width": "Width", "coverage": "Coverage"}
# wide intervals are the unreliable side of the width, low coverage that of the coverage
_SCORE_SIGNS = {"Width": -1, "Coverage": 1}


def _normalize(features, feature_names):
    if features is None:
        features = tuple((f,) for f in feature_names)
    elif isinstance(features, str):
        features = (features,)
    return list(dict.fromkeys(features))


class ReliabilityBySlice(SlicingTestBase):

    def __init__(self, dataset, model):
        super().__init__(dataset, model)
        self.key = "diagnose_reliability_by_slice"
        self.name = "Reliability By Slice Test"

    @staticmethod
    def _get_score_func():
        def _score_func(sample_idx, metric_value):
            return np.mean(metric_value[sample_idx])
        return _score_func

    @strict_args
    def run(self, features: "Union[str, Tuple]" = None, train_dataset: str = "test",
            test_dataset: str = "test", test_size: float = 0.5, method: str = "uniform",
            bins: "Union[int, Dict]" = 10, n_estimators: int = 1000, threshold: "Union[float, int]" = None,
            metric: str = "width", alpha: float = 0.1, max_depth: int = 5, random_state: int = 0):
        """Get unreliable regions based on one or two slicing features.

        This function analyzes the reliability of a model's predictions by slicing the dataset
        based on the provided features. It computes metrics such as width or coverage for the
        specified bins and identifies regions where the model's predictions may be unreliable.

        Parameters
        ----------
        features : Union[str, Tuple], default=None
            Feature names used for slicing. Each tuple element should contain at most 2 features.

            - ("X1", ) or "X1": computes 1D slicing over X1
            - ("X1", "X2"): computes 2D slicing over the interaction of X1 and X2
            - (("X1", ), ("X2", )): computes 1D slicing over X1 and X2 separately

            Note: Batch mode for 2D slicing is not supported.
            If None, all 1D features will be used.
        train_dataset : {"main", "train", "test"}, default="test"
            The data set used for training and calibration.
        test_dataset : {"main", "train", "test"}, default="test"
            The data set used for evaluation purpose. Its evaluated rows are the ones sliced.
        test_size : float, default=0.5
            Optional test set percentage for splitting the data into train and test sets.
            Only used when train_dataset == test_dataset.
        method : {"uniform", "quantile", "auto-xgb1", "precompute"}, default="uniform"
            The binning method of numerical features:

            - "uniform": equal-width binning
            - "quantile": equal-frequency binning (may give fewer bins because of ties)
            - "auto-xgb1": the bins of an XGBoost depth-1 model fitted between X and the residuals
            - "precompute": pre-specified bin edges
        bins : int or dict, default=10
            An int is the number of bins of numerical features, the maximum number for
            "quantile" and XGBoost's max_bin parameter for "auto-xgb1". A dict gives manual
            bin edges per feature, only with "precompute", in the form
            {feature_name: array_of_bin_edges}, e.g. {"X0": [0.1, 0.5, 0.9]}. Bins cannot be
            given for categorical features.
        n_estimators : int, default=1000
            The number of estimators of XGBoost, used with "auto-xgb1".
        threshold : float or int, default=None
            The metric threshold of unreliable regions. If not specified, it will be the
            reliability metric of the whole population.
        metric : {"width", "coverage"}, default="width"
            "width": the average width in each slicing bin; slices wider than the threshold
            are unreliable. "coverage": the average coverage in each slicing bin; slices
            covered less than the threshold are unreliable.
        alpha : float, default=0.1
            The expected coverage of prediction intervals / sets.
        max_depth : int, default=5
            The max_depth parameter of GBM with quantile loss. Only used for regression tasks.
        random_state : int, default=0
            The random seed for reproducibility.

        Returns
        -------
        ValidationResult
            A result object with:

            - key : "diagnose_reliability_by_slice"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value : list of segment dictionaries with "Feature", "Segment", "Size", the
              metric, "Threshold", "Sample_ID", "Sample_Dataset", "Segment_Info" and "Weak"
            - table : DataFrame with slice analysis results, least reliable slices first
            - options : all charts through the result's ``plot()``, one of them through
              ``plot(name=...)``: the name None when one 1D or 2D slicing was asked for,
              the feature name when several single features were

        Notes
        -----
        "Sample_ID" holds the positions of a segment's rows within the evaluated rows of
        ``test_dataset``.

        Examples
        --------
        .. minigallery:: ../galleries/*/*/*reliability*.py
        """
        test_size = float(test_size)
        alpha = float(alpha)
        inputs = {"alpha": alpha, "bins": bins, "features": features, "max_depth": max_depth, "method": method,
                  "metric": metric, "n_estimators": n_estimators, "random_state": random_state,
                  "test_dataset": test_dataset, "test_size": test_size, "threshold": threshold,
                  "train_dataset": train_dataset}
        ds = self.dataset
        if method == "auto-xgb1":
            validate_features(features=features, feature_names=list(ds.feature_names))
        else:
            validate_features(features=features, feature_names=list(ds.all_feature_names))
        features = _normalize(features, ds.feature_names)
        if metric not in _METRIC_NAMES:
            raise ValueError("metric must be 'width' or 'coverage', got %r." % (metric,))
        metric_name = _METRIC_NAMES[metric]
        score_sign = _SCORE_SIGNS[metric_name]

        data = ds.get_data(dataset=train_dataset, active_sample=True, active_feature=False)
        X, y, sample_weight = ds.get_X_y_data(dataset=train_dataset)
        residuals = fitted_residuals(self.model, ds.task_type, X, y)
        # an unknown method is refused by the binning itself
        bins_dict = split_bins(ds, data, X, residuals, sample_weight, method, bins, n_estimators)

        result = ReliabilityTest(dataset=ds, model=self.model).run(
            train_dataset=train_dataset, test_dataset=test_dataset, test_size=test_size, alpha=alpha,
            max_depth=max_depth, random_state=random_state)
        interval = result.value["interval"]
        n = np.asarray(interval["X"]).shape[0]
        # "sample_idx" are positions in the evaluated split: slice those rows
        scored = ds.get_data(dataset=test_dataset, active_sample=True, active_feature=False)
        data = np.asarray(scored)[np.asarray(interval["sample_idx"], dtype=np.intp)]
        metric_value = np.asarray(interval[metric_name], dtype=np.float64)
        score_func = ReliabilityBySlice._get_score_func()
        if threshold is None:
            threshold = self._evaluate_segment(score_func=score_func, sample_idx=np.arange(n),
                                               metric_value=metric_value)[1]

        names = set(ds.all_feature_names)
        if all(isinstance(f, str) and f in names for f in features):
            value, table, options = self._run(X=data, dataset=test_dataset, features=features, bins_dict=bins_dict,
                                              metric=metric_name, threshold=threshold, score_sign=score_sign,
                                              score_func=score_func, metric_value=metric_value)
        elif all(isinstance(f, (tuple, list)) and len(f) > 0 and f[0] in names for f in features):
            columns = ["Feature", "Segment", "Size", metric_name, "Threshold", "Weak"]
            value, frames, options = [], [], {}
            for item in features:
                name = item[0]
                records, _, chart = self._run(X=data, dataset=test_dataset, features=[name], bins_dict=bins_dict,
                                              metric=metric_name, threshold=threshold, score_sign=score_sign,
                                              score_func=score_func, metric_value=metric_value)
                frames.append(pd.DataFrame(records, columns=columns))
                options[name] = chart
                value.extend(records)
            table = pd.concat(frames, ignore_index=True)[columns] if frames else pd.DataFrame(columns=columns)
            table = sort_worst_first(table, metric_name, score_sign)
        else:
            raise ValueError("features must be all feature names or all one-name tuples, not a mixture.")
        return ValidationResult(key=self.key, data=ds.name, model=self.model.name, value=value, table=table,
                                options=options, inputs=inputs)
