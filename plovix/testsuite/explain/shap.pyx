# cython: annotation_typing=False
"""`SHAPExplainer`: kernel SHAP values of one sample against background data."""

import logging

import numpy as np
import pandas as pd
import vistana as mc

from ...utils.constants import CLASSIFICATION, REGRESSION
from ...utils.helper import strict_args
from ...utils.lazy import lazy_module
from ...utils.results import ValidationResult
from ..base import TestBase
from ..utils.single_tools import check_sample_index

shap = lazy_module("shap")

# the library logs every explanation; quiet it unless the user chose a level already
_shap_logger = logging.getLogger("shap")
if _shap_logger.level == logging.NOTSET:
    _shap_logger.setLevel(logging.WARNING)


def class_one_values(values, n_features):
    """The SHAP values of the second output (class 1), whatever layout the library gives:
    a list with one vector per output, or an array with the outputs on the last axis."""
    if isinstance(values, (list, tuple)):
        values = np.stack([np.asarray(v).reshape(-1) for v in values], axis=-1)
    values = np.asarray(values)
    return values.reshape(n_features, -1)[:, 1]


_TREE_FAMILIES = ("Forest", "Tree", "GradientBoosting", "xgboost", "lightgbm", "catboost")


def _tree_kind(estimator):
    """None where the tree explainer does not take the estimator, else
    (its classifiers' leaves hold probabilities, it routes rows in single precision).

    Boosted trees add up to log-odds: the library's "probability" output of them rescales
    the log-odds values per background row, which adds up but is not the Shapley value of
    the probability. Only forests and trees that average leaf probabilities (scikit-learn's)
    are explained exactly for a classifier."""
    module = type(estimator).__module__
    name = type(estimator).__name__
    if not any(key in module + "." + name for key in _TREE_FAMILIES):
        return None
    sklearn = module.startswith("sklearn.")
    # the histogram boosters of scikit-learn compare double values
    single = (sklearn and "Hist" not in name) or module.startswith("xgboost.")
    return sklearn and "GradientBoosting" not in name, single


def _exact_explainer(estimator, classification, background):
    """A tree or linear explainer of the estimator on the background rows (None when it has none)."""
    from sklearn.linear_model._base import LinearModel

    if not classification and isinstance(estimator, LinearModel):
        return "linear", shap.LinearExplainer(estimator, shap.maskers.Independent(background,
                                                                                  max_samples=len(background)))
    kind = _tree_kind(estimator)
    if kind is None or (classification and not kind[0]):
        return None, None
    output = "probability" if classification else "raw"
    # a bare array would be cut to 100 rows by the library, and the check against the
    # whole background would then send every explanation to the kernel explainer
    masker = shap.maskers.Independent(background, max_samples=len(background))
    explainer = shap.TreeExplainer(estimator, data=masker, feature_perturbation="interventional",
                                   model_output=output)
    if type(estimator).__module__.startswith("sklearn.") and kind[1]:
        _round_thresholds_down(explainer.model.thresholds)
    return "tree", explainer


def _round_thresholds_down(thresholds):
    """Each double threshold t as the largest single-precision value at most t, in place.

    scikit-learn sends a row left when float32(x) <= t; the library's interventional walk
    keeps its thresholds in single precision, rounded to nearest, so a row whose float32
    image is the neighbour above t would go left there. For float32 rows the test against
    the largest float32 value at most t is the same test as the model's, and that value
    survives the library's rounding."""
    nearest = thresholds.astype(np.float32)
    with np.errstate(invalid="ignore"):
        above = nearest.astype(np.float64) > thresholds
    nearest[above] = np.nextafter(nearest[above], np.float32(-np.inf))
    thresholds[...] = nearest


def _as_routed(estimator, rows):
    """The rows as the estimator's trees compare them: scikit-learn and XGBoost trees test the
    single-precision value of a feature, the tree explainer's walk the value it is given."""
    kind = _tree_kind(estimator)
    if kind is not None and kind[1]:
        return np.asarray(rows, dtype=np.float32).astype(np.float64)
    return rows


