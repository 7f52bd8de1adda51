import xml.etree.ElementTree as ET

import numpy as np
import pytest
from PIL import Image

import vistana as mc


@pytest.mark.parametrize("fmt", ["png", "jpg", "svg"])
def test_every_chart_type_saves_a_readable_picture(built, fmt, tmp_path, picture_check):
    name, chart, _ = built
    chart.set_title("Chart of $price & <b>")
    tree = chart.render()
    tree["figsize"] = {"width": 500, "height": 350}
    path = mc.vistana_save(tree, file_name=str(tmp_path / "deep" / "er" / name), format=fmt)
    assert path == str(tmp_path / "deep" / "er" / name) + "." + fmt
    if fmt == "svg":
        root = ET.parse(path).getroot()
        assert root.tag.endswith("svg") and root.get("width").startswith("360")
    else:
        with Image.open(path) as im:
            assert im.format == ("PNG" if fmt == "png" else "JPEG")
        # not a blank page, and every series of one colour is drawn
        picture_check(path, 500, 350, tree)


def _colour_share(path, rgb, tol=40):
    with Image.open(path) as im:
        px = np.asarray(im.convert("RGB"), dtype=int)
    return (np.abs(px - np.array(rgb)).sum(axis=2) < tol).mean()


def test_picture_follows_edits_of_the_rendered_tree(tmp_path):
    tree = mc.barplot(x=["a", "b", "c"], y=[3, 2, 1]).render()
    path = mc.vistana_save(tree, file_name=str(tmp_path / "plain"), format="png")
    assert _colour_share(path, (0, 255, 0)) == 0
    tree["series"][0]["data"][1]["itemStyle"]["color"] = "#00ff00"
    path = mc.vistana_save(tree, file_name=str(tmp_path / "edited"), format="png")
    assert _colour_share(path, (0, 255, 0)) > 0.01
    tree["figsize"] = {"width": 300.0, "height": 200}
    path = mc.vistana_save(tree, file_name=str(tmp_path / "small"), format="png")
    with Image.open(path) as im:
        assert im.size == (300, 200)


def test_reference_line_and_legend_are_drawn(tmp_path):
    chart = mc.barplot(x=["a", "b"], y=[1, 2], label=["m1", "m2"])
    chart.add_hline(1.5, color="#ff00ff")
    chart.set_legend(title="Model")
    tree = chart.render()
    path = mc.vistana_save(tree, file_name=str(tmp_path / "lines"), format="png")
    assert _colour_share(path, (255, 0, 255)) > 0.001
    fig = mc.save.draw_figure(tree)
    texts = [t.get_text() for t in fig.legends[0].get_texts()]
    assert texts == ["m1", "m2"]
    assert any(t.get_text() == "Model" for t in fig.texts)


def test_drawing_keeps_titles_axis_names_and_categories():
    chart = mc.barplot(x=["low", "high"], y=[1, 2], orient="horizontal")
    chart.set_title("Importance")
    chart.set_xaxis(axis_name="Score")
    chart.set_yaxis(axis_name="Feature")
    fig = mc.save.draw_figure(chart.render())
    ax = fig.axes[0]
    assert ax.get_xlabel() == "Score" and ax.get_ylabel() == "Feature"
    assert [t.get_text() for t in ax.get_yticklabels()] == ["low", "high"]
    assert any(t.get_text() == "Importance" for t in fig.texts)
    sub = mc.SubPlots([chart, mc.heatmap(np.eye(2))], subplots_grid=[1, 2],
                      subplots_position=[[[0, 1], [0, 1]], [[0, 1], [1, 2]]]).render()
    fig = mc.save.draw_figure(sub)
    plots = [a for a in fig.axes if a.get_label() != "<colorbar>"]
    left, right = plots[0].get_position(), plots[1].get_position()
    assert left.x1 <= right.x0 and abs(left.y0 - right.y0) < 0.1


@pytest.mark.parametrize("kwargs, message", [
    ({"format": "gif"}, "format"),
    ({"format": None}, "format"),
    ({"file_name": ""}, "file_name"),
])
def test_save_refuses_bad_arguments(kwargs, message, tmp_path):
    tree = mc.barplot(x=["a"], y=[1]).render()
    args = {"file_name": str(tmp_path / "x"), "format": "png"}
    args.update(kwargs)
    with pytest.raises(ValueError, match=message):
        mc.vistana_save(tree, **args)
    with pytest.raises(ValueError):
        mc.vistana_save([tree], file_name=str(tmp_path / "x"))


