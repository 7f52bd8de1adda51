# cython: annotation_typing=False
"""`CompareResidualGroups`: compare the models on clusters of their residuals."""

import numpy as np

import vistana as mc

from ...utils.helper import strict_args
from ...utils.results import ValidationResult
from ..base import TestBase
from ..diagnose.residual_groups import ResidualGroupsTest
from ..utils.metric_tools import get_scorer_funcs
from .compare_tools import join_tables, model_names, require_models, task_metric


def _ranked(table, column, worst_is_high):
    """The column's values ordered worst first (NaN last)."""
    values = np.asarray(table[column], dtype=float)
    key = np.where(np.isnan(values), -np.inf if worst_is_high else np.inf, values)
    order = np.argsort(-key if worst_is_high else key, kind="stable")
    return values[order]


def _grouped_bars(per_model, axis_name, title):
    xs, ys, labels = [], [], []
    for name, values in per_model.items():
        xs.extend(str(i + 1) for i in range(len(values)))
        ys.extend(float(v) for v in values)
        labels.extend([name] * len(values))
    chart = mc.barplot(x=xs, y=ys, label=labels, orient="vertical")
    chart.set_xaxis(axis_name="Cluster Rank")
    chart.set_yaxis(axis_name=axis_name)
    chart.set_title(title)
    chart.set_legend()
    chart.set_tooltip(precision=4)
    return chart.render()


class CompareResidualGroups(TestBase):
    """Compare the models on clusters of their residuals.

    Parameters
    ----------
    dataset : DatasetStore
        The dataset whose splits are used.
    model : list of ModelBase
        The fitted models compared.
    """

    def __init__(self, dataset, model):
        super().__init__(dataset, model)
        self.key = "compare_residual_groups"

    @strict_args
    def run(self, dataset: str = "test", response_type: str = "abs_residual", metric: str = None,
            n_clusters: int = 10, cluster_method: str = "pam", sample_size: int = 2000,
            rf_n_estimators: int = 100, rf_max_depth: int = 5, random_state: int = 0, n_repeats: int = 10,
            perturb_features: "Union[str, Tuple]" = None, perturb_method: str = "normal",
            noise_level: "Union[float, int]" = 0.1, alpha: float = 0.1):
        """Compare the models on clusters of their residuals.

        Each model's residual response is clustered as the single-model
        residual clustering does; the clusters of every model are ranked worst
        first and set side by side rank by rank.

        Parameters
        ----------
        dataset : {"main", "train", "test"}, default="test"
            Data split to use: "main", "train" or "test".
        response_type : str, default="abs_residual"
            The response that is clustered: "abs_residual", "sq_residual",
            "abs_residual_perturb", "sq_residual_perturb" (mean over perturbed
            copies of the inputs) or "pi_width" (prediction-interval width at
            miscoverage `alpha`).
        metric : str, default=None
            Performance metric per cluster; None uses "MSE" for regression and
            "AUC" for classification.
        n_clusters : int, default=10
            Number of clusters (medoids).
        cluster_method : {"alternate", "pam"}, default="pam"
            The k-medoids algorithm: "alternate" is faster, "pam" more accurate.
        sample_size : int, default=2000
            Largest number of rows clustered; a larger split is subsampled
            without replacement and its other rows join the nearest medoid.
        rf_n_estimators : int, default=100
            Number of trees of the random forest of the residual response.
        rf_max_depth : int, default=5
            Largest depth of that random forest.
        random_state : int, default=0
            Seed of the random steps, the same for every model.
        n_repeats : int, default=10
            Number of perturbed copies (perturbation responses only).
        perturb_features : str or Tuple, default=None
            Feature(s) perturbed; None perturbs every active feature.
        perturb_method : {"normal", "quantile"}, default="normal"
            Perturbation: "normal" (Gaussian noise) or "quantile".
        noise_level : float or int, default=0.1
            Size of the perturbation.
        alpha : float, default=0.1
            Target miscoverage of the prediction intervals ("pi_width" only).

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "compare_residual_groups"
            - data : name of the dataset used
            - model : list of the names of the models compared
            - inputs : the arguments of the call
            - value : dict {model name: that model's residual clustering value}
            - table : pandas.DataFrame of every model's clusters ranked worst
              first ("Cluster" id, metric, "Size", mean response), the model
              names as the first column level, one row per rank
            - options : dict of the charts "cluster_residual" (mean response
              per cluster rank) and "cluster_performance" (metric per cluster
              rank), one bar series per model
        """
        alpha = float(alpha)
        inputs = {"alpha": alpha, "cluster_method": cluster_method, "dataset": dataset, "metric": metric,
                  "n_clusters": n_clusters, "n_repeats": n_repeats, "noise_level": noise_level,
                  "perturb_features": perturb_features, "perturb_method": perturb_method,
                  "random_state": random_state, "response_type": response_type, "rf_max_depth": rf_max_depth,
                  "rf_n_estimators": rf_n_estimators, "sample_size": sample_size}
        models = require_models(self.model)
        resolved = task_metric(self, metric)
        sign = get_scorer_funcs(models[0], resolved)[0]
        values, tables, residuals, performances = {}, {}, {}, {}
        for model in models:
            result = ResidualGroupsTest(self.dataset, model).run(
                dataset=dataset, response_type=response_type, metric=metric, n_clusters=n_clusters,
                cluster_method=cluster_method, sample_size=sample_size, rf_n_estimators=rf_n_estimators,
                rf_max_depth=rf_max_depth, random_state=random_state, n_repeats=n_repeats,
                perturb_features=perturb_features, perturb_method=perturb_method, noise_level=noise_level,
                alpha=alpha)
            name = model.name
            values[name] = result.value
            table = result.table.sort_values(response_type, ascending=False, na_position="last", kind="stable")
            # rows line up by rank (worst first): cluster ids of different models mean nothing to each other
            tables[name] = table.rename_axis("Cluster").reset_index()
            residuals[name] = _ranked(result.table, response_type, True)
            performances[name] = _ranked(result.table, resolved, sign < 0)
        options = {"cluster_residual": _grouped_bars(residuals, response_type, "Cluster Residual Comparison"),
                   "cluster_performance": _grouped_bars(performances, resolved, "Cluster Performance Comparison")}
        return ValidationResult(key=self.key, data=self.dataset.name, model=model_names(models), inputs=inputs,
                                value=values, table=join_tables(tables), options=options)
