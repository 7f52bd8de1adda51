import copy
import json
import warnings

import numpy as np
import pytest

import vistana as mc
from vistana import formatters
from vistana.render.page import snapshot
from vistana.plot.utils import auto_round_num, get_itemheight


def test_every_builder_renders_the_keys_callers_index(built):
    name, chart, types = built
    tree = chart.render()
    assert isinstance(tree["chart_id"], str) and tree["chart_id"]
    assert isinstance(tree["style"], dict)
    assert "visualMap" in tree
    assert set(tree["figsize"]) == {"width", "height"}
    assert tree["auto_size"] is True and tree["link_id"] is None
    assert isinstance(tree["toolbox"], dict) and isinstance(tree["series"], list)
    assert {s["type"] for s in tree["series"]} == types
    # the tree is plain data: JSON without NaN, no option nodes or NumPy values left
    text = json.dumps(tree, allow_nan=False)
    assert json.loads(text) == tree
    if "bar" in types:
        bar = next(s for s in tree["series"] if s["type"] == "bar")
        assert bar["x_value"] and all(type(v) is str for v in bar["x_value"])
        assert all(isinstance(d, dict) and isinstance(d["itemStyle"], dict) for d in bar["data"])
    if name.startswith("scatter3d"):
        assert "grid3D" in tree and "xAxis3D" in tree and "xAxis" not in tree
        assert "top" in tree["grid3D"]
    elif name not in ("tree", "parallel"):
        grids = tree["grid"] if isinstance(tree["grid"], list) else [tree["grid"]]
        assert all("top" in g for g in grids)


def test_render_is_fresh_and_keeps_its_chart_id(built):
    _, chart, _ = built
    first = chart.render()
    first["series"].clear()
    first["style"]["overflow"] = "hidden"
    second = chart.render()
    assert second["chart_id"] == first["chart_id"]
    assert second["series"] and second["style"] == {}
    assert mc.barplot(x=["a"], y=[1]).render()["chart_id"] != second["chart_id"]


def test_bar_series_follow_categories_and_groups():
    chart = mc.barplot(x=["b", "a", "b", "c"], y=[1, 2, 3, 4], label=["m1", "m1", "m2", "m2"])
    tree = chart.render()
    assert tree["xAxis"][0]["data"] == ["b", "a", "c"]
    m1, m2 = tree["series"]
    assert (m1["name"], m2["name"]) == ("m1", "m2")
    assert [d["value"] for d in m1["data"]] == [1, 2, None]
    assert [d["value"] for d in m2["data"]] == [3, None, 4]
    assert tree["legend"]["show"] and tree["legend"]["data"] == ["m1", "m2"]


def test_horizontal_bars_put_categories_on_the_y_axis_with_lengths_first():
    tree = mc.barplot(x=[1, 2.5], y=[0.3, 0.1], orient="horizontal").render()
    assert tree["yAxis"][0]["type"] == "category" and tree["yAxis"][0]["data"] == ["1", "2.5"]
    assert tree["xAxis"][0]["type"] == "value"
    assert [d["value"][0] for d in tree["series"][0]["data"]] == [0.3, 0.1]
    assert tree["series"][0]["x_value"] == ["1", "2.5"]


def test_nested_y_values_are_flattened_one_per_bar():
    tree = mc.barplot(x=["m1", "m2"], y=[np.array([0.5]), np.array([0.7])], orient="vertical").render()
    assert [d["value"] for d in tree["series"][0]["data"]] == [0.5, 0.7]


