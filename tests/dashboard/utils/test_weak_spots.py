import re

import numpy as np
import pandas as pd
import pytest

from plovix.dashboard.utils import weak_spots as ws
from plovix.dashboard.utils.weak_spots import WeakSpots
from plovix.testsuite.utils.distance_utils import get_data_distance

WEAKNESS = ("performance", "overfit", "reliability", "robustness")


class LinearRegressor:
    """A fitted regressor: a fixed linear function, off by one where c == 0."""

    name = "lin"

    def predict(self, X):
        X = np.asarray(X, dtype=float)
        return X[:, 0] / 10 + X[:, 1] + (X[:, 2] == 0)


class ShiftedRegressor(LinearRegressor):
    name = "shifted"

    def predict(self, X):
        return LinearRegressor.predict(self, X) + 0.5


class ThresholdClassifier:
    name = "thr"
    classes_ = np.array([0, 1])

    def predict_proba(self, X):
        X = np.asarray(X, dtype=float)
        p = 1 / (1 + np.exp(-(X[:, 1] + X[:, 0] / 10 - 1.6)))
        return np.column_stack([1 - p, p])

    def predict(self, X):
        return (self.predict_proba(X)[:, 1] >= 0.5).astype(float)


def make_dataset(task, n=400, seed=0):
    """a spans about 8 to 32 (its uniform bins read "[8.x, 16.x)", "[16.x, 24.x)", "[24.x, 32]", which
    sort differently as text), b is normal, c categorical in {0, 1, 2}."""
    from plovix.data.dataset_store import DatasetStore

    rng = np.random.default_rng(seed)
    a = rng.uniform(8, 32, n)
    a[:4] = [8.0, 32.0, 8.0, 32.0]
    frame = pd.DataFrame({"a": a, "b": rng.normal(size=n), "c": rng.integers(0, 3, n)})
    signal = frame.a / 10 + frame.b
    if task == "Regression":
        frame["y"] = signal + rng.normal(scale=0.3, size=n)
    else:
        frame["y"] = (signal + rng.normal(scale=0.5, size=n) > 1.6).astype(int)
    dataset = DatasetStore(name="weak-" + task.lower())
    dataset.load_dataframe(frame)
    dataset.set_feature_type("c", "categorical")
    dataset.set_target("y")
    dataset.set_task_type(task)
    dataset.set_random_split(test_ratio=0.4, random_state=0)
    return dataset


@pytest.fixture(scope="module")
def regression(store):
    return make_dataset("Regression")


@pytest.fixture(scope="module")
def classification(store):
    return make_dataset("Classification")


@pytest.fixture(scope="module")
def engine(regression):
    return WeakSpots(dataset=regression, model=LinearRegressor())


def _interval(label):
    match = re.fullmatch(r"\[(.*), (.*)([\)\]])", str(label))
    return float(match.group(1)), float(match.group(2))


def _in_segment(column, segment, categorical):
    if categorical:
        return column.astype(float) == float(segment)
    low, high = _interval(segment)
    # labels are rounded to four decimals
    return (column >= low - 1e-4) & (column <= high + 1e-4)


@pytest.mark.parametrize("task", ["Regression", "Classification"])
@pytest.mark.parametrize("metric", WEAKNESS)
def test_each_weakness_type_slices_the_rows_of_its_segments(request, task, metric):
    dataset = request.getfixturevalue(task.lower())
    model = LinearRegressor() if task == "Regression" else ThresholdClassifier()
    engine = WeakSpots(dataset, model)
    assert engine.slicing_diagnose(metric=metric, bins=3) is None
    result = engine.result
    assert result.inputs["features"] == (("a",), ("b",), ("c",))
    assert list(result.options) == ["a", "b", "c"]
    assert set(result.table["Feature"]) == {"a", "b", "c"}
    names = list(dataset.feature_names)
    for record in result.value:
        position = names.index(record["Feature"])
        rows = engine._evaluated_rows(record)[np.asarray(record["Sample_ID"], dtype=np.intp)]
        column = np.asarray(rows[:, position], dtype=float)
        assert _in_segment(column, record["Segment"], record["Feature"] == "c").all()
    if metric == "performance" and task == "Regression":
        # the metric of every segment, computed again on its rows
        X, y, _ = dataset.get_X_y_data("test")
        errors = (np.ravel(y) - model.predict(X)) ** 2
        for record in result.value:
            assert record["MSE"] == pytest.approx(errors[record["Sample_ID"]].mean())


