import numpy as np
import pandas as pd
import pytest

from plovix.data.exploration.explore_correlation import ExploreCorrelation
from plovix.data.exploration.explore_pca import ExplorePCA
from plovix.data.exploration.explore_umap import ExploreUMAP
from plovix.data.utils.correlation import calculate_corr
from plovix.data.utils.preprocess import clean_nan_inf


def test_correlation_keeps_requested_order_and_cleans_on_every_requested_column(toy):
    res = ExploreCorrelation(toy).run(features=("b", "mix", "cat", "a", "b"), method="spearman")
    assert list(res.table.index) == ["b", "cat", "a", "b"]
    assert res.options["xAxis"][0]["data"] == ["b", "cat", "a", "b"]
    assert res.options["title"]["text"] == "Correlation Heatmap"
    assert res.inputs["features"] == ("b", "mix", "cat", "a", "b")
    rows = clean_nan_inf(toy.get_data(), clean_features=[1, 3, 2, 0, 1])
    expected = calculate_corr(data=rows, features=["b", "cat", "a", "b"], feature_names=toy.all_feature_names,
                              feature_types=toy.all_feature_types, method="spearman")
    pd.testing.assert_frame_equal(res.table, expected)


def test_correlation_defaults_to_numerical_and_categorical_features(toy):
    res = ExploreCorrelation(toy).run()
    assert list(res.table.columns) == ["a", "b", "cat", "grp", "c"]
    assert res.inputs["features"] is None
    with pytest.raises(ValueError, match="Unsupported correlation method"):
        ExploreCorrelation(toy).run(method="cosine")


def test_pca_scores_loadings_and_aligned_colours(toy):
    eng = ExplorePCA(toy)
    res = eng.run(features=["cat", "a", "b", "when"], n_components=10, categorical_encoding="onehot")
    # one-hot of cat (3 levels, first dropped) + two scaled columns: at most 4 components
    assert list(res.table.columns) == ["PC1", "PC2", "PC3", "PC4"]
    assert list(res.table.index) == list(range(37))  # rows 3, 5 and 7 hold gaps
    heat = [s for s in res.options["series"] if s["type"] == "heatmap"][0]
    assert res.options["title"]["text"] == "PCA Loadings"
    assert len(heat["data"]) == 4 * 4
    # colours come from the rows that were projected, not from dropped ones
    scatter = eng.visualize_pca_scatter(res.table.values, feature_color="c", sample_size=None).options
    colours = [p[3] for s in scatter["series"] for p in s["data"]]
    kept = clean_nan_inf(toy.get_data(), clean_features=[2, 0, 1, 4])
    np.testing.assert_allclose(colours, kept[:, 6].astype(float))
    assert [scatter[k]["name"] for k in ("xAxis3D", "yAxis3D", "zAxis3D")] == ["PC1", "PC2", "PC3"]
    assert scatter["title"]["text"] == "PC Scatter Plot"


def test_pca_bars_draw_percent_under_their_percent_axis(toy):
    from sklearn.decomposition import PCA
    from sklearn.preprocessing import StandardScaler

    res = ExplorePCA(toy).run(features=["a", "b", "c"])
    bars = [s for s in res.options["series"] if s["type"] == "bar"][0]
    heights = [p["value"] if isinstance(p, dict) else p for p in bars["data"]]
    kept = clean_nan_inf(toy.get_data(), clean_features=[0, 1, 4])[:, [0, 1, 6]].astype(float)
    ratios = PCA().fit(StandardScaler().fit_transform(kept)).explained_variance_ratio_
    np.testing.assert_allclose(heights, 100 * ratios, rtol=1e-6)
    assert sum(heights) == pytest.approx(100.0)
    names = [a.get("name") for a in res.options["yAxis"]]
    assert "Explained Variance (%)" in names


def test_pca_encoding_rules(toy):
    res = ExplorePCA(toy).run(features=["a", "b"], categorical_encoding="nonsense")
    assert res.table.shape[1] == 2 and res.inputs["n_components"] is None
    with pytest.raises(ValueError, match="categorical_encoding"):
        ExplorePCA(toy).run(features=["cat", "a"], categorical_encoding="Onehot")
    # a feature named twice enters twice
    twice = ExplorePCA(toy).run(features=["a", "a", "c"])
    assert twice.table.shape[1] == 3
    with pytest.raises(ValueError):
        ExplorePCA(toy).run(features=["mix", "when"])


def test_scatter_names_axes_and_refuses_other_colour_types(toy):
    eng = ExplorePCA(toy)
    res = eng.visualize_pca_scatter(np.arange(40.0).reshape(10, 4), x_component_idx=3, y_component_idx=3)
    assert res.inputs["x_name"] == "PC4" and res.inputs["y_name"] == "PC4" and res.inputs["z_name"] == "PC3"
    assert list(res.inputs)[:3] == ["feature_color", "pca_data", "random_state"]
    with pytest.raises(AttributeError):
        eng.visualize_pca_scatter(np.zeros((4, 3)), feature_color="a")  # no run yet
    scores = eng.run(features=["a", "b", "c"]).table.values
    with pytest.raises(ValueError, match="coloring variable when"):
        eng.visualize_pca_scatter(scores, feature_color="when")


