"""Encoding and cleaning of a feature matrix before numeric algorithms."""

import numpy as np
import pandas as pd
from sklearn.preprocessing import OneHotEncoder, StandardScaler

from ...utils.constants import CATEGORICAL, NUMERICAL


def preprocess_data(X, feature_types):
    """One-hot encode the categorical columns (first level dropped) and standardise.

    Returns
    -------
    tuple
        (the scaled 2-D float array, a function that applies the same fitted encoding and
        scaling to further rows of the same column layout).
    """
    X = np.array(X)
    numerical_fidx = [i for i, t in enumerate(feature_types) if t == NUMERICAL]
    categorical_fidx = [i for i, t in enumerate(feature_types) if t == CATEGORICAL]
    ohe = None
    if len(categorical_fidx) > 0:
        ohe = OneHotEncoder(drop="first")
        ohe.fit(X[:, categorical_fidx])
        XX = np.hstack([X[:, numerical_fidx], ohe.transform(X[:, categorical_fidx]).toarray()])
    else:
        XX = X
    scaler = StandardScaler()
    scaler.fit(XX)
    scaled_X = scaler.transform(XX)

    def transform(X):
        X = np.array(X)
        if len(categorical_fidx) > 0:
            XX = np.hstack([X[:, numerical_fidx],
                            ohe.transform(X[:, categorical_fidx]).toarray()])
        else:
            XX = X
        return scaler.transform(XX)

    return scaled_X, transform


def clean_nan_inf(data, clean_features=None):
    """Turn ±inf into NaN and drop the rows with a missing value in the selected columns."""
    df = pd.DataFrame(data)
    df = df.replace([np.inf, -np.inf], np.nan)
    if clean_features is not None:
        df = df.dropna(subset=df.columns[clean_features])
    else:
        df = df.dropna()
    return df.values
