"""What every exploration engine shares: argument capture, row sample, type rules."""

import numpy as np
import pandas as pd
import pytest

from plovix.data.exploration.explore1d import Explore1D
from plovix.data.exploration.explore2d import Explore2D
from plovix.data.exploration.explore3d import Explore3D
from plovix.data.exploration.explore_correlation import ExploreCorrelation
from plovix.data.exploration.explore_pca import ExplorePCA
from plovix.data.exploration.explore_umap import ExploreUMAP
from plovix.data.exploration.summary import DataSummary

DEFAULTS = [
    (DataSummary, {}, {"dataset": "main"}),
    (Explore1D, {"feature": "a"},
     {"bins": 10, "dataset": "main", "feature": "a", "plot_type": "density", "random_state": 0, "sample_size": None}),
    (Explore2D, {"feature_x": "a", "feature_y": "b"},
     {"dataset": "main", "feature_color": None, "feature_x": "a", "feature_y": "b", "random_state": 0,
      "sample_method": "random", "sample_size": None, "smoother_order": None}),
    (Explore3D, {"feature_x": "a", "feature_y": "b", "feature_z": "c"},
     {"dataset": "main", "feature_color": None, "feature_x": "a", "feature_y": "b", "feature_z": "c",
      "random_state": 0, "sample_method": "random", "sample_size": 1000}),
    (ExploreCorrelation, {},
     {"dataset": "main", "features": None, "method": "pearson", "random_state": 0, "sample_size": None}),
    (ExplorePCA, {},
     {"categorical_encoding": "ordinal", "dataset": "main", "features": None, "n_components": None,
      "random_state": 0, "sample_size": None}),
]


@pytest.mark.parametrize("engine,kwargs,expected", DEFAULTS, ids=lambda v: getattr(v, "__name__", None))
def test_inputs_hold_every_argument_with_defaults_in_name_order(toy, engine, kwargs, expected):
    res = engine(toy).run(**kwargs)
    assert list(res.inputs) == sorted(expected) and res.inputs == expected
    assert res.key == engine(toy).key and res.data == "toy" and res.model is None


@pytest.mark.parametrize("sample_size,expect_draw", [(10, True), (50, False), (60, False), (None, False)])
def test_row_sample_matches_seeded_draw_and_leaves_global_state(make_dataset, sample_size, expect_draw):
    ds = make_dataset(pd.DataFrame({"row": np.arange(50.0)}), ["numerical"])
    np.random.seed(123)
    before = np.random.get_state()
    res = Explore3D(ds).run(feature_x="row", feature_y="row", feature_z="row", sample_size=sample_size,
                            random_state=4)
    after = np.random.get_state()
    assert np.array_equal(before[1], after[1]) and before[2] == after[2]
    got = [p[0] for p in res.options["series"][0]["data"]]
    if expect_draw:
        np.random.seed(4)
        assert got == np.random.choice(50, sample_size, replace=False).astype(float).tolist()
    else:
        assert got == list(np.arange(50.0))


@pytest.mark.parametrize("call,argument", [
    (lambda ds: Explore1D(ds).run(feature="a", bins=2.0), "bins"),
    (lambda ds: Explore1D(ds).run(feature="a", bins=True), "bins"),
    (lambda ds: Explore2D(ds).run(feature_x="a", feature_y="b", random_state=None), "random_state"),
    (lambda ds: Explore2D(ds).run(feature_x="a", feature_y="b", sample_size=True), "sample_size"),
    (lambda ds: Explore3D(ds).run(feature_x=None, feature_y="b", feature_z="c"), "feature_x"),
    (lambda ds: ExploreCorrelation(ds).run(sample_size=np.int64(5)), "sample_size"),
    (lambda ds: ExplorePCA(ds).run(n_components=2.0), "n_components"),
    (lambda ds: ExploreUMAP(ds).run(n_components=None), "n_components"),
    (lambda ds: ExplorePCA(ds).visualize_pca_scatter(np.zeros((3, 3)), x_component_idx=True), "x_component_idx"),
    (lambda ds: DataSummary(ds).run(dataset=None), "dataset"),
])
def test_wrong_argument_types_are_refused_before_work(toy, call, argument):
    with pytest.raises(TypeError, match="'%s' has incorrect type" % argument):
        call(toy)


def test_unknown_feature_fails_in_lookup(toy):
    with pytest.raises(ValueError):
        Explore1D(toy).run(feature="nope")
    with pytest.raises(ValueError):
        ExplorePCA(toy).run(features=["a", "nope"])


@pytest.mark.parametrize("engine,kwargs", [
    (Explore2D, {"feature_x": "a", "feature_y": "b"}),
    (Explore3D, {"feature_x": "a", "feature_y": "b", "feature_z": "c"}),
])
def test_other_sample_method_only_fails_when_a_draw_is_needed(toy, engine, kwargs):
    engine(toy).run(sample_method="stratified", sample_size=None, **kwargs)
    with pytest.raises(ValueError, match="sample_method"):
        engine(toy).run(sample_method="stratified", sample_size=5, **kwargs)
