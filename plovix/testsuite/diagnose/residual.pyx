# cython: annotation_typing=False
"""`ResidualAnalysis`: residuals of the model against one feature or against its prediction."""

import numpy as np
import pandas as pd

import vistana as mc

from ...exceptions import InvalidArgument
from ...utils.constants import CATEGORICAL
from ...utils.helper import strict_args
from ...utils.results import ValidationResult
from ..base import TestBase
from ..utils.single_tools import as_vector, model_name, residual_predict_func, sorted_inputs, target_vector


def _numbers(values):
    try:
        return np.asarray(values, dtype=np.float64)
    except (TypeError, ValueError):
        return None


class ResidualAnalysis(TestBase):
    """Residuals of the model against one feature or against its prediction

    Parameters
    ----------
    dataset : DatasetStore
        The dataset whose splits are used.
    model : ModelBase
        The fitted model tested.
    """

    def __init__(self, dataset, model):
        TestBase.__init__(self, dataset, model)
        self.key = "diagnose_residual_analysis"

    @strict_args
    def run(self, features: str = None, use_prediction: bool = False, dataset: str = "test",
            sample_size: int = 2000, random_state: int = 0):
        """Residuals of the model against one feature or against its prediction.

        The residual is y minus the prediction (the class-1 probability for
        classifiers). Numerical x values give a scatter plot, categorical ones
        a box plot per category.

        Parameters
        ----------
        features : str, default=None
            Name of the variable on the x axis: a feature or the target; None
            (or "") uses the target, or the prediction when `use_prediction`.
        use_prediction : bool, default=False
            With `features` None, plot the residuals against the prediction
            instead of the target; no effect when `features` is given.
        dataset : {"main", "train", "test"}, default="test"
            Data split to use: "main", "train" or "test".
        sample_size : int, default=2000
            Largest number of rows used; a larger split is subsampled without replacement.
        random_state : int, default=0
            Seed of the random steps.

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "diagnose_residual_analysis"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value : dict with "feature" (the x variable), "x", "residual",
              "prediction" and "sample_idx" of the sampled rows
            - table : pandas.DataFrame of the sampled rows: x, "Prediction", "Residual"
            - options : the residual chart
        """
        inputs = sorted_inputs(features=features, use_prediction=use_prediction, dataset=dataset,
                               sample_size=sample_size, random_state=random_state)
        if features == "":
            features = None
        target = self.dataset.target_feature_name
        names = list(self.dataset.all_feature_names)
        if features is not None and features != target and features not in names:
            raise InvalidArgument("Feature '%s' is not in the provided feature_names list." % (features,))
        if sample_size < 1:
            raise ValueError("sample_size must be at least 1.")
        X, y, _ = self.dataset.get_X_y_data(dataset=dataset)
        y = target_vector(self.model, self.dataset.task_type, y)
        prediction = as_vector(residual_predict_func(self.model, self.dataset.task_type)(X))
        residual = y - prediction
        n = y.size
        if n > sample_size:
            # the same draw as np.random.choice after np.random.seed, without touching the global generator
            idx = np.sort(np.random.RandomState(random_state).choice(n, sample_size, replace=False))
        else:
            idx = np.arange(n)

        categorical = False
        if features is None or features == target:
            if features is None and use_prediction:
                x_name, x = "Prediction", prediction
            else:
                x_name, x = target, y
        else:
            data = self.dataset.get_data(dataset=dataset, active_sample=True, active_feature=False)
            j = names.index(features)
            x_name, x = features, np.asarray(data)[:, j]
            categorical = list(self.dataset.all_feature_types)[j] == CATEGORICAL
        numbers = None if categorical else _numbers(x)
        categorical = numbers is None
        xs = x[idx] if categorical else numbers[idx]
        res, pred = residual[idx], prediction[idx]

        if categorical:
            texts = [str(v) for v in xs]
            chart = mc.boxplot(x=texts, y=res, orient="vertical", outliers=False)
        else:
            chart = mc.scatterplot(x=xs, y=res)
            chart.add_hline(0, line_type="dashed", color="red")
        chart.set_xaxis(axis_name=x_name)
        chart.set_yaxis(axis_name="Residual")
        chart.set_title("Residual Analysis")
        chart.set_tooltip(precision=4)
        columns = {x_name: xs}
        columns["Prediction"] = pred
        columns["Residual"] = res
        table = pd.DataFrame(columns)
        value = {"feature": x_name, "x": xs, "residual": res, "prediction": pred,
                 "sample_idx": [int(i) for i in idx]}
        return ValidationResult(key=self.key, data=self.dataset.name, model=model_name(self.model),
                                inputs=inputs, value=value, table=table, options=chart.render())
