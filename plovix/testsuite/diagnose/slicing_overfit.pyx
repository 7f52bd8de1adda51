# cython: annotation_typing=False
"""`SlicingOverfit`: gap between training and test performance per slice of one or two features."""

import warnings

import numpy as np
import pandas as pd

from ...utils.helper import strict_args
from ...utils.results import ValidationResult
from ..utils.metric_tools import get_scorer_funcs
from ..utils.single_tools import (as_vector, default_metric, model_name, residual_predict_func,
                                  sorted_inputs)
from ..utils.slicing_base import SlicingTestBase, sort_worst_first
from .accuracy_by_slice import check_features, run_slicings, slicing_bins


def _main_positions(dataset, split, n):
    """Positions, within the active rows of "main", of the active rows of `split`."""
    try:
        main_rows = np.asarray(dataset._frame_and_rows("main", True)[1])
        rows = np.asarray(dataset._frame_and_rows(split, True)[1])
        if split == "main":
            return np.arange(n)
        positions = np.searchsorted(main_rows, rows)
        if positions.size == n and np.array_equal(main_rows[np.minimum(positions, main_rows.size - 1)], rows):
            return positions
    except (AttributeError, ValueError, TypeError):
        pass
    return None


class SlicingOverfit(SlicingTestBase):
    """Gap between training and test performance per slice of one or two features

    Parameters
    ----------
    dataset : DatasetStore
        The dataset whose splits are used.
    model : ModelBase
        The fitted model tested.
    """

    def __init__(self, dataset, model):
        SlicingTestBase.__init__(self, dataset, model)
        self.key = "diagnose_slicing_overfit"
        self.name = "Overfit By Slice Test"

    @strict_args
    def run(self, features: "Union[str, Tuple]" = None, train_dataset: str = "train",
            test_dataset: str = "test", metric: str = None, method: str = "uniform",
            bins: "Union[int, Dict]" = 10, n_estimators: int = 1000, threshold: "Union[float, int]" = None):
        """Gap between training and test performance per slice of one or two features.

        The bins are computed on the training split and cut both splits. The
        gap of a segment is (train metric - test metric) for metrics where
        higher is better and (test metric - train metric) otherwise, so a
        positive gap always means worse on the test split; a segment is weak
        when its gap exceeds the threshold.

        Parameters
        ----------
        features : str or Tuple, default=None
            Feature name(s) to analyse: a name or a tuple of one or two names
            (one slicing), a tuple of one-name tuples (one slicing per
            feature), or None for every active feature one by one.
        train_dataset : {"main", "train", "test"}, default="train"
            Data split of the training rows: "main", "train" or "test".
        test_dataset : {"main", "train", "test"}, default="test"
            Data split of the test rows; must differ from `train_dataset`.
        metric : str, default=None
            Metric name; None uses the task type's default.
        method : str, default="uniform"
            Binning method of the slices: "uniform", "quantile", "auto-xgb1" or "precompute".
        bins : int or Dict, default=10
            Number of bins per feature, or a dict of precomputed bin edges per feature.
        n_estimators : int, default=1000
            Number of trees of the "auto-xgb1" binning model.
        threshold : float or int, default=None
            Gap above which a slice is weak; None uses the gap over all rows.

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "diagnose_slicing_overfit"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value : list of the segment records ("Feature", "Segment",
              "train-Size", "test-Size", "train-<metric>", "test-<metric>",
              "<metric> Gap", "Threshold", "Weak", "Sample_ID" (positions in
              the "main" split of the segment's rows of both splits),
              "Sample_Dataset", "Segment_Info")
            - table : pandas.DataFrame of the segments, largest gap first
            - options : the chart of the slicing, or {feature: chart} when
              several features are sliced one by one
        """
        inputs = sorted_inputs(features=features, train_dataset=train_dataset, test_dataset=test_dataset,
                               metric=metric, method=method, bins=bins, n_estimators=n_estimators,
                               threshold=threshold)
        batch, requests = check_features(self.dataset, features, method)
        if train_dataset == test_dataset:
            raise ValueError("train_dataset and test_dataset must be different.")
        metric = default_metric(self.dataset, metric)
        sign, score_func, predict_func = get_scorer_funcs(self.model, metric)
        residual_func = residual_predict_func(self.model, self.dataset.task_type)
        parts = []
        for split in (train_dataset, test_dataset):
            data = self.dataset.get_data(dataset=split, active_sample=True, active_feature=False)
            X, y, w = self.dataset.get_X_y_data(dataset=split)
            parts.append((data, X, as_vector(y), w))
        (d_tr, X_tr, y_tr, w_tr), (d_te, X_te, y_te, w_te) = parts
        n_tr, n_te = y_tr.size, y_te.size
        residuals = y_tr - as_vector(residual_func(X_tr))
        bins_dict = slicing_bins(self.dataset, d_tr, X_tr, residuals, w_tr, method, bins, n_estimators)

        data = np.concatenate([np.asarray(d_tr, dtype=object), np.asarray(d_te, dtype=object)]) \
            if d_tr.dtype != d_te.dtype or d_tr.dtype == object else np.concatenate([d_tr, d_te])
        y = np.concatenate([y_tr, y_te])
        prediction = np.concatenate([as_vector(predict_func(X_tr)), as_vector(predict_func(X_te))])
        w = None
        if w_tr is not None or w_te is not None:
            w = np.concatenate([np.ones(n_tr) if w_tr is None else w_tr, np.ones(n_te) if w_te is None else w_te])
        is_train = np.zeros(n_tr + n_te, dtype=bool)
        is_train[:n_tr] = True

        def scores_of(idx):
            tr, te = idx[is_train[idx]], idx[~is_train[idx]]
            out = []
            for part in (tr, te):
                if part.size == 0:
                    out.append(float("nan"))
                    continue
                with warnings.catch_warnings():
                    # undefined on a one-class segment: NaN
                    warnings.simplefilter("ignore")
                    out.append(float(score_func(y=y[part], prediction=prediction[part],
                                                sample_weight=None if w is None else w[part])))
            return out

        def gap_score(sample_idx):
            s_tr, s_te = scores_of(sample_idx)
            return (s_tr - s_te) if sign > 0 else (s_te - s_tr)

        gap_key = "%s Gap" % metric
        if threshold is None:
            threshold = self._evaluate_segment(score_func=gap_score, sample_idx=np.arange(y.size))[1]

        main_tr = _main_positions(self.dataset, train_dataset, n_tr)
        main_te = _main_positions(self.dataset, test_dataset, n_te)
        to_main = None
        if main_tr is not None and main_te is not None:
            to_main = np.concatenate([main_tr, main_te])

        def finish(records, table, n_features):
            rows = []
            for r in records:
                idx = np.asarray(r["Sample_ID"], dtype=np.intp)
                n_train = int(np.count_nonzero(is_train[idx])) if idx.size else 0
                s_tr, s_te = scores_of(idx) if idx.size else (float("nan"), float("nan"))
                new = {}
                for k, v in r.items():
                    if k == "Size":
                        new["train-Size"] = n_train
                        new["test-Size"] = int(idx.size - n_train)
                        new["train-%s" % metric] = s_tr
                        new["test-%s" % metric] = s_te
                    elif k == "Sample_ID":
                        new[k] = ([int(i) for i in np.sort(to_main[idx])] if to_main is not None
                                  else [int(i) for i in idx])
                    elif k == "Sample_Dataset":
                        new[k] = "main" if to_main is not None else "%s+%s" % (train_dataset, test_dataset)
                    else:
                        new[k] = v
                rows.append(new)
            lead = ["Feature1", "Segment1", "Feature2", "Segment2"] if n_features == 2 else []
            columns = lead + ["Feature", "Segment", "train-Size", "test-Size", gap_key, "Threshold", "Weak"]
            frame = pd.DataFrame([{k: r[k] for k in columns} for r in rows], columns=columns)
            return rows, sort_worst_first(frame, gap_key, -1)

        value, table, options = run_slicings(
            self, batch, requests, gap_key, -1, threshold, train_dataset, data, bins_dict,
            lambda sample_idx: gap_score(sample_idx), self.name, {}, finish=finish,
            columns=["Feature", "Segment", "train-Size", "test-Size", gap_key, "Threshold", "Weak"])
        return ValidationResult(key=self.key, data=self.dataset.name, model=model_name(self.model),
                                inputs=inputs, value=value, table=table, options=options)
