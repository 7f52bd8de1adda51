"""The built-in sample datasets shipped with the package."""

from pathlib import Path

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
