"""Summary tables of one split: an overview and one statistics table per feature type."""

import numpy as np
import pandas as pd

from ..utils.statistics import (
    analyze_date,
    analyze_mixed,
    categorical_record,
    duplicate_rows,
    factorized,
    numeric_profiles,
    numeric_values,
    numerical_record,
    overview_record,
    row_keys,
)
from ...utils.constants import CATEGORICAL, DATE, MIXED, NUMERICAL
from ...utils.helper import strict_args
from ...utils.results import ValidationResult

# per type: the overview entry that counts it, the record entries its table drops,
# and the columns of its table when the split has no feature of the type
_TABLES = (
    (CATEGORICAL, "categorical", ["type", "categories", "counts", "percentage"],
     ["missing", "unique", "top1", "top1-counts", "top2", "top2-counts", "top3", "top3-counts"]),
    (NUMERICAL, "numerical", ["type"],
     ["missing", "inf", "unique", "mean", "std", "min", "25%", "median", "75%", "max"]),
    (MIXED, "mixed", ["type", "counts", "percentage"],
     ["missing", "inf", "unique", "mean", "std", "min", "25%", "median", "75%", "max", "categories"]),
    (DATE, "date", ["type"], ["missing", "unique", "min", "max", "range_days"]),
)

_BY_VALUE = {MIXED: analyze_mixed, DATE: analyze_date}


def _as_floats(series):
    """A numerical column as float64 values: the column's own array when it holds them."""
    if series.dtype == np.float64:
        return series.to_numpy()
    return numeric_values(series)


class DataSummary:
    """Descriptive statistics of every feature of one split, arranged in tables."""

    def __init__(self, dataset):
        self.dataset = dataset
        self.key = "data_summary"

    def _frame_and_rows(self, dataset, names):
        """The frame that holds the split's columns and the split's row positions (None: all rows).

        The columns are read in place: a split is a list of rows, not a copy of the table.
        """
        frame_and_rows = getattr(self.dataset, "_frame_and_rows", None)
        if frame_and_rows is None:  # a dataset of another kind: its matrix
            return pd.DataFrame(self.dataset.get_data(dataset=dataset), columns=names), None
        frame, rows = frame_and_rows(dataset, False)
        if len(rows) == frame.shape[0] and (not len(rows) or (rows[0] == 0 and rows[-1] == len(rows) - 1)):
            rows = None
        return frame, rows

    def _codes(self, frame, name):
        """(codes, distinct values) of a column of the frame, those the dataset keeps when it has them."""
        kept = getattr(self.dataset, "_column_codes", None)
        found = kept(frame, name) if kept is not None else None
        return found if found is not None else factorized(frame[name])

    @strict_args
    def run(self, dataset: str = "main"):
        """Summarizes the dataset: an overview table and one statistics table per feature type.

        Missing and infinite values are counted, not removed.

        Parameters
        ----------
        dataset : {"main", "train", "test"}, default="main"
            The data split to summarize.

        Returns
        -------
        ValidationResult
            key "data_summary", data (the dataset name), inputs (the call's arguments),
            value ({"features": one record per feature by name, "summary": the overview record})
            and table (the "summary" overview table, then one table per feature type: numerical,
            categorical, mixed and date, indexed by feature name).
        """
        inputs = {"dataset": dataset}
        names = self.dataset.all_feature_names
        types = self.dataset.all_feature_types
        frame, rows = self._frame_and_rows(dataset, names)
        n_rows = frame.shape[0] if rows is None else len(rows)
        records = {}
        missing = {}
        codes = {}
        numerical = [name for name, kind in zip(names, types) if kind == NUMERICAL]
        profiles = numeric_profiles([_as_floats(frame[name]) for name in numerical], rows)
        for name, profile in zip(numerical, profiles):
            records[name] = numerical_record(name, profile)
            if frame[name].dtype == np.float64:
                missing[name] = records[name]["missing"]
        for name, kind in zip(names, types):
            if kind == CATEGORICAL:
                codes[name], uniques = self._codes(frame, name)
                part = codes[name] if rows is None else codes[name][rows]
                records[name] = categorical_record(name, part, uniques)
                missing[name] = records[name]["missing"]
            elif kind in _BY_VALUE:
                column = frame[name] if rows is None else frame[name].iloc[rows]
                records[name] = _BY_VALUE[kind](name=name, data=column.reset_index(drop=True))
        # in the order of the names; a second feature of the same name replaces the first
        value = {"features": {name: records[name] for name, kind in zip(names, types) if name in records}}
        missing_cells = 0
        for name in names:
            if name not in missing:
                column = frame[name] if rows is None else frame[name].iloc[rows]
                missing[name] = int(column.isna().sum())
            missing_cells += missing[name]
        duplicates = 0
        if n_rows:
            duplicates = duplicate_rows([row_keys(frame[name], codes.get(name)) for name in names], rows)
        value["summary"] = overview_record(n_rows, len(names), types, missing_cells, duplicates)

        tables = {}
        for kind, count_key, dropped, empty_columns in _TABLES:
            if value["summary"][count_key] > 0:
                records = [r for r in value["features"].values() if r["type"] == kind]
                frame = pd.DataFrame(records).drop(columns=dropped).set_index("name")
            else:
                frame = pd.DataFrame(columns=empty_columns)
                frame.index.name = "name"
            tables[kind] = frame
        table = {"summary": pd.DataFrame([value["summary"]], index=[0])}
        for kind in (NUMERICAL, CATEGORICAL, MIXED, DATE):
            table[kind] = tables[kind]
        return ValidationResult(key=self.key, data=self.dataset.name, inputs=inputs, value=value, table=table)
