import numpy as np
import pytest
from sklearn.decomposition import PCA

from plovix.data.outlier_detection.isolation_forest import ODIsolationForest
from plovix.data.outlier_detection.pca import ODPCA
from plovix.models.wrappers.builtin.xgboost import PxXGBRegressor
from plovix.utils.constants import CATEGORICAL, NUMERICAL


class _Dataset:
    name = "toy"

    def __init__(self, X, feature_types=None):
        self.X = X
        self.feature_names = ["f%d" % i for i in range(X.shape[1])]
        self.feature_types = feature_types or [NUMERICAL] * X.shape[1]
        self.calls = []

    def get_X_y_data(self, dataset):
        self.calls.append(dataset)
        return self.X, np.zeros((len(self.X), 1)), None


@pytest.fixture(scope="module")
def rows():
    rng = np.random.default_rng(5)
    X = rng.normal(size=(200, 4)) @ np.diag([3.0, 2.0, 1.0, 0.3])
    X[17] = [15.0, -12.0, 6.0, 2.0]  # far from the rest
    return X


DETECTORS = [(ODPCA, {}), (ODPCA, {"method": "reconst_error"}), (ODPCA, {"sparse_pca": 1}),
             (ODIsolationForest, {})]


@pytest.mark.parametrize("cls, kwargs", DETECTORS)
def test_split_into_outliers_and_the_rest(rows, cls, kwargs):
    ds = _Dataset(rows)
    res = cls(ds).run(**kwargs)
    assert ds.calls == ["main"]
    out, rest = res.table["outliers"], res.table["non-outliers"]
    # 200 distinct scores at the 0.99 level: the cut-off lies between the two largest and the rest
    assert len(out) == 2
    if kwargs.get("method") != "reconst_error":  # the trees are fitted on that very row
        assert 17 in out.index
    assert sorted(out.index.tolist() + rest.index.tolist()) == list(range(200))
    assert list(out.columns) == ds.feature_names
    np.testing.assert_array_equal(out.to_numpy(), rows[out.index])  # raw values
    scores = res.func(rows)
    assert scores.shape == (200,)
    assert set(np.argsort(scores)[-2:]) == set(out.index)
    assert "chart_id" in res.options


@pytest.mark.parametrize("cls", [ODPCA, ODIsolationForest])
def test_threshold_zero_flags_all_but_the_smallest(rows, cls):
    res = cls(_Dataset(rows)).run(threshold=0)
    assert len(res.table["outliers"]) == 199
    assert res.inputs["threshold"] == 0.0 and type(res.inputs["threshold"]) is float


def test_mahalanobis_score_over_the_leading_components(rows):
    res = ODPCA(_Dataset(rows)).run(cumulative_variance_threshold=0.8)
    scaled = (rows - rows.mean(0)) / rows.std(0)
    z = PCA(random_state=0).fit_transform(scaled)
    var = z.var(axis=0)
    k = int(np.argmax(np.cumsum(var / var.sum()) >= 0.8)) + 1
    assert k < 4
    np.testing.assert_allclose(res.func(rows), (z[:, :k] ** 2 / var[:k]).sum(axis=1), rtol=1e-8)
    assert res.inputs == {"alpha": 1.0, "cumulative_variance_threshold": 0.8, "dataset": "main",
                          "method": "mahalanobis", "random_state": 0, "sparse_pca": False, "threshold": 0.99}



