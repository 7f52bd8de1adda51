"""Every view through the dataset object on the built-in samples, saved as pictures."""

import pytest

from plovix.data.dataset_store import DatasetStore
from plovix.data.exploration.explore_pca import ExplorePCA


@pytest.fixture(scope="module")
def bike(tmp_path_factory):
    with pytest.MonkeyPatch.context() as mp:
        mp.setenv("MLFLOW_HOME", str(tmp_path_factory.mktemp("mlflow_home")))
        ds = DatasetStore()
        ds.load("BikeSharing")
        yield ds


VIEWS = [
    ("summary", {}),
    ("explore1d", {"feature": "cnt"}),
    ("explore1d", {"feature": "weathersit"}),
    ("explore2d", {"feature_x": "temp", "feature_y": "cnt", "feature_color": "season", "sample_size": 300,
                   "smoother_order": 2}),
    ("explore2d", {"feature_x": "weathersit", "feature_y": "cnt"}),
    ("explore2d", {"feature_x": "season", "feature_y": "weathersit"}),
    ("explore3d", {"feature_x": "temp", "feature_y": "hum", "feature_z": "cnt", "feature_color": "atemp",
                   "sample_size": 300}),
    ("explore_correlation", {"method": "xicor", "sample_size": 2000}),
    ("explore_pca", {"sample_size": 500, "n_components": 4}),
]


@pytest.mark.parametrize("method,kwargs", VIEWS, ids=[v[0] + "-" + "-".join(map(str, v[1].values()))[:30] for v in VIEWS])
def test_view_runs_on_sample_and_saves(bike, tmp_path, method, kwargs, picture_check):
    res = getattr(bike, method)(**kwargs)
    assert res.key == ("data_summary" if method == "summary" else "data_" + method)
    assert res.data == bike.name
    if res.options is not None:
        res.plot_save(file_name=str(tmp_path / "view"))
        saved = list(tmp_path.glob("view*.png"))
        assert len(saved) == len(res.get_figure_names())
        for path in saved:
            picture_check(path, 600, 600, res.options if len(saved) == 1 else None)


def test_component_scatter_on_sample(bike, tmp_path, picture_check):
    eng = ExplorePCA(bike)
    res = eng.run(features=["temp", "hum", "windspeed", "season"], sample_size=400)
    scatter = eng.visualize_pca_scatter(res.table.values, feature_color="season")
    scatter.plot_save(file_name=str(tmp_path / "pcs"))
    picture_check(tmp_path / "pcs.png", 600, 600, scatter.options)
