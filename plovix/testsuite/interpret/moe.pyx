# cython: annotation_typing=False
"""`InterpretMoeFANOVA`: interpretation of a mixture-of-experts model, expert by expert and as a whole."""

from typing import Union, Tuple, Optional

import vistana as mc
import numpy as np
import pandas as pd
from sklearn.metrics import pairwise_distances

from ...utils.arg_checks import validate_features
from ...utils.constants import NUMERICAL, CATEGORICAL, REGRESSION, CLASSIFICATION
from ...utils.helper import strict_args
from ...utils.results import ValidationResult
from ..base import TestBase
from ..utils.metric_tools import get_scorer_funcs

# rows given to a gate's predict_proba at once by the averaged effects
_GATE_ROWS = 200000


def _chart_by_type(feature_type, x, y, label=None):
    extra = {} if label is None else {"label": label}
    if feature_type == CATEGORICAL:
        return mc.barplot(x=x, y=y, orient="vertical", **extra)
    if feature_type == NUMERICAL:
        return mc.lineplot(x, y, **extra)
    raise ValueError("Feature type %r has no effect chart." % (feature_type,))


def _finish_main_chart(chart, feature_name):
    chart.xAxis[0]["show"] = False
    chart.yAxis[0]["axisLine"] = {"show": False}
    chart.set_tooltip(precision=4)
    chart.set_xaxis(axis_name=feature_name)
    chart.set_title(feature_name)


