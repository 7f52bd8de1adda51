import pickle

import pytest

from plovix.data.preprocessing.binning import NumericalBinning
from plovix.data.preprocessing.gapfill import DataImputation
from plovix.data.preprocessing.scaling import NumericalScaling


@pytest.mark.filterwarnings("ignore")
@pytest.mark.parametrize("step_class, kwargs", [
    (DataImputation, dict(special_values=[-1])),
    (NumericalScaling, dict(method="log1p")),  # a function transformer naming a static method
    (NumericalScaling, dict(method="quantile", n_quantiles=5)),
    (NumericalBinning, dict(method="quantile", bins=3)),
])
def test_fitted_step_survives_pickling(mixed_dataset, step_class, kwargs):
    # fitted steps are plain objects: they pickle (copies, caches, worker processes)
    step = step_class(mixed_dataset)
    step.run(**kwargs)
    step.dataset = None
    again = pickle.loads(pickle.dumps(step))
    data = mixed_dataset.get_data()
    want, got = step.transform(data), again.transform(data)
    assert list(got) == list(want)
    for name in want:
        assert got[name].equals(want[name])
