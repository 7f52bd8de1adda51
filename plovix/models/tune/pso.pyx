# cython: annotation_typing=False
"""Particle-swarm search of hyper-parameters, and its front end `ModelTunePSO`.

Every particle is one setting of all tuned parameters, encoded as a point of a box of
real coordinates: a real parameter is one coordinate (or several, for a vector given by
arrays of bounds), an integer one is rounded, and a categorical one is the rounded index
of its category. The swarm follows the global-best (star topology) rule; every point it
visits is cross-validated by scikit-learn's search base class, which keeps them all in
`cv_results_`.

The swarm draws from its own generator, seeded by `random_state`: the process-wide
NumPy generator is left alone, and a seed gives the same draws as seeding the legacy
global generator with it. Importing this module changes nothing outside it: no file is
touched and no logging configuration is changed.
"""

import logging

import numpy as np
from sklearn.model_selection._search import BaseSearchCV

from ...utils.helper import strict_args
from .utils import KeepFailedCandidates, check_count, fit_and_report, read_split, tune_metrics, tune_scoring

_logger = logging.getLogger(__name__)


# ----------------------------------------------------------------- swarm mechanics
class Swarm:
    """State of a particle swarm; costs are minimised.

    `best_pos` is None until a global best has been chosen.
    """

    def __init__(self, position, velocity, options):
        n_particles = position.shape[0]
        self.n_particles = n_particles
        self.dimensions = position.shape[1]
        self.options = dict(options)
        self.position = position
        self.velocity = velocity
        self.current_cost = np.full(n_particles, np.inf)
        self.pbest_pos = position.copy()
        self.pbest_cost = np.full(n_particles, np.inf)
        self.best_pos = None
        self.best_cost = np.inf


def create_swarm(n_particles, dimensions, options, bounds, rng):
    """A swarm of positions drawn uniformly within `bounds` = (lower, upper) and velocities
    drawn uniformly from [0, 1), in this order, from the generator `rng`."""
    lower = np.repeat(np.asarray(bounds[0], dtype=np.float64)[np.newaxis, :], n_particles, axis=0)
    upper = np.repeat(np.asarray(bounds[1], dtype=np.float64)[np.newaxis, :], n_particles, axis=0)
    position = rng.uniform(low=lower, high=upper, size=(n_particles, dimensions))
    velocity = rng.random_sample(size=(n_particles, dimensions))
    return Swarm(position, velocity, options)


def compute_pbest(swarm):
    """(personal-best positions, costs): a particle whose current cost is strictly lower
    than its personal best takes its current position and cost."""
    better = swarm.current_cost < swarm.pbest_cost
    pos = np.where(better[:, np.newaxis], swarm.position, swarm.pbest_pos)
    cost = np.where(better, swarm.current_cost, swarm.pbest_cost)
    return pos, cost


def star_gbest(swarm):
    """(global-best position, cost) of the star topology: the personal best of lowest
    cost (the first particle on ties) when it beats the current global best, or when
    there is none yet."""
    k = int(np.argmin(swarm.pbest_cost))
    cost = swarm.pbest_cost[k]
    if swarm.best_pos is None or cost < swarm.best_cost:
        return swarm.pbest_pos[k].copy(), float(cost)
    return swarm.best_pos, swarm.best_cost


def star_velocity(swarm, rng):
    """Global-best velocity rule: w * v + c1 * r1 * (pbest - x) + c2 * r2 * (gbest - x),
    r1 then r2 drawn uniformly from [0, 1) per coordinate; no clamp."""
    shape = swarm.position.shape
    c1, c2, w = swarm.options["c1"], swarm.options["c2"], swarm.options["w"]
    cognitive = c1 * rng.uniform(0, 1, shape) * (swarm.pbest_pos - swarm.position)
    social = c2 * rng.uniform(0, 1, shape) * (swarm.best_pos - swarm.position)
    return w * swarm.velocity + cognitive + social


def _costs(scores):
    # a failed fit scored NaN is the worst cost, so that any working candidate beats it
    cost = -np.asarray(scores, dtype=np.float64)
    return np.where(np.isnan(cost), np.inf, cost)


def _is_number(value):
    return isinstance(value, (int, float, np.integer, np.floating)) and not isinstance(value, (bool, np.bool_))


def _numeric_bounds(name, entry):
    """(low, high) of a numerical parameter as float arrays, or a ValueError in the user's terms."""
    if not isinstance(entry, (list, tuple, np.ndarray)) or len(entry) != 2:
        raise ValueError('The bounds of %r must be [low, high]; got %r. To search among listed values, declare '
                         'it "categorical" in param_types.' % (name, entry))
    pieces = []
    for bound in entry:
        items = bound.ravel().tolist() if isinstance(bound, np.ndarray) else [bound]
        if not items or not all(_is_number(item) for item in items):
            raise ValueError('The bounds of %r are not numbers: %r. To search among listed values, declare it '
                             '"categorical" in param_types.' % (name, entry))
        pieces.append(np.asarray(items, dtype=np.float64))
    low, high = pieces
    if low.shape != high.shape:
        raise ValueError("The bounds of %r hold %d and %d values; give low and high of equal length."
                         % (name, low.size, high.size))
    if not (np.isfinite(low).all() and np.isfinite(high).all()):
        raise ValueError("The bounds of %r must be finite numbers; got %r." % (name, entry))
    if (low > high).any():
        raise ValueError("The bounds of %r are swapped: low %s is above high %s; give [low, high]."
                         % (name, entry[0], entry[1]))
    return low, high


