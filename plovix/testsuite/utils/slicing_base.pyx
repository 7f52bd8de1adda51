# cython: annotation_typing=False
"""`SlicingTestBase`: cut a split into segments of one feature or a pair of
features, score every segment and flag the weak ones."""

import warnings

import numpy as np
import pandas as pd

import vistana as mc

from ...utils.constants import CATEGORICAL
from ..base import TestBase
from .slicing_utils import assign_bins, bin_counts


class SegmentLabel(str):
    """Text label of a numerical segment, "[lower, upper)".

    It is a plain `str` to JSON, pandas and the widgets, but orders by its
    bounds, so that `sorted()` lists segments in numerical order ("[2, 10)"
    before "[10, 20)").
    """

    def __new__(cls, text, lower=0.0, upper=0.0):
        obj = str.__new__(cls, text)
        obj.lower = float(lower)
        obj.upper = float(upper)
        return obj

    def __reduce__(self):
        return (SegmentLabel, (str(self), self.lower, self.upper))

    def _key(self, other):
        if isinstance(other, SegmentLabel):
            return (self.lower, self.upper), (other.lower, other.upper)
        return None

    def __lt__(self, other):
        k = self._key(other)
        return k[0] < k[1] if k is not None else str.__lt__(self, other)

    def __le__(self, other):
        k = self._key(other)
        return k[0] <= k[1] if k is not None else str.__le__(self, other)

    def __gt__(self, other):
        k = self._key(other)
        return k[0] > k[1] if k is not None else str.__gt__(self, other)

    def __ge__(self, other):
        k = self._key(other)
        return k[0] >= k[1] if k is not None else str.__ge__(self, other)

    __hash__ = str.__hash__
    __eq__ = str.__eq__
    __ne__ = str.__ne__


def _fmt(value, precision):
    return np.format_float_positional(float(value), precision=precision, trim="-")


def interval_labels(edges):
    """Labels "[e0, e1)", ..., "[e(k-1), ek]" of the k segments of the edges.

    Bounds are written with 4 significant decimals, more when two labels of the
    edges would otherwise read the same.
    """
    e = np.asarray(edges, dtype=np.float64).reshape(-1)
    k = max(len(e) - 1, 1)
    for precision in (4, 6, 8, 10, 12, 17):
        texts = [_fmt(v, precision) for v in e]
        labels = []
        for i in range(k):
            lo, hi = texts[i], texts[min(i + 1, len(e) - 1)]
            close = "]" if i == k - 1 else ")"
            labels.append("[%s, %s%s" % (lo, hi, close))
        if len(set(labels)) == len(labels):
            break
    return [SegmentLabel(t, e[i], e[min(i + 1, len(e) - 1)]) for i, t in enumerate(labels)]


def _plain(value):
    """A category value as a plain Python value (integral floats as int)."""
    if isinstance(value, np.generic):
        value = value.item()
    if isinstance(value, float) and value.is_integer():
        return int(value)
    return value


def _category_order(value):
    # numbers before text; each kind in its natural order
    if isinstance(value, (int, float, bool)):
        return (0, float(value), "")
    return (1, 0.0, str(value))


def weak_flag(score, threshold, score_sign):
    """Whether a segment is weak: below the threshold when higher is better
    (sign +1), above it when lower is better (sign -1). NaN scores and a
    missing threshold are never weak."""
    if threshold is None or score is None:
        return False
    score = float(score)
    threshold = float(threshold)
    if np.isnan(score) or np.isnan(threshold):
        return False
    return bool(score < threshold) if score_sign >= 0 else bool(score > threshold)


def sort_worst_first(table, column, score_sign):
    """The table sorted worst first by `column` (NaN last), index 0 .. n-1."""
    if table.shape[0] == 0:
        return table.reset_index(drop=True)
    ordered = table.sort_values(column, ascending=score_sign >= 0, na_position="last", kind="stable")
    ordered = ordered.reset_index(drop=True)
    ordered.index = pd.RangeIndex(ordered.shape[0])
    return ordered


