# cython: annotation_typing=False
"""`CompareRobustness`: compare the models' performance when their inputs are perturbed."""

import numbers

import numpy as np
import pandas as pd

import vistana as mc

from ...utils.helper import strict_args
from ...utils.results import ValidationResult
from ..base import TestBase
from ..diagnose.robustness import RobustnessTest, parse_noise_levels
from .compare_tools import model_names, require_models


def _levels(noise_levels):
    """The noise levels every step uses: one real number becomes a list of one,
    anything else is checked to be levels before any model is tested."""
    if isinstance(noise_levels, float):
        return [noise_levels]
    if isinstance(noise_levels, (numbers.Real, np.number)) and not isinstance(noise_levels, bool):
        return [float(noise_levels)]
    parse_noise_levels(noise_levels)
    return noise_levels


class CompareRobustness(TestBase):

    def __init__(self, dataset, model):
        super().__init__(dataset, model)
        self.key = "compare_robustness"

    @strict_args
    def run(self, dataset: str = "test", metric: str = None, n_repeats: int = 10,
            perturb_features: "Union[str, Tuple]" = None, perturb_method: str = "normal",
            noise_levels: "Union[float, int, Tuple]" = 0.1, random_state: int = 0):
        """Performs robustness testing by comparing model performance under different perturbation levels.

        Parameters
        ----------
        dataset : {"main", "train", "test"}, default="test"
            The split used for testing.
        metric : str, default=None
            The performance metric. Classification: "ACC", "AUC", "F1",
            "LogLoss" or "Brier" (default "AUC"); regression: "MSE", "MAE" or
            "R2" (default "MSE").
        n_repeats : int, default=10
            The number of times the perturbation test is repeated.
        perturb_features : str or Tuple, default=None
            A feature name or a tuple of names to perturb; None for all features.
        perturb_method : {"normal", "quantile"}, default="normal"
            "normal" (Gaussian noise) or "quantile" (quantile-based perturbation).
        noise_levels : float or int or Tuple, default=0.1
            One magnitude of perturbation (any real number) or a tuple of several.
        random_state : int, default=0
            The random seed.

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "compare_robustness"
            - data : name of the dataset used
            - model : list of the names of the models compared
            - inputs : the arguments of the call
            - value : dict {model name: result}, each holding the performance
              metrics per noise level (such as 0.1 or 0.2) and, for the first
              noise level, "data_info": the sample indices of the worst and the
              remaining cases, which can be handed to the dataset's data-drift
              test
            - table : pandas.DataFrame of the performance metrics of each noise
              level, the model names as the first column level
            - options : box plot of every model's scores per level of
              perturbation, the unperturbed level 0.0 included
        """
        inputs = {"dataset": dataset, "metric": metric, "n_repeats": n_repeats, "noise_levels": noise_levels,
                  "perturb_features": perturb_features, "perturb_method": perturb_method,
                  "random_state": random_state}
        models = require_models(self.model)
        noise_levels = _levels(noise_levels)
        scores_all, labels_all, noise_levels_all = [], [], []
        res_value_all, res_table_all = {}, {}
        for model in models:
            name = model.name
            result = RobustnessTest(dataset=self.dataset, model=model).run(
                dataset=dataset, metric=metric, n_repeats=n_repeats, perturb_features=perturb_features,
                perturb_method=perturb_method, noise_levels=noise_levels, random_state=random_state)
            res_value_all[name] = result.value
            res_table_all[name] = result.table
            scores_all.append(np.asarray(result.table).ravel())
            labels_all.append(np.array([name] * (n_repeats * (len(noise_levels) + 1)), dtype=object))
            noise_levels_all.append(np.array(([0.0] + list(noise_levels)) * n_repeats, dtype=float))
        options = self._visualize_robustness(scores=_flat(scores_all, float),
                                             noise_levels=_flat(noise_levels_all, float),
                                             labels=_flat(labels_all, object), metric=metric)
        table = pd.concat(list(res_table_all.values()), axis=1, keys=list(res_table_all.keys()))
        return ValidationResult(key=self.key, data=self.dataset.name, model=model_names(models),
                                inputs=inputs, value=res_value_all, table=table, options=options)

    @staticmethod
    def _visualize_robustness(scores, noise_levels, labels, metric):
        chart = mc.boxplot(x=noise_levels, y=scores, label=labels, orient="vertical", outliers=False)
        chart.set_xaxis(axis_name="Level of Perturbation", axis_type="category")
        # the range of every model's boxes, so that no model is cut off the chart
        limits = [series["y_lim"] for series in chart.render()["series"] if series.get("y_lim") is not None]
        y_lim = [min(lim[0] for lim in limits), max(lim[1] for lim in limits)] if limits else None
        chart.set_yaxis(axis_name=metric, axis_type="value", lim=y_lim)
        chart.set_legend()
        chart.set_title("Perturbed Model Performance")
        chart.set_tooltip(precision=4)
        return chart.render()


def _flat(arrays, dtype):
    if not arrays:
        return np.array([], dtype=dtype)
    return np.concatenate([np.asarray(a, dtype=dtype).ravel() for a in arrays])