def test_segments_cover_the_split_as_a_direct_binning_does(engine, regression):
    engine.slicing_diagnose(dataset="train", bins=3)
    X = regression.get_X_y_data("train")[0]
    sizes = {r["Segment"]: r["Size"] for r in engine.result.value if r["Feature"] == "a"}
    edges = np.linspace(X[:, 0].min(), X[:, 0].max(), 4)
    direct = np.histogram(X[:, 0], bins=edges)[0]
    assert sorted(sizes.values()) == sorted(direct.tolist())
    assert sum(sizes.values()) == X.shape[0]


class Recorder:
    def __init__(self):
        self.calls = []

    def __call__(self, **kwargs):
        self.calls.append(kwargs)
        return "result"


@pytest.mark.parametrize("metric, split_keys, has_metric", [
    ("performance", ["dataset"], True),
    ("overfit", ["test_dataset"], True),
    ("reliability", ["test_dataset", "train_dataset"], False),
    ("robustness", ["dataset"], True),
])
def test_the_suite_receives_the_keywords_of_the_weakness_type(regression, metric, split_keys, has_metric):
    engine = WeakSpots(regression, LinearRegressor())
    recorder = Recorder()
    engine.ts_func[metric] = recorder
    engine.slicing_diagnose(dataset="train", method="auto", bins=4, metric=metric, performance_metric="MAE",
                            random_state=7)
    (kwargs,) = recorder.calls
    assert engine.method == "auto-xgb1" and kwargs["method"] == "auto-xgb1"
    assert kwargs["features"] == (("a",), ("b",), ("c",)) and kwargs["bins"] == 4
    assert [k for k in ("dataset", "test_dataset", "train_dataset") if k in kwargs] == split_keys
    assert all(kwargs[k] == "train" for k in split_keys)
    assert ("metric" in kwargs) == has_metric and kwargs.get("metric", "MAE") == "MAE"
    # the seed reaches the tests that take one
    assert kwargs.get("random_state") == (7 if metric in ("reliability", "robustness") else None)
    assert engine.performance_metric == "MAE" and engine.result == "result"
    engine.slicing_diagnose(method="Auto", metric=metric)
    assert recorder.calls[-1]["method"] == "Auto" and "random_state" not in recorder.calls[-1]


def test_an_unknown_weakness_type_stores_the_settings_but_runs_nothing(regression):
    engine = WeakSpots(regression, LinearRegressor())
    with pytest.raises(KeyError):
        engine.slicing_diagnose(metric="accuracy", bins=3, dataset="train")
    assert (engine.metric, engine.bins, engine.dataset_, engine.result) == ("accuracy", 3, "train", None)
    assert not hasattr(engine, "compare_results")


@pytest.mark.parametrize("kwargs, name", [
    ({"bins": 5.0}, "bins"), ({"bins": True}, "bins"), ({"bins": np.int64(5)}, "bins"),
    ({"dataset": None}, "dataset"), ({"compared_models": ()}, "compared_models"),
    ({"performance_metric": 1}, "performance_metric"),
])
def test_wrong_argument_types_are_refused_before_anything_is_stored(regression, kwargs, name):
    engine = WeakSpots(regression, LinearRegressor())
    with pytest.raises(TypeError, match="Argument '%s' has incorrect type" % name):
        engine.slicing_diagnose(**kwargs)
    assert engine.bins is None and engine.metric is None


