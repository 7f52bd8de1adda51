import json
import re
import shutil
import subprocess

import pytest

import vistana as mc
from vistana.core import plain

OPTION = re.compile(r'<script type="application/json" id="([^"]+)" class="vistana-option">(.*?)</script>', re.S)
SCRIPT = re.compile(r'<script type="text/javascript">(.*?)</script>', re.S)


def page_option(page):
    found = OPTION.findall(page)
    assert len(found) == 1
    return json.loads(found[0][1])


def test_page_holds_the_tree_it_was_given(built):
    _, chart, _ = built
    tree = chart.render()
    page = mc.vistana_plot(tree, return_html=True, silent=True)
    assert page_option(page) == plain(tree)
    assert 'data-chart-id="%s"' % tree["chart_id"] in page
    assert 'height:%dpx' % tree["figsize"]["height"] in page


def test_page_size_and_gl_script_follow_the_tree():
    tree = mc.barplot(x=["a"], y=[1]).render()
    tree["figsize"] = {"width": 650.0, "height": 400}
    tree["auto_size"] = False
    page = mc.chart_html(tree)
    assert "width:650px;height:400px" in page
    assert '"gl"' not in page and "if (false)" in page
    assert "if (true)" in mc.chart_html(mc.scatter3Dplot(x=[1], y=[2], z=[3]).render())
    tree["figsize"] = {"width": "99%", "height": 400}
    assert 'style="width:99%;height:400px"' in mc.chart_html(tree)
    tree["figsize"] = {"width": "99%;background:url(x)", "height": 400}
    assert "url(" not in mc.chart_html(tree).split("<script")[0]


@pytest.mark.parametrize("where", ["title", "category", "axis name", "series name"])
def test_text_from_data_cannot_break_out_of_the_page(where):
    evil = '</script><img src=x onerror=alert(1)><!--&'
    if where == "category":
        chart = mc.barplot(x=[evil, "b"], y=[1, 2])
    elif where == "series name":
        chart = mc.barplot(x=["a", "b"], y=[1, 2], label=[evil, "b"])
    else:
        chart = mc.barplot(x=["a"], y=[1])
    if where == "title":
        chart.set_title(evil)
    if where == "axis name":
        chart.set_xaxis(axis_name=evil)
    tree = chart.render()
    page = mc.vistana_plot(tree, return_html=True, silent=True)
    assert evil not in page and "</script><img" not in page and "<!--" not in page
    # exactly the two script elements of the page close
    assert page.count("</script>") == 2
    assert page_option(page) == plain(tree)


def test_own_ids_and_style_are_escaped_in_attributes():
    tree = mc.barplot(x=["a"], y=[1]).render()
    tree["chart_id"] = '"><b>id'
    tree["style"] = {"overflow": "hidden", "backgroundColor": "#fff", "color": 'red"><b>x', "width": "1px;top:0"}
    page = mc.chart_html(tree)
    assert 'data-chart-id="&quot;&gt;&lt;b&gt;id"' in page
    assert "overflow:hidden" in page and "background-color:#fff" in page
    assert '<b>' not in page.split("<script")[0]
    assert "top:0" not in page.split("<script")[0]


def test_script_url_is_a_setting():
    try:
        mc.set_script_urls(echarts="http://localhost:8888/files/echarts.min.js")
        page = mc.chart_html(mc.barplot(x=["a"], y=[1]).render())
        assert "http://localhost:8888/files/echarts.min.js" in page
        assert mc.config.DEFAULT_ECHARTS_GL_URL in page
        with pytest.raises(ValueError):
            mc.set_script_urls(echarts="")
    finally:
        mc.reset_script_urls()
    assert mc.get_script_urls()["echarts"] == mc.config.DEFAULT_ECHARTS_URL
    assert "echarts@5" in mc.config.DEFAULT_ECHARTS_URL


def test_plot_displays_unless_silent(monkeypatch):
    shown = []
    monkeypatch.setattr("IPython.display.display", lambda obj: shown.append(obj))
    chart = mc.barplot(x=["a"], y=[1])
    tree = chart.render()
    assert mc.vistana_plot(tree, return_html=True, silent=True).startswith("<div")
    assert shown == []
    assert mc.vistana_plot(tree) is None
    assert mc.render.utils.vistana_plot is mc.vistana_plot
    chart.show()
    assert len(shown) == 2
    assert all(f'data-chart-id="{tree["chart_id"]}"' in obj.data for obj in shown)
    mc.Figure(chart_id="box-1", figsize=(8, 6)).show()
    assert '<div class="vistana-figure" id="box-1" style="width:800px' in shown[-1].data
    with pytest.raises(ValueError):
        mc.vistana_plot([tree])


