# cython: annotation_typing=False
"""Neural-tree models: additive ensembles of depth-one trees with soft splits and linear leaves.

The trees are first grown by boosting hard stumps with ridge leaves; the splits, leaf
models and tree weights then become the parameters of a network that replaces every
hard split by a logistic one (sharpness `nn_temperature`) and is trained end to end
with PyTorch on the CPU, in double precision.
"""

import warnings

import numpy as np
from sklearn.base import ClassifierMixin, RegressorMixin
from sklearn.utils.validation import check_array

from ...base import ModelBaseClassifier, ModelBaseRegressor
from ...glmtree.glmtree import VALUE_LIMIT, check_columns_finite
from .fanova_core import FANOVATreeInterpretBase

try:
    import torch
except ImportError as exc:
    raise ImportError("The neural-tree models need the 'torch' package, which is not installed: "
                      "pip install 'plovix[torch]'.", name=exc.name) from exc


class _Stump:
    """One fitted depth-one tree: `tree_` maps node numbers (root 1) to node records."""

    def __init__(self, feature, threshold, coef_left, intercept_left, coef_right, intercept_right):
        self.tree_ = {
            1: {"is_leaf": False, "left_child_id": 2, "right_child_id": 3, "feature": int(feature),
                "threshold": float(threshold), "coef": np.zeros_like(coef_left), "intercept": 0.0},
            2: {"is_leaf": True, "left_child_id": None, "right_child_id": None, "feature": -2,
                "threshold": -2.0, "coef": coef_left, "intercept": float(intercept_left)},
            3: {"is_leaf": True, "left_child_id": None, "right_child_id": None, "feature": -2,
                "threshold": -2.0, "coef": coef_right, "intercept": float(intercept_right)},
        }

    def predict(self, X):
        root, left, right = self.tree_[1], self.tree_[2], self.tree_[3]
        go_left = X[:, root["feature"]] <= root["threshold"]
        return np.where(go_left, X @ left["coef"] + left["intercept"], X @ right["coef"] + right["intercept"])


def _ridge(X, r, reg):
    # least squares with an unpenalised intercept
    n, p = X.shape
    if n == 0:
        return np.zeros(p), 0.0
    mx = X.mean(axis=0)
    mr = r.mean()
    Xc = X - mx
    coef = np.linalg.solve(Xc.T @ Xc + reg * np.eye(p), Xc.T @ (r - mr))
    return coef, mr - mx @ coef


class _StumpBooster:
    """Boosted depth-one trees with ridge leaves, fitted to a working response; it
    gives the network its starting splits and leaves."""

    def __init__(self, n_estimators, learning_rate, reg_lambda, n_split_grid, min_samples_leaf):
        self.n_estimators = n_estimators
        self.learning_rate = learning_rate
        self.reg_lambda = reg_lambda
        self.n_split_grid = n_split_grid
        self.min_samples_leaf = min_samples_leaf

    def fit(self, X, r):
        n, p = X.shape
        self.estimators_ = []
        self.learning_rates_ = []
        residual = r.astype(np.float64).copy()
        qs = np.linspace(0, 1, self.n_split_grid + 2)[1:-1]
        for _ in range(self.n_estimators):
            best = None
            for j in range(p):
                for t in np.unique(np.quantile(X[:, j], qs)):
                    mask = X[:, j] <= t
                    if mask.sum() < self.min_samples_leaf or (~mask).sum() < self.min_samples_leaf:
                        continue
                    cl, il = _ridge(X[mask], residual[mask], self.reg_lambda)
                    cr, ir = _ridge(X[~mask], residual[~mask], self.reg_lambda)
                    fit = np.where(mask, X @ cl + il, X @ cr + ir)
                    loss = float(np.sum((residual - fit) ** 2))
                    if best is None or loss < best[0]:
                        best = (loss, j, float(t), cl, il, cr, ir)
            if best is None:
                break
            stump = _Stump(*best[1:])
            self.estimators_.append(stump)
            self.learning_rates_.append(self.learning_rate)
            residual -= self.learning_rate * stump.predict(X)
        return self


