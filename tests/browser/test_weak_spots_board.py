"""The weakness panel in a real JupyterLab page: a diagnosis, a click on a weak segment, the linked
charts, a dataset of the other task, and the segment shift chart whose bars fill a second box."""

import json

import pytest

from harness import charts_still, wait_until
from test_charts import BAR_XY

pytestmark = pytest.mark.browser

SETUP = '''
import json, os
os.environ["MLFLOW_HOME"] = {home!r}
LOG = {log!r}
import numpy as np, pandas as pd
import ipywidgets as w, ipyvuetify as v
import vistana
from sklearn.linear_model import LinearRegression, LogisticRegression
from plovix.dashboard.experiment import Experiment
from plovix.data.dataset_store import DatasetStore
from plovix.models.model_shelf import ModelShelf
from plovix.models.wrappers.sklearn import PxSKLearnClassifier, PxSKLearnRegressor

exp = Experiment("browser-weak")
exp.support_multiple_datasets()
rng = np.random.default_rng(0)
# enough rows that ten segments of the test split reach the default minimum size
n = 800
frame = pd.DataFrame({{"a": rng.uniform(0, 30, n), "b": rng.normal(size=n), "c": rng.normal(size=n)}})
# the linear models miss the bump of a above 20: the weak segments
frame["y"] = frame.a / 10 + frame.b + 2 * (frame.a > 20) + rng.normal(scale=0.2, size=n)
frame["label"] = (frame.b + (frame.a > 20) + rng.normal(scale=0.4, size=n) > 0.5).astype(int)
for name, target, task, wrapper, estimator in (
        ("reg_md_browser-weak", "y", "Regression", PxSKLearnRegressor, LinearRegression),
        ("clf_md_browser-weak", "label", "Classification", PxSKLearnClassifier, LogisticRegression)):
    ds = DatasetStore(name=name)
    ds.load_dataframe(frame.drop(columns=["label" if target == "y" else "y"]))
    ds.set_target(target)
    ds.set_task_type(task)
    ds.set_random_split(test_ratio=0.4, random_state=0)
    ds.register(name=name)
    exp.link_dataset(name, md=True)
    shelf = ModelShelf(ds, experiment_name=name + ":" + exp.name)
    for model_name in (task[:3].lower() + "1", task[:3].lower() + "2"):
        shelf.add_model(wrapper(estimator(), name=model_name))
        shelf.train(model_name)
        exp.register_model(model_name, modelzoo=shelf)
print("ready")
'''

PANEL = "root = exp.test_weakness()\nroot"

SHIFT = '''
from plovix.dashboard.utils.weak_spots import WeakSpots
reg = DatasetStore()
reg.load_registered_data("reg_md_browser-weak")
X, y, _ = reg.get_X_y_data("train")
model = PxSKLearnRegressor(LinearRegression(), name="lin")
model.fit(X, y)
engine = WeakSpots(dataset=reg, model=model)
engine.slicing_diagnose(bins=3)
table = engine.result.table
segment_id = int(table.index[table["Feature"] == "a"][0])
info = {{"segmented_analysis": engine, "feature": "a", "metric": "performance", "bins": 3,
        "accuracy_metric": "MSE", "method": "uniform", "figsize": (500, 400), "link_id": "shift_box",
        "segment_id": segment_id, "dataset": "test"}}
out1, out2 = w.Output(), w.Output()
with out1:
    shift = engine.shift_compare(segment_id, figsize=(5, 4), event=True, link_id="shift_box", additional_info=info)
with out2:
    vistana.Figure(chart_id="shift_box", figsize=(5, 4)).show()
with open(LOG, "w") as handle:
    handle.write(json.dumps({{"segment": str(table.loc[segment_id, "Segment"]), "features": shift.value["features"]}}))
v.Row(children=[v.Card(children=[out1], class_="shift1"), v.Card(children=[out2], class_="shift2")])
'''

# the row marked selected, its segment text, and the highlighted bar of the chart card
STATE = """() => {
  const rows = [...document.querySelectorAll('tbody tr')].filter(r => r.querySelector('.simple-row'));
  const selected = rows.findIndex(r => r.classList.contains('selected'));
  if (selected < 0) { return null; }
  const cells = [...rows[selected].querySelectorAll('td')].map(c => c.innerText.trim());
  const charts = [...document.querySelectorAll('.vistana-chart')];
  const el = charts[charts.length - 1];
  const chart = el && window.echarts && window.echarts.getInstanceByDom(el);
  if (!chart) { return null; }
  const opt = chart.getOption();
  // the segment bars are the last series, on the last x axis
  const bars = opt.series[opt.series.length - 1];
  const x = opt.xAxis[opt.xAxis.length - 1];
  const axis = x.data;
  const hot = (bars.data || []).findIndex(d => d && d.itemStyle && d.itemStyle.color === '#ff7f0e');
  const shown = typeof x.axisLabel.formatter === 'function' ? axis.map((a, i) => x.axisLabel.formatter(a, i)) : axis;
  return {rows: rows.length, selected: selected, feature: cells[0], segment: cells[1],
          axis_name: x.name, highlighted: hot < 0 ? null : String(axis[hot]),
          metric: opt.yAxis[0].name, axis: axis, ticks: shown};
}"""

