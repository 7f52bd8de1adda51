# cython: annotation_typing=False
"""`WeakSpots`: the engine of the weakness slicing panel.

It runs one sliced diagnosis (performance, overfit, reliability or robustness) of a
target model, optionally compares other models on the slices of every feature, and
turns the stored results into charts: the marginal chart of a segment, the comparison
chart, and the distribution shift of a segment's rows against the other rows. Chart
edits are made on deep copies; the stored results are never changed.
"""

import copy

import numpy as np

import vistana

from ..custom_widgets.table import format_number
from ...testsuite.base import TestBase
from ...testsuite.diagnose.reliability import _split as _reliability_split
from ...testsuite.utils.distance_utils import get_data_distance
from ...testsuite.validation_suite import ValidationSuite
from ...utils.helper import strict_args
from ...utils.results import ValidationResult

HIGHLIGHT = "#ff7f0e"
OVERLAY = "#ff7f0eb3"
NUMERICAL = "numerical"
SPLIT_BOTH = "test_train_dataset"
# the tests that take a seed
SEEDED = ("reliability", "robustness")


def interval_formatter():
    """Axis-label function showing an interval label "[a, b)" as its midpoint."""
    return vistana.formatters.formatter("interval_middle")


def _feature_type(dataset, feature):
    names = list(dataset.feature_names)
    return list(dataset.feature_types)[names.index(feature)]


def split_keywords(metric, dataset_key, split, features, method, bins, performance_metric, random_state=None):
    """Keywords of a sliced diagnosis (or comparison) of the suite."""
    kwargs = {"features": features, "method": method}
    if dataset_key == SPLIT_BOTH:
        kwargs["test_dataset"] = split
        kwargs["train_dataset"] = split
    else:
        kwargs[dataset_key] = split
    kwargs["bins"] = bins
    kwargs["metric"] = performance_metric
    if metric == "reliability":
        # the reliability test's own metric is the interval width or coverage
        del kwargs["metric"]
    if random_state is not None and metric in SEEDED:
        kwargs["random_state"] = random_state
    return kwargs


def segment_sizes(table):
    """Rows of each segment of a diagnosis table: its "Size", or the smaller of its
    "<split>-Size" columns (the overfit test's train and test rows)."""
    if "Size" in table.columns:
        return table["Size"].astype(float)
    parts = [name for name in table.columns if str(name).endswith("-Size")]
    if not parts:
        raise KeyError("The diagnosis table has no segment size.")
    return table[parts].astype(float).min(axis=1)


def sized_segments(table, min_size):
    """The rows of a diagnosis table whose segments hold at least `min_size` rows, in the table's
    order: a segment of a few rows ranks among the weakest by chance alone."""
    if not min_size or table.shape[0] == 0:
        return table
    return table[(segment_sizes(table) >= float(min_size)).to_numpy()]


def _bar_labels(series, axis):
    """Category labels of the bars of a series, in bar order, as text; None when unknown."""
    data = series.get("data") or []
    if data and all(isinstance(item, dict) and isinstance(item.get("value"), (list, tuple))
                    and len(item["value"]) > 1 for item in data):
        return [str(item["value"][1]) for item in data]
    labels = axis.get("data") if isinstance(axis, dict) else None
    if labels is None or len(labels) != len(data):
        return None
    return [str(item.get("value") if isinstance(item, dict) else item) for item in labels]


