"""The explainability panel in a real JupyterLab page: the Global tab's importance bars fill the
linked effect box, a model switch, and the Local tab."""

import pytest

from harness import charts_still

pytestmark = pytest.mark.browser

SETUP = '''
import json, os
os.environ["MLFLOW_HOME"] = {home!r}
import numpy as np, pandas as pd
from plovix.dashboard.experiment import Experiment
from plovix.data.dataset_store import DatasetStore
from plovix.models.model_shelf import ModelShelf
from plovix.models.wrappers.builtin.decision_tree import PxDecisionTreeRegressor
from plovix.models.wrappers.builtin.xgboost import PxXGBRegressor

exp = Experiment("browser-explain")
rng = np.random.default_rng(0)
frame = pd.DataFrame(rng.normal(size=(150, 3)), columns=["alpha", "beta", "gamma"])
frame["y"] = 2 * frame.alpha + 1.5 * frame.beta + 0.5 * frame.alpha * frame.beta + 0.3 * frame.gamma
name = "bikes_md_browser-explain"
ds = DatasetStore(name=name)
ds.load_dataframe(frame)
ds.set_target("y")
ds.set_random_split(test_ratio=0.3, random_state=0)
ds.register(name=name)
exp.link_dataset(name, md=True)
shelf = ModelShelf(ds, experiment_name=name + ":" + exp.name)
for model in (PxXGBRegressor(name="a-xgb", max_depth=2, n_estimators=10, n_jobs=1),
              PxDecisionTreeRegressor(name="b-tree", max_depth=2)):
    shelf.add_model(model)
    shelf.train(model.name)
    exp.register_model(model.name, modelzoo=shelf)
'''

SHOW = "exp.test_explainability()"

# page coordinates of the middle of the horizontal bar `index` of the chart drawn in element `n`
BAR_XY = """([n, index]) => {
  const el = document.querySelectorAll('.vistana-chart')[n];
  const chart = el && window.echarts && window.echarts.getInstanceByDom(el);
  if (!chart) { return null; }
  el.scrollIntoView({block: 'center'});
  const item = chart.getOption().series[0].data[index];
  const value = item.value;
  const p = chart.convertToPixel({seriesIndex: 0}, [value[0] / 2, value[1]]);
  const r = el.getBoundingClientRect();
  return [r.left + p[0], r.top + p[1]];
}"""

# titles and bar names of every drawn chart, in page order
CHARTS = """() => Array.from(document.querySelectorAll('.vistana-chart')).map(el => {
  const chart = window.echarts && window.echarts.getInstanceByDom(el);
  if (!chart) { return null; }
  const o = chart.getOption();
  const t = o.title && o.title[0] ? o.title[0].text : null;
  const s = o.series && o.series[0];
  const names = s && s.data ? s.data.map(d => (d && d.value && d.value[1] !== undefined) ? d.value[1] : null) : [];
  return {title: t, names: names, box: el.closest('[id]') ? el.closest('[id]').id : null};
})"""


SCROLL = "() => { const c = document.querySelector('.vistana-chart'); if (c) { c.scrollIntoView({block: 'center'}); } }"


def charts(nb, count):
    # ready: drawn, with the click handler of a linked chart attached
    return nb.wait_for("(n) => { const c = (%s)(); const els = document.querySelectorAll('.vistana-chart');"
                       " return c.length === n && c.every(x => x) && Array.from(els).every("
                       "el => +el.getAttribute('data-vistana-ready') > 0) ? c : null; }"
                       % CHARTS, arg=count, timeout=90)


def shot(nb, label):
    nb.page.evaluate(SCROLL)
    charts_still(nb.page)
    nb.screenshot(label)


def test_global_click_links_the_effect_chart_and_the_local_tab_explains_a_row(notebook, prepared_store):
    home = prepared_store(notebook.root / "store")
    nb = notebook.run([SETUP.format(home=str(home)), SHOW], ui="lab", timeout=300)
    page = nb.page
    page.get_by_text("Model Explainability").first.wait_for()
    first = charts(nb, 2)
    importance, effect = first[0], first[1]
    # the model's effects, interactions among them, with the shares the effect titles give
    assert importance["title"] == "Effect Importance", first
    assert any(" & " in name for name in importance["names"]), first
    shot(nb, "global-inherent")

    # click the second bar from the top: the linked box shows that feature's effect
    clicked = importance["names"][-2]
    before = effect["title"]
    assert clicked not in before
    xy = nb.wait_for(BAR_XY, arg=[0, len(importance["names"]) - 2])
    changed = "([n, old]) => { const c = (%s)(); return c[n] && c[n].title !== old ? c[n].title : null; }" % CHARTS
    nb.click_chart(xy)
    after = nb.wait_for(changed, arg=[1, before], timeout=60)
    assert clicked in after, (clicked, after)
    shot(nb, "global-clicked")

    # switch the model: the tree diagram fills the tab alone
    page.locator(".v-select:has(label:text('Select Model'))").click()
    page.locator(".v-menu__content .v-list-item", has_text="b-tree").click()
    page.get_by_text("Model Explainability").first.wait_for()
    charts(nb, 1)
    shot(nb, "global-tree")

    # the Local tab of the tree: its decision path
    page.locator(".v-btn-toggle .v-btn", has_text="Local").click()
    local = charts(nb, 1)
    assert local, local
    shot(nb, "local-tree")

    # back to the boosted model, Local tab: local importance beside local effect importance
    page.locator(".v-select:has(label:text('Select Model'))").click()
    page.locator(".v-menu__content .v-list-item", has_text="a-xgb").click()
    shown = charts(nb, 2)
    assert shown[0]["title"].endswith("(FI)") and shown[1]["title"].endswith("(EI)"), shown
    shot(nb, "local-inherent")
