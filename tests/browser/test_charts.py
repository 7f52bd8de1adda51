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
    nb.page.mouse.click(xy[0], xy[1])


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
