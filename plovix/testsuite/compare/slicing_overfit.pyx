# cython: annotation_typing=False
"""`CompareSlicingOverfit`: compare the models' train-test gap per slice of one feature."""

from ...utils.helper import strict_args
from ...utils.results import ValidationResult
from ..diagnose.slicing_overfit import SlicingOverfit
from ..utils.metric_tools import get_scorer_funcs
from ..utils.slicing_base import SlicingTestBase
from .compare_tools import (compare_slices, comparison_chart, join_tables, model_names, require_models,
                            shared_bins, slicing_feature_type, task_metric)


class CompareSlicingOverfit(SlicingTestBase):
    """Compare the models' train-test gap per slice of one feature.

    Parameters
    ----------
    dataset : DatasetStore
        The dataset whose splits are used.
    model : list of ModelBase
        The fitted models compared; the first is the reference.
    """

    def __init__(self, dataset, model):
        super().__init__(dataset, model)
        self.key = "compare_slicing_overfit"
        self.name = "Slicing Overfit Comparison"

    @strict_args
    def run(self, features: str, train_dataset: str = "train", test_dataset: str = "test", metric: str = None,
            method: str = "uniform", bins: "Union[int, Dict]" = 10, n_estimators: int = 1000,
            threshold: "Union[float, int]" = None):
        """Compare the models' train-test gap per slice of one feature.

        The feature is cut into bins once, from the residuals of the first
        model of the list (the reference) on the training split; the same edges
        cut both splits for every model. The gap of a segment is the training
        score minus the test score when higher is better, the reverse when
        lower is better, so that a positive gap always means worse on the test
        split.

        Parameters
        ----------
        features : str
            Name of the one feature whose slices are compared.
        train_dataset : {"main", "train", "test"}, default="train"
            Data split of the training rows: "main", "train" or "test".
        test_dataset : {"main", "train", "test"}, default="test"
            Data split of the test rows; it must differ from `train_dataset`.
        metric : str, default=None
            Metric name: "MSE", "MAE", "R2" for regression; "ACC", "AUC", "F1",
            "LogLoss", "Brier" for classification. None uses "MSE" for
            regression and "AUC" for classification.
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
            Gap above which a segment is weak, drawn on the chart; None uses each
            model's gap over all rows.

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "compare_slicing_overfit"
            - data : name of the dataset used
            - model : list of the names of the models compared
            - inputs : the arguments of the call
            - value : dict {model name: list of per-segment records}, each
              record holding "Feature", "Segment", "train-Size", "test-Size",
              "train-<metric>", "test-<metric>", "<metric> Gap", "Sample_ID",
              "Sample_Dataset" and "Segment_Info"
            - table : pandas.DataFrame of every model's segments side by side,
              the model names as the first column level
            - options : multi-line chart of the gap of every model over the
              segments, with the segment sizes of both splits
        """
        inputs = {"bins": bins, "features": features, "method": method, "metric": metric,
                  "n_estimators": n_estimators, "test_dataset": test_dataset, "threshold": threshold,
                  "train_dataset": train_dataset}
        models = require_models(self.model)
        metric = task_metric(self, metric)
        get_scorer_funcs(models[0], metric)
        kind = slicing_feature_type(self.dataset, features)
        if train_dataset == test_dataset:
            raise ValueError("train_dataset and test_dataset must be different.")
        bins_dict = shared_bins(self.dataset, models[0], train_dataset, method, bins, n_estimators)

        def run_one(model):
            return SlicingOverfit(dataset=self.dataset, model=model).run(
                features=(features,), train_dataset=train_dataset, test_dataset=test_dataset, metric=metric,
                method="precompute", bins=bins_dict, threshold=threshold)

        gap = "%s Gap" % metric
        values, tables, scores, labels, counts, ticks = compare_slices(
            self, models, run_one, gap, size_keys=("train-Size", "test-Size"))
        options = comparison_chart(self, kind, scores, ticks, counts, labels, threshold, features, gap)
        return ValidationResult(key=self.key, data=self.dataset.name, model=model_names(models), inputs=inputs,
                                value=values, table=join_tables(tables), options=options)
