# cython: annotation_typing=False
"""`PDPExplainer`: partial dependence of the prediction on one feature or a pair of features."""

import numpy as np
import pandas as pd
import vistana as mc
from sklearn.base import BaseEstimator, ClassifierMixin
from sklearn.inspection import partial_dependence
from sklearn.utils.metaestimators import available_if

from ...data.utils.preprocess import sample_rows
from ...exceptions import InvalidArgument
from ...utils.constants import CATEGORICAL, CLASSIFICATION
from ...utils.helper import strict_args
from ...utils.results import ValidationResult
from ..base import TestBase

_NOT_A_FEATURE = "Feature '%s' is not in the provided feature_names list."


def _model_has(name):
    def check(self):
        return hasattr(self.model, name)
    return check


class _WithClasses(ClassifierMixin, BaseEstimator):
    """A classifier seen with the class labels of the data, for a model that records
    none of its own: the caller's model is left unchanged."""

    def __init__(self, model, classes):
        self.model = model
        self.classes_ = classes

    def fit(self, X, y):
        raise NotImplementedError("This view predicts with an already fitted model.")

    def __sklearn_is_fitted__(self):
        return True

    def predict(self, X):
        return self.model.predict(X)

    @available_if(_model_has("predict_proba"))
    def predict_proba(self, X):
        return self.model.predict_proba(X)

    @available_if(_model_has("decision_function"))
    def decision_function(self, X):
        return self.model.decision_function(X)


def _is_name(item, names):
    return isinstance(item, str) and item in names


def _feature_requests(features, names):
    """`features` as a non-empty list of requests; None asks for every feature one by one."""
    if features is None:
        features = [(name,) for name in names]
    if isinstance(features, str):
        features = [features]
    features = list(features)
    if len(features) == 0:
        raise InvalidArgument("features must name at least one feature.")
    return features


def _first_names(features, names):
    """The first item of each request, each checked to be a feature name.

    A string element is a whole name, never read character by character.
    """
    firsts = []
    for element in features:
        if isinstance(element, str):
            first = element
        else:
            try:
                first = next(iter(element), None)
            except TypeError:
                first = element
        if not _is_name(first, names):
            raise InvalidArgument(_NOT_A_FEATURE % (first,))
        firsts.append(first)
    return firsts


def _finish(chart):
    chart.set_tooltip(precision=4)
    chart.set_title("Partial Dependence")
    return chart.render()


