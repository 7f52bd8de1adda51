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


# values of a numeric column looked at first: a column with more distinct values among them
# than categories is numerical without a count over all its rows
_HEAD = 1024


def _numbers_kind(values, max_categories):
    """The type of a column stored as plain numbers, from its missing values and a capped distinct count."""
    if values.dtype.kind == "f" and np.isnan(values).any():
        return NUMERICAL
    if pd.unique(values[:_HEAD]).size > max_categories:
        return NUMERICAL
    distinct = pd.unique(values).size
    # one float value throughout is a constant measured quantity, not a class (whole numbers
    # and booleans may be the one label of a class column)
    if distinct == 1 and values.dtype.kind == "f":
        return NUMERICAL
    return CATEGORICAL if distinct <= max_categories else NUMERICAL


def _text_kind(series, max_categories):
    """(type, mixed values, codes, distinct values) of a text column, judged on its distinct values.

    pandas hashes the column once; every test that the column's values pass or fail one by
    one (dates, numbers) runs on its distinct values, which answer it the same way.
    """
    codes, uniques = pd.factorize(series, use_na_sentinel=True)
    codes = np.asarray(codes, dtype=np.int64)
    has_missing = bool(len(codes) and codes.min() < 0)
    values = pd.Series(np.asarray(uniques, dtype=object), dtype=object)
    if not has_missing and is_date_column(values):
        return DATE, None, codes, uniques
    converts = pd.to_numeric(values, errors="coerce").notna().to_numpy()
    if not has_missing and converts.all():
        return (CATEGORICAL if len(values) <= max_categories else NUMERICAL), None, codes, uniques
    if not converts.any():
        return CATEGORICAL, None, codes, uniques
    flagged = [v for v in values if bool(pd.notna(v)) and not is_numeric(v)]
    return MIXED, flagged or None, codes, uniques


def infer_types(df, max_categories=5):
    """`check_type`'s types and mixed values, and the codes of the text columns it hashed.

    Returns (types, mixed values, {column: (codes, distinct values)}), codes as pandas'
    factorising gives them (-1 for missing).
    """
    column_type_map = {}
    mixed_values_columns = {}
    hashed = {}
    for column in df.columns:
        raw = df[column]
        # text in pandas' string storage is hashed as it is stored, without a Python object per cell
        series = raw if isinstance(raw.dtype, pd.StringDtype) else _as_plain(raw)
        dtype = series.dtype
        if pd.api.types.is_datetime64_any_dtype(dtype):
            column_type_map[column] = DATE
        elif isinstance(dtype, np.dtype) and dtype.kind in "iufb":
            column_type_map[column] = _numbers_kind(series.to_numpy(), max_categories)
        elif dtype == object or isinstance(dtype, pd.StringDtype):
            kind, flagged, codes, uniques = _text_kind(series, max_categories)
            column_type_map[column] = kind
            if flagged:
                mixed_values_columns[column] = flagged
            hashed[column] = (codes, list(uniques))
        else:
            column_type_map[column] = _one_type(series, df.shape[0], max_categories)
            if column_type_map[column] == MIXED:
                flagged = _flagged(series)
                if flagged:
                    mixed_values_columns[column] = flagged
    types = [column_type_map[c] for c in df.columns]
    mixed = {c: mixed_values_columns[c] for c in column_type_map if c in mixed_values_columns}
    return types, mixed, hashed


def _one_type(series, n_rows, max_categories):
    """The type of a column by the rules on all its values (columns of other storage)."""
    if is_date_column(series):
        return DATE
    converted_col = pd.to_numeric(series, errors="coerce")
    if converted_col.isna().sum() == 0:
        return CATEGORICAL if series.nunique() <= max_categories else NUMERICAL
    if _is_text(series):
        n_missing = converted_col.isna().sum()
        return MIXED if 0 < n_missing < n_rows else CATEGORICAL
    return NUMERICAL


def _flagged(series):
    non_numeric_values = series.apply(lambda v: bool(pd.notna(v)) and not is_numeric(v))
    return series[non_numeric_values].unique().tolist() if non_numeric_values.any() else None


@strict_args
def check_type(df, max_categories: int = 5):
    """Infer the feature type of every column of `df`.

    A column stored as floats with a single value throughout is numerical (a constant
    quantity).

    Returns
    -------
    tuple
        (list of the feature types in column order, dict from each mixed column that holds
        non-numeric values to those values, once each, in order of first appearance).
    """
    types, mixed, _ = infer_types(df, max_categories)
    return types, mixed