@pytest.mark.parametrize("call, message", [
    (lambda: mc.barplot(x=["a", "b"], y=[1]), "one number per item"),
    (lambda: mc.barplot(x=["a"], y=[1], orient="diagonal"), "orient"),
    (lambda: mc.barplot(x=["a"], y=[1], label=["g", "h"]), "one group per item"),
    (lambda: mc.lineplot([1, 2], [1]), "same length"),
    (lambda: mc.scatterplot(x=[1, 2], y=[1, 2], samples_color=[1]), "one number per point"),
    (lambda: mc.heatmap([[1, 2]], row_names=["a", "b"]), "matrix shape"),
    (lambda: mc.heatmap([[1, 2]], extent=[0, 1]), "four numbers"),
    (lambda: mc.boxplot(x=[1], y=[1, 2]), "same length"),
    (lambda: mc.barstemplot(x=["a"], y=[1], value=[1, 2]), "one entry per item"),
    (lambda: mc.scatter3Dplot(x=[1], y=[1], z=[1, 2]), "same length"),
    (lambda: mc.treeplot(tree_diagram="root"), "record"),
    (lambda: mc.histplot([1.0, 2.0], bins=0), "positive number"),
])
def test_builders_refuse_inconsistent_input(call, message):
    with pytest.raises(ValueError, match=message):
        call()


def test_axis_setters_write_the_echarts_entries():
    chart = mc.lineplot([0.0, 0.5, 1.0], [0.0, 0.7, 1.0], color="blue")
    chart.set_xaxis("False Positive Rate", lim=[0, 1])
    chart.set_yaxis(axis_name="TPR", axis_type="value", lim=(0, 1), name_location="end", name_gap=5)
    chart.set_xaxis(axis_label_rotate=90)
    tree = chart.render()
    x, y = tree["xAxis"][0], tree["yAxis"][0]
    assert (x["name"], x["min"], x["max"], x["axisLabel"]["rotate"]) == ("False Positive Rate", 0, 1, 90)
    assert (y["name"], y["nameLocation"], y["nameGap"]) == ("TPR", "end", 5)
    assert tree["series"][0]["lineStyle"]["color"] == "blue"
    chart.set_xaxis(show=False)
    chart.set_yaxis(data=np.array(["s1", "s2"]))
    tree = chart.render()
    assert tree["xAxis"][0]["show"] is False
    assert tree["yAxis"][0]["type"] == "category" and tree["yAxis"][0]["data"] == ["s1", "s2"]
    with pytest.raises(ValueError, match="axis_type"):
        chart.set_xaxis(axis_type="radial")
    with pytest.raises(ValueError, match="three-dimensional"):
        chart.set_zaxis(axis_name="z")


def test_box_plot_limits_feed_back_into_the_value_axis():
    rng = np.random.default_rng(1)
    y = rng.normal(size=300)
    chart = mc.boxplot(x=np.repeat([0.1, 0.2, 0.3], 100), y=y, label=np.tile(["a", "b", "c"], 100),
                       orient="vertical", outliers=False)
    lim = chart.render()["series"][0]["y_lim"]
    lo, hi = lim
    first = y[np.tile(["a", "b", "c"], 100) == "a"]
    assert lo < np.percentile(first, 25) and hi > np.percentile(first, 75)
    assert lo >= first.min() - (first.max() - first.min()) * 0.1
    chart.set_yaxis(axis_name="AUC", axis_type="value", lim=lim)
    tree = chart.render()
    assert [tree["yAxis"][0]["min"], tree["yAxis"][0]["max"]] == lim
    assert tree["xAxis"][0]["data"] == ["0.1", "0.2", "0.3"]
    assert not any(s["type"] == "scatter" for s in tree["series"])


def test_box_stats_and_outliers():
    y = np.r_[np.arange(1.0, 10.0), 100.0]
    tree = mc.boxplot(x=["g"] * 10, y=y, outliers=True).render()
    lo, q1, med, q3, hi = tree["series"][0]["data"][0]
    assert (lo, med, hi) == (1.0, np.median(y), 9.0)
    outliers = tree["series"][1]
    assert outliers["type"] == "scatter" and outliers["data"] == [[0, 100.0]]


