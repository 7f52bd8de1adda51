# cython: annotation_typing=False
"""Boosted GLM-leaf trees: additive ensembles of shallow trees whose leaves hold linear models."""

import numbers
import time

import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin
from sklearn.model_selection import train_test_split
from sklearn.utils import check_array
from sklearn.utils.extmath import softmax
from sklearn.utils.validation import _num_samples, check_is_fitted

from libc.stdint cimport int64_t

from pvx_glmtree cimport glmtree_log_loss

from .glmtree import (VALUE_LIMIT, GlmFitCache, PxGLMTreeRegressor, check_columns_finite, check_feature_count,
                      take_rows)
from ..base import ModelBaseClassifier, ModelBaseRegressor, refuse_text
from ...testsuite.interpret.fanova.base import InterpretFANOVA
from ...testsuite.interpret.fanova.tree_linear.extractor.glmleafboost import InterpretBGLMTree
from ...utils.helper import strict_args

_XFAIL = {"check_sample_weights_invariance": "zero sample_weight is not equivalent to removing samples"}


def _finite_matrix(X, names, limit=None):
    """X as a 2-D float array, refused with the column's name when it holds NaN or infinity."""
    refuse_text(X, names)
    X = check_array(X, dtype=np.float64, ensure_all_finite=False)
    check_columns_finite(X, names, limit)
    return X


def _log_loss(label, pred, sample_weight=None):
    """The mean of -(y log p + (1 - y) log(1 - p)) over labels y and probabilities p
    clipped to [1e-7, 1 - 1e-7], weighted by `sample_weight` when given; in one pass,
    as a booster takes it after every tree."""
    cdef const double[::1] y = np.ascontiguousarray(label, dtype=np.float64).reshape(-1)
    cdef const double[::1] p = np.ascontiguousarray(pred, dtype=np.float64).reshape(-1)
    cdef const double[::1] w
    cdef const double* wp = NULL
    cdef double total = 0.0, loss
    cdef int64_t n = y.shape[0]
    if p.shape[0] != n:
        raise ValueError("label and pred must hold one value per row.")
    if sample_weight is not None:
        w = np.ascontiguousarray(sample_weight, dtype=np.float64).reshape(-1)
        if w.shape[0] != n:
            raise ValueError("sample_weight must hold one value per row.")
        if n > 0:
            wp = &w[0]
    if n == 0:
        return float("nan")
    with nogil:
        loss = glmtree_log_loss(&y[0], &p[0], wp, n, total)
    if total == 0.0:
        raise ZeroDivisionError("Weights sum to zero, can't be normalized")
    return float(loss)


