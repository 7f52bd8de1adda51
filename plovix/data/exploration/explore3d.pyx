"""Three features as one three-dimensional scatter chart, optionally coloured by a fourth."""

from typing import Optional

import numpy as np
import pandas as pd

import vistana
from vistana.plot.utils import auto_round_num

from ..utils.preprocess import as_time, clean_nan_inf, sample_rows
from ...utils.constants import CATEGORICAL, DATE, NUMERICAL
from ...utils.helper import strict_args
from ...utils.results import ValidationResult


def _axis_values(values, kind):
    return as_time(values) if kind == DATE else values


class Explore3D:
    """Draws three features of a dataset as a three-dimensional scatter chart."""

    def __init__(self, dataset):
        self.dataset = dataset
        self.key = "data_explore3d"

    @strict_args
    def run(self, feature_x: str, feature_y: str, feature_z: str, feature_color: str = None,
            dataset: str = "main", sample_method: str = "random", sample_size: Optional[int] = 1000,
            random_state: int = 0):
        """Draws three features as a three-dimensional scatter chart.

        Rows with a missing or infinite value in a plotted or colour column are left out.

        Parameters
        ----------
        feature_x : str
            The feature on the x axis.

        feature_y : str
            The feature on the y axis.

        feature_z : str
            The feature on the z axis.

        feature_color : str, default=None
            The feature that colours the points: numerical features through a colour scale,
            categorical ones by category.

        dataset : {"main", "train", "test"}, default="main"
            The data split to use.

        sample_method : str, default="random"
            How rows are drawn when the split has more than `sample_size` rows; "random" is
            the only method.

        sample_size : int, default=1000
            The largest number of rows drawn; None uses every row.

        random_state : int, default=0
            The seed of the row sample.

        Returns
        -------
        ValidationResult
            key "data_explore3d", data (the dataset name), inputs (the call's arguments) and
            options (the chart).
        """
        inputs = {"dataset": dataset, "feature_color": feature_color, "feature_x": feature_x,
                  "feature_y": feature_y, "feature_z": feature_z, "random_state": random_state,
                  "sample_method": sample_method, "sample_size": sample_size}
        names = self.dataset.all_feature_names
        types = self.dataset.all_feature_types
        ix, iy, iz = names.index(feature_x), names.index(feature_y), names.index(feature_z)
        data = self.dataset.get_data(dataset=dataset)
        rows = sample_rows(data.shape[0], sample_size, random_state, sample_method)
        used = [ix, iy, iz]
        ic = None
        if feature_color is not None:
            ic = names.index(feature_color)
            used.append(ic)
        data = clean_nan_inf(data[rows], clean_features=used)
        x, y, z = (_axis_values(data[:, i], types[i]) for i in (ix, iy, iz))
        if ic is None:
            chart = vistana.scatter3Dplot(x=x, y=y, z=z)
        elif types[ic] == NUMERICAL:
            color = data[:, ic].astype(float)
            chart = vistana.scatter3Dplot(x=x, y=y, z=z, samples_color=color)
            chart.set_visualmap(map_min=float(np.min(color)), map_max=float(np.max(color)), calculable=True,
                                title=feature_color, precision=auto_round_num(color))
        elif types[ic] == CATEGORICAL:
            chart = vistana.scatter3Dplot(x=x, y=y, z=z, label=data[:, ic])
            chart.set_legend(title=feature_color)
        else:
            raise ValueError("Unsupported feature_type for coloring variable " + feature_color)
        time_axis = {i: ("time" if types[i] == DATE else None) for i in (ix, iy, iz)}
        chart.set_xaxis(axis_name=feature_x, lim=None, axis_type=time_axis[ix])
        chart.set_yaxis(axis_name=feature_y, lim=None, axis_type=time_axis[iy])
        chart.set_zaxis(axis_name=feature_z, lim=None, axis_type=time_axis[iz])
        chart.grid.boxWidth = 120
        chart.grid.boxHeight = 120
        chart.grid.boxDepth = 120
        chart.set_tooltip(precision=4)
        return ValidationResult(key=self.key, data=self.dataset.name, inputs=inputs, options=chart.render())