def test_comparisons_cover_every_feature_and_a_plain_diagnosis_clears_them(regression):
    engine = WeakSpots(regression, LinearRegressor())
    engine.slicing_diagnose(compared_models=[ShiftedRegressor()], features=(("a",),), bins=3)
    assert list(engine.result.options) == ["a"]
    assert list(engine.compare_results) == ["a", "b", "c"]
    assert engine.compare_results["b"].options["legend"]["data"] == ["lin", "shifted"]
    segment = int(engine.result.table.index[0])
    chart = engine.plot_compare_marginal("a", segment_id=segment, figsize=(900, 500)).options
    label = str(engine.result.table.loc[segment, "Segment"])
    bars = chart["series"][-1]
    assert bars["data"][[str(x) for x in bars["x_value"]].index(label)]["itemStyle"]["color"] == "#ff7f0e"
    assert chart["figsize"] == {"width": 900, "height": 500} and chart["legend"]["type"] == "scroll"
    assert "formatter_func" in chart["xAxis"][-1]["axisLabel"]
    # the stored comparison keeps its colours
    stored = engine.compare_results["a"].options["series"][-1]["data"]
    assert all("color" not in item.get("itemStyle", {}) for item in stored)
    # a later diagnosis without comparison models leaves no stale comparison behind
    engine.slicing_diagnose(bins=3)
    assert engine.compare_results == {}
    assert engine.plot_compare_marginal("a", segment_id=segment) is None


def test_comparison_chart_of_a_categorical_feature_has_no_interval_labels(regression):
    engine = WeakSpots(regression, LinearRegressor())
    engine.slicing_diagnose(compared_models=[ShiftedRegressor()], bins=3)
    segment = int(engine.result.table.index[engine.result.table["Feature"] == "c"][0])
    chart = engine.plot_compare_marginal("c", segment_id=segment).options
    assert "formatter_func" not in chart["xAxis"][-1]["axisLabel"]
    untouched = engine.plot_compare_marginal("c").options
    assert untouched["series"][0]["symbol"] == "none" and untouched["legend"]["type"] == "scroll"
    assert all(item["itemStyle"].get("color") != "#ff7f0e" for item in untouched["series"][-1]["data"])


def _segment_of(engine, feature):
    table = engine.result.table
    return int(table.index[table["Feature"] == feature][0])


def test_one_feature_marginal_highlights_only_the_segment_and_keeps_the_stored_result(engine):
    engine.slicing_diagnose(bins=3)
    first, second = [int(i) for i in engine.result.table.index[engine.result.table["Feature"] == "a"][:2]]
    chart_one = engine.plot_marginal("a", segment_id=first).options
    chart_two = engine.plot_marginal("a", segment_id=second, figsize=(900, 500)).options
    colours = [[item["itemStyle"].get("color") for item in chart["series"][1]["data"]]
               for chart in (chart_one, chart_two)]
    assert colours[0].count("#ff7f0e") == 1 and colours[1].count("#ff7f0e") == 1 and colours[0] != colours[1]
    assert chart_two["figsize"] == {"width": 900, "height": 500}
    assert chart_one["xAxis"][1]["axisLabel"]["formatter_func"] == ws.interval_formatter()
    stored = engine.result.options["a"]["series"][1]["data"]
    assert all("color" not in item["itemStyle"] for item in stored)
    plain = engine.plot_marginal("a", link_id="box").options
    assert plain["series"][0].get("symbol") != "none" and plain.get("chart_id") != "box"
    categorical = engine.plot_marginal("c", segment_id=_segment_of(engine, "c")).options
    assert "formatter_func" not in categorical["xAxis"][1]["axisLabel"]


@pytest.mark.parametrize("metric", ["performance", "overfit"])
def test_two_feature_overlay_counts_the_segment_rows_by_label(engine, metric):
    # the segments of "a" begin at 8.x, 16.x and 24.x: as text "[8." sorts last
    engine.slicing_diagnose(bins=3, metric=metric)
    segment_id = _segment_of(engine, "b")
    segment = engine.result.table.loc[segment_id, "Segment"]
    chart = engine.plot_marginal("b", "a", segment_id=segment_id, link_id="box").options
    assert chart["chart_id"] == "box"
    overlay = chart["series"][-1]
    assert len(chart["series"]) == 4 and overlay["data"][0]["itemStyle"]["color"] == "#ff7f0eb3"
    records = engine.ts_func[metric](features=("b", "a"), method="uniform", bins=3,
                                     **({"dataset": "test"} if metric == "performance" else {})).value
    sizes = {}
    for r in records:
        if r["Segment1"] == segment:
            sizes[r["Segment2"]] = r["Size"] if "Size" in r else r["train-Size"] + r["test-Size"]
    assert [item["value"][0] for item in overlay["data"]] == [float(sizes.get(item["value"][1], 0))
                                                             for item in overlay["data"]]
    assert sum(item["value"][0] for item in overlay["data"]) == sum(sizes.values()) > 0
    # "a" is numerical, "b" too: both axes get the interval labels
    assert "formatter_func" in chart["yAxis"][1]["axisLabel"] and "formatter_func" in chart["xAxis"][2]["axisLabel"]