class _NetTreeNet(torch.nn.Module):
    """Soft depth-one trees: tree t weighs its left and right linear leaves by
    1 - s and s, s = sigmoid((x[feature_t] - split_threshold_t) / temperature); the
    output layer (no bias) weighs the trees."""

    def __init__(self, features, thresholds, w, b, rates, temperature):
        torch.nn.Module.__init__(self)
        dt = torch.float64
        self.register_buffer("features", torch.as_tensor(np.asarray(features, dtype=np.int64)))
        self.split_threshold = torch.nn.Parameter(torch.as_tensor(np.asarray(thresholds, dtype=np.float64), dtype=dt))
        self.w = torch.nn.Parameter(torch.as_tensor(np.asarray(w, dtype=np.float64), dtype=dt))
        self.b = torch.nn.Parameter(torch.as_tensor(np.asarray(b, dtype=np.float64), dtype=dt))
        with warnings.catch_warnings():
            # a model without trees has an empty output layer, which is fine
            warnings.simplefilter("ignore", UserWarning)
            self.output_layer = torch.nn.Linear(len(thresholds), 1, bias=False, dtype=dt)
        with torch.no_grad():
            self.output_layer.weight.copy_(torch.as_tensor(np.asarray(rates, dtype=np.float64)).reshape(1, -1))
        self.temperature = float(temperature)

    def forward(self, x):
        s = torch.sigmoid((x[:, self.features] - self.split_threshold) / self.temperature)
        leaves = x @ self.w + self.b
        trees = (1.0 - s) * leaves[:, 0::2] + s * leaves[:, 1::2]
        return self.output_layer(trees).reshape(-1)


class _NetTreeBase(FANOVATreeInterpretBase):

    def __init__(self, name=None, n_estimators=10, max_depth=1, learning_rate=0.3, reg_lambda=0.1,
                 n_split_grid=10, min_samples_leaf=10, nn_temperature=0.1, nn_epochs=100, nn_lr=0.01,
                 mono_increasing_list=(), mono_decreasing_list=(), random_state=0):
        if name is not None and type(name) is not str:
            raise TypeError("Argument 'name' has incorrect type (expected str, got %s)" % type(name).__name__)
        self.name = name
        self.n_estimators = n_estimators
        self.max_depth = max_depth
        self.learning_rate = learning_rate
        self.reg_lambda = reg_lambda
        self.n_split_grid = n_split_grid
        self.min_samples_leaf = min_samples_leaf
        self.nn_temperature = nn_temperature
        self.nn_epochs = nn_epochs
        self.nn_lr = nn_lr
        self.mono_increasing_list = mono_increasing_list
        self.mono_decreasing_list = mono_decreasing_list
        self.random_state = random_state

    def _positions(self, features, columns):
        out = []
        for f in features or ():
            if isinstance(f, (int, np.integer)) and not isinstance(f, bool):
                out.append(int(f))
            elif columns is not None and f in columns:
                out.append(columns.index(f))
            else:
                raise ValueError("Feature '%s' of the monotone lists is not a column of X." % (f,))
        return out

    def _fit_net(self, X, y, sample_weight, response, loss):
        if self.max_depth != 1:
            raise ValueError("Does not support max_depth > 1.")
        columns = list(X.columns) if hasattr(X, "columns") else None
        self.mono_increasing_list_index_ = self._positions(self.mono_increasing_list, columns)
        self.mono_decreasing_list_index_ = self._positions(self.mono_decreasing_list, columns)
        X = check_array(X, dtype=np.float64)
        # the soft splits and linear leaves overflow to NaN on values near the double range's ends
        check_columns_finite(X, columns, VALUE_LIMIT)
        self.estimator = _StumpBooster(self.n_estimators, self.learning_rate, self.reg_lambda,
                                       self.n_split_grid, self.min_samples_leaf).fit(X, response)
        trees = self.estimator.estimators_
        p = X.shape[1]
        T = len(trees)
        w = np.zeros((p, 2 * T))
        b = np.zeros(2 * T)
        for t, tree in enumerate(trees):
            w[:, 2 * t], b[2 * t] = tree.tree_[2]["coef"], tree.tree_[2]["intercept"]
            w[:, 2 * t + 1], b[2 * t + 1] = tree.tree_[3]["coef"], tree.tree_[3]["intercept"]
        self.split_feature_indice_list_ = [tree.tree_[1]["feature"] for tree in trees]
        thresholds = [tree.tree_[1]["threshold"] for tree in trees]
        self.net_ = _NetTreeNet(self.split_feature_indice_list_, thresholds, w, b,
                                self.estimator.learning_rates_, self.nn_temperature)
        if T > 0 and self.nn_epochs > 0:
            xt = torch.tensor(X)
            yt = torch.as_tensor(np.asarray(y, dtype=np.float64))
            wt = torch.as_tensor(np.asarray(sample_weight, dtype=np.float64))
            wt = wt / wt.sum()
            optimiser = torch.optim.Adam(self.net_.parameters(), lr=self.nn_lr)
            for _ in range(self.nn_epochs):
                optimiser.zero_grad()
                value = torch.sum(wt * loss(self.net_(xt), yt))
                value.backward()
                optimiser.step()
        self.n_features_in_ = p
        self.is_fitted_ = True
        return self

    def _raw(self, X):
        X = check_array(X, dtype=np.float64)
        with torch.no_grad():
            return self.net_(torch.tensor(X)).numpy().copy()


