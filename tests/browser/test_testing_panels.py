"""The model testing, model comparison and fairness panels, opened from the tour in JupyterLab."""

import json
import pathlib

import pytest

from harness import charts_still, wait_until

pytestmark = pytest.mark.browser

TOUR = pathlib.Path(__file__).resolve().parents[2] / "examples" / "tour.ipynb"
LAUNCHERS = ("open_panel(exp.model_test)", "open_panel(exp.model_compare)", "open_panel(exp.test_fairness)")

# page coordinates of the middle of bar `index` of the clickable chart inside `sel`
BAR_XY = """([sel, index]) => {
  const el = document.querySelector(sel + ' .vistana-chart');
  const chart = el && window.echarts && window.echarts.getInstanceByDom(el);
  if (!chart || !+el.getAttribute('data-vistana-ready')) { return null; }
  el.scrollIntoView({block: 'center'});
  const opt = chart.getOption();
  const item = opt.series[0].data[index];
  const value = (item && typeof item === 'object') ? item.value : item;
  const p = chart.convertToPixel({seriesIndex: 0}, [index, value / 2]);
  const r = el.getBoundingClientRect();
  return [r.left + p[0], r.top + p[1], opt.xAxis[0].data[index]];
}"""

CHART_TITLE = """(sel) => {
  const el = document.querySelector(sel + ' .vistana-chart');
  const chart = el && window.echarts && window.echarts.getInstanceByDom(el);
  if (!chart) { return null; }
  const t = chart.getOption().title;
  return t && t[0] ? t[0].text : null;
}"""

CHECK = """
import json
names = list(exp.list_testsuite()["Name"])
stored = exp.fs.load_registered_test(name="clicked-reliability") if "clicked-reliability" in names else None
open({path!r}, "w").write(json.dumps({{"names": names,
    "feature": None if stored is None else stored["inputs"].get("feature"),
    "shift_title": None if stored is None else stored["options"]["shift_compare"]["title"]["text"]}}))
"""


def tour_sources(home):
    """The tour's code cells up to the model panels, the models cell, and the three launchers."""
    cells = [cell for cell in json.loads(TOUR.read_text())["cells"] if cell["cell_type"] == "code"]
    sources = ["".join(cell["source"]) if isinstance(cell["source"], list) else cell["source"] for cell in cells]
    keep = [s for s in sources if not s.startswith("open_panel(") or s in LAUNCHERS]
    keep = [s for s in keep if "exp.report()" not in s and "register_testsuite" not in s]
    assert sum(s in LAUNCHERS for s in keep) == 3 and any("ModelShelf" in s for s in keep)
    return ["import os\nos.environ['MLFLOW_HOME'] = %r\nos.environ['OMP_NUM_THREADS'] = '2'" % str(home)] + keep


def test_testing_comparison_and_fairness_panels(notebook, prepared_store):
    check = notebook.root / "registered.json"
    sources = tour_sources(prepared_store(notebook.root / "store")) + [CHECK.format(path=str(check))]
    nb = notebook.run(sources, ui="lab", timeout=400)
    page = nb.page
    cells = {source: index for index, source in enumerate(sources)}

    def cell(launcher):
        return page.locator(".jp-CodeCell").nth(cells[launcher])

    def tab(launcher, text):
        return cell(launcher).locator(".v-btn-toggle .v-btn", has_text=text)

    testing = cell(LAUNCHERS[0])
    testing.get_by_text("Model Test").first.wait_for()
    # drawn, not waiting for the runtime: the hidden tabs were drawn before this one
    testing.locator(".performance-output .vistana-chart[data-vistana-ready]").wait_for()
    testing.scroll_into_view_if_needed()
    nb.screenshot("testing-performance")

    # the reliability tab: bar chart of distances, the linked density box, the test's chart
    tab(LAUNCHERS[0], "Reliability").click()
    testing.locator(".reliability-output3 .vistana-chart[data-vistana-ready]").wait_for()
    first = nb.wait_for(CHART_TITLE, arg=".reliability-output2")
    xy = nb.wait_for(BAR_XY, arg=[".reliability-output", 1])
    assert first != xy[2]
    nb.screenshot("testing-reliability")
    nb.click_chart(xy)
    nb.wait_for("([sel, want]) => { const el = document.querySelector(sel + ' .vistana-chart');"
                " const c = el && window.echarts && window.echarts.getInstanceByDom(el);"
                " const t = c && c.getOption().title; return !!t && t[0].text === want; }",
                arg=[".reliability-output2", xy[2]])
    charts_still(page)
    nb.screenshot("testing-reliability-clicked")

    # registering the shown tab records the clicked feature and its density chart
    testing.locator(".v-btn", has_text="Register").first.click()
    dialog = page.locator(".v-dialog--active")
    dialog.locator(".v-input:has(label:text('Register Name')) input").fill("clicked-reliability")
    dialog.get_by_role("button", name="Register").click()
    page.get_by_text("Result registered").first.wait_for()
    nb.run_cell(len(sources) - 1, timeout=120)
    wait_until(lambda: check.exists() and json.loads(check.read_text())["feature"], 30, "the registered result")
    stored = json.loads(check.read_text())
    assert stored["names"].count("clicked-reliability") == 1
    assert stored["feature"] == xy[2] and stored["shift_title"] == xy[2]

    # the comparison panel shows the two models side by side
    comparison = cell(LAUNCHERS[1])
    comparison.get_by_text("Model Comparison").first.wait_for()
    comparison.locator(".performance-output .vistana-chart[data-vistana-ready]").wait_for()
    tab(LAUNCHERS[1], "Reliability").click()
    comparison.locator(".reliability-output2 .vistana-chart[data-vistana-ready]").wait_for()
    comparison.scroll_into_view_if_needed()
    nb.screenshot("comparison-reliability")

    # the fairness panel opens asking for a group; the editor's first feature at its median makes one
    fairness = cell(LAUNCHERS[2])
    fairness.get_by_text("Protected Groups").first.wait_for()
    fairness.get_by_text("Please add a protected group first.").first.wait_for()
    fairness.locator(".v-btn", has_text="Add Group").first.click()
    fairness.locator(".fairness-output .vistana-chart[data-vistana-ready]").wait_for()
    tab(LAUNCHERS[2], "Feature Binning").click()
    fairness.locator(".rebin-output .vistana-chart[data-vistana-ready]").first.wait_for()
    fairness.scroll_into_view_if_needed()
    nb.screenshot("fairness-binning")
    assert nb.guard.blocked == []
