# cython: annotation_typing=False
"""`InterpretLinearTreeBase`: base of the unwrappers of trees whose leaves hold linear models."""

import numpy as np

from ..cells import EffectTables, purification_rows, refine
from ..constants import EFFECT_NAME

_INF = float("inf")
_MAX_ROUNDS = 100
_TOLERANCE = 1e-3


def _main_entry(j, splits, coef, intercept):
    return {"fidx": [int(j)], "splits": np.asarray(splits, dtype=np.float64),
            "coef": np.asarray(coef, dtype=np.float64), "intercept": np.asarray(intercept, dtype=np.float64)}


def _add_piecewise_linear(entry, splits, coef, intercept):
    """Adds a piecewise-linear function of the entry's feature (cells `splits`) to a main entry."""
    merged = np.union1d(entry["splits"], splits)
    entry["coef"] = refine(entry["splits"], entry["coef"], merged) + refine(splits, coef, merged)
    entry["intercept"] = refine(entry["splits"], entry["intercept"], merged) + refine(splits, intercept, merged)
    entry["splits"] = merged


def _cell_moments(k1, k2, xa, xb, K1, K2):
    """Per cell of a K1 x K2 grid: count, sums of x_a, x_b, x_a^2, x_a x_b, x_b^2."""
    code = k1 * K2 + k2
    size = K1 * K2
    out = [np.bincount(code, weights=w, minlength=size).reshape(K1, K2)
           for w in (None, xa, xb, xa * xa, xa * xb, xb * xb)]
    return out


def _linear_marginals(n, s0, s1, f0, f1):
    """Least-squares lines C + S x, one per row (or column), through the weighted points
    summarised by their moments (count n, sums of x s0 and x^2 s1, sums of f f0 and f x
    f1). A line without points is zero; one whose x does not vary is flat."""
    n = np.asarray(n, dtype=np.float64)
    det = n * s1 - s0 * s0
    with np.errstate(divide="ignore", invalid="ignore"):
        sloped = det > 1e-12 * np.maximum(n * s1, 1e-300)
        C = np.where(sloped, (s1 * f0 - s0 * f1) / np.where(sloped, det, 1.0),
                     f0 / np.where(n > 0, n, 1.0))
        S = np.where(sloped, (n * f1 - s0 * f0) / np.where(sloped, det, 1.0), 0.0)
    C = np.where(n > 0, C, 0.0)
    S = np.where(n > 0, S, 0.0)
    return C, S


