"""Feature selection by the strength of association with the target."""

import numpy as np
import pandas as pd

import vistana

from ...utils.helper import strict_args
from ...utils.results import ValidationResult
from ..utils.correlation import calculate_corr


def selection_result(selector, feature_names, name_column, importance, threshold, inputs, title):
    """Features scoring above `threshold` are selected: the ranked table, the bar chart and the result."""
    value = {"selected": [name for i, name in enumerate(feature_names) if importance[i] > threshold]}
    table = pd.DataFrame({"Name": name_column, "Importance": importance, "Selected": importance > threshold})
    table = table.sort_values(by="Importance", ascending=False)
    chart = vistana.barplot(x=table["Name"].to_list()[::-1], y=table["Importance"].to_list()[::-1],
                            orient="horizontal")
    chart.add_vline(threshold, line_type="dashed", color="red")
    chart.set_tooltip(precision=4)
    chart.set_title(title)
    return ValidationResult(key=selector.key, data=selector.dataset.name, inputs=inputs, value=value,
                            table=table, options=chart.render())


class FeatureSelectCORR:

    def __init__(self, dataset):
        self.dataset = dataset
        self.key = "data_fs_corr"

    @strict_args
    def run(self, dataset: str = "train", method: str = "pearson", threshold: float = 0.2,
            random_state: int = 0):
        """Selects features based on their correlation strength with the target variable.

        The relationship between each feature and the target is measured by Pearson, Spearman, Kendall or XI
        correlation for numerical-numerical pairs, by Theil's U for categorical-categorical pairs and by the
        correlation ratio for numerical-categorical pairs. The features whose absolute correlation lies above
        the threshold are selected.

        Parameters
        ----------
        dataset : {"main", "train", "test"}, default="train"
            The dataset partition used for the analysis.
        method : {"pearson", "spearman", "kendall", "xicor"}, default="pearson"
            The measure used when the feature and the target are both numerical:

            - "pearson": the linear relationship of two continuous variables, from -1 to 1.
            - "spearman": the strength of a monotonic relationship, from -1 to 1; robust to outliers.
            - "kendall": Kendall's tau, the consistency of the order of two ranked variables, from -1 to 1.
            - "xicor": the xi correlation coefficient (XiCor), which detects linear and non-linear dependence;
              typically from 0 (no dependence) to 1, a negative value meaning no more than closeness to zero
              (Chatterjee, S., "A new coefficient of correlation", Journal of the American Statistical
              Association, 2021).
        threshold : float, default=0.2
            The minimum absolute correlation required for selection; features with correlation above it are
            considered important.
        random_state : int, default=0
            The random seed for calculations that involve random sampling.

        Returns
        -------
        ValidationResult
            - key : "data_fs_corr"
            - data : Name of the dataset used
            - inputs : Input parameters
            - value : Dictionary with "selected", the list of selected feature names
            - table : Feature names, importance scores and selection status
            - options : Configuration of a horizontal bar plot of feature importance; run `results.plot()`
              to show it.

        Examples
        --------
        .. gallery:: feature_selection
        """
        inputs = {"dataset": dataset, "method": method, "random_state": random_state, "threshold": threshold}
        scores = []
        ds = self.dataset
        x, y, _ = ds.get_X_y_data(dataset=dataset)
        data = np.hstack([x, y])
        feature_names = ds.feature_names
        target_name = ds.target_feature_name
        names = list(feature_names) + [target_name]
        types = list(ds.feature_types) + [ds.all_feature_types[ds.target_feature_index]]
        for name in feature_names:
            corr = calculate_corr(data=data, features=(name, target_name), feature_names=names,
                                  feature_types=types, method=method)
            scores.append(np.abs(corr.iloc[0, 1]))
        scores = np.asarray(scores, dtype=float)
        return selection_result(self, feature_names, np.asarray(feature_names), scores, threshold, inputs,
                                "Feature Selection (Correlation)")