def test_reference_lines_tooltip_legend_visualmap_toolbox_grid_figsize():
    chart = mc.barplot(x=["a", "b"], y=[1, 2], orient="horizontal")
    chart.add_vline(1.5, line_type="dashed", color="red")
    chart.add_hline(y=0.5, color="#00ff00")
    chart.set_tooltip(precision=4)
    chart.set_legend(title="Group")
    chart.set_visualmap(title="v", map_min=0, map_max=3, calculable=True, precision=2)
    chart.set_toolbox(tool_list=["saveAsImage", "dataZoom"])
    chart.set_grid(left="15%", contain_label=False)
    chart.set_figsize(figsize=(8, 6))
    chart.style["overflow"] = "hidden"
    tree = chart.render()
    marks = tree["series"][0]["markLine"]["data"]
    assert marks[0]["xAxis"] == 1.5 and marks[0]["lineStyle"]["type"] == "dashed"
    assert marks[1]["yAxis"] == 0.5 and marks[1]["lineStyle"]["color"] == "#00ff00"
    assert tree["tooltip"]["precision"] == 4 and "toFixed(p)" in tree["tooltip"]["valueFormatter_func"]["body"]
    assert tree["legend"]["show"] and tree["legend"]["title"] == "Group"
    vm = tree["visualMap"]
    assert (vm["min"], vm["max"], vm["calculable"], vm["precision"], vm["text"][0]) == (0, 3, True, 2, "v")
    assert set(tree["toolbox"]["feature"]) == {"saveAsImage", "dataZoom"}
    assert tree["grid"]["left"] == "15%" and tree["grid"]["containLabel"] is False
    assert tree["figsize"] == {"width": 800, "height": 600}
    assert tree["style"] == {"overflow": "hidden"}


def test_attributes_edited_before_rendering_reach_the_tree():
    chart = mc.barplot(x=["a", "b"], y=[1, 2])
    chart.xAxis[0].show = False
    chart.xAxis[0].splitNumber = 3
    chart.yAxis[0]["axisLine"] = {"show": False}
    chart.series[0].data[1]["itemStyle"]["color"] = "#ff7f0e"
    tree = chart.render()
    assert tree["xAxis"][0]["show"] is False and tree["xAxis"][0]["splitNumber"] == 3
    assert tree["yAxis"][0]["axisLine"] == {"show": False}
    assert tree["series"][0]["data"][1]["itemStyle"]["color"] == "#ff7f0e"
    cube = mc.scatter3Dplot(x=[1, 2], y=[1, 2], z=[1, 2])
    cube.grid.boxWidth = cube.grid.boxHeight = cube.grid.boxDepth = 120
    cube.set_zaxis(axis_name="z", lim=None)
    tree = cube.render()
    assert tree["grid3D"]["boxWidth"] == tree["grid3D"]["boxDepth"] == 120
    # the camera stands back with the larger box, so that its labels stay inside the chart
    assert tree["grid3D"]["viewControl"]["distance"] == 276
    assert mc.scatter3Dplot(x=[1], y=[1], z=[1]).render()["grid3D"]["viewControl"]["distance"] == 230
    assert tree["zAxis3D"]["name"] == "z"


def test_3d_axis_texts_state_their_line_height():
    # the GL axes cut each text's texture to its line height and read style keys flat
    tree = mc.scatter3Dplot(x=[1, 2], y=[1, 2], z=[1, 2]).render()
    for key in ("xAxis3D", "yAxis3D", "zAxis3D"):
        for style in (tree[key]["axisLabel"], tree[key]["nameTextStyle"]):
            assert style["lineHeight"] >= 1.2 * style["fontSize"] >= 12
        assert "textStyle" not in tree[key]["axisLabel"]


def test_stem_positions_can_be_rewritten_to_category_names():
    chart = mc.barstemplot(x=["a", "b"], y=[0.5, -0.2], value=[1.5, "x"], stem_value=[0.3, -0.4])
    assert [s.type for s in chart.series] == ["bar", "line", "line"]
    names = chart.series[0].x_value
    for s in chart.series[1:]:
        s.data[0][1] = names[int(s.data[0][1])]
        s.data[1][1] = names[int(s.data[1][1])]
    tree = chart.render()
    assert tree["series"][2]["data"] == [[0, "b"], [-0.4, "b"]]
    assert tree["series"][0]["value_label"] == ["1.5", "x"]
    assert mc.barstemplot(x=["a"], y=[1.0], value=[2.0]).render()["series"][0]["type"] == "bar"