def _generator(random_state):
    if isinstance(random_state, np.random.RandomState):
        return random_state
    return np.random.RandomState(random_state)


class PSOSearchCV(KeepFailedCandidates, BaseSearchCV):
    """Particle-swarm search over real, integer and categorical hyper-parameters.

    Parameters
    ----------
    estimator : estimator object
        The model whose copies are cross-validated.
    param_bounds : dict
        Parameter name to [low, high] (low and high may be one-dimensional arrays of
        equal length: a vector parameter) or to the list of its categories.
    n_iter : int, default=10
        Swarm iterations. Each evaluates the particles' positions and their personal
        bests; a parameter set is evaluated once per search, so `cv_results_` holds at most
        n_iter * n_particles candidates, one per distinct set (a personal best is a position met before).
    n_particles : int, default=10
        Number of particles.
    param_types : dict, default=None
        Parameter name to "int", "categorical" or "float"; a parameter not named is
        real-valued.
    scoring : dict, default=None
        Metric name to scorer; the first metric's mean test score is maximised.
    n_jobs : int, default=None
        Parallel jobs of the cross-validation fits.
    refit : bool or str, default=True
        As for scikit-learn's searches; False or a metric name with a dict `scoring`.
    cv : int, cross-validation generator or iterable, default=None
        The cross-validation splits.
    verbose : int, default=0
        When true, print "PSO iteration %d." at the start of every iteration.
    pre_dispatch : int or str, default="2*n_jobs"
        Jobs dispatched at once in parallel runs.
    random_state : int or RandomState, default=None
        Seed of the swarm's own generator; None draws a fresh seed.
    error_score : "raise" or float, default=NaN
        Score of a candidate whose fit fails. The swarm treats a NaN score as the
        worst cost and goes on, also when every particle of an iteration fails.

    An empty `param_bounds`, a category list that is empty, bounds that are no
    [low, high] pair of numbers (a list of words not declared "categorical", for
    instance) or whose low is above high are refused with a ValueError at
    construction.
    return_train_score : bool, default=False
        Whether `cv_results_` holds training scores.
    """

    evaluate_once = True

    def __init__(self, estimator, param_bounds, *, n_iter=10, n_particles=10, param_types=None, scoring=None,
                 n_jobs=None, refit=True, cv=None, verbose=0, pre_dispatch="2*n_jobs", random_state=None,
                 error_score=np.nan, return_train_score=False):
        self.param_bounds = param_bounds
        self.param_types = param_types
        self.n_iter = n_iter
        self.n_particles = n_particles
        self.random_state = random_state
        self._init_pso()
        BaseSearchCV.__init__(self, estimator=estimator, scoring=scoring, n_jobs=n_jobs, refit=refit, cv=cv,
                              verbose=verbose, pre_dispatch=pre_dispatch, error_score=error_score,
                              return_train_score=return_train_score)

    def _init_pso(self):
        """Encode the parameters as coordinates: `dimensions`, `index_list`, `bounds`
        and the swarm coefficients `options`."""
        if self.param_types is None:
            self.param_types = {}
        if not isinstance(self.param_bounds, dict) or not self.param_bounds:
            raise ValueError("param_bounds is empty: give each tuned parameter its [low, high] bounds or, "
                             'declared "categorical", its list of categories.')
        lower = []
        upper = []
        index_list = []
        start = 0
        for name, entry in self.param_bounds.items():
            if self.param_types.get(name) == "categorical":
                if not isinstance(entry, (list, tuple, np.ndarray)) or len(entry) == 0:
                    raise ValueError("The categorical parameter %r has no categories; list at least one." % (name,))
                low, high, width = -0.5, len(entry) - 0.5, 1
            else:
                low, high = _numeric_bounds(name, entry)
                width = entry[0].size if isinstance(entry[0], np.ndarray) else 1
            lower.append(np.atleast_1d(np.asarray(low, dtype=np.float64)).ravel())
            upper.append(np.atleast_1d(np.asarray(high, dtype=np.float64)).ravel())
            index_list.append(np.arange(start, start + width))
            start += width
        self.dimensions = start
        self.index_list = index_list
        self.bounds = (np.concatenate(lower), np.concatenate(upper))
        self.options = {"c1": 0.3, "c2": 0.5, "w": 0.9}

    def _get_params(self, position):
        """Decode particle positions (one row each) into candidate parameter dictionaries."""
        rows = np.clip(np.asarray(position, dtype=np.float64).reshape(-1, self.dimensions),
                       self.bounds[0], self.bounds[1])
        categories = {name: np.asarray(entry) for name, entry in self.param_bounds.items()
                      if self.param_types.get(name) == "categorical"}
        candidates = []
        for row in rows:
            candidate = {}
            for name, index in zip(self.param_bounds, self.index_list):
                value = row[index]
                kind = self.param_types.get(name)
                if kind == "int":
                    value = np.rint(value).astype(np.int64)
                elif kind == "categorical":
                    cats = categories[name]
                    # an even number of categories rounds its upper bound n - 0.5 up to n
                    value = cats[np.clip(np.rint(value).astype(np.int64), 0, cats.shape[0] - 1)]
                candidate[name] = value.item() if value.size == 1 else value
            candidates.append(candidate)
        return candidates

    def _run_search(self, evaluate_candidates):
        """Search n_iter candidates from param_bounds"""
        if not isinstance(self.scoring, dict) or not self.scoring:
            raise TypeError("PSOSearchCV needs `scoring` as a dict of metric names to scorers; "
                            "its first metric is the objective.")
        check_count("n_iter", self.n_iter)
        check_count("n_particles", self.n_particles)
        objective = "mean_test_%s" % next(iter(self.scoring))
        rng = _generator(self.random_state)
        n = self.n_particles
        swarm = create_swarm(n_particles=n, dimensions=self.dimensions, options=self.options,
                             bounds=self.bounds, rng=rng)
        for i in range(self.n_iter):
            if self.verbose:
                print("PSO iteration %d." % i)
            _logger.debug("PSO iteration %d.", i)
            swarm.current_cost = _costs(self._evaluate(evaluate_candidates, self._get_params(swarm.position),
                                                       objective))
            swarm.pbest_cost = _costs(self._evaluate(evaluate_candidates, self._get_params(swarm.pbest_pos),
                                                     objective))
            swarm.pbest_pos, swarm.pbest_cost = compute_pbest(swarm)
            swarm.best_pos, swarm.best_cost = star_gbest(swarm)
            swarm.velocity = star_velocity(swarm, rng)
            swarm.position = swarm.position + swarm.velocity
        self._end_search()


