# cython: annotation_typing=False
"""`InterpretNetTree`: unwrapper of neural-tree models (soft depth-one trees with linear leaves)."""

import numpy as np
import pandas as pd

from libc.stdint cimport int64_t

from pvx_fanova cimport soft_leaf_sums as _k_soft_leaf_sums

from ..base import InterpretLinearTreeBase
from ..utils import create_basis, search_nodes_glmtree
from ...constants import EFFECT_NAME
from ......models.glmtree.glmtree import VALUE_LIMIT
from ......utils.constants import CATEGORICAL


def _array(table):
    return np.ascontiguousarray(table.to_numpy() if hasattr(table, "to_numpy") else table, dtype=np.float64)


def _soft_sums(x, split_all, rows, double temperature):
    """Soft-weighted sums of leaf rows: out[r] = sum_i w_i(x[r]) * rows[i]."""
    cdef const double[::1] xv = np.ascontiguousarray(x, dtype=np.float64)
    bounds = _array(split_all)
    cdef const double[::1] lower = np.ascontiguousarray(bounds[:, 0])
    cdef const double[::1] upper = np.ascontiguousarray(bounds[:, 1])
    values = _array(rows)
    if values.ndim == 1:
        values = values.reshape(-1, 1)
    cdef const double[:, ::1] v = values
    cdef int64_t n = xv.shape[0]
    cdef int64_t L = values.shape[0]
    cdef int64_t m = values.shape[1]
    out = np.zeros((n, m), dtype=np.float64)
    cdef double[:, ::1] o = out
    if n > 0 and L > 0 and m > 0:
        _k_soft_leaf_sums(&xv[0], 1, n, &lower[0], &upper[0], &v[0, 0], L, m, temperature, &o[0, 0])
    return out


def _numpy(tensor):
    return np.asarray(tensor.detach().cpu().numpy(), dtype=np.float64)


