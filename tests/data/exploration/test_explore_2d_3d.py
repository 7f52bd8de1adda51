import numpy as np
import pandas as pd
import pytest

from plovix.data.exploration.explore2d import Explore2D
from plovix.data.exploration.explore3d import Explore3D


def _points(opts):
    return [p for s in opts["series"] if s["type"].startswith("scatter") for p in s["data"]]


@pytest.mark.parametrize("fx,fy,kind", [
    ("a", "b", "scatter"),
    ("when", "b", "scatter"),
    ("grp", "a", "boxplot"),
    ("a", "grp", "boxplot"),
    ("cat", "grp", "bar"),
])
def test_chart_follows_the_pair_of_types(toy, fx, fy, kind):
    opts = Explore2D(toy).run(feature_x=fx, feature_y=fy).options
    assert opts["series"][0]["type"] == kind
    assert opts["xAxis"][0]["axisLine"] == {"show": False} and opts["yAxis"][0]["axisLine"] == {"show": False}


def test_scatter_drops_rows_with_gaps_in_used_columns_only(toy):
    opts = Explore2D(toy).run(feature_x="a", feature_y="b", smoother_order=1).options
    assert len(_points(opts)) == 38  # NaN at row 3 and inf at row 5
    assert any(s["type"] == "line" for s in opts["series"])
    assert opts["xAxis"][0]["name"] == "a" and opts["yAxis"][0]["name"] == "b"
    # a colour column with a gap drops one more row
    opts = Explore2D(toy).run(feature_x="a", feature_y="b", feature_color="cat").options
    assert len(_points(opts)) == 37 and opts["legend"]["title"] == "cat"


def test_numerical_colour_scale_spans_the_colour_values(toy):
    opts = Explore2D(toy).run(feature_x="a", feature_y="b", feature_color="c").options
    vm = opts["visualMap"]
    vm = vm[0] if isinstance(vm, list) else vm
    colours = [p[2] for p in _points(opts)]
    assert vm["min"] == pytest.approx(min(colours)) and vm["max"] == pytest.approx(max(colours))


@pytest.mark.parametrize("fx,fy", [("a", "when"), ("mix", "a"), ("when", "grp")])
def test_unsupported_pairs(toy, fx, fy):
    kinds = dict(zip(toy.all_feature_names, toy.all_feature_types))
    msg = "The type of %s is %s, and the type of %s is %s which is not supported." % (fx, kinds[fx], fy, kinds[fy])
    with pytest.raises(ValueError) as err:
        Explore2D(toy).run(feature_x=fx, feature_y=fy)
    assert str(err.value) == msg


def test_colour_type_is_checked_for_scatter_only(toy):
    with pytest.raises(ValueError, match=r"^Unsupported feature_type for coloring variable mix$"):
        Explore2D(toy).run(feature_x="a", feature_y="b", feature_color="mix")
    Explore2D(toy).run(feature_x="grp", feature_y="a", feature_color="mix")


def test_category_pairs_are_shares_of_all_rows_grouped_on_full_texts(make_dataset):
    prefix = "p" * 40
    frame = pd.DataFrame({"x": [prefix + "1", prefix + "2", prefix + "2", "short"],
                          "y": ["u", "u", "v", "v"]})
    opts = Explore2D(make_dataset(frame, ["categorical", "categorical"])).run(feature_x="x", feature_y="y").options
    bars = {(s["name"], x): d["value"] if isinstance(d, dict) else d
            for s in opts["series"] for x, d in zip(s["x_value"], s["data"]) if d is not None}
    bars = {k: v for k, v in bars.items() if v}
    assert bars == {("u", prefix + "1"): 0.25, ("u", prefix + "2"): 0.25, ("v", prefix + "2"): 0.25,
                    ("v", "short"): 0.25}
    assert opts["yAxis"][0]["name"] == "Percentage" and opts["legend"]["title"] == "y"


def test_three_d_box_colours_and_refusals(toy):
    opts = Explore3D(toy).run(feature_x="a", feature_y="b", feature_z="when", feature_color="grp").options
    assert opts["grid3D"]["boxWidth"] == opts["grid3D"]["boxHeight"] == opts["grid3D"]["boxDepth"] == 120
    assert opts["legend"]["title"] == "grp" and len(_points(opts)) == 38
    opts = Explore3D(toy).run(feature_x="a", feature_y="a", feature_z="a", feature_color="c").options
    vm = opts["visualMap"][0] if isinstance(opts["visualMap"], list) else opts["visualMap"]
    assert vm["calculable"] is True
    with pytest.raises(ValueError, match="coloring variable when"):
        Explore3D(toy).run(feature_x="a", feature_y="b", feature_z="c", feature_color="when")
