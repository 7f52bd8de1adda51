# cython: annotation_typing=False
"""`InterpretLinearModel`: composed interpreter of a penalised linear model."""

import numpy as np

from ..fanova.base import predict_row, shares
from ..fanova.effect_curves import EffectCurves
from ..fanova.global_effimp import GlobalEffectImportance
from ..fanova.global_imp import GlobalFeatureImportance
from ..fanova.local_linear_fi import LocalLinearFeatureImportance
from .coef_view import LinearCoefficients


class InterpretLinearModel(LinearCoefficients, GlobalFeatureImportance, GlobalEffectImportance, EffectCurves,
                           LocalLinearFeatureImportance):
    """Composed interpreter of a penalised linear model: coefficients, importances, effect curves

    Built by the model's ``interpret(dataset)``, which first computes the model's
    per-feature effects. A feature's importance is the variance of its linear
    contribution over the split's rows, as a share of the sum over all features.

    Parameters
    ----------
    model : PxLinearModelBase
        The fitted linear model.
    dataset : DatasetStore
        The dataset whose splits are interpreted.
    """

    def __init__(self, model, dataset):
        self.model = model
        self.dataset = dataset

    def _main_table(self):
        return self.model.plovix_effects_["main_effect"]

    def _contributions(self, X):
        X = np.asarray(X, dtype=float)
        table = self._main_table()
        names = list(table)
        if not names:
            return names, np.zeros((len(X), 0))
        values = np.column_stack([np.asarray(self.model.predict_effect(int(np.ravel(e["fidx"])[0]), X),
                                             dtype=float).ravel() for e in table.values()])
        return names, values

    def get_main_effects(self):
        """List the main effects of the linear model.

        Returns
        -------
        list of str
        One name per feature.
        """
        return list(self._main_table())

    def get_interactions(self):
        """List the pairwise interactions of the linear model: none.

        Returns
        -------
        list of str
        An empty list.
        """
        return []

    def calculate_ei(self, X):
        names, values = self._contributions(X)
        return np.array(names, dtype=object), (shares(values.var(axis=0)) if names else np.zeros(0))

    def calculate_fi(self, X):
        names, importance = self.calculate_ei(X)
        return list(names), importance

    def calculate_local_linear_fi(self, X, sample_index, centered):
        X = np.asarray(X, dtype=float)
        names, values = self._contributions(X)
        row = X[[sample_index]]
        scores = values[sample_index].copy()
        if centered:
            scores -= values.mean(axis=0)
        positions = [int(np.ravel(e["fidx"])[0]) for e in self._main_table().values()]
        return names, scores, row[0, positions], predict_row(self.model, self.dataset, row)
