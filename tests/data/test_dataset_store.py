import importlib
import inspect
import os
import uuid

import numpy as np
import pandas as pd
import pytest

from plovix.data.dataset_store import DatasetStore
from plovix.data.subsampling.base import SubSampling
from plovix.utils.mlflow import run_folder


class Recorder:
    """Stands in for an engine: records how it was built and called."""

    built = []

    def __init__(self, dataset):
        Recorder.built.append(self)
        self.dataset = dataset
        self.kwargs = None
        self.result = object()

    def run(self, *args, **kwargs):
        assert not args
        self.kwargs = kwargs
        return self.result


# facade call, engine module, engine class, expected keywords
CALLS = [
    (("summary", (), {}), "exploration.summary", "DataSummary", {"dataset": "main"}),
    (("explore1d", ("f",), {}), "exploration.explore1d", "Explore1D",
     dict(feature="f", dataset="main", plot_type="density", bins=10, sample_size=None,
          random_state=0)),
    (("explore1d", ("f", "train"), {}), "exploration.explore1d", "Explore1D",
     dict(feature="f", dataset="train", plot_type="density", bins=10, sample_size=None,
          random_state=0)),
    (("explore2d", ("a", "b"), {}), "exploration.explore2d", "Explore2D",
     dict(feature_x="a", feature_y="b", feature_color=None, dataset="main", sample_size=None,
          smoother_order=None, random_state=0)),
    (("explore3d", ("a", "b", "c"), {}), "exploration.explore3d", "Explore3D",
     dict(feature_x="a", feature_y="b", feature_z="c", feature_color=None, dataset="main",
          sample_size=1000, random_state=0)),
    (("explore_correlation", (), {}), "exploration.explore_correlation", "ExploreCorrelation",
     dict(features=None, dataset="main", method="pearson", sample_size=None, random_state=0)),
    (("explore_pca", (), {}), "exploration.explore_pca", "ExplorePCA",
     dict(features=None, n_components=None, dataset="main", sample_size=None,
          categorical_encoding="ordinal", random_state=0)),
    (("explore_umap", (), {}), "exploration.explore_umap", "ExploreUMAP",
     dict(features=None, n_neighbors=15, n_components=2, metric="euclidean", dataset="main",
          sample_size=None, categorical_encoding="ordinal", random_state=0)),
    (("feature_select_corr", (), {"threshold": 1}), "feature_selection.correlation",
     "FeatureSelectCORR", dict(dataset="train", method="pearson", threshold=1.0,
                               random_state=0)),
    (("feature_select_boostperm", (), {}), "feature_selection.boostperm",
     "FeatureSelectBoostPerm", dict(dataset="train", n_repeats=10, threshold=0.1,
                                    random_state=0)),
    (("feature_select_rcit", (), {}), "feature_selection.rcit", "FeatureSelectRCIT",
     dict(dataset="train", threshold=1e-6, n_fourier=25, n_fourier2=5, n_forwards=2,
          random_state=0)),
    (("detect_outlier_pca", (), {"sparse_pca": 1}), "outlier_detection.pca", "ODPCA",
     dict(dataset="main", threshold=0.99, cumulative_variance_threshold=0.9,
          method="mahalanobis", sparse_pca=1, alpha=1.0, random_state=0)),
    (("detect_outlier_isolation_forest", (), {}), "outlier_detection.isolation_forest",
     "ODIsolationForest", dict(dataset="main", threshold=0.99, n_estimators=100)),
    (("detect_outlier_cblof", (), {}), "outlier_detection.cblof", "ODCBLOF",
     dict(dataset="main", threshold=0.99, method="kmeans", n_clusters=10,
          cluster_threshold=0.1, use_weights=False, random_state=0)),
    (("subsample_random", (), {"shuffle": "yes"}), "subsampling.random", "SubsampleRandom",
     dict(dataset="main", sample_size=0.2, shuffle="yes", stratify=None, random_state=0)),
]


@pytest.mark.parametrize("call, module, cls, expected", CALLS,
                         ids=["%s-%d" % (c[0][0], i) for i, c in enumerate(CALLS)])
def test_analysis_calls_reach_a_fresh_engine(monkeypatch, call, module, cls, expected):
    mod = importlib.import_module("plovix.data." + module)
    monkeypatch.setattr(mod, cls, Recorder)
    Recorder.built = []
    ds = DatasetStore()
    method, args, kwargs = call
    first = getattr(ds, method)(*args, **kwargs)
    second = getattr(ds, method)(*args, **kwargs)
    a, b = Recorder.built
    assert a is not b and a.dataset is ds and b.dataset is ds
    assert a.kwargs == expected and type(a.kwargs.get("threshold", 0.0)) is float
    assert first is a.result and second is b.result


def test_drift_check_goes_to_the_dataset_own_test(monkeypatch):
    ds = DatasetStore()
    tester = ds._DatasetStore__data_testing
    assert tester.dataset is ds
    seen = {}
    monkeypatch.setattr(tester, "run", lambda **kw: seen.update(kw) or "result")
    assert ds.drift_check_test(name1="a") == "result"
    assert seen == dict(dataset1="train", dataset2="test", sample_idx1=None, sample_idx2=None,
                        name1="a", name2=None, distance_metric="PSI", psi_method="uniform",
                        psi_bins=10)


