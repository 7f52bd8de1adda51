# cython: annotation_typing=False
"""`ResilienceTest`: performance on the worst rows as their share shrinks."""

import numpy as np
import pandas as pd

import vistana as mc

from ...utils.helper import strict_args
from ...utils.results import ValidationResult
from ..base import TestBase
from ..utils.metric_tools import get_scorer_funcs
from ..utils.single_tools import (as_vector, data_info, default_metric, feature_space, model_name,
                                  rank_desc, residual_predict_func, safe_score, sorted_inputs, subset_weight,
                                  target_vector, worst_count)

RESILIENCE_METHODS = ("worst-sample", "worst-cluster", "outer-sample", "hard-sample")
# 0.1 .. 0.9, each exactly the float its text reads
DEFAULT_ALPHAS = tuple(round(i / 10, 1) for i in range(1, 10))


def _parse_alphas(alphas):
    if alphas is None:
        return list(DEFAULT_ALPHAS)
    out = []
    for a in alphas:
        if isinstance(a, bool) or not isinstance(a, (int, float, np.number)):
            raise ValueError("alphas must hold numbers in (0, 1].")
        a = float(a)
        if not 0.0 < a <= 1.0:
            raise ValueError("alphas must hold numbers in (0, 1].")
        if a not in out:
            out.append(a)
    if not out:
        raise ValueError("alphas must hold at least one ratio.")
    return out


class ResilienceTest(TestBase):
    """Performance on the worst rows as their share shrinks

    Parameters
    ----------
    dataset : DatasetStore
        The dataset whose splits are used.
    model : ModelBase
        The fitted model tested.
    """

    def __init__(self, dataset, model):
        TestBase.__init__(self, dataset, model)
        self.key = "diagnose_resilience"

    def _ranking(self, method, X, loss, n_clusters, random_state):
        """Row positions from the worst row down, for the chosen method."""
        if method == "worst-sample":
            return rank_desc(loss)
        space = feature_space(X, list(self.dataset.feature_types))
        if method == "outer-sample":
            centre = space.mean(axis=0)
            return rank_desc(np.sqrt(np.sum((space - centre) ** 2, axis=1)))
        if method == "worst-cluster":
            from sklearn.cluster import KMeans
            k = max(1, min(int(n_clusters), loss.size))
            labels = KMeans(n_clusters=k, random_state=random_state, n_init=10).fit_predict(space)
            means = np.array([np.mean(loss[labels == c]) if np.any(labels == c) else -np.inf for c in range(k)])
            order = []
            for c in rank_desc(means):
                members = np.flatnonzero(labels == c)
                order.append(members[rank_desc(loss[members])])
            return np.concatenate(order)
        from sklearn.ensemble import RandomForestRegressor
        from sklearn.model_selection import cross_val_predict
        folds = min(5, loss.size)
        hardness = cross_val_predict(RandomForestRegressor(random_state=random_state, n_jobs=1), space, loss,
                                     cv=folds)
        return rank_desc(hardness)

    @strict_args
    def run(self, dataset: str = "test", method: str = "worst-sample", metric: str = None,
            alphas: tuple = None, n_clusters: int = 10, random_state: int = 0):
        """Performance on the worst rows as their share shrinks.

        For each ratio a, the ceil(a * n) worst rows of the split are scored.
        The per-row loss is |y - prediction| (the class-1 probability for
        classifiers). "worst-sample" ranks rows by their loss; "worst-cluster"
        clusters the rows (k-means on standardised numerical and one-hot
        categorical features), ranks the clusters by mean loss and takes their
        rows cluster by cluster; "outer-sample" ranks rows by their distance
        from the centre of the feature space; "hard-sample" ranks them by an
        out-of-fold random-forest prediction of the loss from the features.

        Parameters
        ----------
        dataset : {"main", "train", "test"}, default="test"
            Data split to use: "main", "train" or "test".
        method : str, default="worst-sample"
            How the worst rows are chosen: "worst-sample", "worst-cluster",
            "outer-sample" or "hard-sample".
        metric : str, default=None
            Metric name; None uses the task type's default.
        alphas : tuple, default=None
            Worst-sample ratios evaluated, each in (0, 1]; None uses 0.1, 0.2, ..., 0.9.
        n_clusters : int, default=10
            Number of clusters of "worst-cluster".
        random_state : int, default=0
            Seed of the random steps.

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "diagnose_resilience"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value : dict {ratio: {"score", "size", "data_info" (the worst
              against the remaining rows)}}
            - table : pandas.DataFrame with "Worst Ratio", the metric and "Size"
            - options : line chart of the metric against the worst ratio
        """
        inputs = sorted_inputs(dataset=dataset, method=method, metric=metric, alphas=alphas,
                               n_clusters=n_clusters, random_state=random_state)
        if method not in RESILIENCE_METHODS:
            raise ValueError("method must be one of %s." % ", ".join("'%s'" % m for m in RESILIENCE_METHODS))
        ratios = _parse_alphas(alphas)
        if n_clusters < 1:
            raise ValueError("n_clusters must be at least 1.")
        metric = default_metric(self.dataset, metric)
        sign, score_func, predict_func = get_scorer_funcs(self.model, metric)
        X, y, w = self.dataset.get_X_y_data(dataset=dataset)
        y = as_vector(y)
        n = y.size
        prediction = as_vector(predict_func(X))
        loss = np.abs(target_vector(self.model, self.dataset.task_type, y)
                      - as_vector(residual_predict_func(self.model, self.dataset.task_type)(X)))
        order = self._ranking(method, X, loss, n_clusters, random_state)
        full_score = safe_score(score_func, y, prediction, w)

        value, rows = {}, []
        for a in ratios:
            k = worst_count(a, n)
            idx = np.sort(order[:k])
            score = safe_score(score_func, y[idx], prediction[idx], subset_weight(w, idx))
            value[a] = {"score": score, "size": int(k),
                        "data_info": data_info(dataset, idx, n, "Worst", "Remaining")}
            rows.append({"Worst Ratio": a, metric: score, "Size": int(k)})
        table = pd.DataFrame(rows, columns=["Worst Ratio", metric, "Size"])
        chart = mc.lineplot(x=ratios, y=[r[metric] for r in rows], symbol="circle")
        if np.isfinite(full_score):
            chart.add_hline(full_score, line_type="dashed", color="red")
        chart.set_xaxis(axis_name="Worst Ratio")
        chart.set_yaxis(axis_name=metric)
        chart.set_title("Resilience Test (%s)" % method)
        chart.set_tooltip(precision=4)
        return ValidationResult(key=self.key, data=self.dataset.name, model=model_name(self.model),
                                inputs=inputs, value=value, table=table, options=chart.render())
