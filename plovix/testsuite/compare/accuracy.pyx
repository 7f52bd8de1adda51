# cython: annotation_typing=False
"""`CompareAccuracyTable`: compare the models' performance on the training and the test split."""

import numpy as np
import pandas as pd

import vistana as mc

from ...utils.constants import CLASSIFICATION, CLASSIFICATION_METRICS, REGRESSION, REGRESSION_METRICS
from ...utils.helper import strict_args
from ...utils.results import ValidationResult
from ..base import TestBase
from ..utils.metric_tools import get_scorer_funcs
from ..utils.single_tools import safe_score
from .compare_tools import model_names, require_models


def _metric_names(task_type, metric):
    """The metrics of a call, in order, repeats collapsed."""
    if metric is None:
        if task_type == REGRESSION:
            return list(REGRESSION_METRICS)
        if task_type == CLASSIFICATION:
            return list(CLASSIFICATION_METRICS)
        return [None]
    if isinstance(metric, str):
        return [metric]
    return list(dict.fromkeys(metric))


def _split_scores(model, metrics, X, y, w):
    """{metric: score} of the model on one split, each prediction function called once."""
    predictions = {}
    scores = {}
    for metric in metrics:
        sign, score_func, predict_func = get_scorer_funcs(model, metric)
        key = "proba" if metric in ("AUC", "LogLoss", "Brier") else "predict"
        if key not in predictions:
            predictions[key] = np.asarray(predict_func(X)).reshape(-1)
        scores[metric] = safe_score(score_func, y, predictions[key], w)
    return scores


class CompareAccuracyTable(TestBase):
    """Compare the models' performance on the training and the test split.

    Parameters
    ----------
    dataset : DatasetStore
        The dataset whose splits are used.
    model : list of ModelBase
        The fitted models compared.
    """

    def __init__(self, dataset, model):
        super().__init__(dataset, model)
        self.key = "compare_accuracy_table"
        self.name = "Accuracy Comparison"

    @strict_args
    def run(self, train_dataset: str = "train", test_dataset: str = "test",
            metric: "Union[str, Tuple]" = None):
        """Compare the models' performance on the training and the test split.

        Every model is scored with each metric on both splits, with the
        splits' sample weights; a metric that cannot be computed on a split
        gives NaN.

        Parameters
        ----------
        train_dataset : {"main", "train", "test"}, default="train"
            Data split whose scores are reported as "train".
        test_dataset : {"main", "train", "test"}, default="test"
            Data split whose scores are reported as "test".
        metric : str or Tuple, default=None
            One metric name or a tuple of names: "MSE", "MAE", "R2" for
            regression; "ACC", "AUC", "F1", "LogLoss", "Brier" for
            classification. None uses every metric of the task, in that order.

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "compare_accuracy_table"
            - data : name of the dataset used
            - model : list of the names of the models compared
            - inputs : the arguments of the call
            - value : dict {model name: {metric: {"train": score on
              `train_dataset`, "test": score on `test_dataset`, "GAP": test
              minus train}}}
            - table : pandas.DataFrame with one row per model and the columns
              (metric, "train" / "test" / "GAP")
            - options : dict {metric: bar chart of every model's train and test
              score}
        """
        inputs = {"metric": metric, "test_dataset": test_dataset, "train_dataset": train_dataset}
        models = require_models(self.model)
        metrics = _metric_names(self.dataset.task_type, metric)
        for name in metrics:
            # an unknown name is refused before any data is read
            get_scorer_funcs(models[0], name)
        X_tr, y_tr, w_tr = self.dataset.get_X_y_data(dataset=train_dataset)
        X_te, y_te, w_te = self.dataset.get_X_y_data(dataset=test_dataset)
        y_tr = np.asarray(y_tr).reshape(-1)
        y_te = np.asarray(y_te).reshape(-1)

        value = {}
        for model in models:
            train = _split_scores(model, metrics, X_tr, y_tr, w_tr)
            test = _split_scores(model, metrics, X_te, y_te, w_te)
            value[model.name] = {m: {"train": train[m], "test": test[m], "GAP": test[m] - train[m]}
                                 for m in metrics}

        names = list(value)
        columns = pd.MultiIndex.from_tuples([(m, part) for m in metrics for part in ("train", "test", "GAP")])
        table = pd.DataFrame([[value[n][m][part] for m, part in columns] for n in names], index=names,
                             columns=columns)

        options = {}
        for m in metrics:
            chart = mc.barplot(x=names + names, y=[value[n][m]["train"] for n in names] +
                               [value[n][m]["test"] for n in names],
                               label=["train"] * len(names) + ["test"] * len(names), orient="vertical")
            chart.set_yaxis(axis_name=m)
            chart.set_title(m)
            chart.set_legend()
            chart.set_tooltip(precision=4)
            options[m] = chart.render()
        return ValidationResult(key=self.key, data=self.dataset.name, model=model_names(models), inputs=inputs,
                                value=value, table=table, options=options)
