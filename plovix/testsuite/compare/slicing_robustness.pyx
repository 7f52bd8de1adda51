# cython: annotation_typing=False
"""`CompareSlicingRobustness`: compare the models' performance under perturbation per slice of one feature."""

import numbers

import numpy as np

from ...utils.helper import strict_args
from ...utils.results import ValidationResult
from ..diagnose.slicing_robustness import SlicingRobustness
from ..utils.metric_tools import get_scorer_funcs
from ..utils.slicing_base import SlicingTestBase
from .compare_tools import (compare_slices, comparison_chart, join_tables, model_names, require_models,
                            shared_bins, slicing_feature_type, task_metric)


def _check_single_level(noise_levels):
    # refused before any model is tested, not after the first one
    if isinstance(noise_levels, (tuple, list)):
        if len(noise_levels) != 1:
            raise ValueError("noise_levels must be a single level for sliced robustness.")
        noise_levels = noise_levels[0]
    if isinstance(noise_levels, bool) or not isinstance(noise_levels, (numbers.Real, np.number)):
        raise ValueError("noise_levels must be a number or a tuple of numbers.")


class CompareSlicingRobustness(SlicingTestBase):
    """Compare the models' performance under perturbation per slice of one feature.

    Parameters
    ----------
    dataset : DatasetStore
        The dataset whose splits are used.
    model : list of ModelBase
        The fitted models compared; the first is the reference.
    """

    def __init__(self, dataset, model):
        super().__init__(dataset, model)
        self.key = "compare_slicing_robustness"
        self.name = "Slicing Robustness Comparison"

    @strict_args
    def run(self, features: str, dataset: str = "test", metric: str = None, method: str = "uniform",
            bins: "Union[int, Dict]" = 10, n_estimators: int = 1000, threshold: "Union[float, int]" = None,
            n_repeats: int = 10, perturb_features: "Union[str, Tuple]" = None, perturb_method: str = "normal",
            noise_levels: "Union[float, int]" = 0.1, random_state: int = 0):
        """Compare the models' performance under perturbation per slice of one feature.

        The feature is cut into bins once, from the unperturbed residuals of the
        first model of the list (the reference), and every model is scored on
        exactly these segments under the same perturbed copies of the split
        (the same `random_state` for every model).

        Parameters
        ----------
        features : str
            Name of the one feature whose slices are compared.
        dataset : {"main", "train", "test"}, default="test"
            Data split to use: "main", "train" or "test".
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
            Score that marks a segment as weak, drawn on the chart; None uses
            each model's perturbed score over all rows.
        n_repeats : int, default=10
            Number of perturbed copies of the split.
        perturb_features : str or Tuple, default=None
            Feature(s) perturbed; None or "All Features" perturbs every active feature.
        perturb_method : {"normal", "quantile"}, default="normal"
            Perturbation: "normal" (Gaussian noise) or "quantile".
        noise_levels : float or int, default=0.1
            Size of the perturbation: one level (a number, or a tuple of one).
        random_state : int, default=0
            Seed of the perturbation, the same for every model.

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "compare_slicing_robustness"
            - data : name of the dataset used
            - model : list of the names of the models compared
            - inputs : the arguments of the call
            - value : dict {model name: list of per-segment records}, each
              record holding "Feature", "Segment", "Size", the perturbed
              metric, "Sample_ID", "Sample_Dataset" and "Segment_Info"
            - table : pandas.DataFrame of every model's segments side by side,
              the model names as the first column level
            - options : multi-line chart of every model's perturbed metric over
              the segments
        """
        inputs = {"bins": bins, "dataset": dataset, "features": features, "method": method, "metric": metric,
                  "n_estimators": n_estimators, "n_repeats": n_repeats, "noise_levels": noise_levels,
                  "perturb_features": perturb_features, "perturb_method": perturb_method,
                  "random_state": random_state, "threshold": threshold}
        models = require_models(self.model)
        _check_single_level(noise_levels)
        metric = task_metric(self, metric)
        get_scorer_funcs(models[0], metric)
        kind = slicing_feature_type(self.dataset, features)
        bins_dict = shared_bins(self.dataset, models[0], dataset, method, bins, n_estimators)

        def run_one(model):
            return SlicingRobustness(dataset=self.dataset, model=model).run(
                features=(features,), dataset=dataset, method="precompute", bins=bins_dict, metric=metric,
                threshold=threshold, n_repeats=n_repeats, perturb_features=perturb_features,
                perturb_method=perturb_method, noise_levels=noise_levels, random_state=random_state)

        values, tables, scores, labels, counts, ticks = compare_slices(self, models, run_one, metric)
        options = comparison_chart(self, kind, scores, ticks, counts, labels, threshold, features, metric)
        return ValidationResult(key=self.key, data=self.dataset.name, model=model_names(models), inputs=inputs,
                                value=values, table=join_tables(tables), options=options)
