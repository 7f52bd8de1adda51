"""Clickable charts in real notebook pages: offline runtime, click round trip, linked boxes."""

import json

import pytest

from harness import wait_until

pytestmark = pytest.mark.browser

SETUP = """
import json, vistana, ipywidgets as w, ipyvuetify as v
from vistana.render.local_server.utils import get_resource
LOG = {log!r}
INFO = {{"who": "info"}}
def handler(js_input, py_input):
    with open(LOG, "a") as f:
        f.write(json.dumps({{"selected": js_input["selected"], "same": py_input is INFO}}) + "\\n")
    reply = vistana.barplot(x=["reply-" + js_input["selected"]], y=[5])
    reply.set_title("reply " + js_input["selected"])
    return vistana.vistana_plot(reply.render(), return_html=True, silent=True)
"""

CHART = """
chart = vistana.barplot(x={labels!r}, y=[1, 2, 3])
chart.set_title({title!r})
chart.set_event(func={func}, link_id="box1", additional_info=INFO)
tree = chart.render()
EID = tree["event"]["event_id"]
out1, out2 = w.Output(), w.Output()
row = v.Row(children=[v.Card(children=[out1], class_="card1"), v.Card(children=[out2], class_="card2")])
with out1:
    vistana.vistana_plot(tree)
with out2:
    vistana.Figure(chart_id="box1", figsize=(3, 2)).show()
row
"""

# page coordinates of the middle of bar `index` of the chart inside `sel`
BAR_XY = """([sel, index]) => {
  const el = document.querySelector(sel + ' .vistana-chart');
  const chart = el && window.echarts && window.echarts.getInstanceByDom(el);
  if (!chart) { return null; }
  el.scrollIntoView({block: 'center'});
  const opt = chart.getOption();
  const item = opt.series[0].data[index];
  const value = (item && typeof item === 'object') ? item.value : item;
  const p = chart.convertToPixel({seriesIndex: 0}, [index, value / 2]);
  const r = el.getBoundingClientRect();
  return [r.left + p[0], r.top + p[1]];
}"""

BOX_TITLE = """() => {
  const el = document.querySelector('.card2 .vistana-chart');
  const chart = el && window.echarts && window.echarts.getInstanceByDom(el);
  if (!chart) { return null; }
  const t = chart.getOption().title;
  return t && t[0] ? t[0].text : null;
}"""


def _ready(nb, sel):
    nb.wait_for("(sel) => { const el = document.querySelector(sel + ' .vistana-chart');"
                " return !!el && +el.getAttribute('data-vistana-ready') > 0; }", arg=sel)


def _click(nb, sel, index):
    xy = nb.wait_for(BAR_XY, arg=[sel, index])
    nb.click_chart(xy)


def _lines(path):
    return [json.loads(x) for x in path.read_text().splitlines()] if path.exists() else []


def test_click_fills_the_linked_box_and_is_recorded(notebook):
    log = notebook.root / "clicks1.jsonl"
    nb = notebook.run([SETUP.format(log=str(log)),
                       CHART.format(labels=["a", "b", "c"], title="drift", func="handler"),
                       "print(json.dumps(get_resource(EID)))"])
    assert nb.output_text(2).strip() == "{}"
    _ready(nb, ".card1")
    _click(nb, ".card1", 1)
    wait_until(lambda: _lines(log), 30, "the handler's line")
    assert nb.wait_for(BOX_TITLE) == "reply b"
    assert _lines(log) == [{"selected": "b", "same": True}]
    nb.run_cell(2)
    assert json.loads(nb.output_text(2))["selected"] == "b"
    # the page never loaded anything from outside the server
    assert nb.guard.blocked == []
    nb.screenshot("filled")


