"""Two features against each other: scatter, box plots or grouped bars, by their types."""

import numpy as np
import pandas as pd

import vistana
from vistana.plot.utils import auto_round_num

from ..utils.preprocess import as_time, clean_nan_inf, sample_rows
from ...utils.constants import CATEGORICAL, DATE, NUMERICAL
from ...utils.helper import strict_args
from ...utils.results import ValidationResult


def _pair_shares(x, y):
    """Share of each (x, y) category pair among all rows, pairs sorted by x text then y text."""
    frame = pd.DataFrame({"x": [str(v) for v in x], "y": [str(v) for v in y]})
    counts = frame.groupby(["x", "y"], sort=True).size()
    total = counts.sum()
    xs = [k[0] for k in counts.index]
    ys = [k[1] for k in counts.index]
    return xs, ys, (counts.to_numpy() / total).tolist()


class Explore2D:
    """Draws two features of a dataset against each other, optionally coloured by a third."""

    def __init__(self, dataset):
        self.dataset = dataset
        self.key = "data_explore2d"

    @strict_args
    def run(self, feature_x: str, feature_y: str, feature_color: str = None, dataset: str = "main",
            sample_method: str = "random", sample_size: int = None, smoother_order: int = None,
            random_state: int = 0):
        """Explores the relation of two features.

        Two numerical features (or a date against a numerical feature) give a scatter chart,
        a categorical and a numerical feature box plots, two categorical features grouped bars
        of the share of each category pair among all rows. Rows with a missing or infinite
        value in a used column are left out.

        Parameters
        ----------
        feature_x : str
            The feature on the x axis.

        feature_y : str
            The feature on the y axis.

        feature_color : str, default=None
            The feature that colours the points of a scatter chart: numerical features through
            a colour scale, categorical ones by category.

        dataset : {"main", "train", "test"}, default="main"
            The data split to use.

        sample_method : str, default="random"
            How rows are drawn when the split has more than `sample_size` rows; "random" is
            the only method.

        sample_size : int, default=None
            The largest number of rows drawn; None uses every row.

        smoother_order : int, default=None
            The order of the polynomial trend line over a scatter chart; None draws none.

        random_state : int, default=0
            The seed of the row sample.

        Returns
        -------
        ValidationResult
            key "data_explore2d", data (the dataset name), inputs (the call's arguments) and
            options (the chart).
        """
        inputs = {"dataset": dataset, "feature_color": feature_color, "feature_x": feature_x,
                  "feature_y": feature_y, "random_state": random_state, "sample_method": sample_method,
                  "sample_size": sample_size, "smoother_order": smoother_order}
        names = self.dataset.all_feature_names
        types = self.dataset.all_feature_types
        ix, iy = names.index(feature_x), names.index(feature_y)
        tx, ty = types[ix], types[iy]
        data = self.dataset.get_data(dataset=dataset)
        rows = sample_rows(data.shape[0], sample_size, random_state, sample_method)
        used = [ix, iy]
        ic = None
        if feature_color is not None:
            ic = names.index(feature_color)
            used.append(ic)
        data = clean_nan_inf(data[rows], clean_features=used)
        col_x, col_y = data[:, ix], data[:, iy]

        if tx in (NUMERICAL, DATE) and ty == NUMERICAL:
            x = as_time(col_x) if tx == DATE else col_x.astype(float)
            y = col_y.astype(float)
            if ic is None:
                chart = vistana.scatterplot(x=x, y=y, smoother_order=smoother_order)
            elif types[ic] == NUMERICAL:
                color = data[:, ic].astype(float)
                chart = vistana.scatterplot(x=x, y=y, samples_color=color, smoother_order=smoother_order,
                                            allow_large=False)
                chart.set_visualmap(title=feature_color, map_min=float(np.min(color)),
                                    map_max=float(np.max(color)), calculable=True,
                                    precision=auto_round_num(color))
            elif types[ic] == CATEGORICAL:
                chart = vistana.scatterplot(x=x, y=y, smoother_order=smoother_order, label=data[:, ic],
                                            allow_large=False)
                chart.set_legend(title=feature_color)
            else:
                raise ValueError("Unsupported feature_type for coloring variable " + feature_color)
            if tx == DATE:
                chart.set_xaxis(axis_name=feature_x, axis_type="time")
            else:
                chart.set_xaxis(axis_name=feature_x)
            chart.set_yaxis(axis_name=feature_y)
        elif tx == CATEGORICAL and ty == NUMERICAL:
            chart = vistana.boxplot(x=col_x, y=col_y.astype(float), orient="vertical", outliers=True)
            chart.set_xaxis(axis_name=feature_x)
            chart.set_yaxis(axis_name=feature_y)
        elif tx == NUMERICAL and ty == CATEGORICAL:
            chart = vistana.boxplot(x=col_y, y=col_x.astype(float), orient="horizontal", outliers=True)
            chart.set_xaxis(axis_name=feature_x)
            chart.set_yaxis(axis_name=feature_y)
        elif tx == CATEGORICAL and ty == CATEGORICAL:
            xs, ys, shares = _pair_shares(col_x, col_y)
            chart = vistana.barplot(x=xs, y=shares, label=ys, multiple="dodge")
            chart.set_xaxis(axis_name=feature_x)
            chart.set_yaxis(axis_name="Percentage")
            chart.set_legend(title=feature_y)
        else:
            raise ValueError("The type of " + feature_x + " is " + str(tx) + ", and the type of " + feature_y
                             + " is " + str(ty) + " which is not supported.")
        chart.set_tooltip(precision=4)
        chart.yAxis[0]["axisLine"] = {"show": False}
        chart.xAxis[0]["axisLine"] = {"show": False}
        return ValidationResult(key=self.key, data=self.dataset.name, inputs=inputs, options=chart.render())
