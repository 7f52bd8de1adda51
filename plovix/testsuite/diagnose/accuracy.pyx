# cython: annotation_typing=False
"""`AccuracyTable`: evaluate model performance on training and test datasets."""

import numpy as np
import pandas as pd
from sklearn.metrics import auc, confusion_matrix, precision_recall_curve, roc_curve

import vistana

from ..base import TestBase
from ..utils.metric_tools import as_positive, get_scorer_funcs, positive_proba
from ...utils.constants import CLASSIFICATION, REGRESSION
from ...utils.helper import strict_args
from ...utils.results import ValidationResult


def _area_curve(x, y, x_name, y_name, title_prefix):
    """A curve on the unit square, titled with the area under it."""
    area = auc(x, y)
    chart = vistana.lineplot(x=x, y=y, color="blue")
    chart.set_xaxis(axis_name=x_name, lim=[0, 1])
    chart.set_yaxis(axis_name=y_name, lim=[0, 1])
    chart.set_title(title_prefix + "%.4f" % area)
    chart.set_tooltip(precision=4)
    return chart.render()


@strict_args
def plot_roc_curve(y_true: "np.ndarray", y_scores: "np.ndarray", sample_weight: "np.ndarray",
                   title: str = "ROC Curve"):
    """Generates an ROC curve visualization.

    Parameters
    ----------
    y_true : np.ndarray
        True labels of the dataset.
    y_scores : np.ndarray
        Predicted probabilities for the positive class.
    sample_weight : np.ndarray
        Sample weight of the dataset.
    title : str, default="ROC Curve"
        Title for the plot.
    """
    fpr, tpr, _ = roc_curve(y_true, y_scores, sample_weight=sample_weight)
    return _area_curve(fpr, tpr, "False Positive Rate", "True Positive Rate", title + " AUC = ")


@strict_args
def plot_precision_recall_curve(y_true: "np.ndarray", y_scores: "np.ndarray", sample_weight: "np.ndarray",
                                title: str = "PR Curve"):
    """Generates a precision recall curve visualization.

    Parameters
    ----------
    y_true : np.ndarray
        True labels of the dataset.
    y_scores : np.ndarray
        Predicted probabilities for the positive class.
    sample_weight : np.ndarray
        Sample weight of the dataset.
    title : str, default="PR Curve"
        Title for the plot.
    """
    precisions, recalls, _ = precision_recall_curve(y_true, y_scores, sample_weight=sample_weight)
    return _area_curve(recalls, precisions, "Recall", "Precision", title + " PR AUC = ")


@strict_args
def plot_confusion_matrix(y_true: "np.ndarray", y_pred: "np.ndarray", sample_weight: "np.ndarray",
                          title: str = "Confusion Matrix"):
    """Generates a confusion matrix visualization.

    Parameters
    ----------
    y_true : np.ndarray
        True labels of the dataset.
    y_pred : np.ndarray
        Predicted labels of the dataset.
    sample_weight : np.ndarray
        Sample weight of the dataset.
    title : str, default="Confusion Matrix"
        Title for the plot.
    """
    matrix = confusion_matrix(y_true, y_pred, sample_weight=sample_weight)
    chart = vistana.heatmap(matrix.T, show_label=True)
    chart.set_xaxis(axis_name="Predicted Label")
    chart.set_yaxis(axis_name="True Label")
    chart.set_tooltip(precision=2)
    chart.set_title(title)
    tree = chart.render()
    # the counts stand on cells from near white to dark blue: light text with a dark outline reads on both
    tree["series"][0]["label"].update(color="#ffffff", textBorderColor="#1f2d3d", textBorderWidth=2, fontSize=12)
    return tree


# Rows converted and predicted at a time: a split is never held as one matrix of Python objects.
ROWS_PER_BLOCK = 1 << 16


def _split_predictions(dataset, split, funcs):
    """(y, w, [func(X) for func in funcs]) of the split's (X, y, w), X read and predicted in row blocks when
    the dataset can give them, each prediction the blocks' joined."""
    reader = getattr(dataset, "_X_y_blocks", None)
    if reader is None:  # a dataset of another kind: its whole matrix
        X, y, w = dataset.get_X_y_data(dataset=split)
        return y, w, [func(X) for func in funcs]
    blocks, y, w = reader(split, ROWS_PER_BLOCK)
    parts = [[] for _ in funcs]
    for X in blocks:
        for part, func in zip(parts, funcs):
            part.append(np.asarray(func(X)))
    return y, w, [part[0] if len(part) == 1 else np.concatenate(part) for part in parts]


