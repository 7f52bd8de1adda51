# cython: annotation_typing=False
"""`LinearCoefficients`: the fitted coefficients of a penalised linear model."""

from typing import Union, Tuple

import vistana as mc
import numpy as np
import pandas as pd

from ....utils.results import ValidationResult


class LinearCoefficients:
    """Coefficient view of a linear model; the host provides `dataset` and `model`."""

    @staticmethod
    def _visualize_coef(feature_names, coefficients):
        order = np.argsort(np.abs(coefficients))
        chart = mc.barplot(x=feature_names[order], y=coefficients[order], orient="horizontal")
        chart.set_title("Model Coefficients")
        chart.set_tooltip(precision=4)
        chart.set_xaxis(axis_type="value")
        return chart.render()

    def run_coef(self, features: "Union[str, Tuple[str]]" = None):
        """Coefficients of the linear model, one per model column.

        Parameters
        ----------
        features : str or Tuple[str], default=None
            The main effects shown: None for all, one name, or a tuple of names.
            A categorical feature has one coefficient per encoded column.

        Returns
        -------
        ValidationResult
            A result object with:
            - key : "interpret_glm_coef"
            - data : name of the dataset used
            - model : name of the model
            - inputs : the arguments of the call
            - value : dict with "Name" (the model columns) and "Coefficients"
            - table : pandas.DataFrame with the columns "Name" and "Coefficients"
            - options : horizontal bar chart of the coefficients
        """
        inputs = {"features": features}
        if isinstance(features, str):
            features = [features]
        entries = [record for name, record in self.model.plovix_effects_["main_effect"].items()
                   if features is None or name in features]
        coefficients = np.concatenate([np.ravel(record["coefs"]) for record in entries])
        names = np.concatenate([np.ravel(np.asarray(record["feature_names_out"], dtype=object))
                                for record in entries])
        value = {"Name": names, "Coefficients": coefficients}
        table = pd.DataFrame(value)
        options = self._visualize_coef(feature_names=names, coefficients=coefficients)
        return ValidationResult(key="interpret_glm_coef", data=self.dataset.name, model=self.model.name,
                                inputs=inputs, value=value, table=table, options=options)
