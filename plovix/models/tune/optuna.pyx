# cython: annotation_typing=False
"""Hyper-parameter search driven by an Optuna study, and its front end `ModelTuneOptuna`.

Optuna is optional: this module loads without it, and it is imported when a search
runs; without it the search and the front end raise an ImportError that names it.
"""

import importlib

import numpy as np
from scipy.stats import rv_continuous, rv_discrete
from scipy.stats._distn_infrastructure import rv_continuous_frozen, rv_discrete_frozen
from sklearn.model_selection._search import BaseSearchCV

from ...utils.helper import strict_args
from .utils import KeepFailedCandidates, check_count, fit_and_report, read_split, tune_metrics, tune_scoring

EPS = 1e-5

_MISSING = 'This API requires optuna. Please run "pip install optuna" in terminal.'

_SAMPLERS = (("grid", "GridSampler"), ("random", "RandomSampler"), ("tpe", "TPESampler"),
             ("cma-es", "CmaEsSampler"), ("gp", "GPSampler"), ("qmc", "QMCSampler"))


def import_optuna():
    """The `optuna` package, or an ImportError asking for it."""
    try:
        # through importlib: it refuses a module blocked in sys.modules as the interpreter does
        return importlib.import_module("optuna")
    except Exception as exc:  # a broken installation is as unusable as a missing one
        raise ImportError(_MISSING) from exc


class _QuietOptuna:
    """Keeps Optuna's per-trial messages out of view for the length of a search."""

    def __init__(self, optuna, quiet):
        self.optuna = optuna
        self.quiet = quiet
        self.level = None

    def __enter__(self):
        if self.quiet:
            self.level = self.optuna.logging.get_verbosity()
            self.optuna.logging.set_verbosity(max(self.level, self.optuna.logging.WARNING))
        return self

    def __exit__(self, *exc):
        if self.level is not None:
            self.optuna.logging.set_verbosity(self.level)
        return False


class OptunaSearchCV(KeepFailedCandidates, BaseSearchCV):
    """Hyper-parameter search whose candidates come from an Optuna study.

    Parameters
    ----------
    estimator : estimator object
        The model whose copies are cross-validated.
    param_distributions : dict
        Parameter name to a list of categories, or a continuous or discrete SciPy
        distribution (frozen or not) whose range between its 1e-5 and 0.99999
        quantiles is searched.
    sampler : optuna.samplers.BaseSampler
        The sampler of the study.
    n_iter : int, default=10
        Number of trials; each cross-validates one candidate.
    scoring : dict, default=None
        Metric name to scorer; the study maximises the first metric's mean test score.
    n_jobs : int, default=None
        Parallel jobs of the cross-validation fits of a trial.
    refit : bool or str, default=True
        As for scikit-learn's searches; False or a metric name with a dict `scoring`.
    cv : int, cross-validation generator or iterable, default=None
        The cross-validation splits.
    verbose : int, default=0
        Verbosity of the search; with 0, Optuna's per-trial messages are not shown.
    pre_dispatch : int or str, default="2*n_jobs"
        Jobs dispatched at once in parallel runs.
    random_state : int, default=None
        Kept for the search's parameters; the search draws nothing itself, and the
        sampler keeps its own seed.
    error_score : "raise" or float, default=NaN
        Score of a candidate whose fit fails; the trial is recorded as failed when
        that score is NaN, and the study goes on with the next trial. The
        candidate keeps its row in `cv_results_`. Only when every trial fails
        does the search fail.
    return_train_score : bool, default=False
        Whether `cv_results_` holds training scores.
    """

    evaluate_once = True

    def __init__(self, estimator, param_distributions, sampler, *, n_iter=10, scoring=None, n_jobs=None,
                 refit=True, cv=None, verbose=0, pre_dispatch="2*n_jobs", random_state=None,
                 error_score=np.nan, return_train_score=False):
        self.param_distributions = param_distributions
        self.sampler = sampler
        self.n_iter = n_iter
        self.study = None
        self.best_params_ = None
        self.best_score_ = None
        self.random_state = random_state
        BaseSearchCV.__init__(self, estimator=estimator, scoring=scoring, n_jobs=n_jobs, refit=refit, cv=cv,
                              verbose=verbose, pre_dispatch=pre_dispatch, error_score=error_score,
                              return_train_score=return_train_score)

    def _suggest_param(self, trial, param_name, param_distribution):
        """The value that `trial` suggests for one parameter of the search space."""
        if isinstance(param_distribution, list):
            return trial.suggest_categorical(param_name, param_distribution)
        if isinstance(param_distribution, (rv_continuous, rv_continuous_frozen)):
            return trial.suggest_float(param_name, float(param_distribution.ppf(EPS)),
                                       float(param_distribution.ppf(1 - EPS)))
        if isinstance(param_distribution, (rv_discrete, rv_discrete_frozen)):
            return trial.suggest_int(param_name, int(param_distribution.ppf(EPS)),
                                     int(param_distribution.ppf(1 - EPS)))
        raise ValueError("Unsupported parameter type for %s: %s" % (param_name, type(param_distribution)))

    def _run_search(self, evaluate_candidates):
        optuna = import_optuna()
        if not isinstance(self.scoring, dict) or not self.scoring:
            raise TypeError("OptunaSearchCV needs `scoring` as a dict of metric names to scorers; "
                            "its first metric is the objective.")
        check_count("n_iter", self.n_iter)
        objective = "mean_test_%s" % next(iter(self.scoring))

        def objective_func(trial):
            candidate = {name: self._suggest_param(trial, name, space)
                         for name, space in self.param_distributions.items()}
            return float(self._evaluate(evaluate_candidates, [candidate], objective)[0])

        with _QuietOptuna(optuna, not self.verbose):
            self.study = optuna.create_study(direction="maximize", sampler=self.sampler)
            self.study.optimize(objective_func, n_trials=self.n_iter)
            self._end_search()
            self.best_params_ = self.study.best_params
            self.best_score_ = self.study.best_value


