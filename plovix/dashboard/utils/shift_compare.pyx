# cython: annotation_typing=False
"""`ShiftCompare`: where the worst rows of a test differ from the other rows.

The model testing panel hands it the "data_info" of a reliability, robustness or
resilience result (the worst rows against the base rows of one split); it runs the
dataset's drift test on the two samples, draws the distances of the first ten features
as a bar chart and links a click on a bar to the density chart of that feature.
"""

import copy

import numpy as np

import vistana

from ...utils.helper import strict_args
from ...utils.results import ValidationResult

HIGHLIGHT = "#ff7f0e"
WORST = "Worst"
BASE = "Base"
MAX_BARS = 10


def plot_dist_shift(js_input, py_input):
    """Click handler of the distance chart: the clicked feature's density chart as HTML.

    `py_input` is the chart's extra data: "options" (the drift test's charts),
    "figsize" (width, height) and "link_id" (the box the chart is drawn into).
    """
    options = py_input["options"]
    figsize = py_input["figsize"]
    link_id = py_input["link_id"]
    tree = options["density"][js_input["selected"]]
    tree["legend"]["data"] = [WORST, BASE]
    tree["figsize"] = {"width": figsize[0], "height": figsize[1]}
    tree["link_id"] = link_id
    tree["auto_size"] = False
    return vistana.vistana_plot(tree, return_html=True, silent=True)


class ShiftCompare:
    """Distribution shift between the worst rows and the other rows of a test result.

    Parameters
    ----------
    ts : ValidationSuite
        The suite whose dataset holds the rows.
    """

    def __init__(self, ts):
        self.ts = ts

    @strict_args
    def shift_compare(self, data_info: dict, distance_metric: str = "PSI", figsize: tuple = (8, 6),
                      link_id: str = None, additional_info: dict = None):
        """Plot distribution shift result of the worst rows against the base rows.

        Parameters
        ----------
        data_info : dict
            The dictionary that contains sample index info: "dataset1", "dataset2",
            "sample_idx1" (the worst rows), "sample_idx2" (the base rows); it is not changed.
        distance_metric : str, default="PSI"
            Distance of the drift test: "PSI", "WD1" or "KS".
        figsize : tuple, default=(8, 6)
            Size (width, height) of the bar chart, in hundreds of pixels.
        link_id : str, default=None
            Id of the chart box that a click on a bar fills with the feature's density chart.
        additional_info : dict, default=None
            Extra data handed back to the click handler: "figsize" (the density chart's
            size) and "link_id"; the drift test's charts are added under "options".
            None stands for a new dictionary holding `figsize` and `link_id`.

        Returns
        -------
        ValidationResult
            key "", value {"features": every feature, "value": their distances} and
            options the bar chart of the first ten features.
        """
        if additional_info is None:
            additional_info = {"figsize": figsize, "link_id": link_id}
        info = copy.deepcopy(data_info)
        info["name1"] = WORST
        info["name2"] = BASE
        info["distance_metric"] = distance_metric
        # empty bins give 0/0 and log(0) inside the distances; silence that here only
        with np.errstate(divide="ignore", invalid="ignore"):
            result = self.ts.get_dataset().drift_check_test(**info)
        options_all = result.options
        scores = result.value["Distance_Scores"]
        # the test measures every column; the target and the sample weight are no features
        dataset = self.ts.get_dataset()
        features = set(dataset.feature_names)
        kept = [name for name in scores if name in features] or list(scores)
        value = {"features": kept, "value": [scores[name] for name in kept]}
        chart = vistana.barplot(x=value["features"][:MAX_BARS], y=value["value"][:MAX_BARS])
        chart.set_title(distance_metric + " (Worst vs. Base)")
        chart.set_yaxis(axis_name=distance_metric)
        chart.set_xaxis(axis_label_rotate=90)
        # the bar whose density chart is shown is marked; a click moves the mark
        vistana.plot.utils.select_bar(chart.series[0], 0, HIGHLIGHT)
        chart.set_figsize(figsize=(figsize[0], figsize[1]))
        chart.set_tooltip(precision=4)
        additional_info["options"] = options_all
        self.options_all = options_all
        chart.set_event(type_="click", event_id=None, func=plot_dist_shift, link_id=link_id,
                        additional_info=additional_info)
        return ValidationResult(key="", value=value, options=chart.render())
