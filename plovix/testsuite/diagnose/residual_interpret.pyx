# cython: annotation_typing=False
"""`ResidualInterpret`: explain the absolute residuals with a shallow XGBoost model and its feature importance."""

import numpy as np
import pandas as pd

import vistana as mc

from ...utils.constants import NUMERICAL
from ...utils.helper import strict_args
from ...utils.results import ValidationResult
from ..base import TestBase
from ..utils.single_tools import as_vector, model_name, residual_predict_func, sorted_inputs, target_vector


def effect_contributions(model, X, feature_names):
    """Per-row contributions of the main effects and pairwise interactions of a fitted
    tree-ensemble model of depth at most 2, from its functional-ANOVA unwrapping: the
    intercept plus these contributions is the model's raw output, and each effect is
    centred (purified). Every feature gets a main effect (zeros when the trees never
    use it alone); interactions that are zero everywhere are left out."""
    from ..interpret.fanova.ensemble_trees import InterpretEnsembleTree

    X = np.asarray(X, dtype=np.float64)
    names = list(feature_names)
    unwrapper = InterpretEnsembleTree(model, feature_names=names, feature_types=[NUMERICAL] * len(names),
                                      purification=True)
    unwrapper.fit(X)
    effects = {}
    for j in range(len(names)):
        effects[(names[j],)] = unwrapper._predict_effect(fidx=j, X=X)
    for item in unwrapper.effects_["interaction"].values():
        a, b = item["fidx"]
        values = unwrapper._predict_effect(fidx=[a, b], X=X)
        if np.any(values != 0):
            effects[(names[a], names[b])] = values
    return effects


def _importance_chart(names, values, title):
    order = np.argsort(values, kind="stable")  # ascending: the largest bar on top
    chart = mc.barplot(x=[names[i] for i in order], y=[values[i] for i in order], orient="horizontal")
    chart.set_xaxis(axis_name="Importance")
    chart.set_title(title)
    chart.set_tooltip(precision=4)
    return chart.render()


class ResidualInterpret(TestBase):
    """Explain the absolute residuals with a shallow XGBoost model and its feature importance

    Parameters
    ----------
    dataset : DatasetStore
        The dataset whose splits are used.
    model : ModelBase
        The fitted model tested.
    """

    def __init__(self, dataset, model):
        TestBase.__init__(self, dataset, model)
        self.key = "diagnose_residual_interpret"

    @strict_args
    def run(self, dataset: str = "test", n_estimators: int = 100, max_depth: int = 2, **xgb_kwargs):
        """Explain the absolute residuals with a shallow XGBoost model and its feature importance.

        An XGBoost regressor of depth 1 or 2 is fitted from the features to
        the absolute residual |y - prediction| (the class-1 probability for
        classifiers), with the split's sample weights. It is decomposed into
        main effects and pairwise interactions; the importance of an effect is
        the standard deviation of its contribution over the rows, normalised
        to sum 1, and a feature's importance adds up its effects (an
        interaction shared equally by its two features).

        Parameters
        ----------
        dataset : {"main", "train", "test"}, default="test"
            Data split to use: "main", "train" or "test".
        n_estimators : int, default=100
            Number of trees of the residual model.
        max_depth : int, default=2
            Depth of the trees of the residual model: 1 or 2.
        **xgb_kwargs
            Further keyword arguments of the XGBoost residual model.

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "diagnose_residual_interpret"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value : dict with "feature_importance" and "effect_importance"
              ({"Name": [...], "Importance": [...]}) and "average_residual"
            - table : pandas.DataFrame of the effect importance ("Effect", "Importance")
            - options : {"feature_importance", "effect_importance"} bar charts
        """
        inputs = sorted_inputs(dataset=dataset, n_estimators=n_estimators, max_depth=max_depth, **xgb_kwargs)
        if max_depth > 2:
            raise ValueError("Does not support max_depth > 2.")
        if max_depth < 1:
            raise ValueError("max_depth must be 1 or 2.")
        from ...models.wrappers.builtin.xgboost import PxXGBRegressor

        X, y, w = self.dataset.get_X_y_data(dataset=dataset)
        y = target_vector(self.model, self.dataset.task_type, y)
        response = np.abs(y - as_vector(residual_predict_func(self.model, self.dataset.task_type)(X)))
        # one thread unless asked otherwise: the model is small, and threads contend on busy hosts
        params = {"n_estimators": n_estimators, "max_depth": max_depth, "random_state": 0, "n_jobs": 1}
        params.update(xgb_kwargs)
        params["max_depth"] = max_depth
        X = np.asarray(X, dtype=np.float64)
        surrogate = PxXGBRegressor(**params)
        surrogate.fit(X, response, sample_weight=w)
        names = list(self.dataset.feature_names)
        effects = effect_contributions(surrogate, X, names)

        spread = {key: float(np.std(v)) for key, v in effects.items()}
        total = sum(spread.values())
        share = {key: (s / total if total > 0 else 0.0) for key, s in spread.items()}
        per_feature = dict.fromkeys(names, 0.0)
        for key, s in share.items():
            for f in key:
                per_feature[f] += s / len(key)
        effect_names = [" x ".join(key) for key in share]
        order = sorted(range(len(effect_names)), key=lambda i: -list(share.values())[i])
        effect_values = list(share.values())
        table = pd.DataFrame({"Effect": [effect_names[i] for i in order],
                              "Importance": [effect_values[i] for i in order]})
        f_order = sorted(names, key=lambda f: -per_feature[f])
        value = {"feature_importance": {"Name": f_order, "Importance": [per_feature[f] for f in f_order]},
                 "effect_importance": {"Name": list(table["Effect"]), "Importance": list(table["Importance"])},
                 "average_residual": float(np.average(response, weights=w)) if response.size else float("nan")}
        options = {
            "feature_importance": _importance_chart(f_order, [per_feature[f] for f in f_order],
                                                    "Residual Feature Importance"),
            "effect_importance": _importance_chart(list(table["Effect"]), list(table["Importance"]),
                                                   "Residual Effect Importance"),
        }
        return ValidationResult(key=self.key, data=self.dataset.name, model=model_name(self.model),
                                inputs=inputs, value=value, table=table, options=options)
