# cython: annotation_typing=False
"""`InterpretFANOVA`: composed interpreter of a functional-ANOVA model: effect curves, importances and listings."""

import numpy as np

from ....utils.constants import CLASSIFICATION
from .effect_curves import EffectCurves
from .global_effimp import GlobalEffectImportance
from .global_imp import GlobalFeatureImportance
from .local_effimp import LocalEffectImportance
from .local_imp import LocalFeatureImportance


def effect_entries(model):
    """(name, fidx, is_main) of every effect of the model: main effects first, in table order."""
    effects = getattr(model, "plovix_effects_", None) or {}
    out = []
    for name, entry in (effects.get("main_effect") or {}).items():
        out.append((name, int(np.ravel(entry["fidx"])[0]), True))
    for name, entry in (effects.get("interaction") or {}).items():
        out.append((name, [int(v) for v in np.ravel(entry["fidx"])[:2]], False))
    return out


def predict_row(model, dataset, row):
    """The model's prediction shown for one row: the class-1 probability for classification."""
    if dataset.task_type == CLASSIFICATION and hasattr(model, "predict_proba"):
        return np.asarray(model.predict_proba(row))[:, 1].reshape(1)
    return np.asarray(model.predict(row)).reshape(-1)[:1]


def _value_text(value):
    try:
        return format(float(value), ".4g")
    except (TypeError, ValueError):
        return str(value)


def _pair_text(a, b):
    """The label of an interaction's values: "x_a, x_b", numbers to four significant digits."""
    return _value_text(a) + ", " + _value_text(b)


def shares(values):
    """Values divided by their sum; all zeros when the sum is zero."""
    values = np.asarray(values, dtype=float)
    total = values.sum()
    return values / total if total > 0 else np.zeros_like(values)


class InterpretFANOVA(EffectCurves, GlobalFeatureImportance, GlobalEffectImportance, LocalFeatureImportance,
                      LocalEffectImportance):
    """Composed interpreter of a functional-ANOVA model: effect curves, importances and listings

    Built by a model's ``interpret(dataset)`` once the model holds its effects
    (`plovix_effects_`, `predict_effect`). The importance of an effect is the
    variance of its contribution over the split's rows, as a share of the sum over
    all effects; a feature gets the importance of its main effect plus half of that
    of each interaction it is part of.

    Parameters
    ----------
    model : ModelBase
        The fitted functional-ANOVA model.
    dataset : DatasetStore
        The dataset whose splits are interpreted.
    """

    def __init__(self, model, dataset):
        self.model = model
        self.dataset = dataset
        entries = effect_entries(model)
        if entries:
            known = set(dataset.feature_names)
            used = set()
            for name, _, is_main in entries:
                used.update([name] if is_main else name.split(" & "))
            if not used & known:
                raise ValueError("The model's effect names do not match the dataset's feature names.")

    def _effect_values(self, X):
        """(names, n x E contributions) of every effect on the rows of X."""
        X = np.asarray(X, dtype=float)
        entries = effect_entries(self.model)
        names = [name for name, _, _ in entries]
        if not entries:
            return names, entries, np.zeros((len(X), 0))
        values = np.column_stack([np.asarray(self.model.predict_effect(fidx=fidx, X=X), dtype=float).ravel()
                                  for _, fidx, _ in entries])
        return names, entries, values

    def get_main_effects(self):
        """List the main effects of the functional-ANOVA model.

        Returns
        -------
        list of str
        The names of the main effects, one per feature that has one.
        """
        effects = getattr(self.model, "plovix_effects_", None) or {}
        return list(effects.get("main_effect") or {})

    def get_interactions(self):
        """List the pairwise interactions of the functional-ANOVA model.

        Returns
        -------
        list of str
        The names of the pairwise interactions, written "a & b".
        """
        effects = getattr(self.model, "plovix_effects_", None) or {}
        return list(effects.get("interaction") or {})

    def calculate_ei(self, X):
        names, _, values = self._effect_values(X)
        importance = shares(values.var(axis=0)) if values.shape[1] else np.zeros(0)
        return np.array(names, dtype=object), importance

    def calculate_fi(self, X):
        feature_names = list(self.dataset.feature_names)
        names, entries, values = self._effect_values(X)
        effect_share = shares(values.var(axis=0)) if values.shape[1] else np.zeros(0)
        scores = np.zeros(len(feature_names))
        for (_, fidx, is_main), share in zip(entries, effect_share):
            for j in ([fidx] if is_main else fidx):
                scores[j] += share / (1 if is_main else 2)
        return feature_names, scores

    def predict_main_effect(self, X):
        X = np.asarray(X, dtype=float)
        out = np.zeros((len(X), len(self.dataset.feature_names)))
        for _, fidx, is_main in effect_entries(self.model):
            if is_main:
                out[:, fidx] += np.asarray(self.model.predict_effect(fidx=fidx, X=X), dtype=float).ravel()
        return out

    def calculate_local_imp(self, X):
        row = np.asarray(X, dtype=float).reshape(1, -1)
        feature_names = list(self.dataset.feature_names)
        _, entries, values = self._effect_values(row)
        scores = np.zeros(len(feature_names))
        for (_, fidx, is_main), contribution in zip(entries, values[0]):
            if is_main:
                scores[fidx] += contribution
            else:
                scores[fidx[0]] += contribution / 2
                scores[fidx[1]] += contribution / 2
        return feature_names, scores, predict_row(self.model, self.dataset, row)

    def calculate_local_effimp(self, X):
        row = np.asarray(X, dtype=float).reshape(1, -1)
        names, entries, values = self._effect_values(row)
        shown = np.empty(len(entries), dtype=object)
        raw = np.asarray(X).reshape(-1)
        for k, (_, fidx, is_main) in enumerate(entries):
            shown[k] = raw[fidx] if is_main else _pair_text(raw[fidx[0]], raw[fidx[1]])
        return np.array(names, dtype=object), shown, values[0], predict_row(self.model, self.dataset, row)