def _walk_agrees(trees, rows):
    """Whether the library's walk sends every row where its thresholds send it.

    The walk holds each threshold t in single precision: a value between t and
    float32(t) would go the other way there. Such rows (for example near a LightGBM
    threshold, which is a double) are left to the kernel explainer."""
    inner = np.asarray(trees.children_left) >= 0
    t = np.asarray(trees.thresholds, dtype=np.float64)[inner]
    held = t.astype(np.float32).astype(np.float64)
    moved = held != t
    if not moved.any():
        return True
    features = np.asarray(trees.features)[inner][moved]
    low, high = np.minimum(t, held)[moved], np.maximum(t, held)[moved]
    for j in np.unique(features):
        values = np.sort(rows[:, j][np.isfinite(rows[:, j])])
        mine = features == j
        # a value v with low < v <= high lies between the two thresholds
        if np.any(np.searchsorted(values, high[mine], side="right") > np.searchsorted(values, low[mine], "right")):
            return False
    return True


def exact_shap(model, classification, row, background):
    """(explainer name, SHAP values of the row) from an exact explainer, or (None, None).

    The values are kept only when they add up to the model's own output minus
    its mean over the background, so that a model whose wrapper changes the
    output is never explained by its inner estimator's numbers."""
    estimator = getattr(model, "estimator", None)
    if estimator is None:
        return None, None
    try:
        routed = _as_routed(estimator, np.vstack([row, background]))
        name, explainer = _exact_explainer(estimator, classification, routed[1:])
        if explainer is None or (name == "tree" and not _walk_agrees(explainer.model, routed)):
            return None, None
        values = explainer.shap_values(routed[:1])
        p = row.shape[1]
        if classification:
            values = class_one_values(values, p) if np.asarray(values).size == 2 * p else np.asarray(values)
            output = np.asarray(model.predict_proba(np.vstack([row, background])))[:, 1]
        else:
            output = np.asarray(model.predict(np.vstack([row, background]))).reshape(-1)
        values = np.asarray(values, dtype=np.float64).reshape(p)
    except Exception:  # an explainer the library cannot build for this model: the kernel one runs
        return None, None
    gap = output[0] - output[1:].mean()
    if not np.isfinite(values).all() or abs(values.sum() - gap) > 1e-6 * max(1.0, abs(gap)):
        return None, None
    return name, values


class _GlobalSeed:
    """Seeds NumPy's global generator for the draws the library makes from it, and puts
    the caller's state back afterwards."""

    def __init__(self, seed):
        self.seed = seed

    def __enter__(self):
        self.state = np.random.get_state()
        np.random.seed(self.seed)

    def __exit__(self, *exc):
        np.random.set_state(self.state)
        return False


