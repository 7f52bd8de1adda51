"""Distribution of one feature: a density curve or histogram, or the shares of its categories."""

import numpy as np
import pandas as pd

import vistana

from ..utils.preprocess import sample_rows
from ...utils.constants import CATEGORICAL, NUMERICAL
from ...utils.helper import strict_args
from ...utils.results import ValidationResult

MISSING_LABEL = "(missing)"


def _category_shares(values):
    """Distinct values (ascending) with their shares; missing values form one last category."""
    values = np.asarray(values, dtype=object)
    missing = pd.isna(values)
    present = values[~missing]
    try:
        labels, counts = np.unique(present, return_counts=True)
    except TypeError:
        # values of kinds that do not compare (numbers next to text): group by text
        labels, counts = np.unique(np.array([str(v) for v in present], dtype=object), return_counts=True)
    labels = [str(v) for v in labels]
    counts = [int(c) for c in counts]
    if missing.any():
        labels.append(MISSING_LABEL)
        counts.append(int(missing.sum()))
    total = float(sum(counts))
    return labels, [c / total for c in counts] if total else []


class Explore1D:
    """Draws the distribution of one feature of one split."""

    def __init__(self, dataset):
        self.dataset = dataset
        self.key = "data_explore1d"

    @strict_args
    def run(self, feature: str, dataset: str = "main", plot_type: str = "density", bins: int = 10,
            sample_size: int = None, random_state: int = 0):
        """Draws the distribution of one feature.

        A numerical feature is drawn as a density curve or a histogram, a categorical one as
        bars of the share of each category (missing values form a category of their own).

        Parameters
        ----------
        feature : str
            The feature to draw.

        dataset : {"main", "train", "test"}, default="main"
            The data split to use.

        plot_type : {"density", "histogram"}, default="density"
            The chart of a numerical feature; not used for categorical features.

        bins : int, default=10
            The number of histogram bins.

        sample_size : int, default=None
            The largest number of rows drawn at random; None uses every row.

        random_state : int, default=0
            The seed of the row sample.

        Returns
        -------
        ValidationResult
            key "data_explore1d", data (the dataset name), inputs (the call's arguments) and
            options (the chart).
        """
        inputs = {"bins": bins, "dataset": dataset, "feature": feature, "plot_type": plot_type,
                  "random_state": random_state, "sample_size": sample_size}
        idx = self.dataset.all_feature_names.index(feature)
        data = self.dataset.get_data(dataset=dataset)
        rows = sample_rows(data.shape[0], sample_size, random_state)
        column = data[rows, idx]
        kind = self.dataset.all_feature_types[idx]
        if kind == NUMERICAL:
            x = np.asarray(column, dtype=float)
            if plot_type == "density":
                chart = vistana.kdeplot(x=x, common_norm=False, fill_area=True)
                chart.set_yaxis(axis_name="Density")
                chart.set_title("Density of %s" % feature)
            elif plot_type == "histogram":
                chart = vistana.histplot(x=x, bins=bins, show_label=None)
                chart.set_yaxis(axis_name="Counts")
                chart.set_title("Histogram of %s" % feature)
            else:
                raise ValueError("Unsupported plot_type '%s' for the numerical feature %s; use 'density' or "
                                 "'histogram'." % (plot_type, feature))
        elif kind == CATEGORICAL:
            labels, shares = _category_shares(column)
            chart = vistana.barplot(x=labels, y=shares, orient="vertical")
            chart.set_yaxis(axis_name="Percentage")
            chart.set_title("Histogram of %s" % feature)
        else:
            raise ValueError("%s is of type %s, which cannot be visualized using explore1d." % (feature, kind))
        chart.set_tooltip(precision=4)
        chart.yAxis[0]["axisLine"] = {"show": False}
        chart.set_xaxis(axis_name=feature, axis_label_rotate=20)
        return ValidationResult(key=self.key, data=self.dataset.name, inputs=inputs, options=chart.render())
