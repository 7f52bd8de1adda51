import numpy as np
import pytest

import vistana as mc


def _barstem():
    c = mc.barstemplot(x=["a", "b", "c"], y=[0.5, -0.2, 0.1], value=[1.5, "x", 3], stem_value=[0.3, -0.4, 0.2])
    return c


def _subplots():
    top = mc.barplot(x=["1", "2", "3"], y=[0.5, 0.7, 0.6])
    top.set_xaxis(show=False)
    top.add_hline(y=0.6, line_type="dashed", color="red")
    low = mc.barplot(x=["1", "2", "3"], y=[10, 20, 30])
    low.set_xaxis(axis_name="Cluster ID")
    chart = mc.SubPlots([top, low], subplots_grid=[10, 10],
                        subplots_position=[[[1, 10], [0, 6.5]], [[1, 10], [7, 10]]])
    chart.set_title("Cluster Performance")
    return chart


def _tree():
    diagram = {"name": "x <= 1", "id": 0, "children": [
        {"name": "leaf a", "id": 1, "lineStyle": {"color": "red"}},
        {"name": "y <= 2", "id": 2, "children": [{"name": "c", "id": 3}, {"name": "d", "id": 4}]}]}
    return mc.treeplot(tree_diagram=diagram)


_rng = np.random.default_rng(0)
_x = _rng.normal(size=200)
_y = _x + _rng.normal(size=200)

# name -> (builder call, the series types the chart must hold)
BUILDERS = {
    "bar": (lambda: mc.barplot(x=["a", "b", "c"], y=[3, 1, 2]), {"bar"}),
    "bar_grouped": (lambda: mc.barplot(x=["a", "a", "b"], y=[1, 2, 3], label=["m1", "m2", "m1"],
                                       orient="vertical"), {"bar"}),
    "bar_horizontal": (lambda: mc.barplot(x=np.array(["f1", "f2"]), y=np.array([0.2, 0.4]),
                                          orient="horizontal"), {"bar"}),
    "line": (lambda: mc.lineplot(np.linspace(0, 1, 5), np.arange(5.0)), {"line"}),
    "line_labels": (lambda: mc.lineplot(np.r_[0:3, 0:3], np.arange(6.0), label=["a"] * 3 + ["b"] * 3,
                                        symbol="circle"), {"line"}),
    "scatter": (lambda: mc.scatterplot(x=_x, y=_y, smoother_order=1), {"scatter", "line"}),
    "scatter_color": (lambda: mc.scatterplot(x=_x, y=_y, samples_color=_x, allow_large=False), {"scatter"}),
    "hist": (lambda: mc.histplot(_x, bins=12), {"bar"}),
    "kde": (lambda: mc.kdeplot(x=_x, label=np.where(_x > 0, "p", "n"), common_norm=False, fill_area=True),
            {"line"}),
    "box": (lambda: mc.boxplot(x=np.repeat([0.1, 0.2], 100), y=_y, label=np.tile(["m1", "m2"], 100),
                               orient="vertical", outliers=False), {"boxplot"}),
    "box_outliers": (lambda: mc.boxplot(x=np.where(_x > 0, "p", "n"), y=_y * 3, orient="horizontal",
                                        outliers=True), {"boxplot", "scatter"}),
    "heatmap": (lambda: mc.heatmap(_rng.normal(size=(3, 4)), row_names=list("abc"), col_names=list("wxyz"),
                                   show_label=True), {"heatmap"}),
    "heatmap_extent": (lambda: mc.heatmap(data=_rng.random((5, 4)), extent=[0, 1, 10, 20]), {"heatmap"}),
    "barstem": (_barstem, {"bar", "line"}),
    "tree": (_tree, {"tree"}),
    "scatter3d": (lambda: mc.scatter3Dplot(x=_x, y=_y, z=_x * _y, samples_color=_y), {"scatter3D"}),
    "scatter3d_label": (lambda: mc.scatter3Dplot(x=_x, y=_y, z=_x, label=np.where(_x > 0, "p", "n"),
                                                 sampling=False), {"scatter3D"}),
    "subplots": (_subplots, {"bar"}),
    "parallel": (lambda: mc.parallelplot([[1, "a", 0.5], [2, "b", 0.7]], columns=["n", "k", "score"],
                                         color_by="score"), {"parallel"}),
}


@pytest.fixture(params=sorted(BUILDERS))
def built(request):
    make, types = BUILDERS[request.param]
    return request.param, make(), types
