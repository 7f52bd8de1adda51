"""Every tab of the testing, fairness, weakness, explainability and exploration panels, opened on a
user's scaled 3,000-row dataset with a binary target, in JupyterLab and in Notebook 7: all of a
tab's content can be reached (nothing is clipped by a box that does not scroll), and no text of a
chart stands outside that chart."""

import pytest

from harness import SCREENSHOT_DIR, charts_still
from test_testing_panels import BAR_XY

pytestmark = pytest.mark.browser

SETUP = '''
import os
os.environ["MLFLOW_HOME"] = {home!r}
os.environ["OMP_NUM_THREADS"] = "2"
import numpy as np, pandas as pd
from sklearn.ensemble import HistGradientBoostingClassifier
from sklearn.linear_model import LogisticRegression
from plovix.dashboard.experiment import Experiment
from plovix.dashboard.panels import FairnessPanel
from plovix.data.dataset_store import DatasetStore
from plovix.models.model_shelf import ModelShelf
from plovix.models.wrappers.sklearn import PxSKLearnClassifier

rng = np.random.default_rng(0)
n = 3000
score = rng.normal(650, 80, n)
region = rng.choice(["north", "south", "east", "west"], n)
income = np.exp(rng.normal(10, 0.6, n))
age = rng.integers(18, 80, n).astype(float)
logit = -0.01 * (score - 650) + 0.3 * (region == "south") - 0.00001 * (income - 22000)
frame = pd.DataFrame({{"age": np.where(rng.random(n) < 0.05, np.nan, age), "annual income": income,
                       "score": score, "region": region,
                       "default": (rng.random(n) < 1 / (1 + np.exp(-logit))).astype(int)}})
raw = DatasetStore(name="credit")
raw.load_dataframe(frame)
raw.set_target("default")
raw.set_task_type("Classification")
exp = Experiment(name="reach")
exp.data_load(raw, register_name="credit", override=True)
ds = exp.get_dataset()
ds.impute_missing(features=("age",), method="mean")
ds.scale_numerical(features=("age", "annual income", "score"), method="standardize")
ds.encode_categorical(features=("region",), method="ordinal")
ds.preprocess()
ds.set_random_split(test_ratio=0.3, random_state=0)
ds.register(name=exp.md_data_name, override=True)
exp.link_dataset(exp.md_data_name, md=True)
shelf = ModelShelf(ds, experiment_name=exp.md_data_name + ":" + exp.name)
for name, model in (("HGB", HistGradientBoostingClassifier(max_iter=30)), ("Logit", LogisticRegression())):
    shelf.add_model(PxSKLearnClassifier(model, name=name), replace=True)
    shelf.train(name)
    exp.register_model(name, modelzoo=shelf)
print("ready")
'''

FAIRNESS = '''
fairness = FairnessPanel(experiment=exp)
codes = fairness.categories("region")
fairness.add_group("region", codes[-1], codes[0])
fairness.add_group("age", 0.0)
fairness.show_panel()
'''

# (launcher cell, panel title, tab buttons to click in order; None: the panel's one tab)
PANELS = [
    ("exp.model_test()", "Model Test", ["Performance", "Reliability", "Robustness", "Resilience"]),
    (FAIRNESS, "Fairness", ["Fairness", "Cut-off Adjustment", "Feature Binning"]),
    ("exp.test_weakness()", "Model Weakness", [None]),
    ("exp.test_explainability()", "Model Explainability", ["Global", "Local"]),
    ("exp.eda_multivariate()", "EDA Multivariate", ["Correlation", "PCA", "UMAP"]),
    ("exp.explore3d()", "EDA 3D Scatter", [None]),
]