class PxNetTreeRegressor(RegressorMixin, ModelBaseRegressor, _NetTreeBase):
    """Neural-tree regressor: soft depth-one trees with linear leaves, trained with PyTorch.

    Parameters
    ----------
    name : str, default=None
        The name of the model.
    n_estimators : int, default=10
        Number of trees.
    max_depth : int, default=1
        Depth of the trees; only 1 is supported.
    learning_rate : float, default=0.3
        Shrinkage of the boosted stumps that start the network.
    reg_lambda : float, default=0.1
        Ridge penalty of the starting leaf models.
    n_split_grid : int, default=10
        Candidate split points per feature of the starting stumps.
    min_samples_leaf : int, default=10
        Fewest rows a starting leaf holds.
    nn_temperature : float, default=0.1
        Temperature of the soft splits, in feature units.
    nn_epochs : int, default=100
        Full-batch Adam steps of the network training.
    nn_lr : float, default=0.01
        Step size of the network training.
    mono_increasing_list, mono_decreasing_list : sequence, default=()
        Features (names or column positions) whose purified main effects are fitted
        non-decreasing / non-increasing.
    random_state : int, default=0
        Kept for the parameter interface; the fit is deterministic.
    """

    def fit(self, X, y, sample_weight=None):
        """Fit the model to `X` and `y`; returns the model."""
        Xc, y, w = self._validate_fit_inputs(X, y, sample_weight)
        return self._fit_net(X, y, w, y, lambda out, target: (out - target) ** 2)

    def _predict(self, X):
        return self._raw(X)


class PxNetTreeClassifier(ClassifierMixin, ModelBaseClassifier, _NetTreeBase):
    """Neural-tree binary classifier on the log-odds: soft depth-one trees with linear
    leaves, trained with PyTorch. Parameters as `PxNetTreeRegressor`."""

    def fit(self, X, y, sample_weight=None):
        """Fit the model to `X` and the binary labels `y`; returns the model."""
        Xc, y, w = self._validate_fit_inputs(X, y, sample_weight)
        # the stumps start from the centred labels on a log-odds-like scale
        response = 4.0 * (y - np.average(y, weights=w))
        bce = torch.nn.functional.binary_cross_entropy_with_logits
        return self._fit_net(X, y, w, response, lambda out, target: bce(out, target, reduction="none"))

    def _decision_function(self, X):
        return self._raw(X)

    def _predict_proba(self, X):
        p1 = 1.0 / (1.0 + np.exp(-self._raw(X)))
        return np.column_stack([1.0 - p1, p1])