def test_click_still_works_after_the_row_is_rebuilt(notebook):
    log = notebook.root / "clicks2.jsonl"
    nb = notebook.run([SETUP.format(log=str(log)),
                       CHART.format(labels=["a", "b", "c"], title="drift", func="handler"),
                       "kids = list(row.children)\nrow.children = []",
                       "row.children = kids",
                       "print(json.dumps(get_resource(EID)))"])
    _ready(nb, ".card1")
    _click(nb, ".card1", 2)
    assert nb.wait_for(BOX_TITLE) == "reply c"
    assert _lines(log) == [{"selected": "c", "same": True}]
    # the second box view shows the reply too, and one chart lives per box
    assert nb.page.evaluate("() => window.__vistana.live(document.querySelector('.card1'))") == 1
    assert nb.page.evaluate("() => window.__vistana.live(document.querySelector('.card2'))") == 1
    _click(nb, ".card1", 0)
    nb.wait_for(BOX_TITLE.replace("return t && t[0] ? t[0].text : null;",
                                  "return t && t[0] && t[0].text === 'reply a';"))
    nb.run_cell(4)
    assert json.loads(nb.output_text(4))["selected"] == "a"
    nb.screenshot("rebuilt")


def test_raising_handler_keeps_the_box_and_shows_one_error_line(notebook):
    log = notebook.root / "clicks3.jsonl"
    nb = notebook.run([SETUP.format(log=str(log)) + "\ndef broken(js, py):\n    raise ValueError('no chart for ' + js['selected'])\n",
                       CHART.format(labels=["a", "b", "c"], title="drift", func="broken"),
                       "with out2:\n    vistana.vistana_plot(dict(vistana.barplot(x=['keep'], y=[1]).render(), link_id='box1'))",
                       "print(json.dumps(get_resource(EID)))"])
    _ready(nb, ".card1")
    _click(nb, ".card1", 1)
    error = nb.wait_for("() => { const e = document.querySelector('.card1 .vistana-error');"
                        " return e ? e.textContent.trim() : null; }")
    assert error.startswith("ValueError: no chart for b")
    assert nb.page.locator(".card1 .vistana-error").count() == 1
    xs = nb.page.evaluate("() => { const el = document.querySelector('.card2 .vistana-chart');"
                          " return echarts.getInstanceByDom(el).getOption().series[0].data.length; }")
    assert xs == 1
    # the kernel lives on and recorded the click
    nb.run_cell(3)
    assert json.loads(nb.output_text(3))["selected"] == "b"
    nb.screenshot("error")


HOSTILE = "<img src=x onerror=alert(1)>"


def test_hostile_labels_and_titles_stay_text(notebook):
    log = notebook.root / "clicks4.jsonl"
    labels = [HOSTILE, "</script><script>alert(2)</script>", "c"]
    nb = notebook.run([SETUP.format(log=str(log)),
                       CHART.format(labels=labels, title=HOSTILE, func="handler")
                       + "\nchart2 = vistana.barplot(x=['a', 'b'], y=[1, 2])\n"
                       "chart2.set_xaxis(axis_type='category')\n"
                       "t2 = chart2.render()\n"
                       # an interval label function on plain labels throws: the raw label shows
                       "t2['xAxis'][0]['axisLabel']['formatter_func'] = vistana.formatters.formatter("
                       "'interval_midpoint')\n"
                       "vistana.vistana_plot(t2)\n"
                       "row"])
    _ready(nb, ".card1")
    # hover a bar so the tooltip renders the label too
    xy = nb.wait_for(BAR_XY, arg=[".card1", 0])
    nb.page.mouse.move(xy[0], xy[1])
    nb.wait_for("() => Array.from(document.querySelectorAll('.card1 div')).some("
                "d => d.style.display !== 'none' && d.textContent.indexOf('<img src=x') >= 0)")
    _click(nb, ".card1", 0)
    wait_until(lambda: _lines(log), 30, "the handler's line")
    assert _lines(log) == [{"selected": HOSTILE, "same": True}]
    assert nb.page.locator("img[src=x]").count() == 0
    nb.wait_for("() => document.querySelectorAll('.vistana-chart[data-vistana-ready]').length >= 3")
    nb.screenshot("hostile")


