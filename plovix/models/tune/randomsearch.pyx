# cython: annotation_typing=False
"""`ModelTuneRandomSearch`: candidates drawn from lists and distributions, cross-validated."""

import numpy as np
from sklearn.model_selection import RandomizedSearchCV

from ...utils.helper import strict_args
from .utils import fit_and_report, read_split, tune_metrics, tune_scoring


class ModelTuneRandomSearch:
    """Random search of a model's hyper-parameters on one split of a dataset.

    Parameters
    ----------
    dataset : DatasetStore
        The dataset; any object with `name`, `task_type` and `get_X_y_data` serves.
    model : object
        The model to tune. It is never fitted: the search fits copies.
    """

    def __init__(self, dataset, model):
        self.dataset = dataset
        self.model = model
        self.key = "model_tune_random_search"

    @strict_args
    def run(self, param_distributions: dict, dataset: str = "train", n_iter: int = 10,
            metric: "Union[str, Tuple]" = None, n_jobs: int = None, cv=None, error_score=np.nan,
            random_state: int = 0):
        """Cross-validate `n_iter` candidates drawn from the search space.

        Parameters
        ----------
        param_distributions : dict
            Parameter name to a list of values (drawn uniformly) or a distribution
            with a method `rvs`.
        dataset : {"main", "train", "test"}, default="train"
            The split searched.
        n_iter : int, default=10
            Number of candidates drawn.
        metric : str or tuple of str, default=None
            Metric name(s) of `METRIC_DICT`; None uses the task type's default. The
            table is sorted by the first.
        n_jobs : int, default=None
            Parallel jobs of the search (None: one; -1: all processors). Results are
            those of a serial run.
        cv : int, splitter or iterable, default=None
            Cross-validation: None (5 folds), a number of folds, a splitter, or
            (train positions, test positions) pairs.
        error_score : "raise" or float, default=NaN
            Score of a candidate whose fit fails; "raise" lets the failure propagate.
        random_state : int, default=0
            Seed of the draws: the same seed draws the same candidates.

        With sample weights in the dataset, the fits use them and every fold's
        score is weighted by them too. Two-class metrics take the model's
        `classes_[1]` as the positive class.

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "model_tune_random_search"
            - data : name of the dataset
            - model : name of the model
            - inputs : the arguments of the call
            - value : the search's `cv_results_`
            - table : pandas.DataFrame, one row per candidate (labelled by its
              position in `value`): the parameters, the metrics (natural sign),
              "<metric>_rank" for each metric and "Time", sorted by the first
              metric's rank
            - options : a box plot under (parameter, metric) for each pair, and
              "parallel", the parallel-coordinates chart
        """
        inputs = {"cv": cv, "dataset": dataset, "error_score": error_score, "metric": metric,
                  "n_iter": n_iter, "n_jobs": n_jobs, "param_distributions": param_distributions,
                  "random_state": random_state}
        metrics = tune_metrics(metric, self.dataset.task_type)
        scoring = tune_scoring(metrics)
        data = read_split(self.dataset, dataset)
        search = RandomizedSearchCV(estimator=self.model, param_distributions=param_distributions,
                                    n_iter=n_iter, scoring=scoring, cv=cv, refit=False, n_jobs=n_jobs,
                                    error_score=error_score, random_state=random_state)
        return fit_and_report(self, search, data, inputs, param_distributions, metrics, scoring, "HPO (Random Search)")
