# cython: annotation_typing=False
"""Mixture-of-experts models: k-means clusters of the rows, one boosted-tree expert per cluster, a soft gate."""

import numpy as np
from sklearn.base import ClassifierMixin, RegressorMixin
from sklearn.cluster import KMeans
from sklearn.dummy import DummyClassifier
from sklearn.linear_model import LogisticRegression
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler
from sklearn.utils.validation import check_array

from ...base import ModelBaseClassifier, ModelBaseRegressor
from ....utils.helper import strict_args
from .xgboost import PxXGBClassifier, PxXGBRegressor


class _ConstantExpert:
    """The expert of a cluster whose rows hold one class: a constant probability, no effects."""

    def __init__(self, probability, name):
        self.probability = float(probability)
        self.name = name
        self.plovix_effects_ = {"main_effect": {}, "interaction": {}}
        self.plovix_intercept_ = 0.0

    def predict_proba(self, X):
        n = len(X)
        return np.column_stack([np.full(n, 1 - self.probability), np.full(n, self.probability)])

    def predict(self, X):
        return (self.predict_proba(X)[:, 1] >= 0.5).astype(float)

    def predict_effect(self, fidx, X):
        return np.zeros(len(X))

    def interpret(self, dataset):
        from ....testsuite.interpret.fanova.base import InterpretFANOVA
        return InterpretFANOVA(model=self, dataset=dataset)


class _MoEBase:
    """Shared fitting and gating of the two mixture-of-experts models."""

    def _expert_params(self):
        params = {"max_depth": self.max_depth, "n_estimators": self.n_estimators,
                  "learning_rate": self.learning_rate, "random_state": self.random_state, "n_jobs": 1}
        if self.monotone_constraints is not None:
            params["monotone_constraints"] = tuple(self.monotone_constraints)
        return params

    def _fit_mixture(self, X, y, sample_weight, expert_factory):
        if not isinstance(self.n_clusters, int) or isinstance(self.n_clusters, bool) or self.n_clusters < 1:
            raise ValueError("n_clusters must be a positive int.")
        X = check_array(X, dtype=float)
        y = np.asarray(y).ravel()
        if len(y) != len(X):
            raise ValueError("X and y must have the same number of rows.")
        w = np.ones(len(y)) if sample_weight is None else np.asarray(sample_weight, dtype=float).ravel()
        self.n_features_in_ = X.shape[1]
        if self.cluster_features is None:
            self.cluster_features_index_ = np.arange(X.shape[1])
        else:
            index = np.asarray(self.cluster_features, dtype=int).ravel()
            if index.size == 0 or index.min() < 0 or index.max() >= X.shape[1]:
                raise ValueError("cluster_features must be column positions of X.")
            self.cluster_features_index_ = index
        if self.n_clusters > len(X):
            raise ValueError("n_clusters must not exceed the number of rows.")
        gate_columns = X[:, self.cluster_features_index_]
        self.scaler_ = StandardScaler().fit(gate_columns)
        scaled = self.scaler_.transform(gate_columns)
        kmeans = KMeans(n_clusters=self.n_clusters, n_init=10, random_state=self.random_state).fit(scaled)
        self.centroids_scaled_ = kmeans.cluster_centers_
        self.centroids_ = self.scaler_.inverse_transform(kmeans.cluster_centers_)
        labels = kmeans.labels_
        self.estimators_ = {}
        self.pr_estimators_ = {}
        for k in range(self.n_clusters):
            key = str(k)
            rows = labels == k
            self.estimators_[key] = expert_factory(key, X[rows], y[rows], w[rows])
            inside = rows.astype(int)
            if inside.min() == inside.max():
                gate = DummyClassifier(strategy="prior").fit(gate_columns, inside)
            else:
                gate = make_pipeline(StandardScaler(), LogisticRegression(max_iter=1000)).fit(gate_columns, inside)
            self.pr_estimators_[key] = gate
        self.is_fitted_ = True
        return self

    def get_pr_weight(self, X):
        """Gate weights of the rows of `X`, normalised per row.

        Parameters
        ----------
        X : np.ndarray of shape (n_samples, n_features)

        Returns
        -------
        (np.ndarray of shape (n_samples, n_clusters), list of str)
            The weights and the expert keys, in the same order.
        """
        X = check_array(X, dtype=float)
        gate_input = X[:, self.cluster_features_index_]
        P = np.column_stack([np.asarray(gate.predict_proba(gate_input))[:, -1]
                             for gate in self.pr_estimators_.values()])
        total = P.sum(axis=1, keepdims=True)
        P = np.where(total > 0, P / np.where(total > 0, total, 1), 1.0 / P.shape[1])
        return P, list(self.pr_estimators_)