def test_forged_clicks_from_the_page_call_nothing(notebook):
    log = notebook.root / "clicks5.jsonl"
    nb = notebook.run([SETUP.format(log=str(log)),
                       CHART.format(labels=["a", "b", "c"], title="drift", func="handler"),
                       "print(json.dumps(get_resource(EID)))"])
    _ready(nb, ".card1")
    forged = nb.page.evaluate("""() => {
      let vm = document.querySelector('.card1 .vistana-wrap').__vue__;
      while (vm && typeof vm.click !== 'function') { vm = vm.$children[0]; }
      const key = vm.event_key;
      const sent = [{key: 'f'.repeat(32), series_index: 0, data_index: 1, name: 'b'},
                    {key: key, series_index: 0, data_index: 7, name: 'b'},
                    {key: key, series_index: 0, data_index: 1, name: 'c'},
                    {key: key, series_index: 0, data_index: 1, name: 'b', pad: 'x'.repeat(20000)},
                    'not a dict'];
      sent.forEach(p => vm.click(p));
      return sent.length;
    }""")
    assert forged == 5
    nb.run_cell(2)
    assert nb.output_text(2).strip() == "{}" and _lines(log) == []


def test_ten_redraws_leave_one_chart_per_box(notebook):
    nb = notebook.run(["import vistana, ipywidgets as w\nfrom IPython.display import clear_output\n"
                       "out = w.Output()\nout",
                       "for i in range(10):\n    with out:\n        clear_output(wait=True)\n"
                       "        c = vistana.barplot(x=['a', 'b'], y=[i, 1])\n"
                       "        c.set_event(func=lambda js, py: None, link_id=None)\n"
                       "        vistana.vistana_plot(c.render())\n"
                       "        vistana.vistana_plot(vistana.barplot(x=['s'], y=[i]).render())"])
    nb.wait_for("() => document.querySelectorAll('.vistana-chart[data-vistana-ready]').length === 2"
                " && window.__vistana.live() === 2")
    assert nb.page.evaluate("() => window.__vistana.live()") == 2


def test_notebook7_smoke(notebook):
    log = notebook.root / "clicks7.jsonl"
    nb = notebook.run([SETUP.format(log=str(log)),
                       CHART.format(labels=["a", "b", "c"], title="drift", func="handler")], ui="notebook")
    _ready(nb, ".card1")
    _click(nb, ".card1", 1)
    assert nb.wait_for(BOX_TITLE) == "reply b"
    assert _lines(log) == [{"selected": "b", "same": True}]
    nb.screenshot("notebook7")


def test_saved_notebook_draws_again_after_a_reload(notebook):
    nb = notebook.run(["import vistana\nvistana.vistana_plot(vistana.barplot(x=['a', 'b'], y=[1, 2]).render())",
                       "vistana.vistana_plot(vistana.barplot(x=['c'], y=[3]).render())"])
    nb.wait_for("() => document.querySelectorAll('.vistana-chart[data-vistana-ready]').length === 2")
    # only the first output carries the runtime
    sizes = [len(json.dumps(nb.outputs(i))) for i in (0, 1)]
    assert sizes[0] > 500_000 and sizes[1] < 20_000
    nb.page.evaluate("() => window.jupyterapp.commands.execute('docmanager:save')")
    nb.wait_for("() => !window.jupyterapp.shell.currentWidget.context.model.dirty")
    nb.page.reload(wait_until="domcontentloaded")
    nb.wait_for("() => document.querySelectorAll('.vistana-chart[data-vistana-ready]').length === 2")
    nb.screenshot("reloaded")


def test_click_after_a_kernel_restart_says_so(notebook, jupyter_server):
    log = notebook.root / "clicks8.jsonl"
    nb = notebook.run([SETUP.format(log=str(log)),
                       CHART.format(labels=["a", "b", "c"], title="drift", func="handler")
                       + "\nimport vistana.render.local_server.utils as S\n"
                       "for wdg in S.lookup(EID).widgets: wdg.answer_timeout = 1500\n"
                       "row"])
    _ready(nb, ".card1")
    (kernel,) = [s["kernel"] for s in jupyter_server.api("GET", "/api/sessions") if s["path"].endswith(nb.name)]
    jupyter_server.api("POST", "/api/kernels/%s/restart" % kernel["id"], body={})
    nb.wait_idle()
    _click(nb, ".card1", 1)
    text = nb.wait_for("() => { const e = document.querySelector('.card1 .vistana-lost');"
                       " return e && e.style.display === 'block' ? e.textContent.trim() : null; }")
    assert text.startswith("No answer from the kernel") and _lines(log) == []