def test_add_puts_the_other_chart_on_a_second_y_axis():
    fair = mc.lineplot(x=[0.1, 0.2], y=[0.9, 0.8], label="DI", symbol="circle")
    perf = mc.lineplot(x=[0.1, 0.2], y=[0.6, 0.7], label="ACC", symbol="circle")
    perf.set_yaxis(axis_name="ACC", axis_type="value")
    fair.add(perf, yaxis_idx=1)
    fair.set_legend()
    tree = fair.render()
    assert len(tree["yAxis"]) == 2 and tree["yAxis"][1]["name"] == "ACC"
    assert tree["yAxis"][1]["position"] == "right"
    assert [s.get("yAxisIndex", 0) for s in tree["series"]] == [0, 1]
    assert tree["legend"]["data"] == ["DI", "ACC"]
    assert tree["series"][0]["itemStyle"]["color"] != tree["series"][1]["itemStyle"]["color"]


def test_scatter_trend_large_mode_and_colour_scale():
    x = np.linspace(0, 1, 5000)
    tree = mc.scatterplot(x=x, y=3 * x + 1, smoother_order=1).render()
    points, trend = tree["series"]
    assert points["large"] is True and trend["type"] == "line"
    assert trend["data"][0][1] == pytest.approx(1.0) and trend["data"][-1][1] == pytest.approx(4.0)
    tree = mc.scatterplot(x=x, y=x, samples_color=x * 10, allow_large=False).render()
    assert "large" not in tree["series"][0] and tree["series"][0]["data"][0] == [0.0, 0.0, 0.0]
    assert (tree["visualMap"]["dimension"], tree["visualMap"]["max"]) == (2, 10.0)
    assert tree["visualMap"]["seriesIndex"] == [0]


def test_3d_sampling_caps_the_points_and_can_be_turned_off():
    n = mc.config.SAMPLING_LIMIT + 500
    x = np.arange(n, dtype=float)
    sampled = mc.scatter3Dplot(x=x, y=x, z=x).render()["series"][0]["data"]
    assert len(sampled) == mc.config.SAMPLING_LIMIT
    assert [p[0] for p in sampled] == sorted(p[0] for p in sampled)
    assert len(mc.scatter3Dplot(x=x, y=x, z=x, sampling=False).render()["series"][0]["data"]) == n


def test_histogram_counts_and_density_normalisation():
    x = np.r_[np.zeros(3), np.ones(7)]
    tree = mc.histplot(x, bins=2).render()
    assert [d["value"][1] for d in tree["series"][0]["data"]] == [3, 7]
    tree = mc.kdeplot(x=np.random.default_rng(0).normal(size=400)).render()
    xs, ys = np.array(tree["series"][0]["data"]).T
    assert np.trapezoid(ys, xs) == pytest.approx(1.0, abs=0.03)
    grouped = mc.kdeplot(x=np.r_[np.zeros(30), np.ones(10)], label=["a"] * 30 + ["b"] * 10,
                         common_norm=True).render()
    areas = [np.trapezoid(*np.array(s["data"]).T[::-1]) for s in grouped["series"]]
    assert areas == pytest.approx([0.75, 0.25], abs=0.03)


