# cython: annotation_typing=False
"""`EffectCurves`: main-effect curves and interaction heat maps of a functional-ANOVA model."""

from typing import Union, Tuple

import vistana as mc
import numpy as np
import pandas as pd

from ....utils.arg_checks import validate_features
from ....utils.constants import NUMERICAL, CATEGORICAL
from ....utils.results import ValidationResult
from ....utils.helper import strict_args


def _grid(column, feature_type, grid_size, name):
    if feature_type == NUMERICAL:
        low, high = float(np.min(column)), float(np.max(column))
        if np.isfinite(high - low):
            return np.linspace(low, high, grid_size)
        # a range wider than a double holds: weights of the two ends, which stay finite
        t = np.linspace(0.0, 1.0, grid_size)
        return low * (1.0 - t) + high * t
    if feature_type == CATEGORICAL:
        return np.unique(column)
    raise ValueError("Feature '%s' has the type %r, for which no effect grid can be made." % (name, feature_type))


def _title(name, importance):
    return name + " (" + format(100 * importance, "0.1f") + " %)"


class EffectCurves:
    """Effect curves of the model held by the host: main effects and pairwise interactions.

    A mixin: the host provides `dataset`, `model` (with `plovix_effects_`,
    `predict_effect` and `name`) and `calculate_ei`.
    """

    @staticmethod
    def _visualize_main_effects(feature_name, feature_type, inputs, outputs, importance):
        if feature_type == CATEGORICAL:
            chart = mc.barplot([str(v) for v in inputs], y=outputs)
        elif feature_type == NUMERICAL:
            chart = mc.lineplot(inputs, y=outputs)
        else:
            raise ValueError("Feature '%s' has the type %r, which has no effect chart." % (feature_name, feature_type))
        chart.set_title(_title(feature_name, importance))
        chart.set_tooltip(precision=4)
        return chart.render()

    @staticmethod
    def _visualize_interactions(name, feature_names, outputs, extent, importance):
        # "Effect" runs over the second grid from its largest value; the chart's y axis ascends
        chart = mc.heatmap(np.asarray(outputs)[:, ::-1], extent=extent)
        chart.set_title(_title(name, importance))
        chart.set_xaxis(axis_name=feature_names[0])
        chart.set_yaxis(axis_name=feature_names[1])
        chart.set_tooltip(precision=4)
        return chart.render()

    def _run(self, X, features, features_idx, effect_importance, effect_names, grid_size):
        effects = getattr(self.model, "plovix_effects_", None) or {}
        feature_types = self.dataset.feature_types
        n_features = self.dataset.n_features
        names = list(effect_names.tolist() if hasattr(effect_names, "tolist") else effect_names)
        if len(features) == 1:
            name = features[0]
            c = features_idx[0]
            ftype = feature_types[c]
            table = effects.get("main_effect") or {}
            res_xvalue = _grid(X[:, c], ftype, grid_size, name)
            if name in table:
                importance = effect_importance[names.index(name)]
                pseudo_input = np.zeros((len(res_xvalue), n_features))
                pseudo_input[:, c] = res_xvalue
                res_effect = np.asarray(self.model.predict_effect(fidx=int(c), X=pseudo_input)).ravel()
            else:
                importance = 0.0
                res_effect = np.zeros(len(res_xvalue))
            options = self._visualize_main_effects(feature_name=name, feature_type=ftype, inputs=res_xvalue,
                                                   outputs=res_effect, importance=importance)
            value = {"Value": res_xvalue, "Effect": res_effect, "Details": table}
            frame = pd.DataFrame({"Value": res_xvalue, "Effect": res_effect})
            return value, frame, options

        c1, c2 = features_idx
        name = features[0] + " & " + features[1]
        table = effects.get("interaction") or {}
        res_xvalue = _grid(X[:, c1], feature_types[c1], grid_size, features[0])
        res_yvalue = _grid(X[:, c2], feature_types[c2], grid_size, features[1])
        nx, ny = len(res_xvalue), len(res_yvalue)
        if name in table:
            importance = effect_importance[names.index(name)]
            # mesh point i * nx + j is (x_j, y_{ny-1-i}): bands from the largest second value down
            xx, yy = np.meshgrid(res_xvalue, res_yvalue[::-1])
            pseudo_input = np.zeros((nx * ny, n_features))
            pseudo_input[:, c1] = xx.ravel()
            pseudo_input[:, c2] = yy.ravel()
            raw = np.asarray(self.model.predict_effect(fidx=[int(c1), int(c2)], X=pseudo_input)).ravel()
            res_effect = raw.reshape(ny, nx).T
        else:
            importance = 0.0
            res_effect = np.zeros((nx, ny))
        extent = [np.min(res_xvalue), np.max(res_xvalue), np.min(res_yvalue), np.max(res_yvalue)]
        options = self._visualize_interactions(name=name, feature_names=[features[0], features[1]],
                                               outputs=res_effect, extent=extent, importance=importance)
        value = {"Value": [res_xvalue, res_yvalue], "Effect": res_effect, "Details": table}
        # columns of "Effect" run over the second grid from its largest value: reverse them
        frame = pd.DataFrame(res_effect[:, ::-1], index=pd.Index(res_xvalue, name=features[0]),
                             columns=pd.Index(res_yvalue, name=features[1]))
        return value, frame, options

    @strict_args
    def run_effects(self, features: "Union[str, Tuple]" = None, dataset: str = "test", grid_size: int = 200):
        """Effect curves (main effects) and heatmaps (interactions) of the model.

        Parameters
        ----------
        features : str or Tuple, default=None
            A feature name or a tuple of one name: its main effect; a tuple of two
            names: their interaction; a tuple of one-name tuples: the main effect of
            each, separately; None: the main effects of every feature. A batch of
            interactions is not supported.
        dataset : {"main", "train", "test"}, default="test"
            Data split whose values span the grids.
        grid_size : int, default=200
            Number of grid points of a numerical feature (a categorical feature uses
            its categories).

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "interpret_effect"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value : dict with "Value" (the feature values used), "Effect" (the
              effects) and "Details" (the model's effect entries); a list of them for
              a batch
            - table : pandas.DataFrame with the columns "Value" and "Effect" for one
              feature, the two-dimensional effect table for a pair; a list for a batch
            - options : a line chart (numerical main effect), a bar chart
              (categorical main effect) or a heat map (interaction); a dict keyed by
              feature name for a batch
        """
        inputs = {"dataset": dataset, "features": features, "grid_size": grid_size}
        feature_names = self.dataset.feature_names
        validate_features(features=features, feature_names=feature_names)
        if features is None:
            features = tuple((name,) for name in feature_names)
        elif isinstance(features, str):
            features = (features,)
        unique = []
        for item in features:
            if item not in unique:
                unique.append(item)
        X = self.dataset.get_X_y_data(dataset=dataset)[0]
        effect_names, effect_importance = self.calculate_ei(X)
        common = dict(X=X, effect_importance=effect_importance, effect_names=effect_names, grid_size=grid_size)
        if unique and len(unique) <= 2 and all(isinstance(item, str) and item in feature_names for item in unique):
            idx = sorted(feature_names.index(item) for item in unique)
            value, table, options = self._run(features=[feature_names[i] for i in idx], features_idx=idx, **common)
        elif unique and all(isinstance(item, tuple) and len(item) == 1 and item[0] in feature_names
                            for item in unique):
            value, table, options = [], [], {}
            for (name,) in unique:
                v, t, o = self._run(features=[name], features_idx=[feature_names.index(name)], **common)
                value.append(v)
                table.append(t)
                options[name] = o
        else:
            raise ValueError("features must name one effect (a name, or a tuple of one or two names) or a batch "
                             "of main effects (a tuple of one-name tuples).")
        return ValidationResult(key="interpret_effect", data=self.dataset.name, model=self.model.name,
                                inputs=inputs, value=value, table=table, options=options)
