"""The tour notebook walked in JupyterLab as a user does: every panel, then a processing run that
replaces the dataset the tour's models were trained on, the model panels again, and the registry's
processing view. No traceback may show anywhere: in an output area, in JupyterLab's log console or
in the browser console."""

import json
import pathlib

import pytest

from harness import charts_still, painted
from test_report_offline import CUT_TEXTS

pytestmark = pytest.mark.browser

TOUR = pathlib.Path(__file__).resolve().parents[2] / "examples" / "tour.ipynb"

# every traceback the kernel shows (a cell, an output area or a widget callback, whose errors land in
# the log console) is also written to a file the test reads
SETUP = '''
import os
os.environ["MLFLOW_HOME"] = {home!r}
os.environ["OMP_NUM_THREADS"] = "2"
import traceback
_shown = get_ipython().showtraceback

def _keep_traceback(*args, **kwargs):
    with open({log!r}, "a") as handle:
        handle.write("".join(traceback.format_exc()) + "\\n----\\n")
    return _shown(*args, **kwargs)

get_ipython().showtraceback = _keep_traceback
'''

LOG_CONSOLE_TEXT = """() => {
  const panel = document.querySelector('.jp-LogConsolePanel');
  return panel ? panel.innerText : null;
}"""

# the labels of the selects in a cell's output that are cut short
CUT_LABELS = """(cell) => [...cell.querySelectorAll('.v-select .v-label')]
  .filter(el => el.clientWidth > 0 && (el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1))
  .map(el => el.innerText)"""

# table header cells standing past their card's edge where the card cannot scroll to them
TABLE_OUTSIDE = """(cell) => [...cell.querySelectorAll('.v-data-table th')].filter(th => {
  const card = th.closest('.v-card');
  const scrolls = card.scrollWidth > card.clientWidth && getComputedStyle(card).overflowX === 'auto';
  return th.getBoundingClientRect().right > card.getBoundingClientRect().right + 1 && !scrolls;
}).map(th => th.innerText)"""

# buttons and notices with text that cover one another
OVERLAPS = """() => {
  const boxes = [...document.querySelectorAll('.v-btn, .v-alert')]
    .filter(el => el.offsetParent !== null && el.innerText.trim())
    .map(el => [el, el.getBoundingClientRect()]);
  const out = [];
  boxes.forEach(([a, r], i) => boxes.slice(i + 1).forEach(([b, s]) => {
    if (a.contains(b) || b.contains(a)) { return; }
    if (r.left < s.right - 1 && s.left < r.right - 1 && r.top < s.bottom - 1 && s.top < r.bottom - 1) {
      out.push([a.innerText.slice(0, 30), b.innerText.slice(0, 30)]);
    }
  }));
  return out;
}"""


def tour_code_cells():
    cells = json.loads(TOUR.read_text())["cells"]
    return ["".join(cell["source"]) for cell in cells if cell["cell_type"] == "code"]