class BaseGLMLeafBooster(BaseEstimator):

    def __init__(self, n_estimators=100, learning_rate=1.0, n_epoch_no_change=5, max_depth=1, min_samples_leaf=50,
                 min_impurity_decrease=0, split_custom=None, n_screen_grid=1, n_feature_search=5, n_split_grid=20,
                 reg_lambda=None, clip_predict=True, verbose=True, val_ratio=0.2, random_state=0):
        self.n_estimators = n_estimators
        self.learning_rate = learning_rate
        self.n_epoch_no_change = n_epoch_no_change
        self.max_depth = max_depth
        self.split_custom = split_custom
        self.min_samples_leaf = min_samples_leaf
        self.min_impurity_decrease = min_impurity_decrease
        self.n_screen_grid = n_screen_grid
        self.n_feature_search = n_feature_search
        self.n_split_grid = n_split_grid
        self.reg_lambda = reg_lambda
        self.clip_predict = clip_predict
        self.verbose = verbose
        self.val_ratio = val_ratio
        self.random_state = random_state

    def fit(self, X, y, sample_weight=None):
        """fit the GLMTree Boosting model

        Parameters
        ----------
        X : np.ndarray of shape (n_samples, n_features)
            Data features.
        y : np.ndarray of shape (n_samples,)
            Target response.
        sample_weight : np.ndarray of shape (n_samples,), default=None
            Sample weight.

        Returns
        -------
        self : Estimator instance.
        """
        start = time.time()
        self._check_settings()
        names = [str(c) for c in X.columns] if hasattr(X, "columns") else None
        X, y, sample_weight = self._validate_fit_inputs(
            _finite_matrix(X, names, VALUE_LIMIT), y, sample_weight)
        check_feature_count(X.shape[1])
        self.estimators_ = []
        self.learning_rates_ = [1] + [self.learning_rate] * (self.n_estimators - 1)
        self.tr_idx_, self.val_idx_ = train_test_split(np.arange(X.shape[0]), test_size=self.val_ratio,
                                                       random_state=self.random_state)
        if not np.sum(sample_weight[self.val_idx_]) > 0:
            raise ValueError("The sample weights of the %d validation rows (val_ratio=%r) sum to zero, so the "
                             "validation loss is undefined: give them positive weights or change random_state."
                             % (len(self.val_idx_), self.val_ratio))
        self._feature_names = names
        self._fit(X, y, sample_weight)
        self.time_cost_ = time.time() - start
        self.is_fitted_ = True
        return self

    def _check_settings(self):
        n = self.n_estimators
        if not isinstance(n, numbers.Integral) or isinstance(n, (bool, np.bool_)) or n < 0:
            raise ValueError("n_estimators must be an integer of at least 0, got %r." % (n,))
        rate = self.learning_rate
        if (not isinstance(rate, numbers.Real) or isinstance(rate, (bool, np.bool_)) or not np.isfinite(rate)
                or rate < 0):
            raise ValueError("learning_rate must be a non-negative finite number, got %r." % (rate,))
        # the trees' own settings, checked before any work rather than at the first tree
        self._new_tree()._settings()

    def _new_tree(self):
        return PxGLMTreeRegressor(max_depth=self.max_depth, min_samples_leaf=self.min_samples_leaf,
                                  min_impurity_decrease=self.min_impurity_decrease, split_custom=self.split_custom,
                                  n_screen_grid=self.n_screen_grid, n_feature_search=self.n_feature_search,
                                  n_split_grid=self.n_split_grid, reg_lambda=self.reg_lambda,
                                  clip_predict=self.clip_predict, simplified=self.simplified,
                                  random_state=self.random_state)

    def get_raw_output(self, x):
        """The additive raw output of the ensemble: the sum of each tree's weight times its prediction.

        Parameters
        ----------
        x : np.ndarray of shape (n_samples, n_features)
            Data features, passed to every tree unchanged.

        Returns
        -------
        np.ndarray of shape (n_samples,)
            The raw output (log-odds of class 1 for the classifier); zeros when the
            ensemble holds no tree.
        """
        # one value per row even without trees: the intercept, zero
        pred = np.zeros(_num_samples(x))
        for i, tree in enumerate(self.estimators_):
            pred += self.learning_rates_[i] * tree.predict(x)
        return pred

    def extract_model_info(self, X, feature_names, feature_types):
        """Unwrap the fitted ensemble into an intercept, main effects and pairwise interactions.

        Parameters
        ----------
        X : np.ndarray of shape (n_samples, n_features)
            The rows on which the effects are purified.
        feature_names : list of str
            The feature names, one per column of `X`.
        feature_types : list of str
            The feature types, one per column of `X`.
        """
        # non-finite rows would make every purified effect, and so every importance, zero
        X = _finite_matrix(X, feature_names)
        unwrapper = InterpretBGLMTree(model=self, feature_names=feature_names, feature_types=feature_types,
                                      purification=True, is_boost=True)
        unwrapper.fit(X)
        self.plovix_effects_ = unwrapper.effects_
        self.plovix_intercept_ = unwrapper.intercept_
        self.predict_effect = unwrapper._predict_effect

    def interpret(self, dataset):
        """Interpret the model on a dataset with the functional-ANOVA views.

        Parameters
        ----------
        dataset : DatasetStore
            The dataset whose training rows (`train_x`), feature names and types are used.

        Returns
        -------
        InterpretFANOVA
            The interpreter built on this model and `dataset`.
        """
        self.extract_model_info(X=dataset.train_x, feature_names=dataset.feature_names,
                                feature_types=dataset.feature_types)
        return InterpretFANOVA(model=self, dataset=dataset)