@strict_args
def _moe_init(self, name: str = None, n_clusters: int = 3, cluster_features=None, max_depth: int = 2,
              n_estimators: int = 100, learning_rate=0.1, monotone_constraints=None, random_state: int = 0):
    self.name = name
    self.n_clusters = n_clusters
    self.cluster_features = cluster_features
    self.max_depth = max_depth
    self.n_estimators = n_estimators
    self.learning_rate = learning_rate
    self.monotone_constraints = monotone_constraints
    self.random_state = random_state


_DOC_PARAMS = """
    Parameters
    ----------
    name : str, default=None
        The name of the model.
    n_clusters : int, default=3
        Number of clusters, and of experts.
    cluster_features : list of int, default=None
        Column positions read by the clustering and the gate; None: every column.
    max_depth, n_estimators, learning_rate : expert settings, defaults 2, 100, 0.1
        Each expert is a boosted-tree model of depth at most 2, so it unwraps into
        main effects and pairwise interactions.
    monotone_constraints : tuple of -1/0/1, default=None
        Monotone constraints of every expert, one per feature.
    random_state : int, default=0
        Seed of the clustering and the experts.
"""


class PxMoERegressor(RegressorMixin, ModelBaseRegressor, _MoEBase):
    __doc__ = """A mixture of experts for regression.

    The rows are clustered with k-means on the standardised gate columns; one
    expert is trained on the rows of each cluster and one gate (a logistic
    regression "this cluster or not") per expert. The prediction is the
    experts' predictions averaged with the gate probabilities, normalised per row.
    Experts are keyed "0", "1", ... in `estimators_`.
    """ + _DOC_PARAMS

    __init__ = _moe_init

    def fit(self, X, y, sample_weight=None):
        """Cluster the rows, train one expert per cluster and the gates; returns the model."""
        params = self._expert_params()

        def expert(key, X_k, y_k, w_k):
            return PxXGBRegressor(name="Expert " + key, **params).fit(X_k, y_k, sample_weight=w_k)

        return self._fit_mixture(X, y, sample_weight, expert)

    def _predict(self, X):
        X = check_array(X, dtype=float)
        weights, _ = self.get_pr_weight(X)
        preds = np.column_stack([np.asarray(e.predict(X), dtype=float).ravel() for e in self.estimators_.values()])
        return (weights * preds).sum(axis=1)


class PxMoEClassifier(ClassifierMixin, ModelBaseClassifier, _MoEBase):
    __doc__ = """A mixture of experts for binary classification.

    As the regressor, averaging the experts' class-1 probabilities. A cluster
    whose rows hold one class only gets a constant-probability expert (that
    class's probability 1 - 1e-6), which has no effects.
    """ + _DOC_PARAMS

    __init__ = _moe_init

    def fit(self, X, y, sample_weight=None):
        """Cluster the rows, train one expert per cluster and the gates; returns the model."""
        y = np.asarray(y).ravel()
        self.classes_ = np.unique(y)
        if len(self.classes_) != 2:
            raise ValueError("PxMoEClassifier takes a binary target.")
        coded = (y == self.classes_[1]).astype(int)
        params = self._expert_params()

        def expert(key, X_k, y_k, w_k):
            if y_k.min() == y_k.max():
                return _ConstantExpert(1 - 1e-6 if y_k[0] == 1 else 1e-6, "Expert " + key)
            return PxXGBClassifier(name="Expert " + key, **params).fit(X_k, y_k, sample_weight=w_k)

        return self._fit_mixture(X, coded, sample_weight, expert)

    def _predict_proba(self, X):
        X = check_array(X, dtype=float)
        weights, _ = self.get_pr_weight(X)
        p1 = np.column_stack([np.asarray(e.predict_proba(X), dtype=float)[:, 1]
                              for e in self.estimators_.values()])
        p = (weights * p1).sum(axis=1)
        return np.column_stack([1 - p, p])