def overlay_segment(options, records, feature, feature2, segment):
    """Lay the rows of `segment` (of `feature`) over the bars of `feature2` in a 2-D chart.

    Counts are matched to the bars by their segment label; a bar without a count (or
    every bar, when the chart names no labels) gets 0.
    """
    counts = {}
    for record in records:
        if record.get("Feature1") == feature and record.get("Feature2") == feature2:
            own, other = "Segment1", "Segment2"
        elif record.get("Feature2") == feature and record.get("Feature1") == feature2:
            own, other = "Segment2", "Segment1"
        else:
            continue
        label = str(record[other])
        counts.setdefault(label, 0.0)
        if record[own] == segment:
            size = record["Size"] if "Size" in record else record["train-Size"] + record["test-Size"]
            counts[label] = float(size)
    series = options["series"]
    position = [str(item) for item in series[2]["x_value"]].index(str(segment))
    series[2]["data"][position]["itemStyle"]["color"] = HIGHLIGHT
    series[1]["barGap"] = "-100%"
    overlay = copy.deepcopy(series[1])
    y_axes = options.get("yAxis") or []
    labels = _bar_labels(series[1], y_axes[1] if len(y_axes) > 1 else None)
    if labels is None:
        # no labels to match by: the bars stand in ascending order of their labels
        ordered = sorted(counts)
        labels = ordered + [None] * max(0, len(overlay["data"]) - len(ordered))
    for item, label in zip(overlay["data"], labels):
        item["value"][0] = float(counts.get(label, 0.0))
        item.setdefault("itemStyle", {})["color"] = OVERLAY
    series.append(overlay)
    return options


def _midpoint_chars(labels):
    """Characters of the widest midpoint label of interval labels "[a, b)" (as `interval_formatter`
    writes them)."""
    widths = [4]
    for label in labels or []:
        try:
            low, high = str(label)[1:-1].split(",")
            widths.append(len(format_number((float(low) + float(high)) / 2)))
        except ValueError:
            widths.append(len(str(label)))
    return max(widths)


def style_pair_chart(options, dataset, feature, feature2):
    """Axes and colour scale of a two-feature chart; interval labels only on numerical features.

    The heat map's own axes show midpoints as its bars do: a full interval per cell overlaps
    its neighbours and pushes the axis name out of the chart."""
    options["xAxis"][1]["splitNumber"] = 2
    options["xAxis"][1]["min"] = 0
    if _feature_type(dataset, feature2) == NUMERICAL:
        options["yAxis"][1]["axisLabel"]["formatter_func"] = interval_formatter()
        heat_y = options["yAxis"][0]
        heat_y["axisLabel"]["formatter_func"] = interval_formatter()
        heat_y["nameGap"] = round(16 + 6.5 * _midpoint_chars(heat_y.get("data")))
    if _feature_type(dataset, feature) == NUMERICAL:
        options["xAxis"][2]["axisLabel"]["formatter_func"] = interval_formatter()
        options["xAxis"][0]["axisLabel"]["formatter_func"] = interval_formatter()
    options["xAxis"][2]["axisLabel"]["rotate"] = 0
    options["xAxis"][2]["axisLabel"]["width"] = None
    options["visualMap"]["left"] = "88%"
    options["visualMap"]["itemWidth"] = 15
    options["visualMap"]["textStyle"] = {"fontSize": 0}
    return options


def few_ticks(axis):
    """The size chart under a slicing chart is some 60 px high: two ticks keep its labels apart."""
    if isinstance(axis, dict) and axis.get("type", "value") == "value":
        axis["splitNumber"] = 2
        axis["axisLabel"] = dict(axis.get("axisLabel") or {}, hideOverlap=True)
    return axis


def contain_labels(options):
    """Every grid of a drawn chart keeps its tick labels inside its own box, which stays where the
    layout put it: a wider left margin on top of the layout's width would push the last bin out."""
    for grid in options.get("grid") or []:
        grid["containLabel"] = True
    return options


