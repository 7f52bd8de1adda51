# cython: annotation_typing=False
"""`ReliabilityTest`: coverage and width of split-conformal prediction intervals."""

import math

import numpy as np
import pandas as pd

import vistana as mc

from ...utils.constants import CLASSIFICATION
from ...utils.helper import strict_args
from ...utils.results import ValidationResult
from ..base import TestBase
from ..utils.single_tools import (as_vector, data_info, model_name, rank_desc, residual_predict_func,
                                  sorted_inputs, worst_count)


def conformal_quantile(scores, alpha):
    """The ceil((m + 1)(1 - alpha)) / m empirical quantile of m conformity scores;
    the largest score when that level exceeds 1 (small m or alpha 0)."""
    s = np.sort(np.asarray(scores, dtype=np.float64))
    m = s.size
    rank = int(math.ceil((m + 1) * (1.0 - alpha) - 1e-12))
    rank = min(max(rank, 1), m)
    return float(s[rank - 1])


def _split(positions, size, random_state):
    from sklearn.model_selection import train_test_split
    first, second = train_test_split(positions, test_size=size, random_state=random_state)
    return np.sort(first), np.sort(second)


def _class1_labels(model, y):
    classes = getattr(model, "classes_", None)
    if classes is not None and len(classes) == 2:
        return (y == np.asarray(classes)[1]).astype(np.int64)
    return (y > 0.5).astype(np.int64)


