import numpy as np
import pandas as pd
import pytest

from plovix.data.dataset_store import DatasetStore
from plovix.data.outlier_detection.cblof import ODCBLOF


@pytest.fixture(scope="module")
def blobs():
    rng = np.random.default_rng(0)
    a = rng.normal(0.0, 0.3, size=(60, 2))
    b = rng.normal(5.0, 0.3, size=(60, 2))
    far = np.array([[20.0, -20.0], [-15.0, 18.0], [25.0, 25.0]])
    X = np.vstack([a, b, far])
    d = DatasetStore(name="blobs")
    d.load_dataframe(pd.DataFrame({"u": X[:, 0], "v": X[:, 1],
                                   "y": np.linspace(0, 1, X.shape[0])}))
    return d


def test_far_points_are_outliers(blobs):
    result = ODCBLOF(blobs).run(threshold=0.95, n_clusters=4)
    outliers, inliers = result.table["outliers"], result.table["non-outliers"]
    assert {120, 121, 122} <= set(outliers.index)
    assert sorted(outliers.index.tolist() + inliers.index.tolist()) == list(range(123))
    assert outliers.columns.tolist() == ["u", "v"]
    assert result.key == "data_outlier_cblof" and result.data == "blobs"
    scores = result.func(blobs.x)
    cutoff = np.quantile(scores, 0.95)
    assert set(np.where(scores > cutoff)[0]) == set(outliers.index)
    again = ODCBLOF(blobs).run(threshold=0.95, n_clusters=4)
    np.testing.assert_allclose(again.func(blobs.x), scores)
    assert result.options is not None


def test_weights_and_inputs(blobs):
    result = ODCBLOF(blobs).run(threshold=1, n_clusters=3, use_weights=True)
    assert result.inputs["threshold"] == 1.0 and type(result.inputs["threshold"]) is float
    assert list(result.inputs) == sorted(result.inputs)
    assert result.table["outliers"].empty


@pytest.mark.parametrize("kwargs, error", [
    ({"n_clusters": True}, TypeError), ({"n_clusters": 2.0}, TypeError),
    ({"method": "dbscan"}, ValueError), ({"threshold": "x"}, TypeError),
])
def test_refusals(blobs, kwargs, error):
    with pytest.raises(error):
        ODCBLOF(blobs).run(**kwargs)