def test_umap_embedding_small(make_dataset):
    rng = np.random.default_rng(0)
    frame = pd.DataFrame({"u": rng.normal(size=60), "v": rng.normal(size=60),
                          "k": rng.choice(["p", "q"], size=60)})
    frame.loc[4, "u"] = np.nan
    eng = ExploreUMAP(make_dataset(frame, ["numerical", "numerical", "categorical"]))
    res = eng.run(features=["u", "v"], n_neighbors=5)
    assert list(res.table.columns) == ["D1", "D2"] and res.table.shape[0] == 59 and res.options is None
    assert list(res.inputs) == sorted(res.inputs)
    scatter = eng.visualize_umap_scatter(np.c_[res.table.values, res.table.values[:, :1]], feature_color="k")
    assert scatter.inputs["x_name"] == "C1" and scatter.key == "data_explore_umap"
    assert sum(len(s["data"]) for s in scatter.options["series"]) == 59
    assert scatter.options["legend"]["title"] == "k"


def test_a_column_without_values_warns_and_drops_no_rows(toy):
    rng = np.random.default_rng(0)
    a = rng.normal(size=30)
    frame = pd.DataFrame({"a": a, "b": -a + rng.normal(scale=0.1, size=30), "gone": np.nan})
    ds = type(toy)(frame, ["numerical"] * 3)
    with pytest.warns(RuntimeWarning, match="No value in the 'main' data for 'gone'"):
        table = ExploreCorrelation(ds).run().table
    assert table.loc["a", "b"] == pytest.approx(np.corrcoef(a, frame.b)[0, 1])
    assert np.isnan(table.loc["gone"]).all()


def _cell(options, x, y):
    """(value, measure its tooltip names, the colour scale's title) of the heat-map cell x / y."""
    names = options["xAxis"][0]["data"]
    i, j = names.index(x), names.index(y)
    maps = options["visualMap"] if isinstance(options["visualMap"], list) else [options["visualMap"]]
    for index, series in enumerate(options["series"]):
        for cell in series["data"]:
            if cell[:2] == [i, j] and cell[2] is not None:
                body = series["tooltip"]["formatter_func"]["body"]
                measure = body.split("%s (" % y)[1].split(")")[0]
                scale = next(vm for vm in maps if index in vm.get("seriesIndex", [0]))
                return cell[2], measure, scale["title"], (scale["min"], scale["max"])
    raise AssertionError("no drawn cell %s / %s" % (x, y))


@pytest.mark.parametrize("method, measure", [("pearson", "Pearson"), ("spearman", "Spearman")])
def test_correlation_cells_say_their_measure_and_two_levels_keep_the_sign(method, measure):
    from scipy import stats

    from plovix.data.dataset_store import DatasetStore

    rng = np.random.default_rng(4)
    score = rng.normal(650, 80, 400)
    frame = pd.DataFrame({"score": score, "region": rng.choice(["n", "s", "e"], 400),
                          "default": np.where(score + rng.normal(0, 80, 400) < 640, "yes", "no")})
    ds = DatasetStore(name="corr")
    ds.load_dataframe(frame)
    ds.set_feature_type("default", "categorical")
    options = ExploreCorrelation(ds).run(method=method).options
    # the two-level category takes the signed measure of its higher level ("yes"): a low score
    # goes with default, so the cell is negative, as the numerical pairs' measure would read it
    indicator = (frame["default"] == "yes").astype(float)
    expected = (stats.pearsonr if method == "pearson" else stats.spearmanr)(frame["score"], indicator)[0]
    value, named, title, scale = _cell(options, "score", "default")
    assert value == pytest.approx(expected) and value < -0.2
    assert (named, title, scale) == (measure, measure, (-1, 1))
    # three levels: the correlation ratio, 0 to 1, on a scale of its own that says so
    value, named, title, scale = _cell(options, "score", "region")
    assert 0 <= value <= 1 and named == "correlation ratio" and scale == (0, 1) and "Ratio" in title
    assert _cell(options, "region", "default")[1] == "Theil's U"
    # both colour bars carry their numbers
    assert [vm["text"][1] for vm in options["visualMap"]] == ["-1", "0"]


def test_correlation_of_too_many_features_is_refused_before_computing(make_dataset, monkeypatch):
    import plovix.data.exploration.explore_correlation as module

    p = 1001
    frame = pd.DataFrame(np.random.default_rng(0).normal(size=(30, p)), columns=["c%d" % i for i in range(p)])
    wide = make_dataset(frame, ["numerical"] * p)
    monkeypatch.setattr(module, "calculate_corr", lambda **kw: pytest.fail("computed"))
    with pytest.raises(ValueError, match=r"correlation of 1001 features would be a matrix of 1002001 cells; "
                                         r"at most 1000 .* subset with features="):
        ExploreCorrelation(wide).run()
    # a subset is computed, its heat map writes every third of its 250 labels
    monkeypatch.undo()
    res = ExploreCorrelation(wide).run(features=["c%d" % i for i in range(250)])
    assert res.table.shape == (250, 250)
    np.testing.assert_allclose(res.table.iloc[3, 7], np.corrcoef(frame["c3"], frame["c7"])[0, 1], rtol=1e-9)
    assert [ax["axisLabel"]["interval"] for ax in res.options["xAxis"] + res.options["yAxis"]] == [2, 2]
