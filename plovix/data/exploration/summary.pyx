"""Summary tables of one split: an overview and one statistics table per feature type."""

import pandas as pd

from ..utils.statistics import analyze_categorical, analyze_date, analyze_mixed, analyze_numerical, analyze_overview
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

_ANALYZERS = ((CATEGORICAL, analyze_categorical), (NUMERICAL, analyze_numerical), (MIXED, analyze_mixed),
              (DATE, analyze_date))


class DataSummary:
    """Descriptive statistics of every feature of one split, arranged in tables."""

    def __init__(self, dataset):
        self.dataset = dataset
        self.key = "data_summary"

    def _columns(self, dataset, names):
        """The split's columns as a data frame of their own types.

        Read column by column from the dataset's frame: the values stay in their arrays
        instead of becoming one Python object per cell of a whole matrix.
        """
        frame_and_rows = getattr(self.dataset, "_frame_and_rows", None)
        if frame_and_rows is None:  # a dataset of another kind: its matrix
            return pd.DataFrame(self.dataset.get_data(dataset=dataset), columns=names)
        frame, rows = frame_and_rows(dataset, False)
        part = frame[names]
        if len(rows) != frame.shape[0] or (len(rows) and (rows[0] != 0 or rows[-1] != len(rows) - 1)):
            part = part.iloc[rows]
        return part.reset_index(drop=True)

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
        data = self._columns(dataset, names)
        value = {"features": {}}
        value["summary"] = analyze_overview(data, feature_types=self.dataset.all_feature_types)
        for name, kind in zip(names, self.dataset.all_feature_types):
            for known, analyze in _ANALYZERS:
                if kind == known:
                    value["features"][name] = analyze(name=name, data=data[name])
                    break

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