class InterpretNetTree(InterpretLinearTreeBase):
    """Unwrapper of a fitted `PxNetTreeRegressor` or `PxNetTreeClassifier`.

    Every split feature forms a raw interaction with every other feature; purification
    fits an additive B-spline surrogate to each raw interaction, files its centred
    curves as main effects and keeps the rest as the purified interaction. A model with
    one feature keeps its whole output as that feature's main effect.
    """

    # hooks -------------------------------------------------------------------

    def _leaf_flatting(self):
        model = self.model
        net = model.net_
        rates = _numpy(net.output_layer.weight).ravel()
        w = _numpy(net.w)
        b = _numpy(net.b).ravel()
        thresholds = _numpy(net.split_threshold).ravel()
        features = list(model.split_feature_indice_list_)
        p = self.n_features_in_
        trees = []
        for t, estimator in enumerate(model.estimator.estimators_):
            nodes = list(estimator.tree_.values())
            trees.append({
                "coef": np.vstack([np.zeros(p), w[:, 2 * t], w[:, 2 * t + 1]]),
                "intercept": np.array([0.0, b[2 * t], b[2 * t + 1]]),
                "threshold": [float(thresholds[t]), -2, -2],
                "feature": [int(features[t]), -2, -2],
                "children_left": [-2 if node["is_leaf"] else node["left_child_id"] - 1 for node in nodes],
                "children_right": [-2 if node["is_leaf"] else node["right_child_id"] - 1 for node in nodes],
            })
        leaf_nodes = []
        for t in range(len(trees)):
            leaf_nodes.extend(search_nodes_glmtree(tree=trees[t], node_id=0, rule={}, lr=rates[t]))
        return leaf_nodes, 0

    def _leaf_rearrangement(self):
        if len(self.leaf_nodes_) == 0:
            return
        rows = []
        for leaf in self.leaf_nodes_:
            keys = list(leaf["splits"].keys())
            rows.append(keys + ["none"] * max(0, 2 - len(keys)))
        table = np.sort(np.array(rows, dtype=str), axis=1)
        unique_rows, inverse = np.unique(table, axis=0, return_inverse=True)
        inverse = np.asarray(inverse).reshape(-1)
        p = self.n_features_in_
        temperature = self.model.nn_temperature
        raw = {}
        for u, row in enumerate(unique_rows):
            key = row[0]
            s = int(key[1:])
            group = [self.leaf_nodes_[i] for i in np.nonzero(inverse == u)[0]]
            raw[self.feature_names[s]] = {
                "fidx": s,
                "split_all": pd.DataFrame([leaf["splits"][key] for leaf in group])[["lower", "upper"]],
                "coef_all": pd.DataFrame([np.asarray(leaf["coef"], dtype=np.float64) for leaf in group]),
                "intercept_all": pd.DataFrame([leaf["intercept"] for leaf in group]),
                "temperature": temperature,
            }
        mains, inters = {}, {}
        for item in raw.values():
            s = item["fidx"]
            if p == 1:
                # no partner feature: the split feature's own term and the intercepts
                # make its main effect (halved twice over the same column, then summed)
                kwargs = {"fidx": [s, s], "split_fidx": s, "split_all": item["split_all"],
                          "coef_all": item["coef_all"], "intercept_all": item["intercept_all"],
                          "temperature": item["temperature"], "denominator_list": [2, 2, 1]}
                name = self.feature_names[s]
                mains.setdefault(name, {"fidx": [s], "func_kwargs_list": []})["func_kwargs_list"].append(kwargs)
                continue
            for i in range(p):
                divisors = [p - 1, p - 1, p - 1]
                if i == s:
                    continue
                if s < i:
                    pair = [s, i]
                    divisors[1] = 1
                else:
                    pair = [i, s]
                    divisors[0] = 1
                name = self.feature_names[pair[0]] + " & " + self.feature_names[pair[1]]
                kwargs = {"fidx": pair, "split_fidx": s, "split_all": item["split_all"],
                          "coef_all": item["coef_all"], "intercept_all": item["intercept_all"],
                          "temperature": item["temperature"], "denominator_list": divisors}
                if name not in inters:
                    inters[name] = {"fidx": pair, "func_kwargs_list": [kwargs]}
                else:
                    inters[name]["func_kwargs_list"].append(kwargs)
        self.effects_[EFFECT_NAME[1]] = mains
        self.effects_[EFFECT_NAME[2]] = inters

    # prediction functions ----------------------------------------------------

    def pred_func_1d_coef(self, inputs, fidx, split_all, coef_all, temperature):
        """Soft-weighted sum of the leaves' coefficient rows: rows x features."""
        return _soft_sums(np.asarray(inputs, dtype=np.float64)[:, fidx], split_all, coef_all, temperature)

    def pred_func_1d_intercept(self, inputs, fidx, split_all, intercept_all, temperature):
        """Soft-weighted sum of the leaves' intercepts: rows x 1."""
        return _soft_sums(np.asarray(inputs, dtype=np.float64)[:, fidx], split_all, intercept_all, temperature)

    def _pred_func_nettree(self, inputs, fidx, split_fidx, split_all, coef_all, intercept_all, temperature,
                           denominator_list):
        """Raw interaction of one split feature with the pair `fidx`."""
        inputs = np.asarray(inputs, dtype=np.float64)
        j, k = fidx[0], fidx[1]
        coef = _array(coef_all)
        # only the two columns of the pair and the intercepts are needed: one pass
        rows = np.column_stack([coef[:, j], coef[:, k], _array(intercept_all).reshape(-1)])
        sums = _soft_sums(inputs[:, split_fidx], split_all, rows, temperature)
        d0, d1, d2 = denominator_list
        return sums[:, 0] / d0 * inputs[:, j] + sums[:, 1] / d1 * inputs[:, k] + sums[:, 2] / d2

    def _predict_func_1d_gam(self, inputs, fidx, degree, knot_vector, coef, mean):
        """One centred B-spline piece of a purified main effect."""
        basis = create_basis(np.asarray(inputs, dtype=np.float64)[:, [fidx]], degree, knot_vector)
        return basis @ np.asarray(coef) - mean

    def _predict_func_2d_gam(self, inputs, func_kwargs_nettree, fidx, degree, knot_vector1, knot_vector2, coef,
                             intercept):
        """A purified interaction: its raw value less the additive surrogate."""
        inputs = np.asarray(inputs, dtype=np.float64)
        raw = 0
        for kwargs in func_kwargs_nettree:
            raw = raw + self._pred_func_nettree(inputs=inputs, **kwargs)
        basis = np.hstack([create_basis(inputs[:, [fidx[0]]], degree, knot_vector1),
                           create_basis(inputs[:, [fidx[1]]], degree, knot_vector2)])
        return raw - (basis @ np.asarray(coef) + intercept)

    def _item_value(self, item, X):
        idx = list(item["fidx"])
        out = np.zeros(X.shape[0])
        if self.purification:
            if len(idx) == 1:
                for kwargs in item["func_kwargs_list"]:
                    out = out + self._predict_func_1d_gam(inputs=X, **kwargs)
                for kwargs in item.get("raw_kwargs_list", ()):
                    out = out + self._pred_func_nettree(inputs=X, **kwargs)
                return out - item.get("raw_mean", 0.0)
            if len(idx) == 2:
                return self._predict_func_2d_gam(inputs=X, **item["func_kwargs"])
            return out
        for kwargs in item["func_kwargs_list"]:
            out = out + self._pred_func_nettree(inputs=X, **kwargs)
        return out

    def _entry_value(self, item, X):
        return self._item_value(item, X)

    # purification ------------------------------------------------------------

    def _fit_bspline_with_constraint(self, basis1, basis2, pseudo_response, monotonic1, monotonic2, alpha=0.01):
        """Penalised least-squares fit of a constant plus one B-spline curve per feature,
        each curve optionally non-decreasing (1) or non-increasing (-1). Returns
        (intercept, coefficients of basis1 then basis2)."""
        from scipy.optimize import minimize

        basis = np.hstack([np.ones((basis1.shape[0], 1)), basis1, basis2])
        y = np.asarray(pseudo_response, dtype=np.float64)

        def objective(beta):
            r = basis @ beta - y
            return float(r @ r + alpha * (beta[1:] @ beta[1:]))

        def gradient(beta):
            g = 2.0 * (basis.T @ (basis @ beta - y))
            g[1:] += 2.0 * alpha * beta[1:]
            return g

        n1, n2 = basis1.shape[1], basis2.shape[1]
        constraints = []
        if monotonic1 == 1:
            for i in range(n1 - 1):
                constraints.append({"type": "ineq", "fun": lambda beta, i=i: beta[i + 2] - beta[i + 1]})
        elif monotonic1 == -1:
            for i in range(n1 - 1):
                constraints.append({"type": "ineq", "fun": lambda beta, i=i: beta[i + 1] - beta[i + 2]})
        if monotonic2 == 1:
            for i in range(n2 - 1):
                constraints.append({"type": "ineq", "fun": lambda beta, i=i: beta[n1 + i + 2] - beta[n1 + i + 1]})
        elif monotonic2 == -1:
            for i in range(n2 - 1):
                constraints.append({"type": "ineq", "fun": lambda beta, i=i: beta[n1 + i + 1] - beta[n1 + i + 2]})
        initial_guess = np.zeros(basis.shape[1])
        result = minimize(objective, initial_guess, jac=gradient, constraints=constraints)
        if not result.success:
            raise RuntimeError("Optimization failed:", result.message)
        return float(result.x[0]), np.asarray(result.x[1:])

    def _refuse_huge(self, j):
        # the effects are sampled over the column's range and the soft splits overflow there
        largest = max(abs(self.min_[j]), abs(self.max_[j]))
        if largest > VALUE_LIMIT:
            names = self.feature_names
            name = names[j] if names is not None and j < len(names) else "column %d" % j
            raise ValueError("Feature %r holds values of magnitude above %g (largest %g); the NetTree's "
                             "effects cannot be computed over that range: rescale that column."
                             % (str(name), VALUE_LIMIT, largest))

    def _effects_purification(self):
        from sklearn.linear_model import Ridge

        # a generator of its own, drawing what a process-wide one seeded 0 would draw
        rs = np.random.RandomState(0)
        n, p = self.sample_size, self.n_features_in_
        X = np.zeros((n, p))
        for j in range(p):
            if self.feature_types[j] != CATEGORICAL:
                self._refuse_huge(j)
                X[:, j] = rs.uniform(self.min_[j], self.max_[j], n)
            else:
                X[:, j] = rs.choice(self.unique_[j], n)
        degree, n_knots = 2, 10
        intercept = 0.0
        mains = self.effects_[EFFECT_NAME[1]]
        inters = self.effects_[EFFECT_NAME[2]]
        for entry in mains.values():
            # a one-feature model's raw main effect: centred on the sample
            if "raw_kwargs_list" in entry or not entry["func_kwargs_list"] or "split_fidx" not in entry["func_kwargs_list"][0]:
                continue
            entry["raw_kwargs_list"] = entry["func_kwargs_list"]
            entry["func_kwargs_list"] = []
            values = sum(self._pred_func_nettree(inputs=X, **kwargs) for kwargs in entry["raw_kwargs_list"])
            entry["raw_mean"] = float(np.mean(values))
            intercept += entry["raw_mean"]
        increasing = self.model.mono_increasing_list_index_
        decreasing = self.model.mono_decreasing_list_index_
        for key in list(inters.keys()):
            item = inters[key]
            f0, f1 = item["fidx"][0], item["fidx"][1]
            knots1 = np.linspace(self.min_[f0], self.max_[f0], n_knots + 2)[1:-1]
            knots2 = np.linspace(self.min_[f1], self.max_[f1], n_knots + 2)[1:-1]
            key_m1, key_m2 = self.feature_names[f0], self.feature_names[f1]
            XX = np.zeros_like(X)
            XX[:, f0] = X[:, f0]
            XX[:, f1] = X[:, f1]
            knot_vector1 = np.r_[[self.min_[f0]] * (degree + 1), knots1, [self.max_[f0]] * (degree + 1)]
            knot_vector2 = np.r_[[self.min_[f1]] * (degree + 1), knots2, [self.max_[f1]] * (degree + 1)]
            basis1 = create_basis(X[:, [f0]], degree, knot_vector1)
            basis2 = create_basis(X[:, [f1]], degree, knot_vector2)
            pseudo_response = 0.0
            for kwargs in item["func_kwargs_list"]:
                pseudo_response = pseudo_response + self._pred_func_nettree(inputs=XX, **kwargs)
            if f0 in increasing or f0 in decreasing or f1 in increasing or f1 in decreasing:
                monotonic1 = 1 if f0 in increasing else (-1 if f0 in decreasing else 0)
                monotonic2 = 1 if f1 in increasing else (-1 if f1 in decreasing else 0)
                lr_intercept, lr_coef = self._fit_bspline_with_constraint(basis1, basis2, pseudo_response,
                                                                          monotonic1, monotonic2, alpha=0.01)
            else:
                lr = Ridge(alpha=0.01)
                lr.fit(np.hstack([basis1, basis2]), pseudo_response)
                lr_intercept, lr_coef = float(lr.intercept_), np.asarray(lr.coef_)
            coef11 = lr_coef[:basis1.shape[1]]
            coef22 = lr_coef[basis1.shape[1]:]
            fx1_mean = float(np.mean(basis1 @ coef11))
            fx2_mean = float(np.mean(basis2 @ coef22))
            for name, f, kv, cf, mean in ((key_m1, f0, knot_vector1, coef11, fx1_mean),
                                          (key_m2, f1, knot_vector2, coef22, fx2_mean)):
                piece = {"fidx": f, "degree": degree, "knot_vector": kv, "coef": cf, "mean": mean}
                if name not in mains:
                    mains[name] = {"fidx": [f], "func_kwargs_list": [piece]}
                else:
                    mains[name]["func_kwargs_list"].append(piece)
            inters[key] = {"fidx": item["fidx"],
                           "func_kwargs": {"func_kwargs_nettree": item["func_kwargs_list"], "fidx": item["fidx"],
                                           "degree": degree, "knot_vector1": knot_vector1,
                                           "knot_vector2": knot_vector2, "coef": lr_coef,
                                           "intercept": lr_intercept}}
            intercept += lr_intercept + fx1_mean + fx2_mean
        self.intercept_ = intercept
