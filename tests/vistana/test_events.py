"""Click events, shared data, chart boxes and drawing in a kernel, without a browser."""

import json
import subprocess
import sys

import pytest

import vistana as mc
from vistana import runtime
from vistana.render import kernel as session, notebook, page
from vistana.render import utils as render
from vistana.render import widget as chart_widget
from vistana.render.local_server import utils as server


@pytest.fixture
def kernel(monkeypatch):
    """Pretend to run in a kernel: collect what would be displayed."""
    shown = []
    monkeypatch.setattr(notebook, "_shell", lambda: object())
    monkeypatch.setattr("IPython.display.display", lambda obj: shown.append(obj))
    session.reset_runtime()
    yield shown
    session.reset_runtime()


def _bars(labels=("a", "b", "c"), func=None, link_id="box1", info=None):
    chart = mc.barplot(x=list(labels), y=list(range(1, len(labels) + 1)))
    chart.set_event(func=func or (lambda js, py: None), link_id=link_id, additional_info=info)
    return chart


def test_bare_import_resolves_every_dotted_path():
    code = ("import vistana; vistana.render.utils.vistana_plot; vistana.render.local_server.utils.get_resource;"
            "vistana.plot.utils.get_itemheight; vistana.add_share_data; vistana.Figure;"
            "assert vistana.vistana_plot is vistana.render.utils.vistana_plot;"
            # the registry's older import path names the registry itself
            "import vistana.render.local_server.utils as old; from vistana.render.local_server import utils;"
            "assert old is utils is vistana.events")
    subprocess.run([sys.executable, "-c", code], check=True)


def test_set_event_assigns_one_id_that_every_render_carries():
    info = {"k": 1}
    chart = _bars(info=info)
    first, second = chart.render(), chart.render()
    event = first["event"]
    assert event == {"type_": "click", "event_id": event["event_id"], "link_id": "box1", "task": "singleselect"}
    assert second["event"] == event and second is not first and second["chart_id"] == first["chart_id"]
    json.dumps(first)  # no handler or extra data leaks into the tree
    assert server.lookup(event["event_id"]).py_input is info
    with pytest.raises(ValueError, match="unsupported event type"):
        chart.set_event(type_="hover", func=print)
    with pytest.raises(TypeError):
        chart.set_event(func="not callable")


def _click(tree, key, index, name=None, series=0):
    return {"key": key, "series_index": series, "data_index": index,
            "name": tree["series"][series]["x_value"][index] if name is None else name}


def test_click_runs_the_handler_with_the_registered_object_and_records_it():
    calls = []
    info = {"who": "info"}
    chart = _bars(func=lambda js, py: calls.append((js, py)) or "done", info=info)
    tree = render.snapshot(chart.render())
    entry = server.lookup(tree["event"]["event_id"])
    assert mc.get_resource(entry.event_id) == {}
    for index in (1, 2):
        kind, value, _ = server.dispatch_click(_click(tree, entry.key, index), tree, entry.key)
        assert (kind, value) == ("ok", "done")
    assert [js["selected"] for js, _ in calls] == ["b", "c"] and all(py is info for _, py in calls)
    assert calls[0][0]["value"] == 2.0 and calls[0][0]["data_index"] == 1
    state = mc.get_resource(entry.event_id)
    assert state["selected"] == "c"
    state["selected"] = "zzz"
    assert mc.get_resource(entry.event_id)["selected"] == "c"
    assert mc.get_resource("never-registered") == {}


@pytest.mark.parametrize("forge", [
    lambda p: "not a dict",
    lambda p: dict(p, key="0" * 32),
    lambda p: dict(p, data_index=3),
    lambda p: dict(p, data_index=-1),
    lambda p: dict(p, data_index=1.0),
    lambda p: dict(p, series_index=1),
    lambda p: dict(p, name="a"),
    lambda p: dict(p, name="<img src=x onerror=alert(1)>"),
    lambda p: dict(p, pad="x" * (17 * 1024)),
], ids=["not-dict", "unknown-key", "index-past-end", "negative-index", "float-index", "no-such-series",
        "other-name", "hostile-name", "oversized"])
def test_forged_clicks_call_nothing_and_change_nothing(forge):
    calls = []
    chart = _bars(func=lambda js, py: calls.append(js))
    tree = render.snapshot(chart.render())
    entry = server.lookup(tree["event"]["event_id"])
    assert server.dispatch_click(forge(_click(tree, entry.key, 1)), tree, entry.key) is None
    assert calls == [] and mc.get_resource(entry.event_id) == {}


