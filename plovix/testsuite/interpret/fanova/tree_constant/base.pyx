# cython: annotation_typing=False
"""`InterpretConstantTreeBase`: base of the unwrappers of trees with one value per leaf."""

import numpy as np

from ..cells import (EffectTables, bound_positions, box_bounds, cut_points, fill_cells, fill_cells_2d,
                     purification_rows, purify_table, refine)
from ..constants import EFFECT_NAME


def _box_features(record):
    idx = sorted(int(key[1:]) for key in record["splits"])
    if len(idx) > 2:
        raise ValueError("Does not support max_depth > 2.")
    return tuple(idx)


class InterpretConstantTreeBase(EffectTables):
    """Base of the unwrappers of trees with one value per leaf.

    Subclasses supply `_leaf_flatting` (leaf boxes and an intercept) and the class
    constants `RIGHT_INCLUDE` (a box holds x when lower < x <= upper; else
    lower <= x < upper) and `FLOAT32` (inputs are rounded to 32-bit floats before
    they are placed, as the library routes them). Boxes bounded by one feature make
    main effects {"fidx": [j], "splits", "values"}, boxes bounded by two make
    interactions {"fidx": [a, b], "splits1", "splits2", "values"}, boxes bounded by
    none add to the intercept. Inputs must be finite: a missing or infinite value in a
    column that an effect reads is refused, naming the feature.

    Parameters
    ----------
    model : object
        The fitted model.
    feature_names : list of str
        The feature names, in column order.
    feature_types : list of str
        The feature types, in column order.
    purification : bool, default=True
        Whether to move the row and column means of every interaction into the main
        effects and centre the main effects.
    tolerance : float, default=0.001
        The stopping threshold of the purification: the largest mean moved in a round.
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

    RIGHT_INCLUDE = True
    FLOAT32 = False

    def __init__(self, model, feature_names, feature_types, purification=True, tolerance=0.001,
                 sample_size=1000):
        self.model = model
        self.feature_names = feature_names
        self.feature_types = feature_types
        self.purification = purification
        self.tolerance = tolerance
        self.sample_size = sample_size
        self.effects_ = {EFFECT_NAME[1]: {}, EFFECT_NAME[2]: {}}
        self.intercept_ = 0.0

    def fit(self, X):
        """Unwrap the model; `X` is the training matrix, columns in the order of `feature_names`."""
        X = self._start_fit(X)
        self._fit_rows = X
        try:
            leaves, intercept = self._leaf_flatting()
            self.intercept_ = float(intercept)
            self._tables(leaves)
            if self.purification:
                self._require_finite(X, self._effect_columns())
                self._purify(purification_rows(X, self.sample_size))
        finally:
            self._fit_rows = None
        return self

    def _leaf_flatting(self):
        raise NotImplementedError("%s does not supply _leaf_flatting." % type(self).__name__)

    def _tables(self, leaves):
        groups = {}
        for record in leaves:
            idx = _box_features(record)
            if not idx:
                self.intercept_ += float(record["values"])
                continue
            groups.setdefault(idx, []).append(record)
        mains, inters = {}, {}
        for idx in sorted(groups):
            records = groups[idx]
            values = np.array([float(r["values"]) for r in records])
            if len(idx) == 1:
                key = "f%d" % idx[0]
                lo, up = box_bounds(records, key)
                splits = cut_points(np.concatenate([lo, up]))
                cells = fill_cells(bound_positions(splits, lo), bound_positions(splits, up), values,
                                   len(splits) - 1)[:, 0]
                mains[self.feature_names[idx[0]]] = {"fidx": [idx[0]], "splits": splits, "values": cells}
            else:
                a, b = idx
                ka, kb = "f%d" % a, "f%d" % b
                lo1, up1 = box_bounds(records, ka)
                lo2, up2 = box_bounds(records, kb)
                s1 = cut_points(np.concatenate([lo1, up1]))
                s2 = cut_points(np.concatenate([lo2, up2]))
                cells = fill_cells_2d(bound_positions(s1, lo1), bound_positions(s1, up1),
                                      bound_positions(s2, lo2), bound_positions(s2, up2), values,
                                      len(s1) - 1, len(s2) - 1)[:, :, 0]
                name = self.feature_names[a] + " & " + self.feature_names[b]
                inters[name] = {"fidx": [a, b], "splits1": s1, "splits2": s2, "values": cells}
        self.effects_[EFFECT_NAME[1]] = mains
        self.effects_[EFFECT_NAME[2]] = inters

    def _purify(self, rows):
        mains = self.effects_[EFFECT_NAME[1]]
        for item in self.effects_[EFFECT_NAME[2]].values():
            a, b = item["fidx"]
            K1, K2 = len(item["splits1"]) - 1, len(item["splits2"]) - 1
            code = self._cells(item["splits1"], rows[:, a]) * K2 + self._cells(item["splits2"], rows[:, b])
            weights = np.bincount(code, minlength=K1 * K2).reshape(K1, K2).astype(np.float64)
            item["values"], moved_rows, moved_cols = purify_table(item["values"], weights,
                                                                  float(self.tolerance))
            for j, splits, moved in ((a, item["splits1"], moved_rows), (b, item["splits2"], moved_cols)):
                name = self.feature_names[j]
                entry = mains.get(name)
                if entry is None:
                    mains[name] = {"fidx": [j], "splits": splits, "values": moved}
                    continue
                merged = np.union1d(entry["splits"], splits)
                entry["values"] = refine(entry["splits"], entry["values"], merged) + refine(splits, moved, merged)
                entry["splits"] = merged
        for entry in mains.values():
            if rows.shape[0] == 0:
                break
            mean = float(np.mean(entry["values"][self._cells(entry["splits"], rows[:, entry["fidx"][0]])]))
            entry["values"] = entry["values"] - mean
            self.intercept_ += mean
        self.effects_[EFFECT_NAME[1]] = dict(sorted(mains.items(), key=lambda kv: kv[1]["fidx"][0]))

    def _entry_value(self, item, X):
        idx = item["fidx"]
        if len(idx) == 1:
            return np.asarray(item["values"])[self._cells(item["splits"], X[:, idx[0]])]
        return np.asarray(item["values"])[self._cells(item["splits1"], X[:, idx[0]]),
                                          self._cells(item["splits2"], X[:, idx[1]])]