def test_fewer_counts_than_bars_give_zero_bars():
    options = {"series": [{}, {"data": [{"value": [5, "[8.0, 16.0)"], "itemStyle": {}},
                                        {"value": [7, "[16.0, 24.0)"], "itemStyle": {}},
                                        {"value": [9, "[24.0, 32.0]"], "itemStyle": {}}]},
                          {"x_value": ["x"], "data": [{"itemStyle": {}}]}]}
    records = [{"Feature1": "f", "Feature2": "g", "Segment1": "x", "Segment2": "[24.0, 32.0]", "Size": 3}]
    ws.overlay_segment(options, records, "f", "g", "x")
    assert [item["value"][0] for item in options["series"][-1]["data"]] == [0.0, 0.0, 3.0]
    assert options["series"][2]["data"][0]["itemStyle"]["color"] == "#ff7f0e"


def test_shift_of_a_train_split_segment_reads_the_train_rows(engine, regression):
    engine.slicing_diagnose(dataset="train", bins=3)
    segment_id = _segment_of(engine, "a")
    before = np.geterr()
    result = engine.shift_compare(segment_id)
    assert np.geterr() == before
    record = next(r for r in engine.result.value if r["Feature"] == "a"
                  and r["Segment"] == engine.result.table.loc[segment_id, "Segment"])
    X = regression.get_X_y_data("train")[0]
    inside = np.zeros(X.shape[0], dtype=bool)
    inside[record["Sample_ID"]] = True
    expected = get_data_distance(X=X[inside][:, 1:], Y=X[~inside][:, 1:], distance_metric="PSI",
                                 feature_names=["b", "c"], feature_types=["numerical", "categorical"])[0]
    assert result.key == "" and result.value == {"features": list(expected), "value": list(expected.values())}
    options = result.options
    assert options["title"]["text"].startswith("PSI (In Segment (a:")
    assert options["series"][0]["data"][0]["selected"] and options["series"][0]["select"]["itemStyle"]["color"] == "#ff7f0e"
    assert "event" not in options or not options["event"]
    assert engine.shift_compare(segment_id, "KS").options["title"]["text"].startswith("KS")


def test_shift_of_a_reliability_segment_reads_the_scored_rows(engine, regression):
    engine.slicing_diagnose(bins=3, metric="reliability")
    segment_id = _segment_of(engine, "a")
    record = next(r for r in engine.result.value if r["Feature"] == "a"
                  and r["Segment"] == engine.result.table.loc[segment_id, "Segment"])
    rows = engine._evaluated_rows(record)
    assert rows.shape[0] == sum(r["Size"] for r in engine.result.value if r["Feature"] == "a")
    assert len(engine.shift_compare(segment_id).value["features"]) == 2


def test_shift_of_a_segment_without_its_rows_fails_before_any_distance(engine, monkeypatch):
    engine.slicing_diagnose(bins=3)
    monkeypatch.setattr(engine.result, "value", [])
    monkeypatch.setattr(ws, "get_data_distance", lambda **kwargs: pytest.fail("distance computed"))
    with pytest.raises(LookupError, match="No rows of the segment"):
        engine.shift_compare(int(engine.result.table.index[0]))


@pytest.mark.parametrize("kwargs, name", [
    ({"segment_id": np.int64(0)}, "segment_id"), ({"segment_id": 0, "figsize": [8, 6]}, "figsize"),
    ({"segment_id": 0, "distance_metric": None}, "distance_metric"),
])
def test_shift_compare_refuses_wrong_types(engine, kwargs, name):
    with pytest.raises(TypeError, match="Argument '%s'" % name):
        engine.shift_compare(**kwargs)


@pytest.fixture
def captured(monkeypatch):
    """The option trees the click callback draws."""
    trees = []

    def fake_plot(options, return_html=False, silent=False):
        trees.append(options)
        return "<div>chart</div>"

    monkeypatch.setattr(ws.vistana, "vistana_plot", fake_plot)
    return trees