def test_share_data_registered_again_replaces_the_handler_and_its_state():
    first, second = [], []
    mc.add_share_data(id="1700000000.5", data={"func": lambda js, d: first.append(d), "link_id": "L"})
    tree = {"chart_id": None, "series": [{"type": "bar", "x_value": ["f1", "f2"], "data": [1, 2]}],
            "event": {"type_": "click", "event_id": "1700000000.5", "link_id": "L", "task": "singleselect"}}
    key = server.lookup("1700000000.5").key
    server.dispatch_click(_click(tree, key, 0), tree, key)
    assert mc.get_resource("1700000000.5")["selected"] == "f1"
    data = {"func": lambda js, d: second.append(d), "link_id": "L"}
    mc.add_share_data(id="1700000000.5", data=data)
    assert mc.get_resource("1700000000.5") == {}
    # the old chart's key is gone with the old registration
    assert server.dispatch_click(_click(tree, key, 1), tree, key)[0] == "refused"
    key = server.lookup("1700000000.5").key
    server.dispatch_click(_click(tree, key, 1), tree, key)
    assert first and second == [data] and second[0] is data
    with pytest.raises(TypeError):
        mc.add_share_data(id="x", data={"link_id": "L"})


def test_registry_is_bounded_and_forgets_the_oldest(monkeypatch):
    monkeypatch.setattr(server, "LIMIT", 3)
    ids = ["bound-%d" % i for i in range(5)]
    for i in ids:
        mc.add_share_data(id=i, data={"func": print})
    assert [server.lookup(i) is not None for i in ids] == [False, False, True, True, True]
    assert mc.get_resource(ids[0]) == {}


def _handler_result(kind):
    if kind == "chart":
        reply = mc.barplot(x=["r"], y=[1])
        reply.set_title("reply")
        return lambda js, py: mc.vistana_plot(reply.render(), return_html=True, silent=True)
    if kind == "text":
        return lambda js, py: "No llm for this feature"
    if kind == "raise":
        def fail(js, py):
            raise KeyError("no density for " + js["selected"])
        return fail
    return lambda js, py: None


@pytest.mark.parametrize("kind", ["chart", "text", "raise", "none"])
def test_widget_click_fills_the_box_or_leaves_it(kernel, kind):
    box = chart_widget.ChartWidget.box("box-%s" % kind, "300px", "200px")
    before = render.snapshot(mc.barplot(x=["old"], y=[1]).render())
    box.set_tree(before)
    chart = _bars(func=_handler_result(kind), link_id="box-%s" % kind)
    mc.vistana_plot(chart.render())
    (w,) = [obj for obj in kernel if isinstance(obj, chart_widget.ChartWidget)]
    w.vue_click(_click(w._tree, w.event_key, 2))
    assert mc.get_resource(chart.event["event_id"])["selected"] == "c"
    assert w.done == 1
    if kind == "chart":
        assert json.loads(box.tree)["title"]["text"] == "reply" and w.error == ""
    elif kind == "text":
        assert box.tree == "" and box.text == "No llm for this feature"
    else:
        assert json.loads(box.tree) == before
    assert w.error == ("KeyError: 'no density for c'" if kind == "raise" else "")


def test_drawing_in_a_kernel(kernel):
    plain = mc.barplot(x=["a"], y=[1])
    plain.set_title("first")
    tree = plain.render()
    mc.vistana_plot(tree)
    tree["title"]["text"] = "changed later"
    mc.vistana_plot(mc.barplot(x=["b"], y=[2]).render())
    first, second = kernel
    # the first output of the session carries the runtime, later ones only their chart
    assert 'class="vistana-runtime"' in first.data and 'class="vistana-runtime"' not in second.data
    assert len(second.data) < 20000
    assert render.trees_in_html(first.data)[0]["title"]["text"] == "first"
    kernel.clear()
    # a tree linked to a live box fills it and shows nothing new
    mc.Figure(chart_id="link-box", figsize=(4.5, "x")).show()
    (box,) = kernel
    assert box.box_style["width"] == "450px" and box.box_style["height"] == "%dpx" % mc.config.DEFAULT_FIGSIZE["height"]
    linked = mc.barplot(x=["z"], y=[1]).render()
    linked["link_id"] = "link-box"
    mc.vistana_plot(linked)
    assert kernel == [box] and json.loads(box.tree)["series"][0]["x_value"] == ["z"]
    # a link to no live box gets a box of its own
    linked["link_id"] = "gone"
    mc.vistana_plot(linked)
    assert len(kernel) == 2 and "vistana-option" in kernel[1].data
    assert mc.vistana_plot(linked, silent=True) is None and len(kernel) == 2