def normalize_features(features, active_names):
    """Slicing requests of a validated `features` argument.

    Returns (batch, requests): batch is True for None and tuples of one-name
    tuples (one 1-D slicing per feature), requests a list of lists of one or
    two names, repeats dropped keeping the order.
    """
    if features is None:
        requests, batch = [[f] for f in active_names], True
    elif isinstance(features, str):
        requests, batch = [[features]], False
    elif len(features) > 0 and all(isinstance(f, tuple) for f in features):
        requests, batch = [[f[0]] for f in features], True
    else:
        plain = [f if isinstance(f, str) else f[0] for f in features]
        requests, batch = [list(dict.fromkeys(plain))], False
    seen, unique = set(), []
    for r in requests:
        key = tuple(r)
        if key not in seen:
            seen.add(key)
            unique.append(r)
    return batch, unique


class _Slicer:
    """Segment codes of one feature of a table."""

    def __init__(self, X, feature, feature_names, feature_types, bins_dict):
        if feature not in feature_names:
            raise ValueError("Feature '%s' is not in the provided feature_names list." % (feature,))
        j = feature_names.index(feature)
        column = X[:, j] if isinstance(X, np.ndarray) else np.asarray(X)[:, j]
        self.feature = feature
        self.categorical = feature_types[j] == CATEGORICAL
        numbers = None
        if not self.categorical:
            try:
                numbers = np.asarray(column, dtype=np.float64)
            except (TypeError, ValueError):
                # text in a non-categorical column (dates, mixed): slice it by value
                self.categorical = True
        if self.categorical:
            values = np.asarray(column, dtype=object)
            missing = pd.isna(values)
            present = [_plain(v) for v in values[~missing]]
            cats = sorted(set(present), key=_category_order)
            index = {c: i for i, c in enumerate(cats)}
            codes = np.full(values.shape[0], -1, dtype=np.int64)
            codes[~missing] = np.fromiter((index[v] for v in present), dtype=np.int64, count=len(present))
            self.labels = cats
            self.infos = [{"feature": feature, "category": c} for c in cats]
        else:
            if feature not in bins_dict:
                # the bins skip a column without one finite value: nothing to cut there
                raise ValueError("The numerical feature '%s' cannot be sliced: it has no bin edges, as it "
                                 "holds no finite value in the data the bins are built on. Choose another "
                                 "feature." % (feature,))
            edges = np.asarray(bins_dict[feature], dtype=np.float64).reshape(-1)
            if edges.size == 1:
                edges = np.repeat(edges, 2)
            codes = assign_bins(numbers, edges)
            self.labels = interval_labels(edges)
            self.infos = [{"feature": feature, "lower": float(edges[i]), "upper": float(edges[i + 1])}
                          for i in range(len(self.labels))]
        self.codes = np.asarray(codes, dtype=np.int64)
        self.n = len(self.labels)


def _groups(codes, n_groups):
    """Positions of the rows of each code 0 .. n_groups-1, ascending."""
    order = np.argsort(codes, kind="stable")
    counts = bin_counts(codes, n_groups)
    start = int(np.count_nonzero(codes < 0))
    out = []
    for c in counts:
        out.append(order[start:start + c].astype(np.intp))
        start += c
    return out, counts


def _score(score_func, idx, score_kwargs):
    if idx.size == 0:
        return float("nan")
    with warnings.catch_warnings():
        # a metric undefined on a small segment (one class only) is NaN, not a warning per segment
        warnings.simplefilter("ignore")
        value = score_func(sample_idx=idx, **score_kwargs)
    try:
        return float(value)
    except (TypeError, ValueError):
        return float("nan")