# What of the cell's charts and tables a box that does not scroll cuts off, and which texts of the
# (2-D) charts stand outside their chart, in pixels beyond the edge.
PROBLEMS = """(cell) => {
  const root = document.querySelectorAll('.jp-CodeCell, .jp-Cell.jp-CodeCell')[cell];
  const out = root && root.querySelector('.jp-Cell-outputWrapper, .jp-OutputArea');
  if (!out) { return ['no output']; }
  const found = [];
  const visible = el => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
  for (const el of out.querySelectorAll('.vistana-chart, table')) {
    if (!visible(el)) { continue; }
    const own = el.getBoundingClientRect();
    const r = {top: own.top, bottom: own.bottom, left: own.left, right: own.right};
    if (r.bottom - r.top < 2) { continue; }
    for (let a = el.parentElement; a && a !== out.parentElement; a = a.parentElement) {
      const style = getComputedStyle(a);
      const b = a.getBoundingClientRect();
      if (['auto', 'scroll'].includes(style.overflowY) || ['auto', 'scroll'].includes(style.overflowX)) {
        // what a box scrolls to is reachable: further out only its own box counts
        if (['auto', 'scroll'].includes(style.overflowY)) { r.top = Math.max(r.top, b.top); r.bottom = Math.min(r.bottom, b.bottom); }
        if (['auto', 'scroll'].includes(style.overflowX)) { r.left = Math.max(r.left, b.left); r.right = Math.min(r.right, b.right); }
        continue;
      }
      if (!['hidden', 'clip'].includes(style.overflowY) && !['hidden', 'clip'].includes(style.overflowX)) { continue; }
      const cut = Math.max(r.bottom - b.bottom, b.top - r.top, r.right - b.right, b.left - r.left);
      if (cut > 2) {
        found.push((el.tagName === 'TABLE' ? 'table' : 'chart ' + (el.id || '')) + ' cut by ' + Math.round(cut)
                   + ' px at ' + (a.className || a.tagName));
        break;
      }
    }
  }
  for (const el of out.querySelectorAll('.vistana-chart')) {
    const chart = window.echarts && window.echarts.getInstanceByDom(el);
    if (!chart || !visible(el)) { continue; }
    const w = chart.getWidth(), h = chart.getHeight();
    const title = ((chart.getOption().title || [])[0] || {}).text || '';
    chart.getZr().storage.getDisplayList(true).forEach(item => {
      const text = item.style && item.style.text;
      if (typeof text !== 'string' || !text.trim() || item.invisible || item.ignore) { return; }
      if (item.style.opacity === 0) { return; }
      const box = item.getBoundingRect().clone();
      if (item.transform) { box.applyTransform(item.transform); }
      const over = Math.max(-box.x, -box.y, box.x + box.width - w, box.y + box.height - h);
      if (over > 2) { found.push('"' + text.slice(0, 30) + '" ' + Math.round(over) + ' px outside "' + title + '"'); }
    });
  }
  return found;
}"""

# the bar `index` of the clickable chart inside `sel` is the one marked, and no other
MARKED = """([sel, index]) => {
  const el = document.querySelector(sel + ' .vistana-chart');
  const chart = el && window.echarts && window.echarts.getInstanceByDom(el);
  const series = chart && chart.getModel().getSeriesByIndex(0);
  if (!series) { return false; }
  const count = series.getData().count();
  return series.isSelected(index) && [...Array(count).keys()].filter(i => series.isSelected(i)).length === 1;
}"""

READY = """(cell) => {
  const root = document.querySelectorAll('.jp-CodeCell')[cell];
  const charts = root ? Array.from(root.querySelectorAll('.vistana-chart')).filter(el => el.getClientRects().length) : [];
  return !root.querySelector('.plovix-working') && charts.length > 0
    && charts.every(el => +el.getAttribute('data-vistana-ready') && window.echarts
                          && window.echarts.getInstanceByDom(el));
}"""


@pytest.mark.parametrize("ui", ["lab", "notebook"])
def test_every_tab_is_reachable_and_keeps_its_chart_text_inside(notebook, ui):
    setup = SETUP.format(home=str(notebook.root / ("store-" + ui)))
    sources = [setup] + [launcher for launcher, _, _ in PANELS]
    nb = notebook.run(sources, ui=ui, timeout=900)
    page = nb.page
    # tall enough that a screenshot of a panel shows it whole (the width is the users')
    page.set_viewport_size({"width": 1280, "height": 3200})
    try:
        problems = visit_every_tab(nb, ui)
    finally:
        page.set_viewport_size({"width": 1280, "height": 900})
    assert problems == {}

    # the model test's Robustness tab is shown: a click on the second distance bar moves the mark there
    testing = page.locator(".jp-CodeCell").nth(1)
    testing.locator(".v-btn-toggle .v-btn", has_text="Robustness").first.click()
    xy = nb.wait_for(BAR_XY, arg=[".robustness-output", 1])
    nb.click_chart(xy)
    nb.wait_for(MARKED, arg=[".robustness-output", 1], timeout=60)
    assert nb.guard.blocked == []


def visit_every_tab(nb, ui):
    page = nb.page
    problems = {}
    for position, (_, title, tabs) in enumerate(PANELS, start=1):
        cell = page.locator(".jp-CodeCell").nth(position)
        cell.get_by_text(title).first.wait_for()
        for tab in tabs:
            if tab is not None:
                cell.locator(".v-btn-toggle .v-btn", has_text=tab).first.click()
            nb.wait_for(READY, arg=position, timeout=300)
            charts_still(page)
            cell.scroll_into_view_if_needed()
            found = page.evaluate(PROBLEMS, position)
            if found:
                problems["%s / %s" % (title, tab)] = found
            SCREENSHOT_DIR.mkdir(parents=True, exist_ok=True)
            name = "panel-reach-%s-%s-%s.png" % (ui, title, tab or "tab")
            cell.screenshot(path=str(SCREENSHOT_DIR / name.replace(" ", "_")))
    return problems
