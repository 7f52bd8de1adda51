"""Encoding and cleaning of a feature matrix before numeric algorithms."""

import warnings

import numpy as np
import pandas as pd
from scipy.sparse import issparse
from sklearn.preprocessing import OneHotEncoder, OrdinalEncoder, StandardScaler

from ...utils.constants import CATEGORICAL, NUMERICAL
from ...utils.settings import get_setting


def check_onehot_cardinality(name, n_categories):
    """Refuse to one-hot encode a column of more categories than the setting allows.

    Each category becomes a column of every row, so a column with tens of thousands of
    categories would take minutes and gigabytes.
    """
    limit = get_setting("onehot_max_categories")
    if n_categories > limit:
        raise ValueError("The column '%s' has %d categories, more than the %d that one-hot encoding "
                         "takes (setting 'onehot_max_categories'); encode it as ordinal codes, group "
                         "its rare categories, or raise the setting." % (name, n_categories, limit))


def _check_onehot_columns(X, columns, names):
    for j in columns:
        name = names[j] if names is not None else "column %d" % j
        check_onehot_cardinality(name, len(pd.unique(pd.Series(X[:, j], dtype=object))))


def preprocess_data(X, feature_types, feature_names=None):
    """One-hot encode the categorical columns (first level dropped) and standardise.

    A categorical column with more categories than the setting "onehot_max_categories"
    allows is refused with a ValueError that names it (from `feature_names` when given).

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
        _check_onehot_columns(X, categorical_fidx, feature_names)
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


def sample_rows(n_rows, sample_size, random_state, sample_method="random"):
    """Row positions to use; a draw is made only when there are more than `sample_size` rows.

    A private generator seeded like the process-wide one gives the same draws
    while leaving the caller's random state alone.
    """
    if sample_size is None or n_rows <= sample_size:
        return np.arange(n_rows)
    if sample_method != "random":
        raise ValueError("Unsupported sample_method '%s'; the only method is 'random'." % (sample_method,))
    return np.random.RandomState(random_state).choice(n_rows, sample_size, replace=False)


def projection_matrix(data, names, cat_idx, num_idx, categorical_encoding):
    """Encoded categorical block, then standardised numerical block; returns (matrix, output names).

    The encoders are fitted on arrays and named afterwards, so that a feature
    selected twice gives two columns instead of a duplicate-name error.
    """
    blocks, out_names = [], []
    if cat_idx:
        if categorical_encoding == "onehot":
            _check_onehot_columns(data, cat_idx, names)
            encoder = OneHotEncoder(drop="first")
        elif categorical_encoding == "ordinal":
            encoder = OrdinalEncoder()
        else:
            raise ValueError("Unsupported categorical_encoding '%s'; use 'onehot' or 'ordinal'."
                             % (categorical_encoding,))
        labels = np.array([names[i] for i in cat_idx], dtype=object)
        block = encoder.fit_transform(np.asarray(data[:, cat_idx], dtype=object))
        if issparse(block):
            block = block.toarray()
        blocks.append(block)
        out_names.extend(str(v) for v in encoder.get_feature_names_out(labels))
    if num_idx:
        scaler = StandardScaler()
        labels = np.array([names[i] for i in num_idx], dtype=object)
        blocks.append(scaler.fit_transform(np.asarray(data[:, num_idx], dtype=float)))
        out_names.extend(str(v) for v in scaler.get_feature_names_out(labels))
    return np.hstack(blocks), out_names


def as_time(values):
    """Dates as milliseconds since the epoch, the unit of a time axis; unparsed values are NaN."""
    series = pd.Series(values, dtype=object)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)
        stamps = pd.to_datetime(series, errors="coerce")
    retry = stamps.isna() & series.notna()
    if retry.any():
        # values in another layout than the first one seen get a second, per-value try
        stamps = stamps.astype(object)
        stamps[retry] = pd.to_datetime(series[retry], errors="coerce", format="mixed")
        stamps = pd.to_datetime(stamps, errors="coerce")
    if isinstance(stamps.dtype, pd.DatetimeTZDtype):
        stamps = stamps.dt.tz_convert("UTC").dt.tz_localize(None)
    # microseconds since the epoch hold every date pandas can hold (years 1 to 9999
    # included): no subtraction in nanoseconds, which overflows beyond 1677-2262
    missing = stamps.isna().to_numpy()
    micro = stamps.to_numpy(dtype="datetime64[us]").astype(np.int64).astype(np.float64) / 1000.0
    micro[missing] = np.nan
    return micro
