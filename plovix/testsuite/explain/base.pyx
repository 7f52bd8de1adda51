"""The explain engine behind the test suite."""

from ..base import EngineBase
from .pfi import PFIExplainer
from .hstatistic import HStatistics
from .pdp import PDPExplainer
from .ale import ALEExplainer
from .lime import LIMEExplainer
from .shap import SHAPExplainer


class Explainer(EngineBase):
    """Runs the explain methods of the test suite: each call builds the explainer on the
    dataset and the model and runs it with the keywords it receives.

    Parameters
    ----------
    dataset : DatasetStore
        The suite's dataset.
    model : ModelBase
        The suite's model, held by reference.
    """

    def explain_pfi(self, *, dataset="test", sample_size=5000, n_repeats=10, random_state=0):
        """Run `PFIExplainer` with these keywords and return its result."""
        return self._run(PFIExplainer, {
            "dataset": dataset, "sample_size": sample_size, "n_repeats": n_repeats,
            "random_state": random_state,
        })

    def explain_hstatistic(self, *, features=None, dataset="test", sample_size=5000, percentiles=(0, 1),
                           grid_resolution=10, response_method="auto", random_state=0):
        """Run `HStatistics` with these keywords and return its result."""
        return self._run(HStatistics, {
            "features": features, "dataset": dataset, "sample_size": sample_size, "percentiles": percentiles,
            "grid_resolution": grid_resolution, "response_method": response_method,
            "random_state": random_state,
        })

    def explain_pdp(self, *, features=None, dataset="test", sample_size=5000, percentiles=(0, 1),
                    grid_resolution=20, response_method="auto", random_state=0):
        """Run `PDPExplainer` with these keywords and return its result."""
        return self._run(PDPExplainer, {
            "features": features, "dataset": dataset, "sample_size": sample_size, "percentiles": percentiles,
            "grid_resolution": grid_resolution, "response_method": response_method,
            "random_state": random_state,
        })

    def explain_ale(self, *, features=None, dataset="test", sample_size=5000, grid_resolution=20,
                    response_method="auto", random_state=0):
        """Run `ALEExplainer` with these keywords and return its result."""
        return self._run(ALEExplainer, {
            "features": features, "dataset": dataset, "sample_size": sample_size,
            "grid_resolution": grid_resolution, "response_method": response_method,
            "random_state": random_state,
        })

    def explain_lime(self, *, dataset="test", sample_index=0, centered=True, random_state=0):
        """Run `LIMEExplainer` with these keywords and return its result."""
        return self._run(LIMEExplainer, {
            "dataset": dataset, "sample_index": sample_index, "centered": centered,
            "random_state": random_state,
        })

    def explain_shap(self, *, dataset="test", sample_index=0, baseline_dataset="train",
                     baseline_sample_index=None, baseline_sample_size=500, random_state=0):
        """Run `SHAPExplainer` with these keywords and return its result."""
        return self._run(SHAPExplainer, {
            "dataset": dataset, "sample_index": sample_index, "baseline_dataset": baseline_dataset,
            "baseline_sample_index": baseline_sample_index, "baseline_sample_size": baseline_sample_size,
            "random_state": random_state,
        })
