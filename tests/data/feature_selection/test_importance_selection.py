import math

import numpy as np
import pytest

from plovix.data.feature_selection.boostperm import FeatureSelectBoostPerm
from plovix.data.feature_selection.correlation import FeatureSelectCORR
from plovix.utils.constants import CATEGORICAL, CLASSIFICATION, NUMERICAL, REGRESSION


class _Dataset:
    name = "toy"
    target_feature_name = "y"

    def __init__(self, X, y, task_type=REGRESSION, feature_types=None, target_type=NUMERICAL):
        self.X, self.y = X, y.reshape(-1, 1)
        self.feature_names = ["f%d" % i for i in range(X.shape[1])]
        self.feature_types = feature_types or [NUMERICAL] * X.shape[1]
        self.all_feature_types = self.feature_types + [target_type]
        self.target_feature_index = X.shape[1]
        self.task_type = task_type
        self.calls = []

    def get_X_y_data(self, dataset):
        self.calls.append(dataset)
        return self.X, self.y, None


@pytest.fixture(scope="module")
def regression():
    rng = np.random.default_rng(1)
    X = rng.normal(size=(300, 3))
    y = 3 * X[:, 2] - 1.5 * X[:, 0] + 0.1 * rng.normal(size=300)
    return X, y


def _check_shape(res, ds, threshold):
    table = res.table
    assert list(table.columns) == ["Name", "Importance", "Selected"]
    assert list(table["Importance"]) == sorted(table["Importance"], reverse=True)
    assert sorted(table.index) == list(range(len(ds.feature_names)))
    assert list(table.loc[table["Selected"], "Name"].sort_index()) == res.value["selected"]
    assert res.value["selected"] == [n for n in ds.feature_names if n in res.value["selected"]]
    assert all((table["Importance"] > threshold) == table["Selected"])


def test_boostperm_regression(regression):
    X, y = regression
    ds = _Dataset(X, y)
    res = FeatureSelectBoostPerm(ds).run(n_repeats=3, threshold=1)
    assert ds.calls == ["train"] and res.key == "data_fs_boostperm" and res.data == "toy"
    assert res.inputs == {"dataset": "train", "n_repeats": 3, "random_state": 0, "threshold": 1.0}
    assert res.value == {"selected": []}
    assert res.table["Importance"].sum() == pytest.approx(1.0)
    assert list(res.table["Name"]) == ["f2", "f0", "f1"]
    res = FeatureSelectBoostPerm(ds).run(n_repeats=3)
    assert res.value["selected"] == ["f0", "f2"]
    _check_shape(res, ds, 0.1)
    assert "chart_id" in res.options


def test_boostperm_classification_and_repeatable(regression):
    X, y = regression
    ds = _Dataset(X, (y > 0).astype(int), task_type=CLASSIFICATION)
    first = FeatureSelectBoostPerm(ds).run(dataset="test", n_repeats=2, random_state=4)
    second = FeatureSelectBoostPerm(ds).run(dataset="test", n_repeats=2, random_state=4)
    assert ds.calls == ["test", "test"]
    assert first.table.equals(second.table)
    assert "f2" in first.value["selected"]


def test_boostperm_without_any_importance_gives_nan_shares(regression):
    X, _ = regression
    res = FeatureSelectBoostPerm(_Dataset(X, np.zeros(len(X)))).run(n_repeats=2)
    assert res.value == {"selected": []}
    assert res.table["Importance"].isna().all() and not res.table["Selected"].any()


def test_correlation_selection(regression):
    X, y = regression
    ds = _Dataset(X, y)
    res = FeatureSelectCORR(ds).run()
    assert res.key == "data_fs_corr"
    assert res.value == {"selected": ["f0", "f2"]}  # f0 is negatively correlated
    _check_shape(res, ds, 0.2)
    expected = abs(np.corrcoef(X[:, 0], y)[0, 1])
    assert res.table.loc[0, "Importance"] == pytest.approx(expected)
    other = FeatureSelectCORR(ds).run(random_state=9)
    assert other.table.equals(res.table) and other.inputs["random_state"] == 9


def test_correlation_constant_feature_and_categorical_target(regression):
    X, y = regression
    X = np.column_stack([X, np.ones(len(X))])
    ds = _Dataset(X, (y > 0).astype(float), target_type=CATEGORICAL)
    res = FeatureSelectCORR(ds).run(threshold=-1)
    assert "f2" in res.value["selected"]
    last = res.table.iloc[-1]
    assert last["Name"] == "f3" and (math.isnan(last["Importance"]) or last["Importance"] == 0)


@pytest.mark.parametrize("cls, kwargs, name", [
    (FeatureSelectBoostPerm, {"n_repeats": True}, "n_repeats"),
    (FeatureSelectBoostPerm, {"random_state": None}, "random_state"),
    (FeatureSelectBoostPerm, {"dataset": None}, "dataset"),
    (FeatureSelectCORR, {"method": None}, "method"),
    (FeatureSelectCORR, {"random_state": True}, "random_state"),
])
def test_wrong_types_are_refused(regression, cls, kwargs, name):
    X, y = regression
    ds = _Dataset(X, y)
    with pytest.raises(TypeError, match="Argument '%s' has incorrect type" % name):
        cls(ds).run(**kwargs)
    assert ds.calls == []


def test_threshold_without_float_conversion_is_refused(regression):
    X, y = regression
    with pytest.raises(TypeError):
        FeatureSelectBoostPerm(_Dataset(X, y)).run(threshold="0.1")
