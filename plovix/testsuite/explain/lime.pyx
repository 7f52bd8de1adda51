# cython: annotation_typing=False
"""`LIMEExplainer`: LIME explanation of one sample."""

import numpy as np
import pandas as pd
import vistana as mc

from ...utils.constants import CATEGORICAL, CLASSIFICATION, NUMERICAL, REGRESSION
from ...utils.helper import strict_args
from ...utils.lazy import lazy_module
from ...utils.results import ValidationResult
from ..base import TestBase
from ..utils.single_tools import check_sample_index

lime_tabular = lazy_module("lime.lime_tabular")


def _clean(values):
    """Sampling noise of the surrogate, below 1e-4 of the largest magnitude, is zero, and no zero is negative
    (a zero coefficient times a negative value would read "-0.0")."""
    values = np.asarray(values, dtype=np.float64)
    largest = np.max(np.abs(values)) if values.size else 0.0
    values = np.where(np.abs(values) <= 1e-4 * largest, 0.0, values)
    return values + 0.0


class LIMEExplainer(TestBase):
    """LIME explanation of one sample.

    Parameters
    ----------
    dataset : DatasetStore
        The dataset whose splits are used.
    model : ModelBase
        The fitted model tested.
    """

    def __init__(self, dataset, model):
        TestBase.__init__(self, dataset, model)
        self.key = "explain_lime"

    @strict_args
    def run(self, dataset: str = "test", sample_index: int = 0, centered: bool = True, random_state: int = 0):
        """Generate a LIME (Local Interpretable Model-agnostic Explanations) explanation for a specific sample.

        A local linear surrogate is fitted around the sample on perturbed copies of it;
        its weights, turned back to the features' own scale, are the coefficients, and
        each feature's contribution is its coefficient times its (optionally centred)
        value.

        Parameters
        ----------
        dataset : {"main", "train", "test"}, default="test"
            Data split holding the sample; also the reference data of the explainer.
        sample_index : int, default=0
            Position, within the split, of the row explained.
        centered : bool, default=True
            Whether feature values are centred before they are multiplied with the
            coefficients: numerical values by their mean over the split, categorical
            ones by the share of rows holding the sample's category.
        random_state : int, default=0
            Seed of the explainer's perturbations.

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "explain_lime"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value : dict with "Name" (feature names), "Value" (the sample's values),
              "Contribution" and "Coefficient", in the dataset's feature order
            - table : pandas.DataFrame with those four columns
            - options : a horizontal bar plot with the LIME value on the x-axis and the
              feature names on the y-axis

        Notes
        -----
        Coefficients measure each feature's importance in the local surrogate;
        contributions are coefficient times feature value and are drawn as a
        stem-and-bar plot (bars: contributions, stems: coefficients). For classifiers
        the explanation is that of the probability of class 1.
        """
        inputs = {"centered": centered, "dataset": dataset, "random_state": random_state,
                  "sample_index": sample_index}
        X, _, _ = self.dataset.get_X_y_data(dataset=dataset)
        task_type = self.dataset.task_type
        if task_type == REGRESSION:
            mode = "regression"
            predict_func = self.model.predict
        elif task_type == CLASSIFICATION:
            mode = "classification"
            predict_func = self.model.predict_proba
        else:
            raise ValueError("Task type must be Regression or Classification, got %r." % (task_type,))
        feature_value = X[check_sample_index(sample_index, X.shape[0], dataset)]
        names = list(self.dataset.feature_names)
        types = list(self.dataset.feature_types)
        categorical_features = [names.index(name) for name, t in zip(names, types) if t == CATEGORICAL]
        explainer = lime_tabular.LimeTabularExplainer(X, mode=mode, feature_names=names,
                                                      discretize_continuous=False,
                                                      categorical_features=categorical_features,
                                                      random_state=random_state, verbose=False)
        resdata = explainer.explain_instance(feature_value, predict_func)

        coef = np.zeros(len(names))
        pairs = resdata.local_exp[1]
        fidx = list(map(lambda item: item[0], pairs))
        weights = list(map(lambda item: item[1], pairs))
        scale = explainer.scaler.scale_
        for i, w in zip(fidx, weights):
            coef[i] = w / scale[i]

        mean = explainer.scaler.mean_
        feature_value_lime = np.array(feature_value, dtype=np.float64, copy=True)
        for i in range(len(names)):
            if types[i] == NUMERICAL:
                feature_value_lime[i] = feature_value[i] - mean[i] if centered else feature_value[i]
            else:
                feature_value_lime[i] = (1.0 - np.mean((X[:, i] - feature_value[i]) == 0)) if centered else 1.0
        feature_names = np.asarray(names)
        coef = _clean(coef)
        feature_contribution = _clean(coef * feature_value_lime)
        sort_index = np.argsort(np.abs(feature_contribution))

        chart = mc.barstemplot(x=feature_names[sort_index], y=feature_contribution[sort_index],
                               value=np.asarray(feature_value)[sort_index], stem_value=coef[sort_index])
        x_value = None
        for series in chart.series:
            if series.type == "bar":
                x_value = series.x_value
            elif series.type == "line":
                series.data[0][1] = x_value[int(series.data[0][1])]
                series.data[1][1] = x_value[int(series.data[1][1])]
        chart.set_tooltip(precision=4)
        options = chart.render()
        value = {"Name": feature_names, "Value": feature_value, "Contribution": feature_contribution,
                 "Coefficient": coef}
        return ValidationResult(key=self.key, data=self.dataset.name, model=self.model.name, inputs=inputs,
                                value=value, table=pd.DataFrame(value), options=options)
