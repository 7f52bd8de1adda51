# cython: annotation_typing=False
"""`SlicingRobustness`: performance under input perturbation per slice of one or two features."""

import warnings

import numpy as np

from ...utils.helper import strict_args
from ...utils.results import ValidationResult
from ..utils.metric_tools import get_scorer_funcs
from ..utils.single_tools import (as_vector, default_metric, model_name, residual_predict_func,
                                  sorted_inputs)
from ..utils.slicing_base import SlicingTestBase
from .accuracy_by_slice import check_features, run_slicings, slicing_split
from .robustness import RobustnessTest, parse_noise_levels, perturb_columns


def _single_level(noise_levels):
    if isinstance(noise_levels, (tuple, list)) and len(noise_levels) != 1:
        raise ValueError("noise_levels must be a single level for sliced robustness.")
    return parse_noise_levels(noise_levels)[0]


class SlicingRobustness(SlicingTestBase):
    """Performance under input perturbation per slice of one or two features

    Parameters
    ----------
    dataset : DatasetStore
        The dataset whose splits are used.
    model : ModelBase
        The fitted model tested.
    """

    def __init__(self, dataset, model):
        SlicingTestBase.__init__(self, dataset, model)
        self.key = "diagnose_slicing_robustness"
        self.name = "Robustness By Slice Test"

    @strict_args
    def run(self, features: "Union[str, Tuple]" = None, dataset: str = "test", method: str = "uniform",
            bins: "Union[int, Dict]" = 10, metric: str = None, n_estimators: int = 1000,
            threshold: "Union[float, int]" = None, n_repeats: int = 10,
            perturb_features: "Union[str, Tuple]" = None, perturb_method: str = "normal",
            noise_levels: "Union[float, int]" = 0.1, random_state: int = 0):
        """Performance under input perturbation per slice of one or two features.

        One perturbation draw of the whole split (as in the robustness test:
        `n_repeats` perturbed copies at the noise level) serves every segment;
        the score of a segment is the metric on its perturbed rows, averaged
        over the repeats. The bins come from the unperturbed split.

        Parameters
        ----------
        features : str or Tuple, default=None
            Feature name(s) to analyse: a name or a tuple of one or two names
            (one slicing), a tuple of one-name tuples (one slicing per
            feature), or None for every active feature one by one.
        dataset : {"main", "train", "test"}, default="test"
            Data split to use: "main", "train" or "test".
        method : str, default="uniform"
            Binning method of the slices: "uniform", "quantile", "auto-xgb1" or "precompute".
        bins : int or Dict, default=10
            Number of bins per feature, or a dict of precomputed bin edges per feature.
        metric : str, default=None
            Metric name; None uses the task type's default.
        n_estimators : int, default=1000
            Number of trees of the "auto-xgb1" binning model.
        threshold : float or int, default=None
            Metric value that marks a slice as weak; None uses the perturbed
            metric over the whole split.
        n_repeats : int, default=10
            Number of repetitions of the random perturbation.
        perturb_features : str or Tuple, default=None
            Feature(s) perturbed; None or "All Features" perturbs every active feature.
        perturb_method : str, default="normal"
            Perturbation: "normal" (Gaussian noise) or "quantile".
        noise_levels : float or int, default=0.1
            Size of the perturbation: one level (a tuple of one level is accepted).
        random_state : int, default=0
            Seed of the random steps.

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "diagnose_slicing_robustness"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value : list of the segment records ("Feature", "Segment",
              "Size", the metric, "Threshold", "Weak", "Sample_ID",
              "Sample_Dataset", "Segment_Info")
            - table : pandas.DataFrame of the segments, worst first
            - options : the chart of the slicing, or {feature: chart} when
              several features are sliced one by one
        """
        inputs = sorted_inputs(features=features, dataset=dataset, method=method, bins=bins, metric=metric,
                               n_estimators=n_estimators, threshold=threshold, n_repeats=n_repeats,
                               perturb_features=perturb_features, perturb_method=perturb_method,
                               noise_levels=noise_levels, random_state=random_state)
        batch, requests = check_features(self.dataset, features, method)
        level = _single_level(noise_levels)
        if n_repeats < 1:
            raise ValueError("n_repeats must be at least 1.")
        if perturb_method not in ("normal", "quantile"):
            raise ValueError("perturb_method must be 'normal' or 'quantile'.")
        perturb_columns(self.dataset, perturb_features)
        metric = default_metric(self.dataset, metric)
        sign, score_func, predict_func = get_scorer_funcs(self.model, metric)
        data, X, y, w, bins_dict = slicing_split(self, dataset, method, bins, n_estimators)

        robustness = RobustnessTest(dataset=self.dataset, model=self.model)
        robustness.random_state = random_state
        perturbed = robustness._repeat_perturb_pred(X=X, predict_func=predict_func, n_repeats=n_repeats,
                                                    perturb_features=perturb_features,
                                                    perturb_method=perturb_method, noise_level=level)

        def _score_func(sample_idx, y, prediction, sample_weight):
            weights = None if sample_weight is None else sample_weight[sample_idx]
            values = []
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                for j in range(prediction.shape[1]):
                    values.append(float(score_func(y=y[sample_idx], prediction=prediction[sample_idx, j],
                                                   sample_weight=weights)))
            return float(np.mean(values))

        kwargs = {"y": y, "prediction": perturbed, "sample_weight": w}
        if threshold is None:
            threshold = self._evaluate_segment(score_func=_score_func, sample_idx=np.arange(y.size), **kwargs)[1]
        value, table, options = run_slicings(self, batch, requests, metric, sign, threshold, dataset, data,
                                             bins_dict, _score_func, self.name, kwargs)
        return ValidationResult(key=self.key, data=self.dataset.name, model=model_name(self.model),
                                inputs=inputs, value=value, table=table, options=options)