def test_heatmap_cells_follow_rows_on_x_and_keep_nan_empty():
    m = np.array([[1.0, np.nan], [3.0, 4.0], [5.0, 6.0]])
    tree = mc.heatmap(m).render()
    cells = {(c[0], c[1]): c[2] for c in tree["series"][0]["data"]}
    assert cells[(0, 1)] is None and cells[(2, 0)] == 5.0
    assert len(tree["xAxis"][0]["data"]) == 3 and len(tree["yAxis"][0]["data"]) == 2
    vm = tree["visualMap"]
    assert (vm["min"], vm["max"]) == (1.0, 6.0)
    tree = mc.heatmap(np.array([[-1.0, 0.5]])).render()
    assert tree["visualMap"]["min"] == -tree["visualMap"]["max"]


@pytest.mark.parametrize("rows, columns, intervals", [(100, 3, [0, 0]), (101, 250, [1, 2]), (1000, 1, [9, 0])])
def test_heatmap_writes_at_most_a_hundred_labels_an_axis(rows, columns, intervals):
    tree = mc.heatmap(np.zeros((rows, columns))).render()
    assert [ax["axisLabel"]["interval"] for ax in tree["xAxis"] + tree["yAxis"]] == intervals
    # every label is kept in the data, the runtime writes one of every interval + 1
    assert len(tree["xAxis"][0]["data"]) == rows and len(tree["yAxis"][0]["data"]) == columns


def test_subplots_lay_charts_out_by_rows_and_columns():
    a = mc.barplot(x=["1", "2"], y=[1, 2])
    a.add_hline(y=1.5)
    b = mc.heatmap(np.ones((2, 3)))
    chart = mc.SubPlots([a, b], subplots_grid=[10, 10],
                        subplots_position=[[[0, 10], [0, 6]], [[0, 10], [7, 10]]])
    chart.set_title("Both")
    chart.set_xaxis(axis_name="shared name")
    tree = chart.render()
    g0, g1 = tree["grid"]
    assert float(g0["left"][:-1]) < float(g1["left"][:-1])
    assert g0["top"] == g1["top"]
    assert float(g0["width"][:-1]) > float(g1["width"][:-1])
    assert [ax["gridIndex"] for ax in tree["xAxis"]] == [0, 1]
    assert [(s["xAxisIndex"], s["yAxisIndex"]) for s in tree["series"]] == [(0, 0), (1, 1)]
    assert tree["series"][0]["markLine"]["data"][0]["yAxis"] == 1.5
    assert tree["visualMap"]["seriesIndex"] == [1]
    two = mc.SubPlots([b, mc.heatmap(np.eye(2))], subplots_grid=[1, 2],
                      subplots_position=[[[0, 1], [0, 1]], [[0, 1], [1, 2]]]).render()
    assert [vm["seriesIndex"] for vm in two["visualMap"]] == [[0], [1]]
    assert all(ax["name"] == "shared name" for ax in tree["xAxis"])
    assert tree["title"]["text"] == "Both"
    stacked = mc.SubPlots([a, a], subplots_grid=[2, 1],
                          subplots_position=[[[0, 1], [0, 1]], [[1, 2], [0, 1]]]).render()
    assert float(stacked["grid"][0]["top"][:-1]) < float(stacked["grid"][1]["top"][:-1])


@pytest.mark.parametrize("kwargs, message", [
    ({"subplots_position": [[[0, 1], [0, 1]]]}, "one entry per chart"),
    ({"subplots_grid": [2, 2], "subplots_position": [[[0, 3], [0, 1]], [[0, 1], [1, 2]]]}, "row range"),
    ({"subplots_grid": [2, 2], "subplots_position": [[[0, 1], [1, 1]], [[0, 1], [1, 2]]]}, "column range"),
    ({"subplots_grid": [0, 2]}, "positive"),
])
def test_subplots_refuse_bad_layouts(kwargs, message):
    charts = [mc.barplot(x=["a"], y=[1]), mc.barplot(x=["b"], y=[2])]
    with pytest.raises(ValueError, match=message):
        mc.SubPlots(charts, **kwargs)
    with pytest.raises(ValueError, match="two-dimensional"):
        mc.SubPlots([mc.scatter3Dplot(x=[1], y=[1], z=[1])])


