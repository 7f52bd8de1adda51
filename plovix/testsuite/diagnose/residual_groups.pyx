# cython: annotation_typing=False
"""`ResidualGroupsTest`: groups of rows on which the model errs alike, found by clustering the
forest proximity of a residual response."""

import numpy as np
import pandas as pd
from sklearn.ensemble import RandomForestRegressor

import vistana

from ..base import TestBase
from .reliability import ReliabilityTest
from .robustness import RobustnessTest
from ..utils.cluster_utils import KMedoids, leaf_disagreement
from ..utils.metric_tools import as_positive, get_scorer_funcs, positive_proba
from ...utils.constants import CLASSIFICATION, REGRESSION
from ...utils.helper import strict_args
from ...utils.results import ValidationResult

RESPONSE_TYPES = ("abs_residual", "sq_residual", "abs_residual_perturb", "sq_residual_perturb", "pi_width")


def _residual_predict_func(model, task_type):
    if task_type == REGRESSION:
        return lambda X: np.asarray(model.predict(X), dtype=np.float64).reshape(-1)
    if task_type == CLASSIFICATION:
        return lambda X: np.asarray(positive_proba(model, X), dtype=np.float64)
    raise ValueError("Unsupported task type %r: the test serves regression and classification." % (task_type,))


def _bar_order(values, reverse):
    # ascending argsort puts NaN last; reversed puts it first
    order = np.argsort(np.asarray(values, dtype=np.float64), kind="stable")
    return order[::-1] if reverse else order


class ClusterAssigner:
    """Cluster of new rows: the nearest medoid of the analysed sample, measured by
    the share of the forest's trees in which the row and the medoid fall into
    different leaves."""

    def __init__(self, rf_model, medoid_leaves):
        self.rf_model = rf_model
        self.medoid_leaves = np.asarray(medoid_leaves, dtype=np.int64)

    def distances(self, X):
        """Distances (n_rows, n_clusters) of the rows of X to the medoids."""
        leaves = np.asarray(self.rf_model.apply(X), dtype=np.int64)
        k = self.medoid_leaves.shape[0]
        stacked = np.vstack([leaves, self.medoid_leaves])
        return leaf_disagreement(stacked, np.arange(leaves.shape[0], leaves.shape[0] + k))[:leaves.shape[0]]

    def __call__(self, X):
        d = self.distances(X)
        if d.shape[0] == 0:
            return np.zeros(0, dtype=np.int64)
        return np.argmin(d, axis=1).astype(np.int64)