class PxGLMLeafBoostRegressor(RegressorMixin, BaseGLMLeafBooster, ModelBaseRegressor):
    """GLMTree Boosting regressor using residual-based boosting.

    A gradient boosting regressor that uses GLMTree base models to fit the residuals
    iteratively. Each tree has both linear and non-linear components (a split and a
    ridge-regularised linear model per leaf), which captures complex relationships
    while the ensemble stays interpretable.

    Parameters
    ----------
    name : str, default=None
        Model identifier name for reference.
    n_estimators : int, default=100
        Number of boosting iterations (trees) at most; 0 gives a model without
        trees, which predicts 0 (its intercept) for every row.
    max_depth : int, default=1
        Greatest tree depth; the model is most interpretable at depth 1.
    learning_rate : float, default=1.0
        Shrinkage (non-negative) applied to each tree's contribution from the second
        tree on.
    n_epoch_no_change : int, default=5
        Early-stopping patience: iterations without a better validation loss tolerated.
    min_samples_leaf : int, default=50
        Fewest samples in a leaf.
    min_impurity_decrease : float, default=0
        Least decrease of impurity for a split.
    split_custom : dict, default=None
        Custom split points per feature (feature column index -> list of points).
    n_screen_grid : int, default=1
        Grid size of the first screening of split points.
    n_feature_search : int, default=5
        Number of features kept after the screening.
    n_split_grid : int, default=20
        Grid size of the fine search of split points.
    reg_lambda : float, default=0.1
        Regularisation strength of the leaves' linear parts (a ridge penalty on the
        standardised slopes).
    clip_predict : bool, default=False
        Whether predictions are clipped to the range of the training data.
    simplified : bool, default=True
        Use simplified partial linear regression for the splits.
    verbose : bool, default=False
        Whether training progress is printed.
    val_ratio : float, default=0.2
        Share of the rows used for validation.
    random_state : int, default=0
        Seed of the validation split and of every tree.

    Attributes
    ----------
    estimators_ : list of PxGLMTreeRegressor
        The fitted GLMTree models.
    n_features_in_ : int
        The number of input features.
    """

    @strict_args
    def __init__(self, name: str = None, n_estimators=100, max_depth=1, learning_rate=1.0, n_epoch_no_change=5,
                 min_samples_leaf=50, min_impurity_decrease=0, split_custom=None, n_screen_grid=1, n_feature_search=5,
                 n_split_grid=20, reg_lambda=0.1, clip_predict=False, simplified=True, verbose=False, val_ratio=0.2,
                 random_state=0):
        self.name = name
        BaseGLMLeafBooster.__init__(
            self, n_estimators=n_estimators, learning_rate=learning_rate, n_epoch_no_change=n_epoch_no_change,
            max_depth=max_depth, min_samples_leaf=min_samples_leaf, min_impurity_decrease=min_impurity_decrease,
            split_custom=split_custom, n_screen_grid=n_screen_grid, n_feature_search=n_feature_search,
            n_split_grid=n_split_grid, reg_lambda=reg_lambda, clip_predict=clip_predict, verbose=verbose,
            val_ratio=val_ratio, random_state=random_state)
        self.simplified = simplified

    def _more_tags(self):
        """Internal function for skipping some sklearn estimator checks."""
        return {"_xfail_checks": dict(_XFAIL)}

    @staticmethod
    def _get_loss(label, pred, sample_weight=None):
        """method to calculate the MSE loss"""
        return np.average((label - pred) ** 2, axis=0, weights=sample_weight)

    def _fit(self, X, y, sample_weight):
        """fit the GLMTree Boosting model

        Parameters
        ----------
        X : np.ndarray of shape (n_samples, n_features)
            Data features.
        y : np.ndarray of shape (n_samples,)
            Target response.
        sample_weight : np.ndarray of shape (n_samples,)
            Sample weight.
        """
        tr, val = self.tr_idx_, self.val_idx_
        # one copy of the training rows serves every tree; the residuals are kept apart
        # for the training and the validation rows, so no tree scatters or gathers them
        X_tr, w_tr, w_val = take_rows(X, tr), sample_weight[tr], sample_weight[val]
        X_val = take_rows(X, val)
        z_tr = np.array(y[tr], dtype=np.float64)
        z_val = np.array(y[val], dtype=np.float64)
        # the validation loss is the mean of w z^2 over the weights, as np.average takes it
        w_val = np.ascontiguousarray(w_val, dtype=np.float64)
        w_val_total = w_val.sum()
        val_terms = np.empty(len(val))
        # the residuals are updated in place: the training rows' by the next tree's fit,
        # in its first sweep of X (unclipped trees), the validation rows' here
        step_tr = np.empty(len(tr))
        deferred = not self.clip_predict
        # every tree of the run takes the same settings, checked once
        settings = self._new_tree()._settings()
        loss_opt = np.inf
        early_stop_count = 0
        if self.verbose:
            print("#### PxGLMLeafBoost Training ####")
        # the trees share the sums over the training rows that do not involve the response
        cache = GlmFitCache(X_tr, w_tr, self.split_custom, self._feature_names, checked=True)
        validation = (X_val, z_val, w_val, val_terms)
        for i in range(self.n_estimators):
            tree = self._new_tree()
            rate = self.learning_rates_[i]
            # the validation rows were checked once, before the first tree
            if deferred:
                # their update comes with the fit
                tree._fit_shared(cache, z_tr, deferred_rate=rate, settings=settings, validation=validation)
            else:
                # the training rows' prediction comes from the tree's fit
                tree._fit_shared(cache, z_tr, settings=settings)
                np.subtract(z_tr, np.multiply(cache.fitted, rate, out=step_tr), out=z_tr)
                tree._update_rows(cache, X_val, z_val, w_val, val_terms, rate, settings["n_threads"])
            loss_new = tree._validation_loss(val_terms, w_val_total)
            if self.verbose:
                print("Iteration " + str(i + 1) + " with validation loss " + format(loss_new, "0.5f"))
            if loss_opt > loss_new:
                loss_opt = loss_new
                early_stop_count = 0
            else:
                early_stop_count += 1
            if early_stop_count > self.n_epoch_no_change:
                if self.verbose:
                    print("Training is terminated as validation loss stops decreasing.")
                return
            self.estimators_.append(tree)
        if self.verbose:
            print("Training is terminated as max_epoch is reached.")

    def _predict(self, X):
        """output prediction for given samples

        Parameters
        ----------
        X : np.ndarray of shape (n_samples, n_features)
            Data features.

        Returns
        -------
        np.ndarray of shape (n_samples,)
            The predictions.
        """
        X = check_array(X)
        check_is_fitted(self)
        return self.get_raw_output(X)