def test_walk_the_tour(notebook):
    log = notebook.root / "tracebacks.txt"
    tour = tour_code_cells()
    sources = [SETUP.format(home=str(notebook.root / "store"), log=str(log))] + tour
    launchers = {source.strip(): index for index, source in enumerate(sources) if "open_panel(" in source}
    nb = notebook.run(sources, ui="lab", timeout=900)
    page = nb.page

    def cell(source):
        found = page.locator(".jp-CodeCell").nth(launchers[source])
        found.scroll_into_view_if_needed()
        return found.locator(".jp-OutputArea")

    cut = {}

    def look(source, label):
        area = cell(source)
        area.locator(".v-card").first.wait_for()
        charts_still(page)
        nb.screenshot(label)
        # every title, tick label and axis name of the charts on the page stands inside its chart,
        # and no button or notice covers another
        texts = page.evaluate(CUT_TEXTS) + page.evaluate(OVERLAPS)
        if texts:
            cut[label] = texts
        return area

    def no_traceback(where):
        assert not log.exists() or log.read_text() == "", "traceback %s:\n%s" % (where, log.read_text()[-3000:])
        shown = page.locator(".jp-OutputArea-output[data-mime-type='application/vnd.jupyter.stderr']",
                             has_text="Traceback")
        assert shown.count() == 0, "traceback in an output area %s" % where

    # every panel of the tour as it opens
    for source in launchers:
        if source.startswith("open_panel(exp."):
            look(source, source[len("open_panel(exp."):-1])
    no_traceback("while the tour ran")
    assert cut == {}

    # the weakness table reaches its last column, and the empty comparison select its whole label
    weakness = cell("open_panel(exp.test_weakness)")
    weakness.locator(".v-data-table th", has_text="Weak").wait_for()
    assert weakness.first.evaluate(TABLE_OUTSIDE) == []
    assert weakness.first.evaluate(CUT_LABELS) == []

    # a careless sampling proportion is refused in its field, and the chart stays
    two = cell("open_panel(exp.explore2d)")
    share = two.locator(".v-input:has(label:text-is('Sampling Proportion'))").first
    refusal = share.get_by_text("Please enter a share of rows in (0, 1].")
    # the number box takes no letters; an overflowing exponent is how "inf" arrives
    for typed in ("5", "1e999"):
        share.locator("input").fill(typed)
        share.locator("input").press("Tab")
        refusal.wait_for()
        nb.screenshot("explore2d-share-refused")
    share.locator("input").fill("0.02")
    share.locator("input").press("Tab")
    refusal.wait_for(state="detached")
    no_traceback("after a refused sampling proportion")

    # processing: keep MedInc, standardise it, replace the dataset the tour's models were trained on
    prep = cell("open_panel(exp.data_process)")
    prep.locator(".v-data-table tbody tr", has_text="MedInc").locator(".v-simple-checkbox").click()
    prep.locator("th", has_text="Scaling").locator("button").click()
    menu = page.locator(".menuable__content__active")
    menu.get_by_text("Apply to all features").click()
    menu.get_by_role("button", name="Set").click()
    prep.locator("td", has_text="Standardize").first.wait_for()
    prep.get_by_role("button", name="Process and register").click()
    dialog = page.locator(".v-dialog--active")
    warning = dialog.locator(".v-alert", has_text="registered models")
    warning.wait_for()
    assert "HGB" in warning.inner_text() and "Linear" in warning.inner_text()
    run = dialog.get_by_role("button", name="Run")
    assert run.is_disabled()
    nb.screenshot("processing-dialog-names-the-models")
    dialog.get_by_text("Replace the dataset").click()
    run.click()
    prep.get_by_text("Processing done.").wait_for(timeout=300000)
    nb.screenshot("processing-done")
    no_traceback("after the processing run")

    # the model panels opened again, as a user does after processing
    for source, index in launchers.items():
        if index > launchers["open_panel(exp.data_process)"] and source.startswith("open_panel(exp."):
            if source in ("open_panel(exp.explore2d)", "open_panel(exp.explore3d)",
                          "open_panel(exp.eda_multivariate)"):
                continue
            nb.run_cell(index, timeout=600)
            no_traceback("in %s after processing" % source)
            look(source, "after-processing-" + source[len("open_panel(exp."):-1])
    assert cut == {}
    testing = cell("open_panel(exp.model_test)")
    notice = testing.locator(".v-alert", has_text="Registered models left out here")
    notice.wait_for()
    assert "HGB (missing features HouseAge" in notice.inner_text()
    # with every model left out, the explainability panel asks for one instead of erring
    explaining = cell("open_panel(exp.test_explainability)")
    explaining.get_by_text("Please select a registered model.").wait_for()
    assert explaining.get_by_text("no inherent interpretation").count() == 0

    # the registry: the tour's experiment and the steps of its processing run
    registry_source = next(source for source in launchers if "CatalogBoard" in source)
    nb.run_cell(launchers[registry_source], timeout=300)
    registry = cell(registry_source)
    registry.get_by_text("Registry Hub").wait_for()
    registry.locator(".v-btn-toggle .v-btn", has_text="Experiment").click()
    row = registry.locator(".v-data-table tbody tr", has_text="Tour").first
    row.wait_for()
    row.locator("button:has(.mdi-table-eye)").click()
    steps = registry.locator(".v-data-table tbody tr", has_text="MedInc")
    steps.first.wait_for()
    assert "Standardize" in steps.first.inner_text()
    painted(page)
    nb.screenshot("registry-processing")
    no_traceback("in the registry")

    # JupyterLab's log console holds what widget callbacks raised outside any output area
    page.evaluate("() => window.jupyterapp.commands.execute('logconsole:open')")
    text = nb.wait_for("() => { const p = document.querySelector('.jp-LogConsolePanel');"
                       " return p ? p.innerText || ' ' : null; }")
    nb.screenshot("log-console")
    assert "Traceback" not in text, text[-3000:]
    nb.check_cells()
