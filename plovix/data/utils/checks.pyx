"""Column checks (missing, infinite, duplicated values) and feature-type inference."""

import warnings

import numpy as np
import pandas as pd

from ...utils.constants import CATEGORICAL, DATE, MIXED, NUMERICAL
from ...utils.helper import strict_args


def check_nan(data):
    """Boolean mask of missing values (NaN, None, NaT) of `data` as a data frame."""
    return pd.DataFrame(data).isna().values


def check_inf(data):
    """Boolean mask of the values equal to +inf or -inf; NaN is not flagged."""
    return pd.DataFrame(data).isin([np.inf, -np.inf]).values


def check_duplicate(data):
    """Every row that has an identical row elsewhere, in input order with its index label."""
    df = pd.DataFrame(data)
    return df.loc[df.duplicated(keep=False)]


def is_numeric(value):
    """True when the float conversion accepts `value`; other errors than ValueError propagate."""
    try:
        float(value)
    except ValueError:
        return False
    return True


def _as_plain(series):
    # Text under pandas' string dtype and categorical columns are judged by their
    # values, as object columns are: a category column of words is text, and one of
    # numeric categories is numbers.
    dtype = series.dtype
    if isinstance(dtype, pd.CategoricalDtype):
        categories = dtype.categories
        if pd.api.types.is_numeric_dtype(categories.dtype) and not pd.api.types.is_bool_dtype(
                categories.dtype):
            return series.astype(categories.dtype)
        if pd.api.types.is_datetime64_any_dtype(categories.dtype):
            return series.astype(categories.dtype)
        return series.astype(object)
    if isinstance(dtype, pd.StringDtype):
        return series.astype(object)
    return series


def _is_text(series):
    return series.dtype == "object"


# No text longer than this is a date; longer cells never reach the date parser, whose time
# grows with the length of the text.
_MAX_DATE_TEXT = 64
# values parsed first: a column that fails on them is no date column, the rest is not read
_DATE_SAMPLE = 100


def _holds_long_text(series):
    return any(type(v) is str and len(v) > _MAX_DATE_TEXT for v in series.to_numpy(dtype=object))


def _all_dates(series):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        parsed = pd.to_datetime(series, errors="coerce")
    return bool(parsed.notna().all())


def is_date_column(series):
    """True for a date-time column or a text column whose every value holds a digit and parses as a date."""
    series = _as_plain(series)
    if pd.api.types.is_datetime64_any_dtype(series):
        return True
    if pd.api.types.is_numeric_dtype(series):
        return False
    if _holds_long_text(series):
        return False
    # a date written as text holds a digit; month or day names alone ("May", "June",
    # "Monday") and words such as "now" parse too, but are categories
    if not series.dropna().astype(str).str.contains(r"\d", regex=True).all():
        return False
    if len(series) > _DATE_SAMPLE and not _all_dates(series.iloc[:_DATE_SAMPLE]):
        return False
    return _all_dates(series)


@strict_args
def check_type(df, max_categories: int = 5):
    """Infer the feature type of every column of `df`.

    Returns
    -------
    tuple
        (list of the feature types in column order, dict from each mixed column that holds
        non-numeric values to those values, once each, in order of first appearance).
    """
    column_type_map = {}
    for column in df.columns:
        series = _as_plain(df[column])
        if is_date_column(series):
            kind = DATE
        else:
            converted_col = pd.to_numeric(series, errors="coerce")
            if converted_col.isna().sum() == 0:
                if series.nunique() <= max_categories:
                    kind = CATEGORICAL
                else:
                    kind = NUMERICAL
            elif _is_text(series):
                numeric_values = pd.to_numeric(series, errors="coerce")
                n_missing = numeric_values.isna().sum()
                if 0 < n_missing < df.shape[0]:
                    kind = MIXED
                else:
                    kind = CATEGORICAL
            else:
                kind = NUMERICAL
        column_type_map[column] = kind
    ordered_column_types = [column_type_map[c] for c in df.columns]
    mixed_values_columns = {}
    for column, kind in column_type_map.items():
        if kind != MIXED:
            continue
        series = _as_plain(df[column])
        non_numeric_values = series.apply(lambda v: bool(pd.notna(v)) and not is_numeric(v))
        if non_numeric_values.any():
            mixed_values_columns[column] = series[non_numeric_values].unique().tolist()
    return ordered_column_types, mixed_values_columns
