# cython: annotation_typing=False
"""`CompareResilience`: compare the models' performance on their worst rows."""

import numpy as np

import vistana as mc

from ...utils.helper import strict_args
from ...utils.results import ValidationResult
from ..base import TestBase
from ..diagnose.resilience import ResilienceTest
from .compare_tools import join_tables, model_names, require_models, task_metric


class CompareResilience(TestBase):
    """Compare the models' performance on their worst rows.

    Parameters
    ----------
    dataset : DatasetStore
        The dataset whose splits are used.
    model : list of ModelBase
        The fitted models compared.
    """

    def __init__(self, dataset, model):
        super().__init__(dataset, model)
        self.key = "compare_resilience"

    @strict_args
    def run(self, dataset: str = "test", method: str = "worst-sample", metric: str = None,
            alphas: tuple = None, n_clusters: int = 10, random_state: int = 0):
        """Compare the models' performance on their worst rows.

        Each model's metric is computed on the worst share of the rows, for a
        range of shares, as the single-model resilience test does; every model
        chooses its own worst rows.

        Parameters
        ----------
        dataset : {"main", "train", "test"}, default="test"
            Data split to use: "main", "train" or "test".
        method : str, default="worst-sample"
            How the worst rows are chosen: "worst-sample" (largest loss),
            "worst-cluster" (clusters of largest mean loss), "outer-sample"
            (farthest from the centre of the feature space) or "hard-sample"
            (largest out-of-fold predicted loss).
        metric : str, default=None
            Metric name; None uses "MSE" for regression and "AUC" for
            classification.
        alphas : tuple, default=None
            Worst-sample ratios evaluated, each in (0, 1]; None uses 0.1, 0.2,
            ..., 0.9.
        n_clusters : int, default=10
            Number of clusters of "worst-cluster".
        random_state : int, default=0
            Seed of the random steps.

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "compare_resilience"
            - data : name of the dataset used
            - model : list of the names of the models compared
            - inputs : the arguments of the call
            - value : dict {model name: {ratio: {"score", "size", "data_info"}}}
            - table : pandas.DataFrame of every model's "Worst Ratio", metric
              and "Size", the model names as the first column level
            - options : line chart of every model's metric against the worst
              ratio
        """
        inputs = {"alphas": alphas, "dataset": dataset, "method": method, "metric": metric,
                  "n_clusters": n_clusters, "random_state": random_state}
        models = require_models(self.model)
        resolved = task_metric(self, metric)
        values, tables, curves = {}, {}, {}
        for model in models:
            result = ResilienceTest(dataset=self.dataset, model=model).run(
                dataset=dataset, method=method, metric=metric, alphas=alphas, n_clusters=n_clusters,
                random_state=random_state)
            values[model.name] = result.value
            tables[model.name] = result.table
            column = resolved if resolved in result.table.columns else result.table.columns[1]
            curves[model.name] = (np.asarray(result.table["Worst Ratio"], dtype=float),
                                  np.asarray(result.table[column], dtype=float))
        xs, ys, labels = [], [], []
        for name, (ratios, scores) in curves.items():
            xs.extend(float(r) for r in ratios)
            ys.extend(float(s) for s in scores)
            labels.extend([name] * len(ratios))
        chart = mc.lineplot(x=xs, y=ys, label=labels, symbol="circle")
        chart.set_xaxis(axis_name="Worst Ratio")
        chart.set_yaxis(axis_name=resolved)
        chart.set_title("Resilience Comparison (%s)" % method)
        chart.set_legend()
        chart.set_tooltip(precision=4)
        return ValidationResult(key=self.key, data=self.dataset.name, model=model_names(models), inputs=inputs,
                                value=values, table=join_tables(tables), options=chart.render())
