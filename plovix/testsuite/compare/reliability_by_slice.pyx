# cython: annotation_typing=False
"""`CompareReliabilityBySlice`: compare the models' prediction-interval width per slice of one feature."""

from ...utils.helper import strict_args
from ...utils.results import ValidationResult
from ..diagnose.reliability_by_slice import ReliabilityBySlice
from ..utils.slicing_base import SlicingTestBase
from .compare_tools import (compare_slices, comparison_chart, join_tables, model_names, require_models,
                            shared_bins, slicing_feature_type)

# record entry that holds the score of each metric
_SCORE_KEYS = {"width": "Width", "coverage": "Coverage"}


class CompareReliabilityBySlice(SlicingTestBase):
    """Compare the models' prediction-interval width (or coverage) per slice of one feature.

    Parameters
    ----------
    dataset : DatasetStore
        The dataset whose splits are used.
    model : list of ModelBase
        The fitted models compared; the first is the reference.
    """

    def __init__(self, dataset, model):
        super().__init__(dataset, model)
        self.key = "compare_reliability_by_slice"
        self.name = "Slicing Reliability Comparison"

    @strict_args
    def run(self, features: str, train_dataset: str = "test", test_dataset: str = "test",
            test_size: float = 0.5, method: str = "uniform", bins: "Union[int, Dict]" = 10,
            n_estimators: int = 1000, threshold: "Union[float, int]" = None, metric: str = "width",
            alpha: float = 0.1, max_depth: int = 5, random_state: int = 0):
        """Compare the models' prediction-interval width (or coverage) per slice of one feature.

        The feature is cut into bins once, from the residuals of the first
        model of the list (the reference) on `train_dataset`, and every model's
        split-conformal intervals (sets for classification) are scored on
        exactly these segments.

        Parameters
        ----------
        features : str
            Name of the one feature whose slices are compared.
        train_dataset : {"main", "train", "test"}, default="test"
            Data split used to calibrate the intervals: "main", "train" or "test".
        test_dataset : {"main", "train", "test"}, default="test"
            Data split of the evaluated rows: "main", "train" or "test".
        test_size : float, default=0.5
            Share of the rows held out for evaluation when both splits are the
            same, between 0 and 1.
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
            Score that marks a segment as weak, drawn on the chart; None uses
            each model's score over all rows.
        metric : {"width", "coverage"}, default="width"
            Score of a segment: the mean interval width (set size) or the
            empirical coverage.
        alpha : float, default=0.1
            Target miscoverage rate of the intervals or sets, between 0 and 1.
        max_depth : int, default=5
            Maximum depth of the gradient-boosting trees of the quantile
            regression (regression only).
        random_state : int, default=0
            Seed of the random steps.

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "compare_reliability_by_slice"
            - data : name of the dataset used
            - model : list of the names of the models compared
            - inputs : the arguments of the call
            - value : dict {model name: list of per-segment records}, each
              record holding "Feature", "Segment", "Size", "Width" or
              "Coverage", "Sample_ID", "Sample_Dataset" and "Segment_Info"
            - table : pandas.DataFrame of every model's segments side by side,
              the model names as the first column level
            - options : multi-line chart of every model's width (or coverage)
              over the segments
        """
        test_size = float(test_size)
        alpha = float(alpha)
        inputs = {"alpha": alpha, "bins": bins, "features": features, "max_depth": max_depth, "method": method,
                  "metric": metric, "n_estimators": n_estimators, "random_state": random_state,
                  "test_dataset": test_dataset, "test_size": test_size, "threshold": threshold,
                  "train_dataset": train_dataset}
        models = require_models(self.model)
        kind = slicing_feature_type(self.dataset, features)
        bins_dict = shared_bins(self.dataset, models[0], train_dataset, method, bins, n_estimators)

        def run_one(model):
            return ReliabilityBySlice(dataset=self.dataset, model=model).run(
                features=(features,), train_dataset=train_dataset, test_dataset=test_dataset,
                test_size=test_size, method="precompute", bins=bins_dict, n_estimators=n_estimators,
                threshold=threshold, metric=metric, alpha=alpha, max_depth=max_depth, random_state=random_state)

        score_key = _SCORE_KEYS.get(metric, metric)
        values, tables, scores, labels, counts, ticks = compare_slices(self, models, run_one, score_key)
        options = comparison_chart(self, kind, scores, ticks, counts, labels, threshold, features, score_key)
        return ValidationResult(key=self.key, data=self.dataset.name, model=model_names(models), inputs=inputs,
                                value=values, table=join_tables(tables), options=options)
