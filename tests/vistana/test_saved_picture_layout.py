"""Saved pictures: date axes, integral category codes, colour bars and crowded labels."""

import re

import numpy as np
import pandas as pd

import vistana as mc
from vistana.save import draw_figure

from plovix.data.exploration.explore_pca import ExplorePCA
from plovix.data.utils.preprocess import as_time


def _drawn(options):
    from matplotlib.backends.backend_agg import FigureCanvasAgg

    fig = draw_figure(options)
    FigureCanvasAgg(fig).draw()
    return fig


def _labels(axis):
    return [t.get_text() for t in axis.get_ticklabels() if t.get_text()]


def test_a_time_axis_shows_dates():
    x = as_time(pd.date_range("2021-01-01", periods=40, freq="W").strftime("%Y-%m-%d"))
    chart = mc.lineplot(x=list(x), y=list(range(40)))
    chart.set_xaxis(axis_name="when", axis_type="time")
    fig = _drawn(chart.render())
    labels = _labels(fig.axes[0].xaxis)
    assert labels and all(re.fullmatch(r"20\d\d-\d\d(-\d\d)?", t) for t in labels), labels


def test_integral_category_codes_read_as_integers():
    fig = _drawn(mc.barplot(x=[1.0, 2.0, 3.0], y=[3, 1, 2]).render())
    assert _labels(fig.axes[0].xaxis) == ["1", "2", "3"]
    fig = _drawn(mc.barplot(x=[1.5, 2.0], y=[3, 1]).render())
    assert _labels(fig.axes[0].xaxis) == ["1.5", "2.0"]


def _boxes_overlap(a, b):
    return not (a.x1 <= b.x0 or b.x1 <= a.x0 or a.y1 <= b.y0 or b.y1 <= a.y0)


def test_pca_loadings_of_twelve_components_are_laid_out_apart():
    rng = np.random.default_rng(0)
    names = ["FEATURE_%d" % i for i in range(16)]
    options = ExplorePCA._visualize_pca_loadings(rng.normal(size=(12, 16)), names, 12,
                                                 np.sort(rng.random(12))[::-1] * 30)
    fig = _drawn(options)
    renderer = fig.canvas.get_renderer()
    plots = [ax for ax in fig.axes if ax.get_xticklabels()]
    colorbars = [ax for ax in fig.axes if ax.get_position().width < 0.05]
    assert colorbars
    for bar in colorbars:
        for ax in plots:
            if ax is not bar:
                assert not _boxes_overlap(bar.get_position(), ax.get_position())
    for ax in plots:
        for axis in (ax.xaxis, ax.yaxis):
            texts = [t for t in axis.get_ticklabels() if t.get_text()]
            boxes = [t.get_window_extent(renderer) for t in texts]
            for text, first, second in zip(texts, boxes, boxes[1:]):
                if text.get_rotation() % 90:
                    # slanted and anchored at their right ends: neighbours stand apart by their height
                    across = abs(second.x1 - first.x1) * np.sin(np.radians(text.get_rotation()))
                    assert across >= text.get_fontsize() * fig.dpi / 72
                else:
                    assert not _boxes_overlap(first, second)


def test_a_picture_of_several_trees_draws_every_node_once():
    roots = [{"name": "a", "id": "0", "children": [{"name": "b", "id": "1"}, {"name": "c", "id": "2"}]},
             {"name": "d", "id": "0", "children": [{"name": "e", "id": "1"}, {"name": "f", "id": "2"}]}]
    fig = _drawn(mc.treeplot(tree_diagram=roots).render())
    texts = sorted(t.get_text() for ax in fig.axes for t in ax.texts)
    assert texts == ["a", "b", "c", "d", "e", "f"]
    boxes = {t.get_text(): t.get_position()[0] for ax in fig.axes for t in ax.texts}
    # side by side: every node of the second tree right of every node of the first
    assert max(boxes[k] for k in "abc") < min(boxes[k] for k in "def")