NODE_HARNESS = r"""
const fs = require('fs');
const page = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const els = {};
function el(id, text) { const e = {id: id, style: {}, textContent: text || '', innerHTML: '',
  attrs: {}, getAttribute(k) { return this.attrs[k]; }, setAttribute(k, v) { this.attrs[k] = v; },
  addEventListener() {}, querySelectorAll() { return []; } }; els[id] = e; return e; }
const events = [];
global.CustomEvent = function (name, init) { this.type = name; this.detail = init.detail; };
global.vistanaBridge = (detail) => '<p>' + detail.selected + '</p>';
el(page.box); el(page.data, page.json);
if (page.linked) { el(page.linked); }
const drawn = [];
global.window = global;
global.addEventListener = () => {};
global.document = { dispatchEvent: (e) => events.push(e.detail), getElementById: (id) => els[id] || null, head: { appendChild(s) {
  global.echarts = fake; setTimeout(s.onload, 0); } }, createElement: () => ({}) };
const fake = { getInstanceByDom: () => null, init(target) { return { on(name, fn) {
  setTimeout(() => fn({name: 'b', value: [1, 'b'], seriesName: 's'}), 0); }, setOption(o) {
  const out = {target: target.id, option: o, formatted: null, label: null};
  if (o.tooltip && typeof o.tooltip.valueFormatter === 'function') {
    out.formatted = [o.tooltip.valueFormatter(1.234567), o.tooltip.valueFormatter([2.5, 'x']),
                     o.tooltip.valueFormatter(3), o.tooltip.valueFormatter('<b>')];
  }
  if (o.tooltip && typeof o.tooltip.formatter === 'function') {
    out.tip = o.tooltip.formatter({value: [0, 0, 0.123456]});
  }
  const ax = [].concat(o.yAxis || [])[0];
  if (ax && ax.axisLabel && typeof ax.axisLabel.formatter === 'function') {
    out.label = ax.axisLabel.formatter('a');
  }
  drawn.push(out); }, resize() {} }; } };
eval(page.script);
setTimeout(() => { process.stdout.write(JSON.stringify({drawn: drawn, events: events,
  filled: page.linked ? els[page.linked].innerHTML : null, hidden: els[page.box].style.display || ''})); }, 30);
"""


def run_page(tmp_path, page, linked=None):
    box = re.search(r'<div class="vistana-chart" id="([^"]+)"', page).group(1)
    data_id, text = OPTION.findall(page)[0]
    script = SCRIPT.findall(page)[0]
    job = tmp_path / "page.json"
    job.write_text(json.dumps({"box": box, "data": data_id, "json": text,
                                "script": script, "linked": linked}))
    harness = tmp_path / "harness.js"
    harness.write_text(NODE_HARNESS)
    out = subprocess.run(["node", str(harness), str(job)], capture_output=True, text=True, timeout=30)
    assert out.returncode == 0, out.stderr
    return json.loads(out.stdout)


@pytest.mark.skipif(shutil.which("node") is None, reason="needs node to run the page script")
def test_page_script_draws_the_option_with_functions_and_links(tmp_path):
    chart = mc.barstemplot(x=["a", "b"], y=[0.5, -0.2], value=[1.5, "</script>"])
    chart.set_tooltip(precision=2)
    chart.set_title("t")
    tree = chart.render()
    result = run_page(tmp_path, mc.chart_html(tree))
    (drawn,) = result["drawn"]
    option = drawn["option"]
    for key in ("chart_id", "figsize", "link_id", "auto_size", "style", "visualMap"):
        assert key not in option
    assert option["title"]["text"] == "t" and option["series"][0]["x_value"] == ["a", "b"]
    assert "valueFormatter_func" not in option["tooltip"]
    assert drawn["formatted"] == ["1.23", "2.50, x", "3", "&lt;b&gt;"]
    assert drawn["label"] == "a = 1.5"
    tree["link_id"] = "figure-box"
    result = run_page(tmp_path, mc.chart_html(tree), linked="figure-box")
    assert result["drawn"][0]["target"] == "figure-box" and result["hidden"] == "none"


@pytest.mark.skipif(shutil.which("node") is None, reason="needs node to run the page script")
def test_click_on_a_chart_with_an_event_reaches_the_bridge_and_fills_the_link(tmp_path):
    chart = mc.barplot(x=["a", "b"], y=[1, 2])
    chart.set_event(type_="click", event_id=None, func=lambda js, py: "<p>%s</p>" % js["selected"],
                    link_id="target-box", additional_info={"k": 1})
    tree = chart.render()
    event_id = tree["event"]["event_id"]
    assert event_id and tree["event"]["link_id"] == "target-box" and tree["event"]["task"] == "singleselect"
    result = run_page(tmp_path, mc.chart_html(tree), linked="target-box")
    assert result["events"] == [{"event_id": event_id, "link_id": "target-box", "task": "singleselect",
                                 "selected": "b", "value": [1, "b"], "series": "s"}]
    assert result["filled"] == "<p>b</p>"
    # the kernel side of the same click
    from vistana.render.local_server.utils import dispatch
    assert dispatch(event_id, {"selected": "a"}) == "<p>a</p>"
    assert mc.get_resource(event_id)["selected"] == "a"
    assert mc.render.local_server.utils.get_resource is mc.get_resource


def test_shared_data_is_handed_to_the_handler():
    seen = []
    mc.add_share_data(id="ev-shared", data={"func": lambda js, data: seen.append((js, data)) or "ok",
                                             "link_id": "box", "ts": "suite"})
    from vistana.render.local_server.utils import dispatch
    assert dispatch("ev-shared", {"selected": "f1"}) == "ok"
    assert seen[0][0] == {"selected": "f1"} and seen[0][1]["ts"] == "suite"
    with pytest.raises(ValueError):
        dispatch("ev-shared", {})


@pytest.mark.skipif(shutil.which("node") is None, reason="needs node to run the page script")
def test_heatmap_tooltip_names_the_cell_and_escapes_names(tmp_path):
    chart = mc.heatmap([[0.123456]], row_names=["<img src=x>"], col_names=["b&c"])
    chart.set_tooltip(precision=3)
    (drawn,) = run_page(tmp_path, mc.chart_html(chart.render()))["drawn"]
    assert drawn["tip"] == "&lt;img src=x&gt; / b&amp;c: <b>0.123</b>"