def _click_info(engine, segment_id, feature, metric):
    return {"segmented_analysis": engine, "feature": feature, "metric": metric, "bins": 3,
            "accuracy_metric": None, "method": "uniform", "figsize": (600, 400), "link_id": "target",
            "segment_id": segment_id, "dataset": "train"}


def test_click_on_a_shift_bar_redraws_the_pair_with_the_same_splits(regression, captured):
    engine = WeakSpots(regression, LinearRegressor())
    engine.slicing_diagnose(bins=3, metric="reliability", dataset="train")
    calls = []
    original = engine.ts_func["reliability"]
    engine.ts_func["reliability"] = lambda **kwargs: calls.append(kwargs) or original(**kwargs)
    segment_id = _segment_of(engine, "c")
    info = _click_info(engine, segment_id, "c", "reliability")
    result = engine.shift_compare(segment_id, event=True, link_id="target", additional_info=info)
    assert result.options["event"]["link_id"] == "target"
    html = ws.plot_2d({"selected": "a"}, info)
    assert html == "<div>chart</div>"
    assert calls[0]["train_dataset"] == calls[0]["test_dataset"] == "train" and "metric" not in calls[0]
    tree = captured[0]
    # "c" is categorical: its axis keeps its category labels; "a" is numerical
    assert "formatter_func" not in tree["xAxis"][2]["axisLabel"]
    assert "formatter_func" in tree["yAxis"][1]["axisLabel"]
    assert tree["link_id"] == "target" and tree["figsize"] == {"width": 600, "height": 400}
    assert tree["series"][-1]["data"][0]["itemStyle"]["color"] == "#ff7f0eb3"


def test_click_with_an_unknown_weakness_type_fails(engine, captured):
    engine.slicing_diagnose(bins=3)
    with pytest.raises(KeyError):
        ws.plot_2d({"selected": "b"}, _click_info(engine, 0, "a", "accuracy"))
    assert captured == []


def _percent(value):
    return float(str(value).rstrip("%"))


def _assert_grids_inside(options):
    for grid in options["grid"] if isinstance(options["grid"], list) else [options["grid"]]:
        assert grid.get("containLabel") is True, grid
        if "width" in grid and str(grid["width"]).endswith("%"):
            # a left margin on top of the layout's width pushes the last bin out of the chart
            assert _percent(grid.get("left", 0)) + _percent(grid["width"]) <= 100.0, grid


@pytest.mark.parametrize("chart", ["marginal", "pair", "compare", "shift"])
def test_weak_spot_charts_keep_their_grids_and_labels_inside(regression, chart):
    engine = WeakSpots(regression, LinearRegressor())
    engine.slicing_diagnose(compared_models=[ShiftedRegressor()] if chart == "compare" else None, bins=3)
    segment = _segment_of(engine, "a")
    if chart == "marginal":
        options = engine.plot_marginal("a", segment_id=segment).options
    elif chart == "pair":
        options = engine.plot_marginal("a", "b", segment_id=segment).options
    elif chart == "compare":
        options = engine.plot_compare_marginal("a", segment_id=segment).options
    else:
        options = engine.shift_compare(segment).options
    _assert_grids_inside(options)
    if chart in ("marginal", "compare"):
        # the score line's points stand over the middle of their bars, as the bars do
        assert all(axis.get("boundaryGap", True) is True for axis in options["xAxis"] if axis["type"] == "category")


@pytest.mark.parametrize("columns, min_size, kept", [
    ({"Size": [2, 40, 30, 29]}, 30, [1, 2]),
    # the overfit test's segments count by their smaller side
    ({"train-Size": [3, 90, 60], "test-Size": [1, 35, 20]}, 30, [1]),
    ({"Size": [2, 40]}, None, [0, 1]),
    ({"Size": [2, 40]}, 1, [0, 1]),
])
def test_sized_segments_leave_out_small_segments_in_order(columns, min_size, kept):
    from plovix.dashboard.utils.weak_spots import sized_segments

    table = pd.DataFrame(dict(columns, Feature=["f"] * len(next(iter(columns.values())))))
    assert list(sized_segments(table, min_size).index) == kept