BOX = """() => {
  const el = document.querySelector('.shift2 .vistana-chart');
  const chart = el && window.echarts && window.echarts.getInstanceByDom(el);
  if (!chart) { return null; }
  const opt = chart.getOption();
  return {series: opt.series.length, overlay: opt.series[opt.series.length - 1].data.map(d => d.value[0]),
          first: opt.xAxis[2].name || opt.xAxis[0].name, second: opt.yAxis[0].name};
}"""


# chosen items of the selects whose text is cut short
CUT_SELECTIONS = """() => [...document.querySelectorAll('.v-select__selection')]
  .filter(el => el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1)
  .map(el => el.innerText)"""


# the labels inside an empty field (a long one on two lines) that reach past its outline
LABELS_PAST_OUTLINE = """() => [...document.querySelectorAll('.v-input .v-label:not(.v-label--active)')]
  .filter(el => el.getClientRects().length > 0)
  .filter(el => {
    const slot = el.closest('.v-input__slot');
    if (!slot) { return false; }
    const r = el.getBoundingClientRect(), b = slot.getBoundingClientRect();
    return r.top < b.top + 1 || r.bottom > b.bottom - 1 || r.right > b.right - 1;
  })
  .map(el => el.innerText)"""


def _shot(nb, label):
    charts = nb.page.locator(".vistana-chart")
    if charts.count():
        charts.last.scroll_into_view_if_needed()
    # the picture is taken once every bar stands
    charts_still(nb.page)
    nb.screenshot(label)


def _state(nb, condition="true"):
    return nb.wait_for("() => { const s = (%s)(); return s && (%s) ? s : null; }" % (STATE, condition))


def test_diagnose_click_a_weak_segment_and_follow_its_charts(notebook, prepared_store):
    home = prepared_store(notebook.root / "store")
    log = notebook.root / "weak-shift.json"
    nb = notebook.run([SETUP.format(home=str(home), log=str(log)), PANEL], ui="lab", timeout=300)
    page = nb.page
    page.locator(".simple-row").first.wait_for()
    first = _state(nb)
    assert first["selected"] == 0 and first["rows"] == 10
    # the first row's segment is the orange bar of the chart beside the table
    assert first["highlighted"] == first["segment"] and first["axis_name"] == first["feature"]
    assert first["metric"] == "MSE"
    # a numerical feature's bins are ticked at their midpoints, in four significant digits
    middles = [(float(label[1:-1].split(",")[0]) + float(label[1:-1].split(",")[1])) / 2 for label in first["axis"]]
    assert first["ticks"] == ["%.4g" % middle for middle in middles]
    _shot(nb, "first-segment")
    # every bin, tick label and axis name of the table's chart stands inside the chart
    from test_report_offline import CUT_TEXTS
    assert nb.page.evaluate(CUT_TEXTS) == []
    # the selects show every chosen name whole, and every label on one line
    assert nb.page.evaluate(CUT_SELECTIONS) == []
    assert nb.page.evaluate(LABELS_PAST_OUTLINE) == []

    # a click on another weak segment moves the highlight and redraws its chart
    page.locator("tbody tr").nth(3).click()
    # the row is marked at once, the chart follows when the kernel has answered
    clicked = _state(nb, "s.selected === 3 && s.highlighted === s.segment && s.axis_name === s.feature")
    assert clicked["highlighted"] == clicked["segment"] and clicked["axis_name"] == clicked["feature"]
    _shot(nb, "clicked-segment")

    # comparison models: the chart compares the target with the chosen model
    page.locator(".v-select:has(label:text('Select Comparison Models'))").click()
    page.locator(".v-menu__content .v-list-item", has_text="reg2").click()
    page.keyboard.press("Escape")
    nb.wait_for("() => [...document.querySelectorAll('.vistana-chart')].some(el => {"
                " const c = window.echarts && window.echarts.getInstanceByDom(el);"
                " const l = c && c.getOption().legend; return l && l[0] && (l[0].data || []).length === 2; })")
    _shot(nb, "comparison")

    # the classification dataset: its own metric and weak segments
    page.locator(".v-select:has(label:text('Dataset'))").click()
    page.locator(".v-menu__content .v-list-item", has_text="clf_md").click()
    clf = _state(nb, "s.metric === 'ACC' && s.highlighted === s.segment")
    assert clf["highlighted"] == clf["segment"]
    _shot(nb, "classification")


def test_segment_shift_bars_draw_the_two_feature_slicing(notebook, prepared_store):
    home = prepared_store(notebook.root / "store2")
    log = notebook.root / "weak-shift2.json"
    nb = notebook.run([SETUP.format(home=str(home), log=str(log)), SHIFT.format()], ui="lab", timeout=300)
    shift = json.loads(log.read_text())
    assert shift["features"] and "a" not in shift["features"]
    nb.wait_for("() => { const el = document.querySelector('.shift1 .vistana-chart');"
                " return !!el && +el.getAttribute('data-vistana-ready') > 0; }")
    xy = nb.wait_for(BAR_XY, arg=[".shift1", 0])
    nb.click_chart(xy)
    box = nb.wait_for("() => { const b = (%s)(); return b && b.series >= 4 ? b : null; }" % BOX)
    # the segment's rows, laid over the clicked feature's bars, add up to the segment's size
    assert sum(box["overlay"]) > 0
    nb.page.locator(".shift2 .vistana-chart").scroll_into_view_if_needed()
    _shot(nb, "shift-linked")
    from test_report_offline import CUT_TEXTS
    assert nb.page.evaluate(CUT_TEXTS) == []
    wait_until(lambda: log.exists(), 5, "the shift log")