class ResidualGroupsTest(TestBase):

    def __init__(self, dataset, model):
        super().__init__(dataset, model)
        self.key = "diagnose_residual_groups"

    @staticmethod
    def get_pairwise_distances(rf_model, X, subidx=None):
        """Share of trees in which two rows fall into different leaves.

        Parameters
        ----------
        rf_model : fitted forest
            A scikit-learn forest; its ``apply`` gives the leaf of every row in every tree.
        X : array-like of shape (n_samples, n_features)
            The rows.
        subidx : sequence of int, default=None
            Positions of the reference rows of X; None takes every row in order.

        Returns
        -------
        numpy.ndarray of shape (n_samples, len(subidx))
            The hamming distance between the leaf-index vectors of every row of X and of
            each reference row: 0 when they share every leaf, 1 when they share none.
        """
        leaves = np.asarray(rf_model.apply(X), dtype=np.int64)
        return leaf_disagreement(leaves, None if subidx is None else np.asarray(subidx, dtype=np.int64))

    @strict_args
    def run(self, dataset: str = "test", response_type: str = "abs_residual", metric: str = None,
            n_clusters: int = 10, cluster_method: str = "pam", sample_size: int = 2000,
            rf_n_estimators: int = 100, rf_max_depth: int = 5, random_state: int = 0, n_repeats: int = 10,
            perturb_features: "Union[str, Tuple]" = None, perturb_method: str = "normal",
            noise_level: "Union[float, int]" = 0.1, alpha: float = 0.1):
        """Analyze model residuals by clustering data points and evaluating performance within clusters.

        The analysis has three stages:

        1. A random forest is fitted to the residual response; the share of its trees in
           which two rows fall into different leaves gives their distance (proximity).
        2. The distances of a sample of at most ``sample_size`` rows are clustered with
           k-medoids, and every row joins the cluster of its nearest medoid.
        3. The model's performance, the mean response and the size are reported per cluster.

        Parameters
        ----------
        dataset : {"main", "train", "test"}, default="test"
            The data split to analyse.
        response_type : str, default="abs_residual"
            The response whose proximity is clustered:

            - "abs_residual": absolute residual
            - "sq_residual": squared residual
            - "abs_residual_perturb": mean absolute residual over perturbed copies of the inputs
            - "sq_residual_perturb": mean squared residual over perturbed copies of the inputs
            - "pi_width": width of the prediction interval (or set) at miscoverage ``alpha``
        metric : str, default=None
            Performance metric. Classification: "ACC", "AUC", "F1", "LogLoss", "Brier"
            (default "AUC"). Regression: "MSE", "MAE", "R2" (default "MSE").
        n_clusters : int, default=10
            Number of clusters (medoids).
        cluster_method : {"alternate", "pam"}, default="pam"
            The k-medoids algorithm: "alternate" is faster, "pam" more accurate.
        sample_size : int, default=2000
            Largest number of rows clustered; a larger split is sampled without replacement
            and its other rows join the cluster of their nearest medoid.
        rf_n_estimators : int, default=100
            Number of trees of the random forest.
        rf_max_depth : int, default=5
            Maximum depth of the trees of the random forest.
        random_state : int, default=0
            Seed of the forest, the sample and the k-medoids.
        n_repeats : int, default=10
            Number of perturbed copies of the inputs.
        perturb_features : str or tuple, default=None
            Features to perturb, one name or several; None perturbs all.
        perturb_method : {"normal", "quantile"}, default="normal"
            "normal": Gaussian noise scaled by the feature's standard deviation;
            "quantile": uniform noise in quantile space.
        noise_level : float or int, default=0.1
            Size of the perturbation.
        alpha : float, default=0.1
            Target miscoverage of the prediction intervals.

            The perturbation arguments (``n_repeats``, ``perturb_features``,
            ``perturb_method``, ``noise_level``) serve the perturbation responses only,
            and ``alpha`` serves "pi_width" only.

        Returns
        -------
        ValidationResult
            A result object with:

            - key : "diagnose_residual_groups"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value : dict with

              - "feature_importance" : the forest's feature importances
              - "cluster_X" : the analysed feature matrix
              - "cluster_y" : the analysed labels
              - "cluster_sample_weight" : the split's sample weights, or None
              - "cluster_labels" : the cluster of every analysed row
              - "cluster_pred_func" : function giving the cluster of the rows of a new
                feature matrix (measured against the analysed sample's medoids)
              - "clusters" : per cluster id its "score", "size", "residual" and a
                "data_info" record for the dataset's drift comparison of the cluster's
                rows against the remaining rows
            - table : DataFrame of the clusters' metric, size and mean response,
              largest mean response first
            - options : the charts

              - "cluster_residual" : mean response and size per cluster
              - "cluster_performance" : metric and size per cluster
              - "feature_importance" : feature importances of the forest

        Notes
        -----
        With "pi_width" and the test split, the test data are split for calibration, so that
        the calibration rows are left out of the reported results.
        """
        alpha = float(alpha)
        inputs = {"alpha": alpha, "cluster_method": cluster_method, "dataset": dataset, "metric": metric,
                  "n_clusters": n_clusters, "n_repeats": n_repeats, "noise_level": noise_level,
                  "perturb_features": perturb_features, "perturb_method": perturb_method,
                  "random_state": random_state, "response_type": response_type, "rf_max_depth": rf_max_depth,
                  "rf_n_estimators": rf_n_estimators, "sample_size": sample_size}
        ds = self.dataset
        if metric is None:
            if ds.task_type == REGRESSION:
                metric = self.REGRESSION_METRIC_DEFAULT
            elif ds.task_type == CLASSIFICATION:
                metric = self.CLASSIFICATION_METRIC_DEFAULT
        residual_func = _residual_predict_func(self.model, ds.task_type)
        X, y, w = ds.get_X_y_data(dataset=dataset)
        sign, score_func, predict_func = get_scorer_funcs(self.model, metric)
        p = predict_func(X)
        r = residual_func(X)
        n = np.asarray(X).shape[0]
        sample_idx = np.arange(n)
        weights = w
        y_flat = (as_positive(self.model, y) if ds.task_type == CLASSIFICATION
                  else np.asarray(y, dtype=np.float64).reshape(-1))

        if response_type == "abs_residual":
            response = np.abs(y_flat - r.reshape(-1))
        elif response_type == "sq_residual":
            response = (y_flat - r.reshape(-1)) ** 2
        elif response_type in ("abs_residual_perturb", "sq_residual_perturb"):
            perturbed = RobustnessTest(dataset=ds, model=self.model)._repeat_perturb_pred(
                X=X, predict_func=residual_func, n_repeats=n_repeats, perturb_features=perturb_features,
                perturb_method=perturb_method, noise_level=noise_level)
            diff = y_flat[:, None] - np.asarray(perturbed, dtype=np.float64)
            response = np.mean(np.abs(diff) if response_type == "abs_residual_perturb" else diff ** 2, axis=1)
        elif response_type == "pi_width":
            interval = ReliabilityTest(dataset=ds, model=self.model).run(
                train_dataset="test", test_dataset=dataset, alpha=alpha).value["interval"]
            X = np.asarray(interval["X"])
            y = np.asarray(interval["y"])
            response = np.asarray(interval["Width"], dtype=np.float64)
            sample_idx = np.asarray(interval["sample_idx"], dtype=np.int64)
            # the reported rows are positions of the split: scores and weights follow them
            p = np.asarray(p)[sample_idx]
            weights = None if w is None else np.asarray(w)[sample_idx]
            n = X.shape[0]
        else:
            raise ValueError("Unsupported response_type '%s'; choose one of %s."
                             % (response_type, ", ".join(RESPONSE_TYPES)))

        average_response = float(np.average(response, weights=weights))
        average_score = score_func(y, p, sample_weight=weights)
        forest = RandomForestRegressor(n_estimators=rf_n_estimators, max_depth=rf_max_depth,
                                       random_state=random_state)
        forest.fit(X, response, sample_weight=weights)

        if n > sample_size:
            # a generator of its own: the same draws as seeding the global one, without touching it
            subidx = np.random.RandomState(random_state).choice(n, sample_size, replace=False)
        else:
            subidx = np.arange(n)
        leaves = np.asarray(forest.apply(X), dtype=np.int64)
        # only the sample's own distances and those to the medoids are needed: no n x m matrix
        kmedoids = KMedoids(n_clusters=n_clusters, method=cluster_method, metric="precomputed",
                            random_state=random_state)
        kmedoids.fit(leaf_disagreement(leaves[subidx]))
        medoid_rows = np.asarray(subidx)[kmedoids.medoid_indices_]
        assigner = ClusterAssigner(forest, leaves[medoid_rows])
        cluster_labels = kmedoids.predict_from_medoids(leaf_disagreement(leaves, medoid_rows))

        value = {"feature_importance": forest.feature_importances_, "cluster_X": X, "cluster_y": y,
                 "cluster_sample_weight": w, "cluster_labels": cluster_labels, "cluster_pred_func": assigner,
                 "clusters": {}}
        positions = np.arange(n)
        for c in range(n_clusters):
            inside = cluster_labels == c
            rows = positions[inside]
            if rows.size:
                score = score_func(np.asarray(y)[rows], np.asarray(p)[rows],
                                   sample_weight=None if weights is None else np.asarray(weights)[rows])
                residual = float(np.mean(response[rows]))
            else:
                score, residual = float("nan"), float("nan")
            value["clusters"][c] = {
                "score": score, "size": int(rows.size), "residual": residual,
                "data_info": {"dataset1": dataset, "dataset2": dataset,
                              "sample_idx1": [int(i) for i in sample_idx[inside]],
                              "sample_idx2": [int(i) for i in sample_idx[~inside]],
                              "name1": "Cluster-" + str(c), "name2": "Remaining"}}

        records = value["clusters"]
        table = pd.DataFrame({metric: [float(records[c]["score"]) for c in records],
                              "Size": [float(records[c]["size"]) for c in records],
                              response_type: [float(records[c]["residual"]) for c in records]},
                             index=list(records))
        table = table.sort_values(response_type, ascending=False, na_position="last", kind="stable")

        def combined(column, order, axis_name, average, title):
            labels = [str(i) for i in table.index[order]]
            top = vistana.barplot(x=labels, y=table[column].to_numpy()[order].tolist())
            top.set_tooltip(precision=4)
            top.set_xaxis(show=False)
            top.set_yaxis(axis_name=axis_name)
            top.add_hline(y=average, line_type="dashed", color="red")
            size = vistana.barplot(x=labels, y=table["Size"].to_numpy()[order].tolist())
            size.set_tooltip(precision=4)
            size.set_xaxis(axis_name="Cluster ID")
            size.set_yaxis(axis_name="Size")
            chart = vistana.SubPlots([top, size], subplots_grid=[10, 10],
                                     subplots_position=[[[1, 10], [0, 6.5]], [[1, 10], [7, 10]]])
            chart.set_title(title)
            return chart.render()

        options = {}
        options["cluster_residual"] = combined(response_type, _bar_order(table[response_type], True),
                                               response_type, average_response, "Cluster Residual")
        options["cluster_performance"] = combined(metric, _bar_order(table[metric], not sign > 0), metric,
                                                  average_score, "Cluster Performance")
        order = _bar_order(forest.feature_importances_, False)
        names = list(ds.feature_names)
        chart = vistana.barplot(x=[names[i] for i in order], y=forest.feature_importances_[order].tolist(),
                                orient="horizontal")
        chart.set_title("Feature Importance for RF " + response_type + " Model")
        chart.set_tooltip(precision=4)
        options["feature_importance"] = chart.render()
        return ValidationResult(key=self.key, data=ds.name, model=self.model.name, inputs=inputs, value=value,
                                table=table, options=options)
