"""Models that answer with predictions already stored in a dataset's column."""

import numpy as np
import pandas as pd
from sklearn.base import ClassifierMixin, RegressorMixin

from ..base import ModelBaseClassifier, ModelBaseRegressor
from ...utils.helper import strict_args


def _stored_column(dataset, X, column):
    """The stored values of `column` on the split whose features equal `X`, or None."""
    frame = pd.DataFrame(X)
    for split in dataset.get_data_list():
        split_x = dataset.get_X_y_data(dataset=split)[0]
        if frame.equals(pd.DataFrame(split_x)):
            data = dataset.get_data(dataset=split, active_sample=True, active_feature=False)
            position = list(dataset.all_feature_names).index(column)
            if isinstance(data, pd.DataFrame):
                return data.iloc[:, position].to_numpy()
            return np.asarray(data)[:, position]
    return None


def _column_name(dataset, attribute, given):
    """The column named by the caller, else the one the dataset sets under `attribute`."""
    if given is not None:
        return given
    if getattr(dataset, attribute) is not None:
        return getattr(dataset, attribute)
    raise ValueError("%s is not specified and dataset also does not set %s" % (attribute, attribute))


class PxScoredRegressor(RegressorMixin, ModelBaseRegressor):
    """A wrapper for a scored regression model that provides predictions without
    holding the model object itself.

    The predictions are the values of a column of the dataset; they are available only
    for feature matrices equal, row for row, to one of the dataset's splits.

    Parameters
    ----------
    dataset : DatasetStore
        The dataset that holds the prediction column.
    prediction_name : str, default=None
        The column with the predicted values; the dataset's prediction column when None.
    name : str, default=None
        The name of the model.
    """

    @strict_args
    def __init__(self, dataset, prediction_name: str = None, name: str = None):
        self.name = name
        self.dataset = dataset
        self.prediction_name = _column_name(dataset, "prediction_name", prediction_name)
        self.is_fitted_ = True

    def _predict(self, X):
        """Predicts the target values for the given input data X.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            Must equal the features of one of the dataset's splits.

        Returns
        -------
        ndarray of shape (n_samples,)

        Raises
        ------
        ValueError
            When predictions for this X are not available.
        """
        values = _stored_column(self.dataset, X, self.prediction_name)
        if values is None:
            raise ValueError("Prediction for this X not available.")
        return values


class PxScoredClassifier(ClassifierMixin, ModelBaseClassifier):
    """A wrapper for a scored classification model that provides predictions and
    probability estimates without holding the model object itself.

    The probabilities of class 1 are the values of a column of the dataset; they are
    available only for feature matrices equal, row for row, to one of the dataset's
    splits.

    Parameters
    ----------
    dataset : DatasetStore
        The dataset that holds the probability column.
    prediction_proba_name : str, default=None
        The column with the probability of class 1; the dataset's column when None.
    name : str, default=None
        The name of the model.
    """

    @strict_args
    def __init__(self, dataset, prediction_proba_name: str = None, name: str = None):
        self.name = name
        self.dataset = dataset
        self.prediction_proba_name = _column_name(dataset, "prediction_proba_name", prediction_proba_name)
        self.is_fitted_ = True
        self.classes_ = [0, 1]

    def _predict_proba(self, X):
        """Predicts the class probabilities for the given input data X.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            Must equal the features of one of the dataset's splits.

        Returns
        -------
        ndarray of shape (n_samples, 2)
            1 - p and p, where p is the stored probability of class 1 (not clipped).

        Raises
        ------
        ValueError
            When predictions for this X are not available.
        """
        values = _stored_column(self.dataset, X, self.prediction_proba_name)
        if values is None:
            raise ValueError("Prediction proba for this X not available.")
        p = np.asarray(values).reshape(-1, 1)
        return np.hstack([1 - p, p])
