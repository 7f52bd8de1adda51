# cython: annotation_typing=False
"""`ModelTuneGridSearch`: every combination of the listed parameter values, cross-validated."""

import math
import time

import numpy as np
from sklearn.model_selection import GridSearchCV, ParameterGrid

from ...utils.helper import strict_args
from .utils import KeepFailedCandidates, fit_and_report, read_split, tune_metrics, tune_scoring

# from this many fits on, the search says how many it runs and reports its progress
LARGE_SEARCH_FITS = 1000
PROGRESS_STEPS = 10


class ReportingGridSearchCV(KeepFailedCandidates, GridSearchCV):
    """`GridSearchCV` that, on a grid of at least `LARGE_SEARCH_FITS` fits, prints how
    many fits it will run before the first, then its progress in tenths.

    A large grid is evaluated in ten batches (the results are those of one batch); a
    batch whose every fit fails is scored with `error_score` as one failing candidate
    of a single batch is.
    """

    def _run_search(self, evaluate_candidates):
        candidates = list(ParameterGrid(self.param_grid))
        n_splits = self.n_splits_
        n_fits = len(candidates) * n_splits
        objective = "mean_test_%s" % next(iter(self.scoring)) if isinstance(self.scoring, dict) else "mean_test_score"
        if n_fits < LARGE_SEARCH_FITS:
            self._evaluate(evaluate_candidates, candidates, objective)
            self._end_search()
            return None
        print("Grid search: %d candidates x %d folds = %d fits." % (len(candidates), n_splits, n_fits), flush=True)
        size = int(math.ceil(len(candidates) / PROGRESS_STEPS))
        started = time.perf_counter()
        for start in range(0, len(candidates), size):
            batch = candidates[start:start + size]
            self._evaluate(evaluate_candidates, batch, objective)
            done = (start + len(batch)) * n_splits
            print("Grid search: %d of %d fits done (%d%%), %.0f s." % (
                done, n_fits, round(100.0 * done / n_fits), time.perf_counter() - started), flush=True)
        self._end_search()
        return None


class ModelTuneGridSearch:
    """Grid search of a model's hyper-parameters on one split of a dataset.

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
        self.key = "model_tune_grid_search"

    @strict_args
    def run(self, param_grid: dict, dataset: str = "train", metric: "Union[str, Tuple]" = None,
            n_jobs: int = None, cv=None, error_score=np.nan):
        """Cross-validate every combination of the listed parameter values.

        Parameters
        ----------
        param_grid : dict
            Parameter name to the list of its values.
        dataset : {"main", "train", "test"}, default="train"
            The split searched.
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

        A grid of 1000 fits (candidates times folds) or more prints the number of
        fits before it starts, then its progress. With sample weights in the
        dataset, the fits use them and every fold's score is weighted by them too.
        Two-class metrics take the model's `classes_[1]` as the positive class.

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "model_tune_grid_search"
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
                  "n_jobs": n_jobs, "param_grid": param_grid}
        metrics = tune_metrics(metric, self.dataset.task_type)
        scoring = tune_scoring(metrics)
        data = read_split(self.dataset, dataset)
        search = ReportingGridSearchCV(estimator=self.model, param_grid=param_grid, scoring=scoring, cv=cv,
                              refit=False, n_jobs=n_jobs, error_score=error_score)
        return fit_and_report(self, search, data, inputs, param_grid, metrics, scoring, "HPO (Grid Search)")