def test_sharey_keeps_labels_on_the_leftmost_chart_only():
    a, b = mc.barplot(x=["a"], y=[1], orient="horizontal"), mc.barplot(x=["a"], y=[2], orient="horizontal")
    a.set_yaxis(axis_name="features")
    b.set_yaxis(axis_name="features")
    tree = mc.SubPlots([a, b], subplots_grid=[1, 2], sharey="row",
                       subplots_position=[[[0, 1], [0, 1]], [[0, 1], [1, 2]]]).render()
    assert tree["yAxis"][0]["name"] == "features"
    assert tree["yAxis"][1]["name"] == "" and tree["yAxis"][1]["axisLabel"]["show"] is False


@pytest.mark.parametrize("values, decimals", [
    ([1, 2, 3], 0),
    ([0.0, 0.5, 1.0], 2),
    ([0.001, 0.002, 0.0035], 5),
    ([1000.5, 2000.25], 0),
    ([np.nan, 0.25, 0.75], 3),
    ([], 0),
])
def test_auto_round_num(values, decimals):
    assert auto_round_num(np.array(values, dtype=float)) == decimals


def test_itemheight_shrinks_with_margins_and_title():
    free = get_itemheight(top=50, bottom="20%", height=400)
    assert free == get_itemheight(top="12.5%", bottom="20%", height=400)
    assert get_itemheight(top=50, bottom="20%", height=400, with_title=True) < free
    assert get_itemheight(top=50, bottom="20%", height=800) > free
    assert get_itemheight(top="90%", bottom="20%", height=100) == 20
    assert vars(mc)["plot"].utils.get_itemheight is get_itemheight


def test_tree_keeps_the_diagram_records():
    diagram = {"name": "root", "id": 0, "children": [{"name": "a", "id": 1, "lineStyle": {"color": "red"}}]}
    tree = mc.treeplot(tree_diagram=copy.deepcopy(diagram)).render()
    assert tree["series"][0]["data"] == [diagram]
    assert isinstance(tree["grid"], dict) and "xAxis" not in tree


def test_histogram_edges_are_not_written_as_raw_floats():
    tree = mc.histplot(x=np.linspace(0.40913507197592924, 2.419412302586675, 40), bins=10).render()
    axis = tree["xAxis"][0]
    # the axis spans the data exactly; its nice ticks are labelled, its raw ends are not
    assert axis["min"] == 0.40913507197592924 and axis["max"] == 2.419412302586675
    assert axis["axisLabel"]["showMinLabel"] is False and axis["axisLabel"]["showMaxLabel"] is False


@pytest.mark.parametrize("settings, text", [
    # a colour bar without handles carries its end values, under its title
    ({"title": "r", "map_min": -1, "map_max": 1}, ["r\n1", "-1"]),
    ({"map_min": 0.1234567, "map_max": 0.98765, "precision": 2}, ["0.99", "0.12"]),
    ({"map_min": 0.000123456, "map_max": 23953.2725}, ["2.395e+04", "0.0001235"]),
    # with handles the values stand at the handles, the title alone at the top
    ({"title": "v", "map_min": 0, "map_max": 3, "calculable": True}, ["v", ""]),
])
def test_colour_bars_show_their_numbers(settings, text):
    chart = mc.lineplot(x=[0, 1, 2], y=[0.66, 0.7, 0.72])
    chart.set_visualmap(**settings)
    assert chart.render()["visualMap"]["text"] == text


@pytest.mark.parametrize("lim, shown", [
    ((0.6551666666666667, 0.7283888888888889), (False, False)),
    ((0.6, 0.7283888888888889), (None, False)),
    ((0, 1), (None, None)),
    ((-2, 10), (None, None)),
    # ECharts ticks this span every 3: -2.5 and 10 are no ticks
    ((-2.5, 10), (False, False)),
])
def test_value_axis_ends_that_are_no_ticks_are_not_printed(lim, shown):
    chart = mc.lineplot(x=[0, 1, 2], y=[0.66, 0.7, 0.72])
    chart.set_yaxis(lim=lim)
    axis = chart.render()["yAxis"][0]
    # the range stays as given
    assert (axis["min"], axis["max"]) == lim
    assert (axis["axisLabel"].get("showMinLabel"), axis["axisLabel"].get("showMaxLabel")) == shown


