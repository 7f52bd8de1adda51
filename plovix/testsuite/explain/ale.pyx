# cython: annotation_typing=False
"""`ALEExplainer`: accumulated local effects of one feature or a pair of features."""

import numpy as np
import pandas as pd
import vistana as mc

from ...data.utils.preprocess import sample_rows
from ...exceptions import InvalidArgument
from ...utils.constants import CATEGORICAL, CLASSIFICATION, REGRESSION
from ...utils.helper import strict_args
from ...utils.results import ValidationResult
from ..base import TestBase
from ..utils.metric_tools import get_predict_func
from .PyALE import ale
from .pdp import _feature_requests, _first_names, _is_name

def _identity(X):
    return X


class ALEExplainer(TestBase):
    """Accumulated local effects (ALE) of one feature or a pair of features.

    Parameters
    ----------
    dataset : DatasetStore
        The dataset whose splits are used.
    model : ModelBase
        The fitted model tested.
    """

    def __init__(self, dataset, model):
        TestBase.__init__(self, dataset, model)
        self.key = "explain_ale"

    def _run(self, X, features, features_idx, grid_resolution, response_method):
        task_type = self.dataset.task_type
        if task_type == REGRESSION:
            predict_func = self.model.predict
        elif task_type == CLASSIFICATION:
            predict_func = get_predict_func(model=self.model, task_type=CLASSIFICATION,
                                            response_method=response_method)
        else:
            raise ValueError("Task type must be Regression or Classification, got %r." % (task_type,))
        feature_names = list(self.dataset.feature_names)
        feature_types = list(self.dataset.feature_types)
        frame = pd.DataFrame(X, columns=feature_names)
        if len(features_idx) == 1:
            name = features[0]
            ftype = feature_types[features_idx[0]]
            resdata = ale(X=frame, predict_func=predict_func, feature=[name], feature_type=ftype,
                          grid_size=grid_resolution, include_CI=False, encode_fun=_identity,
                          predictors=feature_names, plot=False)
            res_xvalue = np.asarray(resdata.index.values)
            res_effect = np.asarray(resdata["eff"].values)
            if ftype == CATEGORICAL:
                chart = mc.barplot(x=np.asarray(res_xvalue), y=res_effect)
            else:
                chart = mc.lineplot(x=res_xvalue, y=np.round(res_effect, 4))
            chart.set_xaxis(axis_name=name)
            chart.yAxis[0].axisLine = {"show": False}
            value = {"Value": res_xvalue, "Effect": res_effect}
            table = pd.DataFrame(value)
        else:
            if (feature_types[features_idx[0]] == CATEGORICAL
                    or feature_types[features_idx[1]] == CATEGORICAL):
                raise ValueError("2D ALE does not support categorical features.")
            resdata = ale(X=frame, predict_func=predict_func, feature=list(features), grid_size=grid_resolution,
                          include_CI=False, predictors=feature_names, plot=False)
            res_xvalue = np.asarray(resdata.index.values)
            res_yvalue = np.asarray(resdata.columns.values)
            res_effect = np.asarray(resdata.values)
            chart = mc.heatmap(data=res_effect, extent=[np.min(res_xvalue), np.max(res_xvalue),
                                                        np.min(res_yvalue), np.max(res_yvalue)])
            chart.set_xaxis(axis_name=features[0])
            chart.set_yaxis(axis_name=features[1])
            value = {"Value": [res_xvalue, res_yvalue], "Effect": res_effect}
            table = pd.DataFrame(res_effect, index=res_xvalue, columns=res_yvalue)
            table = table.rename_axis(features[0]).rename_axis(features[1], axis="columns")
        chart.set_tooltip(precision=4)
        chart.set_title("Accumulated Local Effects")
        return value, table, chart.render()

    @strict_args
    def run(self, features: "Union[str, Tuple[str]]", dataset: str = "test", sample_size: "Optional[int]" = 5000,
            grid_resolution: int = 20, response_method: str = "auto", random_state: int = 0):
        """Calculate Accumulated Local Effects (ALE) plots for one or two features.

        ALE shows how the prediction changes along a feature's range, averaging the
        local changes of the prediction within small intervals of the feature over the
        rows that fall into them. Unlike partial dependence it does not assume that the
        features are independent of each other. For a pair of features the result is
        their pure second-order (interaction) effect.

        Parameters
        ----------
        features : str or Tuple of str
            One feature name or a tuple of one or two names for one effect; a list of
            one-name tuples, such as [("X1",), ("X2",)], for the effects of several
            features one by one; None means every active feature one by one.
        dataset : {"main", "train", "test"}, default="test"
            Data split to use.
        sample_size : int, default=5000
            Largest number of rows used; a larger split is subsampled without
            replacement. None means all rows.
        grid_resolution : int, default=20
            Number of grid intervals per feature.
        response_method : {"auto", "predict_proba", "decision_function"}, default="auto"
            For classifiers, the prediction explained: the positive-class probability
            or its log-odds; "auto" takes the probability when the model has one. Not
            used for regressors.
        random_state : int, default=0
            Seed of the row sample.

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "explain_ale"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value : dict with "Value" (the grid values; for two features a list of
              both grids) and "Effect" (the effects); a list of such dicts for several
              features
            - table : pandas.DataFrame of the effects (a list of them for several features)
            - options : a line chart for one numerical feature, a bar chart for one
              categorical feature or a heat map for two features; for several features
              a dict of charts by feature name. Draw them all with the result's `plot`,
              or one chosen by name.

        Raises
        ------
        ValueError
            For two features of which one is categorical: 2D ALE does not support
            categorical features.
        """
        inputs = {"dataset": dataset, "features": features, "grid_resolution": grid_resolution,
                  "random_state": random_state, "response_method": response_method,
                  "sample_size": sample_size}
        names = list(self.dataset.feature_names)
        features = _feature_requests(features, names)
        X, _, _ = self.dataset.get_X_y_data(dataset=dataset)
        subidx = sample_rows(X.shape[0], sample_size, random_state)
        X = X[subidx]

        if all(_is_name(item, names) for item in features):
            if len(features) > 2:
                raise InvalidArgument("features tuple must contain 1 or 2 elements.")
            features_idx = sorted(names.index(item) for item in features)
            request = [names[i] for i in features_idx]
            value, table, options = self._run(X=X, features=request, features_idx=features_idx,
                                              grid_resolution=grid_resolution, response_method=response_method)
        else:
            # several requests: the first item of each element
            firsts = _first_names(features, names)
            options, value, table = {}, [], []
            for name in firsts:
                res_value, res_table, res_options = self._run(
                    X=X, features=[name], features_idx=[names.index(name)], grid_resolution=grid_resolution,
                    response_method=response_method)
                options[name] = res_options
                value.append(res_value)
                table.append(res_table)
        return ValidationResult(key=self.key, data=self.dataset.name, model=self.model.name, inputs=inputs,
                                value=value, table=table, options=options)
