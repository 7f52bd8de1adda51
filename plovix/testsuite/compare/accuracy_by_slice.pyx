# cython: annotation_typing=False
"""`CompareAccuracyBySlice`: compare the models' performance per slice of one feature."""

from ...utils.helper import strict_args
from ...utils.results import ValidationResult
from ..diagnose.accuracy_by_slice import AccuracyBySlice
from ..utils.metric_tools import get_scorer_funcs
from ..utils.slicing_base import SlicingTestBase
from .compare_tools import (compare_slices, comparison_chart, join_tables, model_names, require_models,
                            shared_bins, slicing_feature_type, task_metric)


class CompareAccuracyBySlice(SlicingTestBase):

    def __init__(self, dataset, model):
        super().__init__(dataset, model)
        self.key = "compare_accuracy_by_slice"
        self.name = "Slicing Accuracy Comparison"

    @strict_args
    def run(self, features: str, dataset: str = "test", method: str = "uniform",
            bins: "Union[int, Dict]" = 10, metric: str = None, n_estimators: int = 1000,
            threshold: "Union[float, int]" = None):
        """Compare the models' performance per slice of one feature.

        The feature is cut into bins once, from the residuals of the first
        model of the list (the reference), and every model is scored on exactly
        these segments.

        Parameters
        ----------
        features : str
            Name of the one feature whose slices are compared.
        dataset : {"main", "train", "test"}, default="test"
            Data split to use: "main", "train" or "test".
        method : {"uniform", "quantile", "auto-xgb1", "precompute"}, default="uniform"
            Binning of numerical features: "uniform" (equal width), "quantile"
            (equal frequency), "auto-xgb1" (automatic binning by an XGBoost model
            fitted to the residuals), "precompute" (bin edges given in `bins`).
        bins : int or Dict, default=10
            The number of bins of a numerical feature (the maximum number for
            "quantile", XGBoost's max_bin for "auto-xgb1"), or with "precompute"
            a dict {feature name: array of bin edges}; no bins can be given for
            categorical features.
        metric : str, default=None
            Metric name: "MSE", "MAE", "R2" for regression; "ACC", "AUC", "F1",
            "LogLoss", "Brier" for classification. None uses "MSE" for
            regression and "AUC" for classification.
        n_estimators : int, default=1000
            Number of XGBoost estimators for "auto-xgb1".
        threshold : float or int, default=None
            Threshold for filtering the metric results, handed to every
            single-model test and drawn on the chart; None means not used.

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "compare_accuracy_by_slice"
            - data : name of the dataset used
            - model : list of the names of the models compared
            - inputs : the arguments of the call
            - value : dict {model name: list of per-segment records}, each
              record holding "Feature", "Segment", "Size", the metric,
              "Sample_ID", "Sample_Dataset" and "Segment_Info"
            - table : pandas.DataFrame of every model's segments side by side,
              the model names as the first column level
            - options : multi-line chart with the slicing feature on the x axis
              and the metric on the y axis
        """
        inputs = {"bins": bins, "dataset": dataset, "features": features, "method": method, "metric": metric,
                  "n_estimators": n_estimators, "threshold": threshold}
        models = require_models(self.model)
        metric = task_metric(self, metric)
        get_scorer_funcs(models[0], metric)
        kind = slicing_feature_type(self.dataset, features)
        bins_dict = shared_bins(self.dataset, models[0], dataset, method, bins, n_estimators)

        def run_one(model):
            return AccuracyBySlice(dataset=self.dataset, model=model).run(
                features=(features,), dataset=dataset, method="precompute", bins=bins_dict, metric=metric,
                threshold=threshold)

        values, tables, scores, labels, counts, ticks = compare_slices(self, models, run_one, metric)
        options = comparison_chart(self, kind, scores, ticks, counts, labels, threshold, features, metric)
        return ValidationResult(key=self.key, data=self.dataset.name, model=model_names(models), inputs=inputs,
                                value=values, table=join_tables(tables), options=options)