class PxGLMLeafBoostClassifier(ClassifierMixin, BaseGLMLeafBooster, ModelBaseClassifier):
    """GLMTree Boosting classifier using residual-based boosting.

    A two-class LogitBoost classifier whose base models are GLMTrees: every iteration
    fits one tree to the working response with the weights p(1 - p) (times the
    caller's sample weights) and adds its prediction, scaled by the learning rate, to
    the log-odds of class 1. Training stops early when the validation log loss stops
    improving.

    Parameters
    ----------
    name : str, default=None
        Model identifier name.
    n_estimators : int, default=100
        Number of boosting iterations (trees) to fit; 0 gives a model without trees,
        whose probabilities are 0.5 for every row.
    learning_rate : float, default=1.0
        Shrinkage (non-negative) applied to each tree's contribution (not to the
        first tree).
    n_epoch_no_change : int, default=5
        Early-stopping patience in iterations.
    max_depth : int, default=1
        Maximum tree depth; the model is most interpretable at depth 1.
    min_samples_leaf : int, default=50
        Minimum samples in a leaf.
    min_impurity_decrease : float, default=0
        Minimum impurity decrease to split a node.
    split_custom : dict, default=None
        Custom split points per feature (feature column index -> list of points).
    n_screen_grid : int, default=1
        Grid size for the initial split-point screening.
    n_feature_search : int, default=5
        Number of features considered after screening.
    n_split_grid : int, default=20
        Grid size for the fine split-point search.
    reg_lambda : float, default=0.1
        Regularisation strength of the leaves' linear parts (a ridge penalty on the
        standardised slopes).
    clip_predict : bool, default=False
        Whether a tree clips its predictions to the training range.
    simplified : bool, default=True
        Simplified partial linear regression for splits.
    verbose : bool, default=False
        Print training progress.
    val_ratio : float, default=0.2
        Share of the rows held out for validation.
    random_state : int, default=0
        Random seed (validation split and every base learner).

    Attributes
    ----------
    estimators_ : list of PxGLMTreeRegressor
        The fitted GLMTree models.
    n_features_in_ : int
        The number of input features.
    """

    @strict_args
    def __init__(self, name: str = None, n_estimators=100, learning_rate=1.0, n_epoch_no_change=5, max_depth=1,
                 min_samples_leaf=50, min_impurity_decrease=0, split_custom=None, n_screen_grid=1, n_feature_search=5,
                 n_split_grid=20, reg_lambda=0.1, clip_predict=False, simplified=True, verbose=False, val_ratio=0.2,
                 random_state=0):
        self.name = name
        BaseGLMLeafBooster.__init__(
            self, n_estimators=n_estimators, learning_rate=learning_rate, n_epoch_no_change=n_epoch_no_change,
            max_depth=max_depth, min_samples_leaf=min_samples_leaf, min_impurity_decrease=min_impurity_decrease,
            split_custom=split_custom, n_screen_grid=n_screen_grid, n_feature_search=n_feature_search,
            n_split_grid=n_split_grid, reg_lambda=reg_lambda, clip_predict=clip_predict, verbose=verbose,
            val_ratio=val_ratio, random_state=random_state)
        self.simplified = simplified

    def _more_tags(self):
        """Internal function for skipping some sklearn estimator checks."""
        return {"binary_only": True, "_xfail_checks": dict(_XFAIL)}

    def __sklearn_tags__(self):
        tags = super().__sklearn_tags__()
        tags.classifier_tags.multi_class = False
        return tags

    @staticmethod
    def _get_loss(label, pred, sample_weight=None):
        """method to calculate the cross entropy loss"""
        return _log_loss(label, pred, sample_weight)

    @staticmethod
    def _validation_loss(cache):
        """The validation rows' loss after the latest tree, as `_get_loss` gives it, which the
        tree's fit took in its last pass."""
        return cache.logit_loss

    def _fit(self, X, y, sample_weight):
        """fit the GLMTree Boosting model

        Parameters
        ----------
        X : np.ndarray of shape (n_samples, n_features)
            Data features.
        y : np.ndarray of shape (n_samples,)
            Target labels, 0 or 1.
        sample_weight : np.ndarray of shape (n_samples,)
            Sample weight; uniform weights are used when none was given to `fit`.
        """
        tr, val = self.tr_idx_, self.val_idx_
        # every array in the order of its rows: nothing is gathered or scattered per tree
        X_tr, X_val = take_rows(X, tr), take_rows(X, val)
        y_tr = np.ascontiguousarray(y[tr], dtype=np.float64)
        y_val = np.ascontiguousarray(y[val].ravel(), dtype=np.float64)
        sw_tr = np.ascontiguousarray(sample_weight[tr], dtype=np.float64)
        sw_val = np.ascontiguousarray(sample_weight[val], dtype=np.float64)
        z_tr = y_tr * 4 - 2
        w_tr = sw_tr.copy()
        best_loss = np.inf
        raw_tr, raw_val = np.zeros(len(tr)), np.zeros(len(val))
        p_tr, p_val = np.empty(len(tr)), np.empty(len(val))
        hess = np.empty(len(tr))
        no_change = 0
        # the weights change every iteration: the trees share only what depends on the rows
        cache = GlmFitCache(X_tr, None, self.split_custom, self._feature_names, same_weights=False, checked=True)
        # each fit ends in one pass over the training rows that moves their scores and
        # writes the next fit's response and weights (the caller's weights stay in every
        # fit, not only the first) in z_tr and w_tr: finite, within [-8, 8] and at least
        # twice the machine epsilon, so the fit need not check them again; the same pass
        # moves the validation rows' scores and probabilities (checked once, before the first
        # tree) and takes their loss on the fit's workers
        cache.set_logit(y_tr, sw_tr, raw_tr, p_tr, hess, w_tr, z_tr, X_val, raw_val, p_val, y_val, sw_val)
        # every tree of the run takes the same settings, checked once
        settings = self._new_tree()._settings()
        for k in range(self.n_estimators):
            tree = self._new_tree()
            rate = float(self.learning_rates_[k])
            tree._fit_shared(cache, z_tr, w_tr, checked=True, logit_rate=rate, settings=settings)
            loss_new = self._validation_loss(cache)
            if self.verbose:
                print("Iteration " + format(k + 1, "d") + " with validation loss " + format(loss_new, "0.5f"))
            if best_loss > loss_new:
                best_loss = loss_new
                no_change = 0
            else:
                no_change += 1
            if no_change > self.n_epoch_no_change:
                if self.verbose:
                    print("Early stop as validation loss does not decrease for certain iterations.")
                break
            self.estimators_.append(tree)

    def _decision_function(self, X):
        """The raw scores (log-odds of class 1), one per row.

        Parameters
        ----------
        X : np.ndarray of shape (n_samples, n_features)
            Data features.

        Returns
        -------
        np.ndarray of shape (n_samples,)
        """
        X = check_array(X)
        check_is_fitted(self)
        return self.get_raw_output(X)

    def _predict_proba(self, X):
        """The class probabilities, one row per sample: column 0 class 0, column 1 class 1.

        Parameters
        ----------
        X : np.ndarray of shape (n_samples, n_features)
            Data features.

        Returns
        -------
        np.ndarray of shape (n_samples, 2)
        """
        raw = self._decision_function(X)
        pred = np.vstack([-raw, raw]).T / 2
        return softmax(pred, copy=False)