def build_sampler(optuna, sampler, sampler_args):
    """The Optuna sampler named `sampler`, built with a copy of `sampler_args` as keywords."""
    kwargs = dict(sampler_args) if sampler_args is not None else {}
    for name, cls in _SAMPLERS:
        if sampler == name:
            return getattr(optuna.samplers, cls)(**kwargs)
    raise ValueError("Unknown sampler %r; expected one of %s."
                     % (sampler, ", ".join('"%s"' % name for name, _ in _SAMPLERS)))


class ModelTuneOptuna:
    """Optuna search of a model's hyper-parameters on one split of a dataset.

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
        self.key = "model_tune_optuna"

    @strict_args
    def run(self, param_distributions: dict, dataset: str = "train", n_iter: int = 10, sampler: str = "tpe",
            sampler_args: dict = None, metric: "Union[str, Tuple]" = None, n_jobs: int = None, cv=None,
            error_score=np.nan, random_state: int = 0):
        """Tune the model with an Optuna study.

        Parameters
        ----------
        param_distributions : dict
            Parameter name to a list of categories or a continuous or discrete SciPy
            distribution.
        dataset : {"main", "train", "test"}, default="train"
            The split searched.
        n_iter : int, default=10
            Number of trials.
        sampler : {"grid", "random", "tpe", "cma-es", "gp", "qmc"}, default="tpe"
            The Optuna sampler, by name (exact and case-sensitive).
        sampler_args : dict, default=None
            Keyword arguments of the sampler (its "seed", for instance); the sampler
            gets nothing else.
        metric : str or tuple of str, default=None
            Metric name(s) of `METRIC_DICT`; None uses the task type's default. The
            first is the objective, and the table is sorted by it.
        n_jobs : int, default=None
            Parallel jobs of the fits (None: one; -1: all processors). Results are
            those of a serial run.
        cv : int, splitter or iterable, default=None
            Cross-validation: None (5 folds), a number of folds, a splitter, or
            (train positions, test positions) pairs.
        error_score : "raise" or float, default=NaN
            Score of a candidate whose fit fails; the study goes on with the next
            trial. "raise" lets the failure propagate.
        random_state : int, default=0
            Handed to the search; the sampler is seeded only through `sampler_args`.

        With sample weights in the dataset, the fits use them and every fold's
        score is weighted by them too. Two-class metrics take the model's
        `classes_[1]` as the positive class.

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "model_tune_optuna"
            - data : name of the dataset
            - model : name of the model
            - inputs : the arguments of the call
            - value : the search's `cv_results_`, one row per trial
            - table : pandas.DataFrame, one row per trial (labelled by its position
              in `value`): the parameters, the metrics (natural sign),
              "<metric>_rank" for each metric and "mean_fit_time", sorted by the
              first metric's rank
            - options : a box plot under (parameter, metric) for each pair, and
              "parallel", the parallel-coordinates chart

        Raises
        ------
        ImportError
            When Optuna cannot be imported.
        """
        inputs = {"cv": cv, "dataset": dataset, "error_score": error_score, "metric": metric, "n_iter": n_iter,
                  "n_jobs": n_jobs, "param_distributions": param_distributions, "random_state": random_state,
                  "sampler": sampler, "sampler_args": sampler_args}
        optuna = import_optuna()
        check_count("n_iter", n_iter)
        metrics = tune_metrics(metric, self.dataset.task_type)
        scoring = tune_scoring(metrics)
        data = read_split(self.dataset, dataset)
        sampler_obj = build_sampler(optuna, sampler, sampler_args)
        search = OptunaSearchCV(estimator=self.model, param_distributions=param_distributions,
                                n_iter=n_iter, sampler=sampler_obj, scoring=scoring, cv=cv, refit=False,
                                n_jobs=n_jobs, error_score=error_score, random_state=random_state)
        return fit_and_report(self, search, data, inputs, param_distributions, metrics, scoring,
                              "HPO (Optuna Search)", own_search=True)