class SHAPExplainer(TestBase):
    """Kernel SHAP values of one sample against background data.

    Parameters
    ----------
    dataset : DatasetStore
        The dataset whose splits are used.
    model : ModelBase
        The fitted model tested.
    """

    def __init__(self, dataset, model):
        TestBase.__init__(self, dataset, model)
        self.key = "explain_shap"

    @strict_args
    def run(self, dataset: str = "test", sample_index: int = 0, baseline_dataset: str = "train",
            baseline_sample_index: int = None, baseline_sample_size: int = 500, random_state: int = 0):
        """Generate SHAP (SHapley Additive exPlanations) values for local model explanation.

        With `baseline_sample_index` the explanation is taken against that one reference
        row (baseline SHAP); otherwise against randomly sampled background data (kernel
        SHAP). The values of a row add up to its prediction minus the mean prediction
        over the background.

        Parameters
        ----------
        dataset : {"main", "train", "test"}, default="test"
            Data split holding the explained row.
        sample_index : int, default=0
            Position, within `dataset`, of the row explained.
        baseline_dataset : {"main", "train", "test"}, default="train"
            Data split giving the background data.
        baseline_sample_index : int, default=None
            Position, within `baseline_dataset`, of a single reference row; None means a
            background sample.
        baseline_sample_size : int, default=500
            Largest number of background rows when no reference row is named: the
            trade-off between computation speed and accuracy.
        random_state : int, default=0
            Seed of the random draws of the computation with a background sample.

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "explain_shap"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value : dict with "Name" (feature names), "Value" (the row's values) and
              "Effect" (the SHAP contributions), in the dataset's feature order, and
              "Explainer": "tree" or "linear" where the model is a tree ensemble or a
              linear regression that is explained exactly, "kernel" otherwise.
              Boosted classifiers take the kernel explainer: their trees add up to
              log-odds, and the tree explainer gives no Shapley values of the
              probability; with up to 11 features the kernel explainer evaluates every
              coalition and its values are exact
            - table : pandas.DataFrame with those three columns
            - options : a horizontal bar plot with the SHAP value on the x-axis and the
              feature names on the y-axis

        Notes
        -----
        For classification the values are computed for the probability of the positive
        class (class 1); for regression for the predicted value.
        """
        inputs = {"baseline_dataset": baseline_dataset, "baseline_sample_index": baseline_sample_index,
                  "baseline_sample_size": baseline_sample_size, "dataset": dataset,
                  "random_state": random_state, "sample_index": sample_index}
        X, _, _ = self.dataset.get_X_y_data(dataset=dataset)
        feature_value = X[check_sample_index(sample_index, X.shape[0], dataset)]
        baseline_X, _, _ = self.dataset.get_X_y_data(dataset=baseline_dataset)
        task_type = self.dataset.task_type
        if task_type == REGRESSION:
            predict_func = self.model.predict
        elif task_type == CLASSIFICATION:
            predict_func = self.model.predict_proba
        else:
            raise ValueError("Task type must be Regression or Classification, got %r." % (task_type,))
        feature_names = np.asarray(self.dataset.feature_names)
        p = feature_names.shape[0]
        row = np.asarray(feature_value).reshape(1, -1)
        classification = task_type == CLASSIFICATION
        with _GlobalSeed(random_state):
            if baseline_sample_index is not None:
                check_sample_index(baseline_sample_index, baseline_X.shape[0], baseline_dataset,
                                   "baseline_sample_index")
                background = np.asarray(baseline_X[baseline_sample_index]).reshape(1, -1)
            else:
                background = shap.maskers.Independent(baseline_X, max_samples=baseline_sample_size).data
            background = np.asarray(background).reshape(-1, p)
            explainer_name, feature_contribution = exact_shap(self.model, classification, row, background)
            if feature_contribution is None:
                explainer_name = "kernel"
                explainer = shap.KernelExplainer(model=predict_func, data=background, feature_names=feature_names)
                # every feature keeps its effect: no regularised choice of the ten largest
                resdata = explainer.shap_values(feature_value, silent=True, l1_reg=False)
                if classification:
                    feature_contribution = np.asarray(class_one_values(resdata, p), dtype=np.float64)
                else:
                    feature_contribution = np.asarray(resdata, dtype=np.float64).reshape(p)
        sort_index = np.argsort(np.abs(feature_contribution))
        chart = mc.barstemplot(x=feature_names[sort_index], y=feature_contribution[sort_index],
                               value=np.asarray(feature_value)[sort_index])
        chart.set_tooltip(precision=4)
        options = chart.render()
        value = {"Name": feature_names, "Value": feature_value, "Effect": feature_contribution}
        table = pd.DataFrame(value)
        value["Explainer"] = explainer_name
        return ValidationResult(key=self.key, data=self.dataset.name, model=self.model.name, inputs=inputs,
                                value=value, table=table, options=options)