@pytest.mark.parametrize("bad, error", [
    ({"chart_id": "c", "series": [{"data": [object()]}]}, TypeError),
    ({"a": {"chart_id": "c"}}, ValueError),
    ([{"chart_id": "c"}], ValueError),
])
def test_bad_trees_fail_before_anything_is_shown(kernel, bad, error):
    with pytest.raises(error) as info:
        mc.vistana_plot(bad)
    if error is TypeError:
        assert "options['series'][0]['data'][0]" in str(info.value)
    assert kernel == []


@pytest.mark.parametrize("figsize, width", [
    ((4.5, 3.0), "450px"),
    (("99%", 3.0), "99%"),
    (("1px;background:url(x)", 3), "%dpx" % mc.config.DEFAULT_FIGSIZE["width"]),
])
def test_figure_box_sizes(figsize, width):
    box = mc.Figure(chart_id="b1", figsize=figsize)
    assert box.width == width and box.height == "300px"
    assert "url(" not in box.html()
    with pytest.raises(TypeError):
        mc.Figure(chart_id="", figsize=(1, 1))
    with pytest.raises(TypeError):
        mc.Figure(chart_id="b", figsize=(1, 2, 3))


def test_hostile_labels_stay_data_in_the_widget_and_the_page():
    evil = "</script><img src=x onerror=alert(1)>"
    chart = _bars(labels=(evil, "b", "c"))
    chart.set_title(evil)
    w = chart_widget.ChartWidget.for_tree(render.snapshot(chart.render()))
    assert json.loads(w.tree)["title"]["text"] == evil
    # the template shows texts through interpolation only, never as markup
    assert "v-html" not in w.template and "innerHTML" not in w.template
    page = mc.chart_html(chart.render())
    assert evil not in page and render.trees_in_html(page)[0]["series"][0]["x_value"][0] == evil


def test_runtime_comes_from_an_installed_package():
    files = runtime.runtime_files()
    assert files["echarts"].is_file() and files["echarts_gl"].is_file()
    # the option trees are written for ECharts 5
    assert files["version"].split(".")[0] == "5"
    script = page.runtime_script(gl=True)
    assert script.lower().count("</script") == 1 and "<!--" not in script


def test_drawings_are_bounded_and_closed_with_their_registration(kernel, monkeypatch):
    monkeypatch.setattr(server, "WIDGETS_PER_EVENT", 2)
    monkeypatch.setattr(server, "LIMIT", 2)
    tree = _bars().render()
    for _ in range(3):
        mc.vistana_plot(tree)
    drawn = [w for w in kernel if isinstance(w, chart_widget.ChartWidget)]
    assert [w.comm is None for w in drawn] == [True, False, False]
    _bars()
    _bars()  # evicts the first registration
    assert server.lookup(tree["event"]["event_id"]) is None and all(w.comm is None for w in drawn)


@pytest.mark.parametrize("figsize, expected", [
    ((8, 6), {"width": 800, "height": 600}),
    (("99%", 3.5), {"width": "99%", "height": 350.0}),
    ((6.5, 4), {"width": 650.0, "height": 400}),
])
def test_figsize_reads_inches_and_keeps_a_text_width(figsize, expected):
    chart = mc.barplot(x=["a"], y=[1])
    chart.set_figsize(figsize=figsize)
    tree = chart.render()
    assert tree["figsize"] == expected and tree["style"] == {}
    assert [type(v) for v in tree["figsize"].values()] == [type(v) for v in expected.values()]


def test_imports_flow_one_way():
    # option trees know no drawing, the runtime module only finds files, drawing never feeds back
    import ast
    import pathlib

    root = pathlib.Path(mc.__file__).parent

    def imported(path):
        names = set()
        for node in ast.walk(ast.parse(path.read_text())):
            if isinstance(node, ast.ImportFrom) and node.level:
                base = path.relative_to(root).parent.parts[:len(path.relative_to(root).parent.parts) - node.level + 1]
                mod = ".".join(base + tuple((node.module or "").split("."))).strip(".")
                names.update([mod] if node.module else [".".join(base + (a.name,)) for a in node.names])
        return names

    tree_layer = ["core.py", "config.py", "formatters.py", "layout.py", "events.py"] + \
        ["plot/" + p.name for p in (root / "plot").glob("*.py")]
    for name in tree_layer:
        assert not {m for m in imported(root / name) if m.split(".")[0] in ("render", "save")}, name
    assert imported(root / "runtime.py") == set()
    for path in (root / "render").glob("*.py"):
        assert not {m for m in imported(path) if m.split(".")[0] == "save"}, path
    assert "render.notebook" not in imported(root / "render" / "widget.py")
    assert "render.widget" not in imported(root / "render" / "page.py")