class InterpretLinearTreeBase(EffectTables):
    """Base of the unwrappers of trees whose leaves hold linear models.

    Subclasses supply `_leaf_flatting` (leaf records and an intercept) and
    `_leaf_rearrangement` (writing the main-effect and interaction tables into
    `effects_`). Tables hold cut points and, per cell, a constant and slopes: a main
    entry {"fidx": [j], "splits", "coef", "intercept"}, an interaction entry
    {"fidx": [a, b], "splits1", "splits2", "coef1", "coef2", "intercept"}; cells are
    closed at their upper cut point. Inputs must be finite: a missing or infinite value
    in a column that an effect reads is refused, naming the feature.

    Parameters
    ----------
    model : object
        The fitted model.
    feature_names : list of str
        The feature names, in column order.
    feature_types : list of str
        The feature types, in column order.
    purification : bool, default=True
        Whether to move the marginal mass of every interaction into main effects and
        centre the main effects.
    sample_size : int, default=1000
        Number of training rows (at most) that weigh the cells when purifying.

    Attributes
    ----------
    effects_ : dict
        The main-effect table under "main_effect" and the interaction table under
        "interaction".
    intercept_ : float
        The constant of the unwrapped model.
    """

    def __init__(self, model, feature_names, feature_types, purification=True, sample_size=1000):
        self.model = model
        self.feature_names = feature_names
        self.feature_types = feature_types
        self.purification = purification
        self.sample_size = sample_size
        self.effects_ = {EFFECT_NAME[1]: {}, EFFECT_NAME[2]: {}}
        self.intercept_ = 0.0

    def fit(self, X):
        """Unwrap the model; `X` is the training matrix, columns in the order of `feature_names`."""
        X = self._start_fit(X)
        self.min_, self.max_, self.unique_ = [], [], []
        for j in range(X.shape[1]):
            col = X[:, j]
            col = col[~np.isnan(col)]
            self.min_.append(float(col.min()) if col.size else float("nan"))
            self.max_.append(float(col.max()) if col.size else float("nan"))
            self.unique_.append(np.unique(col))
        self._fit_rows = X
        try:
            leaves, intercept = self._leaf_flatting()
            self.leaf_nodes_ = leaves
            self.intercept_ = float(intercept)
            self._leaf_rearrangement()
            if self.purification:
                self._effects_purification()
        finally:
            self._fit_rows = None
        return self

    def _leaf_flatting(self):
        raise NotImplementedError("%s does not supply _leaf_flatting." % type(self).__name__)

    def _leaf_rearrangement(self):
        raise NotImplementedError("%s does not supply _leaf_rearrangement." % type(self).__name__)

    def _effects_purification(self):
        """Moves each interaction's least-squares marginals (linear in the feature within
        each of its cells) into the main effects, round after round, then centres the
        main effects into `intercept_`. Every move is exact, so the sum of the effects
        is unchanged."""
        self._require_finite(self._fit_rows, self._effect_columns())
        rows = purification_rows(self._fit_rows, self.sample_size)
        mains = self.effects_[EFFECT_NAME[1]]
        inters = self.effects_[EFFECT_NAME[2]]
        for item in inters.values():
            a, b = item["fidx"]
            s1, s2 = item["splits1"], item["splits2"]
            K1, K2 = len(s1) - 1, len(s2) - 1
            c = np.array(item["intercept"], dtype=np.float64).reshape(K1, K2)
            ca = np.array(item["coef1"], dtype=np.float64).reshape(K1, K2)
            cb = np.array(item["coef2"], dtype=np.float64).reshape(K1, K2)
            xa, xb = rows[:, a], rows[:, b]
            k1, k2 = self._cells(s1, xa), self._cells(s2, xb)
            n, sa, sb, saa, sab, sbb = _cell_moments(k1, k2, xa, xb, K1, K2)
            row_c, row_s = np.zeros(K1), np.zeros(K1)
            col_c, col_s = np.zeros(K2), np.zeros(K2)
            # row and column totals of the moments, fixed over the rounds
            nr, sar, saar = n.sum(1), sa.sum(1), saa.sum(1)
            nc, sbc, sbbc = n.sum(0), sb.sum(0), sbb.sum(0)
            for _ in range(_MAX_ROUNDS):
                f0 = np.sum(c * n + ca * sa + cb * sb, axis=1)
                f1 = np.sum(c * sa + ca * saa + cb * sab, axis=1)
                lc, ls = _linear_marginals(nr, sar, saar, f0, f1)
                c -= lc[:, None]
                ca -= ls[:, None]
                row_c += lc
                row_s += ls
                moved = _rms(lc, ls, nr, sar, saar)
                f0 = np.sum(c * n + ca * sa + cb * sb, axis=0)
                f1 = np.sum(c * sb + ca * sab + cb * sbb, axis=0)
                lc, ls = _linear_marginals(nc, sbc, sbbc, f0, f1)
                c -= lc[None, :]
                cb -= ls[None, :]
                col_c += lc
                col_s += ls
                moved = max(moved, _rms(lc, ls, nc, sbc, sbbc))
                if moved < _TOLERANCE:
                    break
            item["intercept"], item["coef1"], item["coef2"] = c, ca, cb
            for j, splits, cs, cc in ((a, s1, row_s, row_c), (b, s2, col_s, col_c)):
                name = self.feature_names[j]
                if name not in mains:
                    mains[name] = _main_entry(j, [-_INF, _INF], [0.0], [0.0])
                _add_piecewise_linear(mains[name], splits, cs, cc)
        for entry in mains.values():
            j = entry["fidx"][0]
            x = rows[:, j]
            if x.size == 0:
                continue
            k = self._cells(entry["splits"], x)
            mean = float(np.mean(entry["intercept"][k] + entry["coef"][k] * x))
            entry["intercept"] = entry["intercept"] - mean
            self.intercept_ += mean
        self.effects_[EFFECT_NAME[1]] = dict(sorted(mains.items(), key=lambda kv: kv[1]["fidx"][0]))

    def _entry_value(self, item, X):
        idx = item["fidx"]
        if len(idx) == 1:
            x = X[:, idx[0]]
            k = self._cells(item["splits"], x)
            return np.asarray(item["intercept"])[k] + np.asarray(item["coef"])[k] * x
        xa, xb = X[:, idx[0]], X[:, idx[1]]
        k1, k2 = self._cells(item["splits1"], xa), self._cells(item["splits2"], xb)
        return (np.asarray(item["intercept"])[k1, k2] + np.asarray(item["coef1"])[k1, k2] * xa
                + np.asarray(item["coef2"])[k1, k2] * xb)


def _rms(C, S, n, s0, s1):
    """Largest root-mean-square size of the moved lines over their own points."""
    with np.errstate(divide="ignore", invalid="ignore"):
        ms = np.where(n > 0, C * C + 2.0 * C * S * s0 / np.where(n > 0, n, 1.0)
                      + S * S * s1 / np.where(n > 0, n, 1.0), 0.0)
    return float(np.sqrt(np.max(np.maximum(ms, 0.0)))) if ms.size else 0.0

