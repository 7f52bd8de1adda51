# cython: annotation_typing=False
"""`ModelTuneGridSearch`: every combination of the listed parameter values, cross-validated."""

import numpy as np
from sklearn.model_selection import GridSearchCV

from ...utils.helper import strict_args
from .utils import fit_and_report, read_split, tune_metrics, tune_scoring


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
        search = GridSearchCV(estimator=self.model, param_grid=param_grid, scoring=scoring, cv=cv,
                              refit=False, n_jobs=n_jobs, error_score=error_score)
        return fit_and_report(self, search, data, inputs, param_grid, metrics, scoring, "HPO (Grid Search)")