def test_reconstruction_error_score_against_an_svd_reconstruction(rows):
    res = ODPCA(_Dataset(rows)).run(cumulative_variance_threshold=0.8, method="reconst_error")
    mean, sd = rows.mean(0), rows.std(0)
    scaled = (rows - mean) / sd
    # principal axes straight from the SVD, each signed so that its largest loading is positive
    _, _, vt = np.linalg.svd(scaled - scaled.mean(0), full_matrices=False)
    vt *= np.sign(vt[np.arange(len(vt)), np.argmax(np.abs(vt), axis=1)])[:, None]
    z = (scaled - scaled.mean(0)) @ vt.T
    var = z.var(axis=0)
    k = int(np.argmax(np.cumsum(var / var.sum()) >= 0.8)) + 1
    assert 1 < k < 4
    trees = PxXGBRegressor(max_depth=2, n_estimators=500).fit(z[:, :k], scaled)

    def errors(x):
        x = (x - mean) / sd
        return np.asarray(trees.predict(((x - scaled.mean(0)) @ vt.T)[:, :k])).reshape(x.shape) - x

    fitted = errors(rows)
    centre = fitted.mean(0)
    inverse = np.linalg.inv(np.cov(fitted, rowvar=False))

    def mahalanobis(e):
        return np.einsum("ij,jk,ik->i", e - centre, inverse, e - centre)

    np.testing.assert_allclose(res.func(rows), mahalanobis(fitted), rtol=1e-9)
    fresh = np.random.default_rng(8).normal(size=(20, 4)) * 2.0
    np.testing.assert_allclose(res.func(fresh), mahalanobis(errors(fresh)), rtol=1e-9)
    # the two largest of these scores are the flagged rows
    assert set(np.argsort(mahalanobis(fitted))[-2:]) == set(res.table["outliers"].index)

@pytest.mark.parametrize("method", ["mahalanobis", "reconst_error"])
def test_full_variance_level_and_a_constant_column_give_finite_scores(rows, method):
    X = np.column_stack([rows, np.full(len(rows), 4.0)])
    res = ODPCA(_Dataset(X)).run(cumulative_variance_threshold=1, method=method)
    scores = res.func(X)
    assert np.isfinite(scores).all()
    assert len(res.table["outliers"]) == 2
    assert res.inputs["cumulative_variance_threshold"] == 1.0


def test_full_variance_level_when_the_ratios_sum_just_below_one():
    # the running sum of these ratios ends at 0.9999999999999999
    X = np.random.default_rng(0).normal(size=(200, 6))
    res = ODPCA(_Dataset(X)).run(cumulative_variance_threshold=1.0)
    scaled = (X - X.mean(0)) / X.std(0)
    # every component is kept: the score is the full Mahalanobis distance
    np.testing.assert_allclose(res.func(X), _full_mahalanobis(scaled), rtol=1e-8)


def _full_mahalanobis(scaled):
    centred = scaled - scaled.mean(0)
    cov = centred.T @ centred / len(scaled)
    return np.einsum("ij,jk,ik->i", centred, np.linalg.inv(cov), centred)


def test_categorical_columns_are_encoded_and_unseen_categories_fail(rows):
    X = np.column_stack([rows[:, :3], np.arange(200) % 3])
    ds = _Dataset(X, [NUMERICAL, NUMERICAL, NUMERICAL, CATEGORICAL])
    res = ODIsolationForest(ds).run(n_estimators=20)
    assert res.func(X[:5]).shape == (5,)
    with pytest.raises(ValueError):
        res.func(np.array([[0.0, 0.0, 0.0, 7.0]]))


@pytest.mark.parametrize("kwargs", [{"method": "robust"}, {"cumulative_variance_threshold": 1.5}])
def test_pca_refuses_bad_values_before_reading(rows, kwargs):
    ds = _Dataset(rows)
    with pytest.raises(ValueError):
        ODPCA(ds).run(**kwargs)
    assert ds.calls == []


@pytest.mark.parametrize("cls, kwargs, name", [
    (ODPCA, {"random_state": None}, "random_state"), (ODPCA, {"method": None}, "method"),
    (ODPCA, {"dataset": 1}, "dataset"), (ODIsolationForest, {"n_estimators": True}, "n_estimators"),
    (ODIsolationForest, {"dataset": None}, "dataset")])
def test_wrong_types_are_refused(rows, cls, kwargs, name):
    with pytest.raises(TypeError, match="Argument '%s' has incorrect type" % name):
        cls(_Dataset(rows)).run(**kwargs)


def test_isolation_forest_leaves_the_global_generator_alone(rows):
    np.random.seed(123)
    expected = np.random.random()
    np.random.seed(123)
    ODIsolationForest(_Dataset(rows)).run(n_estimators=10)
    assert np.random.random() == expected