class AccuracyTable(TestBase):

    def __init__(self, dataset, model):
        super().__init__(dataset, model)
        self.key = "diagnose_accuracy_table"

    @strict_args
    def run(self, train_dataset: str = "train", test_dataset: str = "test",
            metric: "Union[str, Tuple]" = None):
        """Evaluate model performance on training and test datasets.

        This method calculates the specified performance metrics for both training
        and test sets along with the performance gap between them, which can help
        identify potential overfitting or underfitting issues. For binary
        classification the plots "roc_auc" (the ROC AUC curve), "confusion_matrix"
        and "precision_recall" are generated.

        Parameters
        ----------
        train_dataset : {"main", "train", "test"}, default="train"
            Dataset to use for training metrics. Must be one of the predefined dataset splits.
        test_dataset : {"main", "train", "test"}, default="test"
            Dataset to use for testing metrics. Must be one of the predefined dataset splits.
        metric : str or tuple of str, default=None
            The performance metric(s) to calculate. If None:

            - For regression: Uses MSE, MAE, and R2
            - For classification: Uses ACC, AUC, F1, LogLoss, and Brier

        Returns
        -------
        ValidationResult
            A result object with:

            - key : "diagnose_accuracy_table"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value : dict, per metric the value of each split and "GAP",
              calculated as (test_score - train_score)
            - table : DataFrame of metric results
            - options : dict of the charts, shown all by the result's ``plot()``
              or one by ``plot(name=...)``:

              - ("roc_auc", train_dataset) : ROC curve for the training dataset
              - ("precision_recall", train_dataset) : precision-recall curve for the training dataset
              - ("confusion_matrix", train_dataset) : confusion matrix for the training dataset
              - ("roc_auc", test_dataset) : ROC curve for the testing dataset
              - ("precision_recall", test_dataset) : precision-recall curve for the testing dataset
              - ("confusion_matrix", test_dataset) : confusion matrix for the testing dataset

        Examples
        --------
        .. minigallery:: ../galleries/*/*/*accuracy_table*.py
        """
        inputs = {"metric": metric, "test_dataset": test_dataset, "train_dataset": train_dataset}
        task_type = self.dataset.task_type
        if metric is None and task_type == REGRESSION:
            metrics = self.REGRESSION_METRICS
        elif metric is None and task_type == CLASSIFICATION:
            metrics = self.CLASSIFICATION_METRICS
        elif isinstance(metric, str):
            metrics = [metric]
        else:
            metrics = metric
        scorers = [get_scorer_funcs(self.model, name) for name in metrics]
        funcs = [predict_func for _, _, predict_func in scorers]
        charts = task_type == CLASSIFICATION
        if charts:
            # the curves are those of the positive class, whatever its label
            funcs += [lambda X: positive_proba(self.model, X), self.model.predict]
        splits = {}
        for split in dict.fromkeys((train_dataset, test_dataset)):
            splits[split] = _split_predictions(self.dataset, split, funcs)
        value = {}
        for k, (name, (_, score_func, _)) in enumerate(zip(metrics, scorers)):
            train_y, train_w, train_pred = splits[train_dataset]
            test_y, test_w, test_pred = splits[test_dataset]
            train_score = score_func(y=train_y, prediction=train_pred[k], sample_weight=train_w)
            test_score = score_func(y=test_y, prediction=test_pred[k], sample_weight=test_w)
            # same split twice: the later key overwrites, leaving the test value
            entry = {train_dataset: train_score}
            entry[test_dataset] = test_score
            entry["GAP"] = test_score - train_score
            value[name] = entry

        options = {}
        if charts:
            for split in (train_dataset, test_dataset):
                y, w, predictions = splits[split]
                scores, labels = predictions[-2], predictions[-1]
                y_positive = as_positive(self.model, y)
                options[("roc_auc", split)] = plot_roc_curve(
                    y_true=y_positive, y_scores=scores, sample_weight=w, title="ROC Curve (" + split + ")")
                options[("precision_recall", split)] = plot_precision_recall_curve(
                    y_true=y_positive, y_scores=scores, sample_weight=w, title="PR Curve (" + split + ")")
                options[("confusion_matrix", split)] = plot_confusion_matrix(
                    y_true=y, y_pred=labels, sample_weight=w, title="Confusion Matrix (" + split + ")")

        table = pd.DataFrame(value)
        return ValidationResult(key=self.key, data=self.dataset.name, model=self.model.name, inputs=inputs,
                                value=value, table=table, options=options)

    plot_roc_curve = staticmethod(plot_roc_curve)

    plot_precision_recall_curve = staticmethod(plot_precision_recall_curve)

    plot_confusion_matrix = staticmethod(plot_confusion_matrix)

    @staticmethod
    def _visualize_confusion_matrix(y_true, y_pred):
        matrix = confusion_matrix(y_true, y_pred)
        chart = vistana.heatmap(matrix.T, show_label=True)
        chart.set_xaxis(axis_name="Predicted Label")
        chart.set_yaxis(axis_name="True Label")
        return chart.render()