def plot_2d(js_input, py_input):
    """Click callback of the segment shift chart: the 2-D slicing of the segment's
    feature against the clicked feature, with the segment's rows laid over it."""
    engine = py_input["segmented_analysis"]
    feature = py_input["feature"]
    metric = py_input["metric"]
    bins = py_input["bins"]
    accuracy_metric = py_input["accuracy_metric"]
    method = py_input["method"]
    figsize = py_input["figsize"]
    link_id = py_input["link_id"]
    segment_id = py_input["segment_id"]
    split = py_input["dataset"]
    feature2 = js_input["selected"]
    if metric not in engine.dataset_keys:
        raise KeyError("Unknown weakness type %r." % (metric,))
    kwargs = split_keywords(metric, engine.dataset_keys[metric], split, (feature, feature2), method, bins,
                            accuracy_metric, py_input.get("random_state"))
    with np.errstate(divide="ignore", invalid="ignore"):
        result = engine.ts_func[metric](**kwargs)
    options = copy.deepcopy(result.options)
    segment = engine.result.table.loc[segment_id, "Segment"]
    overlay_segment(options, result.value, feature, feature2, segment)
    style_pair_chart(options, engine.dataset, feature, feature2)
    options["figsize"] = {"width": figsize[0], "height": figsize[1]}
    contain_labels(options)
    options["link_id"] = link_id
    options["style"]["overflow"] = "hidden"
    return vistana.vistana_plot(options, return_html=True, silent=True)