class SlicingTestBase(TestBase):
    """Base of the tests that score slices (segments) of the feature space.

    Numerical features are cut by the bin edges e0 < ... < ek into the segments
    [e0, e1), ..., [e(k-1), ek] (values beyond the outer edges join the outer
    segments); categorical features give one segment per value. Rows with a
    missing value in a sliced feature belong to no segment. Empty segments are
    kept (size 0, score NaN, never weak) without calling the scorer.
    """

    def _evaluate_segment(self, score_func, sample_idx, **score_kwargs):
        """(number of rows, score) of the rows `sample_idx`."""
        idx = np.asarray(sample_idx, dtype=np.intp).reshape(-1)
        return int(idx.size), _score(score_func, idx, score_kwargs)

    def _run(self, X, dataset, features, bins_dict, metric, threshold, score_sign, score_func, name=None,
             **score_kwargs):
        """Score the segments of one feature or of a pair of features.

        Returns (records, table, options): one record per segment in segment
        order, the table of the records' scalar entries sorted worst first,
        and the chart.
        """
        names = list(self.dataset.all_feature_names)
        types = list(self.dataset.all_feature_types)
        features = list(features)
        X = np.asarray(X)
        n = X.shape[0]
        if len(features) == 0:
            idx = np.arange(n, dtype=np.intp)
            score = _score(score_func, idx, score_kwargs)
            records = [{"Feature": "All", "Segment": "All", "Size": int(n), metric: score,
                        "Threshold": threshold, "Weak": weak_flag(score, threshold, score_sign),
                        "Sample_ID": idx.tolist(), "Sample_Dataset": dataset, "Segment_Info": {}}]
            table = pd.DataFrame([{k: r[k] for k in ("Feature", "Segment", "Size", metric, "Threshold", "Weak")}
                                  for r in records])
            chart = self._visualize_1D(records, metric, threshold, "All", name)
            return records, table, chart
        if len(features) == 1:
            s = _Slicer(X, features[0], names, types, bins_dict)
            groups, counts = _groups(s.codes, s.n)
            records = []
            for i in range(s.n):
                score = _score(score_func, groups[i], score_kwargs)
                records.append({
                    "Feature": s.feature, "Segment": s.labels[i], "Size": int(counts[i]), metric: score,
                    "Threshold": threshold, "Weak": weak_flag(score, threshold, score_sign),
                    "Sample_ID": groups[i].tolist(), "Sample_Dataset": dataset,
                    "Segment_Info": dict(s.infos[i])})
            columns = ["Feature", "Segment", "Size", metric, "Threshold", "Weak"]
            table = sort_worst_first(pd.DataFrame([{k: r[k] for k in columns} for r in records],
                                                  columns=columns), metric, score_sign)
            chart = self._visualize_1D(records, metric, threshold, s.feature, name)
            return records, table, chart
        if len(features) != 2:
            raise ValueError("A slicing takes one or two features.")
        s1 = _Slicer(X, features[0], names, types, bins_dict)
        s2 = _Slicer(X, features[1], names, types, bins_dict)
        valid = (s1.codes >= 0) & (s2.codes >= 0)
        codes = np.where(valid, s1.codes * s2.n + s2.codes, -1)
        groups, counts = _groups(codes, s1.n * s2.n)
        records = []
        for i in range(s1.n):
            for j in range(s2.n):
                g = i * s2.n + j
                score = _score(score_func, groups[g], score_kwargs)
                records.append({
                    "Feature": "%s & %s" % (s1.feature, s2.feature),
                    "Segment": "%s & %s" % (s1.labels[i], s2.labels[j]),
                    "Size": int(counts[g]), metric: score, "Threshold": threshold,
                    "Weak": weak_flag(score, threshold, score_sign), "Sample_ID": groups[g].tolist(),
                    "Sample_Dataset": dataset,
                    "Segment_Info": {"Feature1": dict(s1.infos[i]), "Feature2": dict(s2.infos[j])},
                    "Feature1": s1.feature, "Segment1": s1.labels[i],
                    "Feature2": s2.feature, "Segment2": s2.labels[j]})
        columns = ["Feature1", "Segment1", "Feature2", "Segment2", "Feature", "Segment", "Size", metric,
                   "Threshold", "Weak"]
        table = sort_worst_first(pd.DataFrame([{k: r[k] for k in columns} for r in records], columns=columns),
                                 metric, score_sign)
        chart = self._visualize_2D(records, s1, s2, metric, name)
        return records, table, chart

    # ------------------------------------------------------------ charts

    @staticmethod
    def _visualize_1D(records, metric, threshold, feature_name, name=None):
        ticks = [str(r["Segment"]) for r in records]
        scores = [r[metric] for r in records]
        line = mc.lineplot(x=ticks, y=scores, symbol="circle")
        if threshold is not None and np.isfinite(float(threshold)):
            line.add_hline(float(threshold), line_type="dashed", color="red")
        line.set_yaxis(axis_name=metric)
        bars = mc.barplot(x=ticks, y=[r["Size"] for r in records])
        bars.set_xaxis(axis_name=feature_name)
        bars.set_yaxis(axis_name="Size")
        return _stack(line, bars, name if name is not None else "%s by %s" % (metric, feature_name))

    @staticmethod
    def _visualize_2D(records, s1, s2, metric, name=None):
        matrix = np.full((s1.n, s2.n), np.nan)
        size1 = np.zeros(s1.n)
        size2 = np.zeros(s2.n)
        for k, r in enumerate(records):
            i, j = divmod(k, s2.n)
            matrix[i, j] = r[metric]
            size1[i] += r["Size"]
            size2[j] += r["Size"]
        labels1 = [str(v) for v in s1.labels]
        order2 = sorted(range(s2.n), key=lambda j: _sort_key(s2.labels[j]))
        labels2 = [str(s2.labels[j]) for j in order2]
        heat = mc.heatmap(data=matrix[:, order2], row_names=labels1, col_names=labels2)
        heat.set_xaxis(axis_name=s1.feature)
        heat.set_yaxis(axis_name=s2.feature)
        side = mc.barplot(x=labels2, y=size2[order2], orient="horizontal")
        top = mc.barplot(x=labels1, y=size1)
        chart = mc.SubPlots([heat, side, top], subplots_grid=[4, 4],
                            subplots_position=[[[1, 4], [0, 3]], [[1, 4], [3, 4]], [[0, 1], [0, 3]]])
        chart.set_title(name if name is not None else "%s by %s and %s" % (metric, s1.feature, s2.feature))
        chart.set_tooltip(precision=4)
        return chart.render()

    @staticmethod
    def _visualize_multi(scores, ticks, counts, labels, threshold, feature_name, name, metric):
        texts = [str(t) for t in ticks]
        xs, ys, groups = [], [], []
        for model_name, values in scores.items():
            values = np.asarray(values, dtype=float).reshape(-1)
            xs.extend(texts)
            ys.extend(values.tolist())
            groups.extend([str(model_name)] * len(texts))
        line = mc.lineplot(x=xs, y=ys, label=groups, symbol="circle")
        if threshold is not None and np.isfinite(float(threshold)):
            line.add_hline(float(threshold), line_type="dashed", color="red")
        line.set_yaxis(axis_name=metric)
        bars = mc.barplot(x=texts, y=np.asarray(counts, dtype=float).reshape(-1))
        bars.set_xaxis(axis_name=feature_name)
        bars.set_yaxis(axis_name="Size")
        return _stack(line, bars, name if name is not None else "%s by %s" % (metric, feature_name), legend=True)

    @staticmethod
    def _visualize_1D_categorical_multi(scores, ticks, counts, labels, threshold, feature_name, name, metric):
        """Comparison chart of several models' segment scores of a categorical feature."""
        return SlicingTestBase._visualize_multi(scores, ticks, counts, labels, threshold, feature_name, name,
                                                metric)

    @staticmethod
    def _visualize_1D_numerical_multi(scores, ticks, counts, labels, threshold, feature_name, name, metric):
        """Comparison chart of several models' segment scores of a numerical feature."""
        return SlicingTestBase._visualize_multi(scores, ticks, counts, labels, threshold, feature_name, name,
                                                metric)