class ReliabilityTest(TestBase):
    """Coverage and width of split-conformal prediction intervals

    Parameters
    ----------
    dataset : DatasetStore
        The dataset whose splits are used.
    model : ModelBase
        The fitted model tested.
    """

    def __init__(self, dataset, model):
        TestBase.__init__(self, dataset, model)
        self.key = "diagnose_reliability"

    @strict_args
    def run(self, train_dataset: str = "test", test_dataset: str = "test", test_size: float = 0.5,
            alpha: float = 0.1, max_depth: int = 5, width_threshold: float = 0.1, random_state: int = 0):
        """Coverage and width of split-conformal prediction intervals.

        Regression: conformalised quantile regression of the residual. The
        calibration rows are halved; gradient-boosted quantile models
        (levels alpha/2 and 1 - alpha/2) of the residual are fitted on the first
        half and conformalised on the second, giving the interval
        [f(x) + q_lo(x) - q, f(x) + q_hi(x) + q]. Classification: split-conformal
        prediction sets from the scores 1 - p(true class). When both splits are
        the same, its rows are divided at random into calibration rows and
        evaluated rows; only the evaluated rows are reported. Sample weights
        are not used.

        Parameters
        ----------
        train_dataset : {"main", "train", "test"}, default="test"
            Data split of the calibration rows: "main", "train" or "test".
        test_dataset : {"main", "train", "test"}, default="test"
            Data split of the evaluated rows: "main", "train" or "test".
        test_size : float, default=0.5
            Share of the rows evaluated when both splits are the same (the
            others calibrate); between 0 and 1.
        alpha : float, default=0.1
            Target miscoverage rate: the intervals aim to cover 1 - alpha of
            the rows.
        max_depth : int, default=5
            Largest depth of the trees of the quantile models of the residual
            (regression only).
        width_threshold : float, default=0.1
            Worst ratio: the share of evaluated rows with the widest intervals
            reported as unreliable.
        random_state : int, default=0
            Seed of the random steps.

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "diagnose_reliability"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value : dict with "interval" (per evaluated row: "X", "y",
              "Prediction", "Lower"/"Upper" or "Set", "Width", "Coverage",
              "sample_idx"), "data_info" (unreliable against reliable rows),
              "Avg.Width", "Avg.Coverage" and "Expected Coverage"
            - table : pandas.DataFrame of one row: "Avg.Width",
              "Avg.Coverage", "Expected Coverage", "Size"
            - options : chart of the interval widths (regression) or of the
              prediction set sizes (classification)
        """
        test_size = float(test_size)
        alpha = float(alpha)
        width_threshold = float(width_threshold)
        inputs = sorted_inputs(train_dataset=train_dataset, test_dataset=test_dataset, test_size=test_size,
                               alpha=alpha, max_depth=max_depth, width_threshold=width_threshold,
                               random_state=random_state)
        if not 0.0 <= alpha <= 1.0:
            raise ValueError("alpha must lie between 0 and 1.")
        if not 0.0 <= width_threshold <= 1.0:
            raise ValueError("width_threshold must lie between 0 and 1.")
        classification = self.dataset.task_type == CLASSIFICATION
        X_test, y_test, _ = self.dataset.get_X_y_data(dataset=test_dataset)
        y_test = as_vector(y_test)
        n_test = X_test.shape[0]
        if train_dataset == test_dataset:
            if not 0.0 < test_size < 1.0:
                raise ValueError("test_size must lie strictly between 0 and 1.")
            cal_idx, eval_idx = _split(np.arange(n_test), test_size, random_state)
            X_cal, y_cal = X_test[cal_idx], y_test[cal_idx]
        else:
            X_cal, y_cal, _ = self.dataset.get_X_y_data(dataset=train_dataset)
            y_cal = as_vector(y_cal)
            eval_idx = np.arange(n_test)
        if X_cal.shape[0] < 2:
            raise ValueError("At least 2 calibration rows are needed.")
        X_eval, y_eval = X_test[eval_idx], y_test[eval_idx]
        predict = residual_predict_func(self.model, self.dataset.task_type)
        pred_eval = as_vector(predict(X_eval))
        interval = {"X": X_eval, "y": y_eval, "Prediction": pred_eval}

        if classification:
            p_cal = as_vector(predict(X_cal))
            true_cal = _class1_labels(self.model, y_cal)
            q = conformal_quantile(1.0 - np.where(true_cal == 1, p_cal, 1.0 - p_cal), alpha)
            members = np.column_stack([(1.0 - (1.0 - pred_eval)) <= q, (1.0 - pred_eval) <= q]).astype(np.int64)
            width = members.sum(axis=1).astype(np.float64)
            true_eval = _class1_labels(self.model, y_eval)
            coverage = members[np.arange(eval_idx.size), true_eval].astype(np.float64)
            interval["Set"] = members
        else:
            from sklearn.ensemble import GradientBoostingRegressor
            fit_idx, conf_idx = _split(np.arange(X_cal.shape[0]), 0.5, random_state)
            if fit_idx.size < 1 or conf_idx.size < 1:
                raise ValueError("At least 2 calibration rows are needed.")
            residual = y_cal - as_vector(predict(X_cal))
            bounds = []
            for a in (alpha / 2.0, 1.0 - alpha / 2.0):
                a = min(max(a, 1e-6), 1.0 - 1e-6)  # the quantile loss needs 0 < a < 1
                gbm = GradientBoostingRegressor(loss="quantile", alpha=a, max_depth=max_depth,
                                                random_state=random_state)
                gbm.fit(X_cal[fit_idx], residual[fit_idx])
                bounds.append(gbm)
            lo_c = bounds[0].predict(X_cal[conf_idx])
            hi_c = bounds[1].predict(X_cal[conf_idx])
            r_c = residual[conf_idx]
            q = conformal_quantile(np.maximum(lo_c - r_c, r_c - hi_c), alpha)
            lower = pred_eval + bounds[0].predict(X_eval) - q
            upper = pred_eval + bounds[1].predict(X_eval) + q
            # crossing quantile models could give an inverted interval
            lower, upper = np.minimum(lower, upper), np.maximum(lower, upper)
            width = upper - lower
            coverage = ((y_eval >= lower) & (y_eval <= upper)).astype(np.float64)
            interval["Lower"] = lower
            interval["Upper"] = upper
        interval["Width"] = width
        interval["Coverage"] = coverage
        interval["sample_idx"] = eval_idx.astype(np.int64)

        n_eval = eval_idx.size
        widest = eval_idx[rank_desc(width)[:worst_count(width_threshold, n_eval)]]
        avg_width = float(np.mean(width)) if n_eval else float("nan")
        avg_coverage = float(np.mean(coverage)) if n_eval else float("nan")
        value = {"interval": interval,
                 "data_info": data_info(test_dataset, widest, n_test, "Unreliable", "Reliable"),
                 "Avg.Width": avg_width, "Avg.Coverage": avg_coverage, "Expected Coverage": 1.0 - alpha}
        # calibration rows of a shared split belong to neither sample
        if train_dataset == test_dataset:
            keep = set(int(i) for i in eval_idx)
            value["data_info"]["sample_idx2"] = [i for i in value["data_info"]["sample_idx2"] if i in keep]
        table = pd.DataFrame({"Avg.Width": [avg_width], "Avg.Coverage": [avg_coverage],
                              "Expected Coverage": [1.0 - alpha], "Size": [int(n_eval)]})
        if classification:
            sizes = [0, 1, 2]
            counts = [int(np.sum(width == s)) for s in sizes]
            chart = mc.barplot(x=[str(s) for s in sizes], y=counts)
            chart.set_xaxis(axis_name="Set Size")
            chart.set_yaxis(axis_name="Count")
            chart.set_title("Prediction Set Size (Avg. Coverage: %.4f)" % avg_coverage)
        else:
            chart = mc.histplot(x=width, bins=20)
            chart.set_xaxis(axis_name="Width")
            chart.set_yaxis(axis_name="Count")
            chart.set_title("Prediction Interval Width (Avg. Coverage: %.4f)" % avg_coverage)
        chart.set_tooltip(precision=4)
        return ValidationResult(key=self.key, data=self.dataset.name, model=model_name(self.model),
                                inputs=inputs, value=value, table=table, options=chart.render())