def test_trimmed_category_axis_keeps_each_bar_with_its_name():
    # results keep the last n categories of a horizontal bar chart's axis before drawing
    tree = mc.barplot(x=["f1", "f2", "f3", "f4"], y=[1, 2, 3, 4], orient="horizontal").render()
    tree["yAxis"][0]["data"] = tree["yAxis"][0]["data"][-2:]
    ax = mc.save.draw_figure(tree).axes[0]
    assert [t.get_text() for t in ax.get_yticklabels()] == ["f3", "f4"]
    bars = sorted((round(p.get_y() + p.get_height() / 2), p.get_width()) for p in ax.patches)
    assert bars == [(0, 3.0), (1, 4.0)]


@pytest.mark.parametrize("names, width, rotation", [
    (["a", "b", "c"], 600, 0.0),
    (["component number %d" % i for i in range(6)], 600, 45.0),
    (["a rather long category name %d" % i for i in range(9)], 200, 90.0),
])
def test_crowded_category_labels_are_turned(names, width, rotation):
    tree = mc.barplot(x=names, y=np.arange(len(names), dtype=float)).render()
    tree["figsize"] = {"width": width, "height": 300}
    fig = mc.save.draw_figure(tree)
    assert {t.get_rotation() for t in fig.axes[0].get_xticklabels()} == {rotation}


@pytest.mark.parametrize("given, fmt, written", [
    ("bar.png", "png", "bar.png"),
    ("bar.PNG", "png", "bar.PNG"),
    ("bar.jpeg", "jpg", "bar.jpeg"),
    ("bar.jpg", "jpeg", "bar.jpg"),
    ("bar", "svg", "bar.svg"),
    ("bar.v2", "png", "bar.v2.png"),
    # another format's extension is part of the name
    ("bar.png", "svg", "bar.png.svg"),
])
def test_a_name_with_the_extension_is_taken_as_it_is(given, fmt, written, tmp_path):
    tree = mc.barplot(x=["a"], y=[1]).render()
    path = mc.vistana_save(tree, file_name=str(tmp_path / given), format=fmt)
    assert path == str(tmp_path / written)
    assert sorted(p.name for p in tmp_path.iterdir()) == [written]


def test_the_picture_check_sees_a_series_left_out(tmp_path, picture_check):
    tree = mc.barplot(x=["a", "b"], y=[1, 2], label=["m1", "m2"]).render()
    colours = [s["itemStyle"]["color"] for s in tree["series"]]
    assert len(set(colours)) == 2
    path = mc.vistana_save(tree, file_name=str(tmp_path / "both"))
    picture_check(path, 600, 450, tree)
    fewer = dict(tree, series=tree["series"][:1])
    path = mc.vistana_save(fewer, file_name=str(tmp_path / "one"))
    with pytest.raises(AssertionError, match="no series drawn"):
        picture_check(path, 600, 450, tree)
    blank = dict(tree, series=[], xAxis=[], yAxis=[], title={"text": ""})
    path = mc.vistana_save(blank, file_name=str(tmp_path / "blank"))
    with pytest.raises(AssertionError):
        picture_check(path, 600, 450)


def test_picture_draws_the_chosen_bar_in_its_highlight(tmp_path):
    from vistana.plot.utils import select_bar

    tree = mc.barplot(x=["a", "b", "c"], y=[3, 2, 1]).render()
    select_bar(tree["series"][0], 1, "#00ff00")
    chosen = mc.vistana_save(tree, file_name=str(tmp_path / "chosen"), format="png")
    # one bar of three in the highlight, none once nothing is chosen
    assert 0.01 < _colour_share(chosen, (0, 255, 0)) < _colour_share(chosen, (59, 111, 182))
    select_bar(tree["series"][0], None, None)
    plain = mc.vistana_save(tree, file_name=str(tmp_path / "plain"), format="png")
    assert _colour_share(plain, (0, 255, 0)) == 0 and "select" not in tree["series"][0]