def _sort_key(label):
    # the order `sorted()` gives the labels: numerically for intervals, by value for categories
    if isinstance(label, SegmentLabel):
        return (0, label.lower, label.upper, "")
    return (1,) + _category_order(label)


def _stack(line, bars, title, legend=False):
    chart = mc.SubPlots([line, bars], subplots_grid=[3, 1],
                        subplots_position=[[[0, 2], [0, 1]], [[2, 3], [0, 1]]], sharex=True)
    chart.set_title(title)
    if legend:
        chart.set_legend(show=True)
    chart.set_tooltip(precision=4)
    tree = chart.render()
    # a line on a category axis starts at its edge; the bars below stand in the middle of their bands
    for axis in tree["xAxis"]:
        if axis.get("type") == "category":
            axis["boundaryGap"] = True
    return tree


def assemble_batch(runs, metric, score_sign, columns=None):
    """(value, table, options) of a batch of 1-D slicings.

    `runs` is a list of (feature, records, table, chart). The table holds the
    six scalar columns (or `columns`) of every record, sorted worst first.
    """
    columns = columns or ["Feature", "Segment", "Size", metric, "Threshold", "Weak"]
    value, rows, options = [], [], {}
    for feature, records, _, chart in runs:
        value.extend(records)
        rows.extend({k: r[k] for k in columns} for r in records)
        options[feature] = chart
    table = sort_worst_first(pd.DataFrame(rows, columns=columns), metric, score_sign)
    return value, table, options