def test_stored_trees_run_no_script_in_notebook_output(notebook):
    from test_report_offline import NTH_BAR, TOOLTIP_SHOWN, hostile_trees

    log = notebook.root / "clicks9.jsonl"
    stored = json.dumps(hostile_trees())
    nb = notebook.run([SETUP.format(log=str(log)) + "\nimport warnings\nwarnings.simplefilter('ignore')\n"
                       "TREES = json.loads(%r)\n"
                       "def hostile_reply(js, py):\n"
                       "    return vistana.vistana_plot(TREES[0], return_html=True, silent=True)\n" % stored,
                       CHART.format(labels=["a", "b", "c"], title="click", func="hostile_reply"),
                       "for t in TREES:\n    vistana.vistana_plot(t)"])
    nb.wait_for("() => document.querySelectorAll('.vistana-chart[data-vistana-ready]').length >= 4")
    _click(nb, ".card1", 1)
    nb.wait_for(BOX_TITLE.replace("return t && t[0] ? t[0].text : null;", "return t && t[0] && t[0].text === 'stored';"))
    charts = nb.page.evaluate("() => document.querySelectorAll('.vistana-chart').length")
    for n in range(charts):
        if not nb.page.evaluate("(n) => !!echarts.getInstanceByDom(document.querySelectorAll('.vistana-chart')[n])",
                                n):
            continue
        xy = nb.wait_for(NTH_BAR, arg=n)
        nb.page.mouse.move(xy[0], xy[1])
        nb.wait_for(TOOLTIP_SHOWN, arg=n)
        nb.page.mouse.click(xy[0], xy[1])
    nb.page.emulate_media(media="print")
    nb.page.pdf(path=str(notebook.root / "stored.pdf"))
    nb.page.emulate_media(media="screen")
    assert nb.page.evaluate("() => window.__pwned") is None
    assert nb.page.locator("img[src=x]").count() == 0 and nb.guard.blocked == []
    nb.screenshot("stored-trees")


ENLARGED = """() => {
  const wrap = document.querySelector('.vistana-wrap[data-popup="1"]');
  if (!wrap) { return null; }
  const r = wrap.getBoundingClientRect(), box = wrap.querySelector('.vistana-chart');
  const chart = echarts.getInstanceByDom(box);
  const W = document.documentElement.clientWidth, H = document.documentElement.clientHeight;
  const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  return {left: r.left, top: r.top, right: r.right, bottom: r.bottom, W: W, H: H,
          chart: [chart.getWidth(), chart.getHeight()], on_top: !!hit && wrap.contains(hit)};
}"""


@pytest.mark.parametrize("ui", ["lab", "notebook"])
def test_enlarged_chart_fits_the_window(notebook, ui):
    nb = notebook.run(["import vistana\nc = vistana.barplot(x=['a', 'b'], y=[1, 2])\nc.set_yaxis(axis_name='PSI')\n"
                       "vistana.vistana_plot(c.render())"], ui=ui)
    nb.wait_for("() => document.querySelectorAll('.vistana-chart[data-vistana-ready]').length === 1")
    nb.page.locator("button[title=Enlarge]").click()
    box = nb.wait_for(ENLARGED)
    assert box["left"] >= 0 and box["top"] >= 0 and box["right"] <= box["W"] and box["bottom"] <= box["H"], box
    # it takes most of the window (the notebook's part of it), in front, and the chart follows its size
    assert box["right"] - box["left"] > 0.6 * box["W"] and box["bottom"] - box["top"] > 0.6 * box["H"], box
    assert box["on_top"] and box["chart"][0] > 0.9 * (box["right"] - box["left"] - 16), box
    nb.screenshot("enlarged-" + ui)
    nb.page.locator("button[title=Enlarge]").click()
    nb.wait_for("() => !document.querySelector('.vistana-wrap[data-popup=\"1\"]')")