class InterpretMoeFANOVA(TestBase):
    """Interpretation of a mixture-of-experts model

    Every expert is interpreted by its own interpreter (its `interpret(dataset)`),
    built once here; the per-expert views gather the experts' answers keyed by the
    expert keys of the model's `estimators_`. The gate-weighted views combine them.

    Parameters
    ----------
    dataset : DatasetStore
        The dataset whose splits are interpreted.
    model : PxMoERegressor or PxMoEClassifier
        The fitted mixture of experts.
    """

    def __init__(self, dataset, model):
        TestBase.__init__(self, dataset, model)
        self.__interpreter = {}
        for key, expert in model.estimators_.items():
            self.__interpreter[key] = expert.interpret(dataset)

    # charts shared by the views

    @staticmethod
    def _visualize_main_effects(scores, ticks, feature_name, feature_type):
        chart = _chart_by_type(feature_type, np.ravel(ticks), np.ravel(scores))
        _finish_main_chart(chart, feature_name)
        return chart.render()

    @staticmethod
    def _visualize_interactions(name, feature_names, outputs, extent):
        chart = mc.heatmap(outputs, extent=extent)
        chart.set_title(name)
        chart.set_xaxis(axis_name=feature_names[0])
        chart.set_yaxis(axis_name=feature_names[1])
        chart.set_tooltip(precision=4)
        return chart.render()

    @staticmethod
    def _visualize_main_effects_multi(scores, ticks, labels, feature_name, feature_type):
        keys = list(scores)
        x = np.concatenate([np.ravel(ticks[k]) for k in keys])
        y = np.concatenate([np.ravel(scores[k]) for k in keys])
        label = np.concatenate([np.ravel(labels[k]) for k in keys])
        chart = _chart_by_type(feature_type, x, y, label=label)
        _finish_main_chart(chart, feature_name)
        chart.set_legend()
        return chart.render()

    # per-expert views

    def _each_expert(self, key, view, inputs):
        value, table, options = {}, {}, {}
        for expert_key, interpreter in self.__interpreter.items():
            answer = getattr(interpreter, view)(**dict(inputs))
            value[expert_key] = answer.value
            table[expert_key] = answer.table
            options[expert_key] = answer.options
        return ValidationResult(key=key, data=self.dataset.name, model=self.model.name, inputs=inputs,
                                value=value, table=table, options=options)

    @strict_args
    def run_ei(self, dataset: str = "test"):
        """Global effect importance of each expert.

        Parameters
        ----------
        dataset : {"main", "train", "test"}, default="test"
            Data split to use: "main", "train" or "test".

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "interpret_ei"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value, table, options : dicts keyed by expert ("0", "1", ...), each
              holding that expert's effect importance result
        """
        return self._each_expert("interpret_ei", "run_ei", {"dataset": dataset})

    @strict_args
    def run_fi(self, dataset: str = "test"):
        """Global feature importance of each expert.

        Parameters
        ----------
        dataset : {"main", "train", "test"}, default="test"
            Data split to use: "main", "train" or "test".

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "interpret_fi"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value, table, options : dicts keyed by expert ("0", "1", ...), each
              holding that expert's feature importance result
        """
        return self._each_expert("interpret_fi", "run_fi", {"dataset": dataset})

    @strict_args
    def run_local_imp(self, dataset: str = "test", sample_index: int = 0, centered: bool = True):
        """Local feature importance of one sample for each expert.

        Parameters
        ----------
        dataset : {"main", "train", "test"}, default="test"
            Data split to use: "main", "train" or "test".
        sample_index : int, default=0
            Position, within the split, of the row explained.
        centered : bool, default=True
            Whether each feature's mean main effect over the split is subtracted.

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "interpret_local_imp"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value, table, options : dicts keyed by expert ("0", "1", ...)
        """
        return self._each_expert("interpret_local_imp", "run_local_imp",
                                 {"dataset": dataset, "sample_index": sample_index, "centered": centered})

    @strict_args
    def run_local_effimp(self, dataset: str = "test", sample_index: int = 0):
        """Local effect importance of one sample for each expert.

        Parameters
        ----------
        dataset : {"main", "train", "test"}, default="test"
            Data split to use: "main", "train" or "test".
        sample_index : int, default=0
            Position, within the split, of the row explained.

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "interpret_local_effimp"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value, table, options : dicts keyed by expert ("0", "1", ...)
        """
        return self._each_expert("interpret_local_effimp", "run_local_effimp",
                                 {"dataset": dataset, "sample_index": sample_index})

    def _ordered(self, features):
        feature_names = self.dataset.feature_names
        validate_features(features=features, feature_names=feature_names)
        if isinstance(features, str):
            features = (features,)
        idx = sorted(feature_names.index(item) for item in features)
        return idx, tuple(feature_names[i] for i in idx)

    @strict_args
    def run_effects(self, features: "Union[str, Tuple]", dataset: str = "test", grid_size: int = 100):
        """Effect curves of each expert.

        Parameters
        ----------
        features : str or Tuple
            A feature name (its main effect) or a tuple of two names (their
            interaction).
        dataset : {"main", "train", "test"}, default="test"
            Data split to use: "main", "train" or "test".
        grid_size : int, default=100
            Number of grid points of each effect curve.

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "interpret_effects"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value, table, options : dicts keyed by expert ("0", "1", ...), each
              holding that expert's effect curve; for one feature, options also
              holds "all", the curves of every expert in one chart
        """
        inputs = {"dataset": dataset, "features": features, "grid_size": grid_size}
        idx, features = self._ordered(features)
        value, table, options, labels, scores, ticks = {}, {}, {}, {}, {}, {}
        for key, interpreter in self.__interpreter.items():
            answer = interpreter.run_effects(features=features, dataset=dataset, grid_size=grid_size)
            value[key] = answer.value
            table[key] = answer.table
            options[key] = answer.options
            ticks[key] = answer.value["Value"]
            scores[key] = answer.value["Effect"]
            labels[key] = np.repeat(key, np.size(answer.value["Effect"]))
        if len(features) == 1:
            options["all"] = self._visualize_main_effects_multi(
                scores=scores, ticks=ticks, labels=labels, feature_name=features[0],
                feature_type=self.dataset.feature_types[idx[0]])
        return ValidationResult(key="interpret_effects", data=self.dataset.name, model=self.model.name,
                                inputs=inputs, value=value, table=table, options=options)

    def get_main_effects(self):
        """List the main effects of the experts.

        Returns
        -------
        list of str
        Every main effect that an expert has, in first-seen order.
        """
        return self._union("get_main_effects")

    def get_interactions(self):
        """List the pairwise interactions of the experts.

        Returns
        -------
        list of str
        Every interaction "a & b" that an expert has, in first-seen order.
        """
        return self._union("get_interactions")

    def _union(self, listing):
        names = []
        for interpreter in self.__interpreter.values():
            for name in getattr(interpreter, listing)():
                if name not in names:
                    names.append(name)
        return names

    # views of the model as a whole

    def _gate_weights(self, work, columns, points):
        """Mean normalised gate probabilities of the rows `work` with `columns` set to each point: (points, K)."""
        m = work.shape[0]
        gates = list(self.model.pr_estimators_.values())
        out = np.zeros((len(points), len(gates)))
        step = max(1, _GATE_ROWS // max(m, 1))
        gate_columns = self.model.cluster_features_index_
        for start in range(0, len(points), step):
            chunk = points[start:start + step]
            stacked = np.repeat(work[None, :, :], len(chunk), axis=0)
            for c, col in enumerate(columns):
                stacked[:, :, col] = chunk[:, c][:, None]
            gate_input = stacked.reshape(len(chunk) * m, -1)[:, gate_columns]
            P = np.column_stack([np.asarray(gate.predict_proba(gate_input))[:, -1] for gate in gates])
            P = P / P.sum(axis=1, keepdims=True)
            out[start:start + len(chunk)] = P.reshape(len(chunk), m, len(gates)).mean(axis=1)
        return out

    @strict_args
    def run_effects_moe_average(self, features: "Union[str, Tuple]", dataset: str = "test",
                                grid_size: int = 100, sample_size: "Optional[int]" = 5000,
                                random_state: int = 0):
        """Effects of the features averaged over the experts with the gating weights.

        At each grid point the analysed feature(s) of a sample of the split's rows
        are set to the grid value; the experts' effects there are averaged with the
        mean normalised gate probabilities of those rows.

        Parameters
        ----------
        features : str or Tuple
            A feature name (its main effect) or a tuple of two names (their
            interaction).
        dataset : {"main", "train", "test"}, default="test"
            Data split to use: "main", "train" or "test".
        grid_size : int, default=100
            Number of grid points of each effect curve.
        sample_size : int or None, default=5000
            Largest number of rows used for the gate weights; None uses all rows.
        random_state : int, default=0
            Seed of the row sample.

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "interpret_effects_moe_average"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value : dict with "Value" (the grid, or the two grids of a pair) and
              "Effect" (the averaged effect)
            - table : pandas.DataFrame with the columns "Value" and "Effect" for one
              feature, the effect table (first feature as rows) for a pair
            - options : line or bar chart (one feature) or heat map (pair)
        """
        inputs = {"dataset": dataset, "features": features, "grid_size": grid_size,
                  "random_state": random_state, "sample_size": sample_size}
        idx, features = self._ordered(features)
        if not features:
            raise ValueError("features must name one feature or a pair of features.")
        name = " & ".join(features)
        grid = None
        expert_effects = []
        for interpreter in self.__interpreter.values():
            names = list(interpreter.get_main_effects()) + list(interpreter.get_interactions())
            if name in names:
                answer = interpreter.run_effects(features=features, dataset=dataset, grid_size=grid_size)
                grid = answer.value["Value"]
                expert_effects.append(np.asarray(answer.value["Effect"], dtype=float))
            else:
                expert_effects.append(None)
        if grid is None:
            raise ValueError("This effect does not exist.")
        X = self.dataset.get_X_y_data(dataset=dataset)[0]
        if sample_size is not None and X.shape[0] > sample_size:
            np.random.seed(random_state)
            rows = np.random.choice(X.shape[0], sample_size, replace=False)
        else:
            rows = np.arange(X.shape[0])
        work = np.array(X[rows], dtype=float)
        # an expert without the effect keeps its gate weight and adds 0.0
        if len(features) == 1:
            grid = np.asarray(grid)
            effects = np.stack([np.zeros(len(grid)) if e is None else np.ravel(e) for e in expert_effects], axis=1)
            weights = self._gate_weights(work, idx, np.asarray(grid, dtype=float).reshape(-1, 1))
            effect = (weights * effects).sum(axis=1) / weights.sum(axis=1)
            options = self._visualize_main_effects(scores=effect, ticks=grid, feature_name=features[0],
                                                   feature_type=self.dataset.feature_types[idx[0]])
            value = {"Value": grid, "Effect": effect}
            table = pd.DataFrame(value)
        else:
            gx, gy = np.asarray(grid[0]), np.asarray(grid[1])
            # the experts' "Effect" runs over the second grid from its largest value: turn it to
            # [i][j] at (x_i, y_j), both ascending, the one orientation of average, table and chart
            effects = np.stack([np.zeros((len(gx), len(gy))) if e is None else e[:, ::-1] for e in expert_effects],
                               axis=2)
            points = np.array([(a, b) for a in gx for b in gy], dtype=float)
            weights = self._gate_weights(work, idx, points).reshape(len(gx), len(gy), -1)
            effect = (weights * effects).sum(axis=2) / weights.sum(axis=2)
            extent = [np.min(gx), np.max(gx), np.min(gy), np.max(gy)]
            options = self._visualize_interactions(name=name, feature_names=list(features),
                                                   outputs=effect, extent=extent)
            value = {"Value": [gx, gy], "Effect": effect}
            table = pd.DataFrame(effect, index=pd.Index(gx, name=features[0]),
                                 columns=pd.Index(gy, name=features[1]))
        return ValidationResult(key="interpret_effects_moe_average", data=self.dataset.name,
                                model=self.model.name, inputs=inputs, value=value, table=table, options=options)

    @strict_args
    def run_local_moe_weights(self, dataset: str = "test", sample_index: int = 0):
        """Gating weights of one sample: how strongly the gate assigns it to each expert.

        Parameters
        ----------
        dataset : {"main", "train", "test"}, default="test"
            Data split to use: "main", "train" or "test".
        sample_index : int, default=0
            Position, within the split, of the row explained.

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "interpret_local_moe_weights"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value : dict with "name" (the experts), "weight", "feature_name" and
              "feature_value"
            - options : bar chart of the weights
        """
        inputs = {"dataset": dataset, "sample_index": sample_index}
        X = self.dataset.get_X_y_data(dataset=dataset)[0]
        row = X[[sample_index]]
        weights, names = self.model.get_pr_weight(X=row)
        value = {"name": names, "weight": np.ravel(weights), "feature_name": self.dataset.feature_names,
                 "feature_value": np.ravel(row)}
        chart = mc.barplot(x=names, y=weights)
        chart.set_title("Weights for " + dataset + " Data with Index " + str(sample_index))
        chart.set_xaxis(axis_name="Cluster ID")
        chart.set_yaxis(axis_name="Weights")
        chart.set_tooltip(precision=4)
        return ValidationResult(key="interpret_local_moe_weights", data=self.dataset.name, model=self.model.name,
                                inputs=inputs, value=value, options=chart.render())

    @strict_args
    def run_cluster_analysis(self, dataset: str = "test", metric: str = None):
        """Performance of the model on the rows of each cluster of the mixture.

        Parameters
        ----------
        dataset : {"main", "train", "test"}, default="test"
            Data split to use: "main", "train" or "test".
        metric : str, default=None
            Metric name; None uses the task type's default ("MSE" or "AUC").

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "interpret_cluster_analysis"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value : dict cluster id -> {"score", "size", "center", "data_info"}
              ("data_info" holds the keywords of the drift test of the cluster
              against the remaining rows)
            - table : pandas.DataFrame of the score and "Size" of every cluster
            - options : {"cluster_performance": score bars above, size bars below}
        """
        inputs = {"dataset": dataset, "metric": metric}
        if metric is None:
            if self.dataset.task_type == REGRESSION:
                metric = self.REGRESSION_METRIC_DEFAULT
            elif self.dataset.task_type == CLASSIFICATION:
                metric = self.CLASSIFICATION_METRIC_DEFAULT
        X, y, sample_weight = self.dataset.get_X_y_data(dataset=dataset)
        sign, score_func, predict_func = get_scorer_funcs(self.model, metric)
        prediction = predict_func(X)
        overall = score_func(y, prediction, sample_weight=sample_weight)
        scaled = self.model.scaler_.transform(X[:, self.model.cluster_features_index_])
        distances = pairwise_distances(scaled, np.asarray(self.model.centroids_scaled_), metric="euclidean")
        cluster_of = np.argmin(distances, axis=1)
        every = np.arange(X.shape[0])
        value = {}
        for cid in range(self.model.n_clusters):
            inside = every[cluster_of == cid]
            outside = every[cluster_of != cid]
            if len(inside):
                weights = None if sample_weight is None else sample_weight[inside]
                score = score_func(y[inside], prediction[inside], sample_weight=weights)
            else:
                score = np.nan
            value[cid] = {"score": score, "size": int(len(inside)), "center": self.model.centroids_[cid],
                          "data_info": {"dataset1": dataset, "dataset2": dataset,
                                        "sample_idx1": inside.tolist(), "sample_idx2": outside.tolist(),
                                        "name1": "Cluster-" + str(cid), "name2": "Remaining"}}
        ids = list(value)
        table = pd.DataFrame({metric: [float(value[c]["score"]) for c in ids],
                              "Size": [float(value[c]["size"]) for c in ids]}, index=ids)
        scores = np.array([value[c]["score"] for c in ids], dtype=float)
        order = np.argsort(scores, kind="stable")  # NaN last
        if not sign > 0:
            order = order[::-1]
        x = [str(ids[k]) for k in order]
        upper = mc.barplot(x=x, y=scores[order])
        upper.set_tooltip(precision=4)
        upper.set_xaxis(show=False)
        upper.set_yaxis(axis_name=metric)
        upper.add_hline(y=overall, line_type="dashed", color="red")
        lower = mc.barplot(x=x, y=np.array([value[ids[k]]["size"] for k in order], dtype=float))
        lower.set_tooltip(precision=4)
        lower.set_xaxis(axis_name="Cluster ID")
        lower.set_yaxis(axis_name="Size")
        # [[first row, last row], [first column, last column]]: performance above, size below
        chart = mc.SubPlots([upper, lower], subplots_grid=[10, 10],
                            subplots_position=[[[0, 6.5], [1, 10]], [[7, 10], [1, 10]]])
        chart.set_title("Cluster Performance")
        return ValidationResult(key="interpret_cluster_analysis", data=self.dataset.name, model=self.model.name,
                                inputs=inputs, value=value, table=table,
                                options={"cluster_performance": chart.render()})
