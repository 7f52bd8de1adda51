"""ShiftCompare: the worst-versus-base distance chart and its click-linked density chart."""

import types

import numpy as np
import pandas as pd
import pytest

from vistana.render.local_server import utils as server

from plovix.dashboard.utils.shift_compare import ShiftCompare
from plovix.data.dataset_store import DatasetStore


def suite_of(n_features, n=120):
    rng = np.random.default_rng(1)
    frame = pd.DataFrame(rng.normal(size=(n, n_features)), columns=["f%02d" % i for i in range(n_features)])
    frame["target"] = frame.iloc[:, 0] + rng.normal(scale=0.1, size=n)
    ds = DatasetStore(name="shift")
    ds.load_dataframe(frame)
    ds.set_task_type("Regression")
    ds.set_random_split(test_ratio=0.5, random_state=0)
    return types.SimpleNamespace(get_dataset=lambda: ds)


def data_info():
    return {"dataset1": "test", "dataset2": "test", "sample_idx1": list(range(20)),
            "sample_idx2": list(range(20, 60)), "name1": "Unreliable", "name2": "Reliable"}


def click(tree, feature):
    entry = server.lookup(tree["event"]["event_id"])
    index = tree["series"][0]["x_value"].index(feature)
    payload = {"key": entry.key, "series_index": 0, "data_index": index, "name": feature}
    return server.dispatch_click(payload, tree, entry.key)


def test_chart_value_and_click_link():
    ts = suite_of(12)
    shift = ShiftCompare(ts)
    info = data_info()
    extra = {"figsize": (450, 350), "link_id": "box-1"}
    before = np.geterr()
    result = shift.shift_compare(info, link_id="box-1", additional_info=extra, figsize=(4.5, 3.5))
    assert np.geterr() == before
    assert info == data_info()
    assert result.key == "" and list(result.value) == ["features", "value"]
    features = result.value["features"]
    # every feature, and the target ("target") none of them
    assert len(features) == len(result.value["value"]) == 12 and "target" not in features
    tree = result.options
    bars = tree["series"][0]
    assert bars["x_value"] == features[:10]
    # the first bar is marked as the chosen one (a click moves the mark), no bar coloured for good
    assert bars["selectedMode"] == "single" and bars["select"]["itemStyle"]["color"] == "#ff7f0e"
    assert [i for i, item in enumerate(bars["data"]) if item.get("selected")] == [0]
    assert all("color" not in item["itemStyle"] for item in bars["data"])
    assert tree["title"]["text"] == "PSI (Worst vs. Base)" and tree["yAxis"][0]["name"] == "PSI"
    assert tree["xAxis"][0]["axisLabel"]["rotate"] == 90
    assert tree["figsize"] == {"width": 450, "height": 350} and tree["event"]["link_id"] == "box-1"
    assert extra["options"] is shift.options_all and set(features) < set(shift.options_all["density"])

    kind, html, _ = click(tree, features[3])
    assert kind == "ok" and isinstance(html, str) and "chart_id" in html
    density = shift.options_all["density"][features[3]]
    assert density["legend"]["data"] == ["Worst", "Base"]
    assert density["figsize"] == {"width": 450, "height": 350}
    assert density["link_id"] == "box-1" and density["auto_size"] is False


@pytest.mark.parametrize("metric, figsize, extra", [
    ("KS", (8, 6, 1), None),
    ("WD1", (3, 2), {"figsize": (300, 200), "link_id": "L"}),
])
def test_metric_title_size_and_optional_extra_data(metric, figsize, extra):
    shift = ShiftCompare(suite_of(3))
    result = shift.shift_compare(data_info(), distance_metric=metric, figsize=figsize, link_id="L",
                                 additional_info=extra)
    tree = result.options
    assert tree["title"]["text"] == metric + " (Worst vs. Base)" and tree["yAxis"][0]["name"] == metric
    assert tree["figsize"] == {"width": figsize[0] * 100, "height": figsize[1] * 100}
    assert len(tree["series"][0]["data"]) == len(result.value["features"]) < 10
    # without extra data a click still draws the density chart into the box
    kind, _, _ = click(tree, result.value["features"][0])
    assert kind == "ok"
    assert shift.options_all["density"][result.value["features"][0]]["link_id"] == "L"


@pytest.mark.parametrize("kwargs, name", [
    ({"figsize": [8, 6]}, "figsize"),
    ({"distance_metric": None}, "distance_metric"),
    ({"additional_info": []}, "additional_info"),
])
def test_argument_types_refused(kwargs, name):
    with pytest.raises(TypeError, match=name):
        ShiftCompare(suite_of(3)).shift_compare(data_info(), **kwargs)