@pytest.mark.parametrize("orient", ["TB", "LR"])
def test_tree_list_draws_one_series_per_root_side_by_side(orient):
    roots = [{"name": "a", "id": "0", "children": [{"name": "b", "id": "1"}, {"name": "c", "id": "2"}]},
             {"name": "d", "id": "0"}]
    tree = mc.treeplot(tree_diagram=copy.deepcopy(roots), orient=orient).render()
    assert [series["data"] for series in tree["series"]] == [[roots[0]], [roots[1]]]
    start, end = ("left", "right") if orient == "TB" else ("top", "bottom")
    bands = [(float(s[start].rstrip("%")), 100 - float(s[end].rstrip("%"))) for s in tree["series"]]
    # the bands do not overlap, and the tree with two leaves gets twice the room of the other
    assert bands[0][1] <= bands[1][0]
    np.testing.assert_allclose(bands[0][1] - bands[0][0], 2 * (bands[1][1] - bands[1][0]), rtol=1e-3)
    with pytest.raises(ValueError, match="at least one root"):
        mc.treeplot(tree_diagram=[])


def test_tree_nodes_hold_their_whole_text_and_whole_numbers_read_alike():
    long_line = "income <= 23953.2725 and more"
    tree = mc.treeplot({"name": "samples = [492.0, 758.0]\n" + long_line + "\nvalue = 0.5",
                        "children": [{"name": "[645, 1455]"}, {"name": "x <= 3.05"}]}).render()
    series = tree["series"][0]
    width, height = series["symbolSize"]
    # about 5.6 px a character at the labels' 10 px font, 13 px a line
    assert width >= 5.6 * len(long_line) and height >= 3 * 13
    root = series["data"][0]
    assert root["name"].splitlines()[0] == "samples = [492, 758]"
    assert [kid["name"] for kid in root["children"]] == ["[645, 1455]", "x <= 3.05"]


@pytest.mark.parametrize("width, wrapped", [(380, True), (1600, False)])
def test_long_group_labels_wrap_to_their_slot_instead_of_vanishing(width, wrapped):
    from vistana.plot.utils import fit_category_labels

    labels = ["region: 2.0 vs 1.0", "age < 48.63 vs >= 48.63"]
    chart = mc.barplot(x=labels, y=[1.02, 0.87])
    chart.set_xaxis(axis_name="Group")
    tree = chart.render()
    tree["figsize"] = {"width": width, "height": 320}
    label = fit_category_labels(tree)["xAxis"][0]["axisLabel"]
    if wrapped:
        # every label is drawn, broken into lines its slot holds, the axis name below them
        assert label["interval"] == 0 and label["hideOverlap"] is False and label["overflow"] == "break"
        assert label["width"] <= (width - 60) / 2 and tree["xAxis"][0]["nameGap"] > 28
    else:
        assert "width" not in label


def test_3d_vertical_axis_leaves_the_shared_corner_to_the_first_axis():
    # the vertical axis and the first axis start at one corner of the box: only one number stands there
    tree = mc.scatter3Dplot(x=[10, 80], y=[0, 150000], z=[300, 900]).render()
    label = tree["zAxis3D"]["axisLabel"]["formatter_func"]
    assert formatters.recognise(label) == formatters.formatter("after_first_tick")
    assert "formatter_func" not in tree["xAxis3D"]["axisLabel"]
    # a stored copy keeps it where the library puts it, and nowhere else
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert snapshot(tree)["zAxis3D"]["axisLabel"]["formatter_func"] == label
    with pytest.warns(UserWarning, match="never puts it there"):
        snapshot({"tooltip": {"formatter_func": label}})