class PDPExplainer(TestBase):
    """Partial dependence of the prediction on one feature or a pair of features.

    Parameters
    ----------
    dataset : DatasetStore
        The dataset whose splits are used.
    model : ModelBase
        The fitted model tested.
    """

    def __init__(self, dataset, model):
        TestBase.__init__(self, dataset, model)
        self.key = "explain_pdp"

    def _dependence(self, estimator, X, idx, grid_resolution, percentiles, response_method, categorical):
        res = partial_dependence(estimator, X=X, features=[idx], grid_resolution=grid_resolution,
                                 percentiles=percentiles, response_method=response_method, method="brute",
                                 kind="average", categorical_features=categorical)
        grids = res["grid_values"] if "grid_values" in res else res["values"]
        return [np.asarray(g) for g in grids], np.asarray(res["average"][0])

    def _one(self, estimator, X, name, idx, grid_resolution, percentiles, response_method, categorical):
        grids, curve = self._dependence(estimator, X, idx, grid_resolution, percentiles, response_method,
                                        categorical)
        grid = grids[0]
        if categorical[idx]:
            chart = mc.barplot(x=[str(v) for v in grid], y=curve)
        else:
            chart = mc.lineplot(x=grid, y=curve)
        chart.set_xaxis(axis_name=name)
        value = {"Value": grid, "Effect": curve}
        return value, pd.DataFrame(value), _finish(chart)

    def _pair(self, estimator, X, names, idx, grid_resolution, percentiles, response_method, categorical):
        grids, surface = self._dependence(estimator, X, tuple(idx), grid_resolution, percentiles,
                                          response_method, categorical)
        g1, g2 = grids
        # category grids may not be numbers: label the cells by their values then
        if np.issubdtype(g1.dtype, np.number) and np.issubdtype(g2.dtype, np.number):
            chart = mc.heatmap(data=surface, extent=[np.min(g1), np.max(g1), np.min(g2), np.max(g2)])
        else:
            chart = mc.heatmap(data=surface, row_names=list(g1), col_names=list(g2))
        chart.set_xaxis(axis_name=names[0])
        chart.set_yaxis(axis_name=names[1])
        value = {"Value": [g1, g2], "Effect": surface}
        table = pd.DataFrame(surface, index=g1, columns=g2).rename_axis(names[0]).rename_axis(
            names[1], axis="columns")
        return value, table, _finish(chart)

    @strict_args
    def run(self, features: "Union[str, Tuple[str]]" = None, dataset: str = "test", sample_size: "Optional[int]" = 5000,
            percentiles: tuple = (0, 1), grid_resolution: int = 20, response_method: str = "auto",
            random_state: int = 0):
        """Calculate the partial dependence (PDP) of the prediction on one or two features.

        The partial dependence at a grid value is the average prediction over the sampled
        rows with the feature set to that value: it shows the average prediction (for
        classifiers the positive-class probability, or its log-odds), not centred.

        Parameters
        ----------
        features : str or Tuple of str, default=None
            One feature name or a tuple of one or two names for one chart; a list of
            one-name tuples, such as [("X1",), ("X2",)], for one chart per feature; None
            means every active feature, one chart each.
        dataset : {"main", "train", "test"}, default="test"
            Data split to use.
        sample_size : int, default=5000
            Largest number of rows used; a larger split is subsampled without
            replacement. None means all rows.
        percentiles : tuple, default=(0, 1)
            Lower and upper percentiles bounding each numerical grid, in [0, 1].
        grid_resolution : int, default=20
            Number of grid points per numerical feature.
        response_method : {"auto", "predict_proba", "decision_function"}, default="auto"
            For classifiers, the response explained; not used for regressors.
        random_state : int, default=0
            Seed of the row sample.

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "explain_pdp"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value : dict with "Value" (the grid, or both grids of a pair) and "Effect"
              (the average predictions); for several features a dict by feature name
            - table : pandas.DataFrame of the dependence; for several features one long
              frame with columns "Feature", "Value", "Effect"
            - options : a line chart (numerical feature), a bar chart (categorical
              feature) or a heat map (pair); for several features a dict of charts by
              feature name
        """
        inputs = {"dataset": dataset, "features": features, "grid_resolution": grid_resolution,
                  "percentiles": percentiles, "random_state": random_state,
                  "response_method": response_method, "sample_size": sample_size}
        names = list(self.dataset.feature_names)
        types = list(self.dataset.feature_types)
        features = _feature_requests(features, names)

        single = all(_is_name(item, names) for item in features)
        if single:
            if len(features) > 2:
                raise ValueError("PDP supports one or two features per request.")
            request = [names[i] for i in sorted(names.index(item) for item in features)]
        else:
            request = _first_names(features, names)

        X, y, _ = self.dataset.get_X_y_data(dataset=dataset)
        sample = X[sample_rows(X.shape[0], sample_size, random_state)]
        estimator = self.model
        method = "auto"
        if self.dataset.task_type == CLASSIFICATION:
            method = response_method
            if not hasattr(estimator, "classes_"):
                estimator = _WithClasses(self.model, np.unique(np.asarray(y).ravel()))
        categorical = [t == CATEGORICAL for t in types]
        args = (grid_resolution, percentiles, method, categorical)

        if single and len(request) == 2:
            value, table, options = self._pair(estimator, sample, request,
                                               [names.index(n) for n in request], *args)
        elif single:
            value, table, options = self._one(estimator, sample, request[0], names.index(request[0]), *args)
        else:
            value, options, tables = {}, {}, []
            for name in request:
                v, t, o = self._one(estimator, sample, name, names.index(name), *args)
                value[name] = v
                options[name] = o
                t.insert(0, "Feature", name)
                tables.append(t)
            table = pd.concat(tables, ignore_index=True)
        return ValidationResult(key=self.key, data=self.dataset.name, model=self.model.name, inputs=inputs,
                                value=value, table=table, options=options)