def test_subsampling_built_positionally(monkeypatch):
    import plovix.data.subsampling.random as mod
    monkeypatch.setattr(mod, "SubsampleRandom", Recorder)
    Recorder.built = []
    ds = object()
    SubSampling(ds).subsample_random(dataset="main", sample_size=0.5, random_state=1)
    assert Recorder.built[0].dataset is ds
    assert Recorder.built[0].kwargs == dict(dataset="main", sample_size=0.5, shuffle=True,
                                            stratify=None, random_state=1)


@pytest.mark.parametrize("method, args, kwargs, named", [
    ("explore1d", ("f",), {"bins": True}, "bins"),
    ("explore1d", ("f",), {"random_state": np.int64(1)}, "random_state"),
    ("summary", (), {"dataset": None}, "dataset"),
    ("explore3d", ("a", "b", "c"), {"sample_size": None}, "sample_size"),
    ("subsample_random", (), {"stratify": 1}, "stratify"),
    ("impute_missing", (), {"dataset": None}, "dataset"),
    ("scale_numerical", (), {"minmax_range": [0, 1]}, "minmax_range"),
    ("scale_numerical", (), {"n_quantiles": True}, "n_quantiles"),
    ("save_preprocessing", (None, None), {}, "run_id"),
])
def test_type_rules(method, args, kwargs, named):
    ds = DatasetStore()
    with pytest.raises(TypeError, match="Argument '%s' has incorrect type" % named):
        getattr(ds, method)(*args, **kwargs)


def test_float_refusal_and_constructor_types():
    ds = DatasetStore()
    for bad in ("0.2", None):
        with pytest.raises(TypeError):
            ds.feature_select_corr(threshold=bad)
    with pytest.raises(TypeError, match="'name'"):
        DatasetStore(name=None)
    assert (ds.name, ds.experiment_name) == ("dataset", "default")


def test_documentation_and_signatures():
    from plovix.data.exploration.explore_umap import ExploreUMAP
    from plovix.data.preprocessing.encoding import CategoricalEncoding

    assert DatasetStore.explore_umap.__doc__ == ExploreUMAP.run.__doc__
    assert DatasetStore.encode_categorical.__doc__ == CategoricalEncoding.run.__doc__
    assert DatasetStore().plot.__doc__ == DatasetStore.explore1d.__doc__
    params = inspect.signature(DatasetStore.explore3d).parameters
    assert params["sample_size"].default == 1000
    assert str(DatasetStore.explore1d.__annotations__["bins"]) in ("int", "<class 'int'>")


def test_plot_is_explore1d(monkeypatch):
    import plovix.data.exploration.explore1d as mod
    monkeypatch.setattr(mod, "Explore1D", Recorder)
    Recorder.built = []
    ds = DatasetStore()
    ds.plot("f")
    assert Recorder.built[0].kwargs["feature"] == "f"


class ToolSpy:
    def __init__(self):
        self.calls = []

    def __getattr__(self, name):
        def method(*args, **kwargs):
            self.calls.append((name, args, kwargs))
            return "tool result"
        return method


def test_preprocessing_calls_forward_by_keyword():
    ds = DatasetStore()
    spy = ToolSpy()
    ds._DatasetStore__preprocessing = spy
    assert ds.impute_missing() is None
    assert ds.scale_numerical(None, "train") is None
    assert ds.encode_categorical(target=None) is None
    name, args, kwargs = spy.calls[0]
    assert name == "impute_missing" and args == ()
    assert np.isnan(kwargs.pop("missing_values"))
    assert kwargs == dict(features=None, dataset="main", method="mean", fill_value=None,
                          special_values=None, add_indicators=True)
    assert spy.calls[1] == ("scale_numerical", (), dict(features=None, dataset="train",
                                                        method="minmax", minmax_range=(0, 1),
                                                        n_quantiles=1000))
    assert spy.calls[2][2] == dict(features=None, dataset="main", method="ordinal", target=None)


def test_preprocess_and_reset_order():
    ds = DatasetStore()
    data = pd.DataFrame({"a": [1.0, 2.0], "y": [0, 1]})
    ds.load_dataframe(data)
    ds.set_raw_extra_data(data=data, name="e1")
    ds.set_raw_extra_data(data=data, name="e2")
    spy = ToolSpy()
    ds._DatasetStore__preprocessing = spy
    spy.transform = lambda frame: spy.calls.append(("transform", frame)) or frame
    spy.preprocess = lambda frame: spy.calls.append(("preprocess", frame))
    ds.preprocess()
    assert [c[0] for c in spy.calls] == ["preprocess", "transform", "transform"]
    spy.calls.clear()
    ds.reset_preprocess()
    assert spy.calls == [("reset", (), {})]


@pytest.mark.parametrize("path, written", [
    (None, "dataset.pkl"), ("models/prep", "models/prep.pkl"), ("prep.pkl", "prep.pkl.pkl"),
])
def test_save_preprocessing_paths(tmp_path, monkeypatch, path, written):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "models").mkdir()
    ds = DatasetStore()
    client = ds.mlflow_client
    run = client.create_run(client.create_experiment("prep-" + uuid.uuid4().hex[:8]))
    ds.save_preprocessing(path, run.info.run_id)
    assert os.path.exists(written)
    # attached to the run, in its folder of the current store
    stored = os.path.join(run_folder(run.info), "artifacts", os.path.basename(written))
    assert open(stored, "rb").read() == open(written, "rb").read()


@pytest.mark.parametrize("name", ["../escape", "a/b", "..", "x\\y"])
def test_default_steps_path_stays_in_the_working_folder(name):
    ds = DatasetStore(name=name)
    with pytest.raises(ValueError, match="cannot name a file"):
        ds.save_preprocessing(None, "run-1")