class ModelTunePSO:
    """Particle-swarm search of a model's hyper-parameters on one split of a dataset.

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
        self.key = "model_tune_pso"

    @strict_args
    def run(self, param_bounds: dict, param_types: dict = None, dataset: str = "train", n_iter: int = 10,
            n_particles: int = 10, metric: "Union[str, Tuple]" = None, n_jobs: int = None, cv=None,
            error_score=np.nan, random_state: int = 0):
        """Tune the model with a particle swarm.

        Parameters
        ----------
        param_bounds : dict
            Parameter name to [low, high] (arrays of equal length for a vector
            parameter) or to the list of its categories.
        param_types : dict, default=None
            Parameter name to "float", "int" or "categorical"; others are real-valued.
        dataset : {"main", "train", "test"}, default="train"
            The split searched.
        n_iter : int, default=10
            Swarm iterations.
        n_particles : int, default=10
            Particles per iteration.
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
            Score of a candidate whose fit fails; "raise" lets the failure propagate.
        random_state : int, default=0
            Seed of the swarm: the same seed visits the same candidates.

        With sample weights in the dataset, the fits use them and every fold's
        score is weighted by them too. Two-class metrics take the model's
        `classes_[1]` as the positive class.

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "model_tune_pso"
            - data : name of the dataset
            - model : name of the model
            - inputs : the arguments of the call
            - value : the search's `cv_results_` (every distinct parameter set the
              swarm visited, in the order first evaluated)
            - table : pandas.DataFrame, one row per candidate (labelled by its
              position in `value`): the parameters with one-dimensional results,
              the metrics (natural sign), "<metric>_rank" for each metric and
              "mean_fit_time", sorted by the first metric's rank
            - options : a box plot under (parameter, metric) for each pair of a
              parameter with scalar values and a metric, and "parallel", the
              parallel-coordinates chart
        """
        inputs = {"cv": cv, "dataset": dataset, "error_score": error_score, "metric": metric, "n_iter": n_iter,
                  "n_jobs": n_jobs, "n_particles": n_particles, "param_bounds": param_bounds,
                  "param_types": param_types, "random_state": random_state}
        check_count("n_iter", n_iter)
        check_count("n_particles", n_particles)
        metrics = tune_metrics(metric, self.dataset.task_type)
        scoring = tune_scoring(metrics)
        data = read_split(self.dataset, dataset)
        search = PSOSearchCV(estimator=self.model, param_bounds=param_bounds, param_types=param_types,
                             n_iter=n_iter, n_particles=n_particles, scoring=scoring, cv=cv, refit=False,
                             n_jobs=n_jobs, error_score=error_score, random_state=random_state)
        return fit_and_report(self, search, data, inputs, param_bounds, metrics, scoring, "HPO (PSO Search)",
                              own_search=True)
