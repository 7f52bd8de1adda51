"""The built-in sample datasets shipped with the package, and the checks of loaded cells."""

from pathlib import Path

import numpy as np
import pandas as pd

from ...exceptions import CorruptedBuiltInDataset
from ...utils.helper import strict_args

BUILTIN_DATASETS = ["BikeSharing", "TaiwanCredit", "SimuCredit", "CaliforniaHousing"]

_MAX_ROWS = 50000


def _dataset_folder():
    return str(Path(__file__).parent.parent.absolute()) + "/dataset/"


@strict_args
def load_builtin_data(name: str):
    """Read a built-in sample dataset by name.

    Parameters
    ----------
    name : {"BikeSharing", "TaiwanCredit", "SimuCredit", "CaliforniaHousing"}
        The name of the sample.

    Returns
    -------
    pandas.DataFrame
        The sample's columns and rows (at most 50000 rows).
    """
    folder = _dataset_folder()
    if name not in BUILTIN_DATASETS:
        raise RuntimeError("The specified data does not exist.")
    data = pd.read_csv(folder + name + ".csv")
    if data.shape[0] > _MAX_ROWS:
        raise CorruptedBuiltInDataset("Invalid data shape.")
    return data


# kinds of cell no feature type describes: the type inference and the number conversions
# would stop on them with a message that does not name the column
_UNSUPPORTED_CELLS = (tuple, list, dict, set, frozenset, complex, np.complexfloating, np.ndarray)
# what pandas reports for an object column whose cells are all of supported kinds
_PLAIN_KINDS = frozenset({"empty", "string", "bytes", "floating", "integer", "mixed-integer-float",
                          "decimal", "boolean", "datetime64", "datetime", "date", "timedelta64",
                          "timedelta", "time", "period", "interval", "categorical"})


def check_cell_kinds(frame, what="The data"):
    """Refuse a frame whose column holds cells of an unsupported kind, naming the column.

    Cells must be numbers, text, dates or durations, booleans or missing; tuples, lists,
    dictionaries, sets, arrays and complex numbers are refused with a ValueError.
    """
    for j, column in enumerate(frame.columns):
        series = frame.iloc[:, j]
        if pd.api.types.is_complex_dtype(series.dtype):
            raise ValueError(_unsupported(what, column, "complex", 0))
        if series.dtype != object:
            continue
        if pd.api.types.infer_dtype(series, skipna=True) in _PLAIN_KINDS:
            continue
        for position, value in enumerate(series.to_numpy(dtype=object)):
            if isinstance(value, _UNSUPPORTED_CELLS):
                raise ValueError(_unsupported(what, column, type(value).__name__, position))
    return frame


def _unsupported(what, column, kind, position):
    return ("%s has values of an unsupported kind in the column '%s' (%s, first in row %d): "
            "cells must be numbers, text, dates, booleans or missing." % (what, column, kind, position))