SIDE_BY_SIDE = """
import numpy as np, ipywidgets as w, vistana
rng = np.random.default_rng(0)
def named(y, name, kind="bar"):
    c = vistana.barplot(x=[str(i) for i in range(len(y))], y=y) if kind == "bar" else vistana.lineplot(np.arange(len(y)), y)
    c.set_yaxis(axis_name=name)
    c.set_xaxis(axis_name="Feature")
    c.set_figsize(figsize=(4, 3))
    return c
charts = [named(rng.random(5) * 0.3, "PSI"), named(rng.normal(size=8) * 1e4, "Density", "line"),
          named(-rng.random(4), "KS Distance"), named(rng.random(6) * 2e6, "MSE")]
outs = [w.Output() for _ in charts]
for out, c in zip(outs, charts):
    with out:
        vistana.vistana_plot(c.render())
sub = vistana.SubPlots([named(rng.random(5), "Width"), named(rng.random(5) * 100, "Coverage")],
                       subplots_grid=[1, 2], subplots_position=[[[0, 1], [0, 1]], [[0, 1], [1, 2]]])
space = vistana.scatter3Dplot(x=rng.normal(size=50), y=rng.normal(size=50), z=rng.normal(size=50))
space.set_title("space")
out3 = w.Output()
with out3:
    vistana.vistana_plot(sub.render())
    vistana.vistana_plot(space.render())
w.VBox([w.HBox(outs), out3])
"""

GRID3D = """() => {
  for (const box of document.querySelectorAll('.vistana-chart')) {
    const chart = echarts.getInstanceByDom(box), g = chart && chart.getModel().getComponent('grid3D');
    if (g) { const v = g.coordinateSystem.viewGL.viewport; return [v.x, v.y, v.width, v.height, chart.getWidth(), chart.getHeight()]; }
  }
  return null;
}"""


def test_side_by_side_charts_keep_their_axis_names(notebook):
    from test_report_offline import CUT_TEXTS

    nb = notebook.run([SIDE_BY_SIDE])
    nb.wait_for("() => document.querySelectorAll('.vistana-chart[data-vistana-ready]').length === 6", timeout=120)
    assert nb.page.evaluate(CUT_TEXTS) == []
    # the 3-D box stands inside its canvas, bottom included (GL counts y from the bottom)
    x, y, width, height, W, H = nb.wait_for(GRID3D)
    assert y >= 0 and y + height <= H and height > 0.8 * H
    nb.screenshot("side-by-side")


def test_a_list_of_trees_is_drawn_side_by_side(notebook):
    cells = ["import numpy as np, vistana\n"
             "from sklearn.tree import DecisionTreeRegressor\n"
             "from plovix.testsuite.interpret.decision_tree import InterpretDecisionTree\n"
             "rng = np.random.default_rng(0)\n"
             "X = rng.normal(size=(200, 2)); y = X[:, 0] + (X[:, 1] > 0)\n"
             "trees = [DecisionTreeRegressor(max_depth=d, random_state=0).fit(X, y) for d in (2, 3)]\n"
             "model = type('Trees', (), {'estimator': trees, 'name': 'trees'})()\n"
             "vistana.vistana_plot(InterpretDecisionTree._visualize_global_tree(model, ['u', 'v']))"]
    nb = notebook.run(cells)
    _ready(nb, "")
    # both series are laid out, the first wholly left of the second
    spans = nb.wait_for("""() => {
      const chart = echarts.getInstanceByDom(document.querySelector('.vistana-chart'));
      const model = chart && chart.getModel();
      if (!model) { return null; }
      const spans = [];
      model.eachSeriesByType('tree', (s) => {
        const data = s.getData(); const xs = [];
        const box = s.layoutInfo || {x: 0};
        for (let i = 0; i < data.count(); i++) { const p = data.getItemLayout(i); if (p) { xs.push(box.x + p.x); } }
        spans.push([data.count(), Math.min(...xs), Math.max(...xs)]);
      });
      return spans.length === 2 ? spans : null;
    }""")
    # the chart library adds a virtual root to each tree series
    assert [s[0] - 1 for s in spans] == [7, 15]
    nb.screenshot("two-trees")
    assert spans[0][2] < spans[1][1]