class WeakSpots(TestBase):
    """Finds the data segments in which a model is weak.

    Parameters
    ----------
    dataset : DatasetStore
        The dataset whose splits are sliced.
    model : ModelBase
        The target model.
    """

    def __init__(self, dataset, model):
        TestBase.__init__(self, dataset, model)
        self.estimator = model
        self.ts = ValidationSuite(self.dataset, model=model)
        self.method = None
        self.bins = None
        self.metric = None
        self.dataset_ = None
        self.performance_metric = None
        self.random_state = None
        self.result = None
        self.ts_func = {"performance": self.ts.diagnose_accuracy_by_slice,
                        "overfit": self.ts.diagnose_slicing_overfit,
                        "reliability": self.ts.diagnose_reliability_by_slice,
                        "robustness": self.ts.diagnose_slicing_robustness}
        self.dataset_keys = {"performance": "dataset", "overfit": "test_dataset",
                             "reliability": SPLIT_BOTH, "robustness": "dataset"}

    @strict_args
    def slicing_diagnose(self, compared_models: list = None, dataset: str = "test", features=None,
                         method: str = "uniform", bins: int = 5, metric: str = "performance",
                         performance_metric: str = None, random_state: int = None):
        """Run one sliced diagnosis of the target model, and compare the models feature by feature.

        Parameters
        ----------
        compared_models : list, default=None
            Models compared with the target model on the slices of every feature.
        dataset : str, default="test"
            The data split diagnosed.
        features : str or tuple, default=None
            What to slice, as the suite takes it; None slices every feature on its own.
        method : str, default="uniform"
            Binning method: "uniform", "quantile", "auto-xgb1" (also "auto") or "precompute".
        bins : int, default=5
            Number of bins.
        metric : str, default="performance"
            Weakness type: "performance", "overfit", "reliability" or "robustness".
        performance_metric : str, default=None
            Metric name of the diagnosis; None lets the suite choose (not used by "reliability").
        random_state : int, default=None
            Seed of the reliability and robustness diagnoses; None keeps the suite's default.

        Returns None; the outcome is in `result` and `compare_results` (emptied by a
        diagnosis without comparison models).
        """
        if features is None:
            features = tuple((name,) for name in self.dataset.feature_names)
        method = "auto-xgb1" if method == "auto" else method
        self.method = method
        self.dataset_ = dataset
        self.bins = bins
        self.metric = metric
        self.performance_metric = performance_metric
        self.random_state = random_state
        kwargs = split_keywords(metric, self.dataset_keys[metric], dataset, features, method, bins,
                                performance_metric, random_state)
        self.result = self.ts_func[metric](**kwargs)
        # comparisons of an earlier diagnosis no longer match this one
        self.compare_results = {}
        if not compared_models:
            return None
        suite = ValidationSuite(self.dataset, models=[self.estimator] + list(compared_models))
        compare_func = {"performance": suite.compare_accuracy_by_slice,
                        "overfit": suite.compare_slicing_overfit,
                        "reliability": suite.compare_reliability_by_slice,
                        "robustness": suite.compare_slicing_robustness}
        for name in self.dataset.feature_names:
            kwargs["features"] = name
            self.compare_results[name] = compare_func[metric](**kwargs)
        return None

    def _segment(self, segment_id):
        return self.result.table.loc[segment_id, "Segment"]

    @strict_args
    def plot_compare_marginal(self, feature: str, segment_id: int = None, figsize: tuple = (800, 600)):
        """The comparison chart of `feature` across the models, the segment `segment_id` highlighted.

        Returns a `ValidationResult` (a copy of the stored comparison with the edited chart),
        or None when the last diagnosis compared no models.
        """
        if not getattr(self, "compare_results", None):
            return None
        feature_type = _feature_type(self.dataset, feature)
        result = copy.deepcopy(self.compare_results[feature])
        options = result.options
        if segment_id is not None:
            labels = [str(label) for label in options["series"][-1]["x_value"]]
            position = labels.index(str(self._segment(segment_id)))
            options["series"][-1]["data"][position]["itemStyle"]["color"] = HIGHLIGHT
            options["series"][0]["symbol"] = "none"
            few_ticks(options["yAxis"][-1])
            if feature_type == NUMERICAL:
                options["xAxis"][-1]["axisLabel"]["formatter_func"] = interval_formatter()
            options["xAxis"][-1]["axisLabel"]["rotate"] = 0
            options["xAxis"][-1]["axisLabel"]["width"] = None
        contain_labels(options)
        options["figsize"] = {"width": figsize[0], "height": figsize[1]}
        options["legend"]["type"] = "scroll"
        options["series"][0]["symbol"] = "none"
        options["style"]["overflow"] = "hidden"
        result.options = options
        return result

    @strict_args
    def plot_marginal(self, feature: str, feature2: str = None, segment_id: int = None, link_id: str = None,
                      figsize: tuple = (800, 600)):
        """The slicing chart of `feature` (or of the pair `feature`, `feature2`), the segment
        `segment_id` highlighted.

        With `feature2` a new two-feature diagnosis runs with the settings of the last one,
        and the rows of the segment are laid over the bars of `feature2`. Returns a
        `ValidationResult` whose `options` is the edited chart.
        """
        feature_type = _feature_type(self.dataset, feature)
        if feature2 is None:
            result = copy.deepcopy(self.result)
            options = result.options[feature]
            if segment_id is not None:
                labels = [str(label) for label in options["series"][1]["x_value"]]
                position = labels.index(str(self._segment(segment_id)))
                options["series"][1]["data"][position]["itemStyle"]["color"] = HIGHLIGHT
                options["series"][0]["symbol"] = "none"
                few_ticks(options["yAxis"][1])
                if feature_type == NUMERICAL:
                    options["xAxis"][1]["axisLabel"]["formatter_func"] = interval_formatter()
                options["xAxis"][1]["axisLabel"]["rotate"] = 0
                options["xAxis"][1]["axisLabel"]["width"] = None
        else:
            kwargs = split_keywords(self.metric, self.dataset_keys[self.metric], self.dataset_, (feature, feature2),
                                    self.method, self.bins, self.performance_metric, self.random_state)
            # an unknown second feature fails before the diagnosis runs
            _feature_type(self.dataset, feature2)
            result = copy.deepcopy(self.ts_func[self.metric](**kwargs))
            options = result.options
            if segment_id is not None:
                overlay_segment(options, result.value, feature, feature2, self._segment(segment_id))
            style_pair_chart(options, self.dataset, feature, feature2)
            if link_id is not None:
                options["chart_id"] = link_id
        contain_labels(options)
        options["figsize"] = {"width": figsize[0], "height": figsize[1]}
        options["style"]["overflow"] = "hidden"
        result.options = options
        return result

    def _evaluated_rows(self, record):
        """The feature matrix whose row positions the records' "Sample_ID" give."""
        split = record.get("Sample_Dataset", self.dataset_)
        if self.metric == "reliability":
            # the diagnosis scores part of the split when it also calibrates on it
            inputs = self.result.inputs or {}
            test_split = inputs.get("test_dataset", self.dataset_)
            X = self.dataset.get_X_y_data(test_split)[0]
            if inputs.get("train_dataset", test_split) == test_split:
                X = X[_reliability_split(np.arange(X.shape[0]), float(inputs.get("test_size", 0.5)),
                                         inputs.get("random_state", 0))[1]]
            return X
        if isinstance(split, str) and "+" in split:
            # rows of both splits, one after the other
            return np.concatenate([self.dataset.get_X_y_data(part)[0] for part in split.split("+")])
        return self.dataset.get_X_y_data(split)[0]

    @strict_args
    def shift_compare(self, segment_id: int, distance_metric: str = "PSI", figsize: tuple = (8, 6), event=False,
                      link_id: str = None, additional_info: dict = None):
        """Distance of every other feature between the rows of a segment and the other diagnosed rows.

        Parameters
        ----------
        segment_id : int
            Row label of the segment in the table of the last diagnosis.
        distance_metric : str, default="PSI"
            "PSI", "WD1" or "KS".
        figsize : tuple, default=(8, 6)
            Size of the bar chart.
        event : bool, default=False
            Link a click on a bar to the 2-D slicing of the segment's feature against the
            clicked feature (drawn into `link_id`, with the click information
            `additional_info`).
        link_id : str, default=None
            Id of the box a click fills.
        additional_info : dict, default=None
            The click information: "segmented_analysis", "feature", "metric", "bins",
            "accuracy_metric", "method", "figsize", "link_id", "segment_id", "dataset"
            (and optionally "random_state").

        Returns a `ValidationResult` with `value` {"features", "value"} (all scores) and
        `options` the chart of the first ten; the chart is drawn at once.
        """
        row = self.result.table.loc[segment_id]
        feature, segment = row["Feature"], row["Segment"]
        record = next((item for item in self.result.value
                       if item["Feature"] == feature and item["Segment"] == segment), None)
        if record is None:
            raise LookupError("No rows of the segment %s of %r in the diagnosis." % (segment, feature))
        inside = np.asarray(record["Sample_ID"], dtype=np.intp)
        # the other rows the diagnosis evaluated on the same feature
        evaluated = np.unique(np.concatenate(
            [np.asarray(item["Sample_ID"], dtype=np.intp) for item in self.result.value
             if item.get("Feature") == feature] + [inside]))
        outside = np.setdiff1d(evaluated, inside)
        X = self._evaluated_rows(record)
        position = list(self.dataset.feature_names).index(feature)
        names = [name for i, name in enumerate(self.dataset.feature_names) if i != position]
        types = [kind for i, kind in enumerate(self.dataset.feature_types) if i != position]
        X_in = np.delete(X[inside], position, axis=1)
        X_out = np.delete(X[outside], position, axis=1)
        with np.errstate(divide="ignore", invalid="ignore"):
            scores = get_data_distance(X=X_in, Y=X_out, distance_metric=distance_metric, feature_names=names,
                                       feature_types=types)[0]
        value = {"features": list(scores.keys()), "value": list(scores.values())}
        chart = vistana.barplot(x=value["features"][:10], y=value["value"][:10])
        chart.set_title("%s (In Segment (%s:%s) vs. Others)" % (distance_metric, feature, segment))
        chart.set_yaxis(axis_name=distance_metric)
        chart.set_xaxis(axis_label_rotate=90)
        if chart.series and chart.series[0]["data"]:
            # the first bar is marked; a click on another (with `event`) moves the mark
            vistana.plot.utils.select_bar(chart.series[0], 0, HIGHLIGHT)
        chart.set_grid(contain_label=True)
        chart.set_figsize(figsize=(figsize[0], figsize[1]))
        chart.set_tooltip(precision=4)
        chart.style = {"overflow": "hidden"}
        if event:
            chart.set_event(type_="click", event_id=None, func=plot_2d, link_id=link_id,
                            additional_info=additional_info)
        chart.show()
        return ValidationResult(key="", value=value, options=chart.render())
