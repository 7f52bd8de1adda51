"""A user's own CSV walked through the dashboard in JupyterLab: uploaded in the registry, processed
twice (the second time under a new name), every model family trained, each search method run, a model
registered, the leaderboards and the registry pages read. Nothing may warn in the log console, no
text may be cut and no widget state may hold NaN."""

import json

import numpy as np
import pandas as pd
import pytest

from harness import charts_still, painted, wait_until
from test_report_offline import CUT_TEXTS
from test_tour_road import LOG_CONSOLE_TEXT, OVERLAPS, SETUP as TOUR_SETUP

pytestmark = pytest.mark.browser

FAMILIES = ["XGBoost", "LightGBM", "CatBoost", "GLM", "GLMTree Boosting", "Gradient Boosting", "Random Forest",
            "Decision Tree", "Mixture of Experts", "ReLU DNN"]

# the tour's setup (tracebacks written to a file), then warnings written to another
SETUP = TOUR_SETUP + '''
import json, warnings
_show_warning = warnings.showwarning

def _keep_warning(message, category, filename, lineno, file=None, line=None):
    with open({warned!r}, "a") as handle:
        handle.write("%s: %s (%s:%s)\\n" % (category.__name__, message, filename, lineno))
    return _show_warning(message, category, filename, lineno, file, line)

warnings.showwarning = _keep_warning
warnings.simplefilter("default")

def state_faults():
    """Widgets whose state holds NaN or infinity (it cannot travel as JSON)."""
    from ipywidgets.widgets.widget import _instances
    found = []
    for widget in list(_instances.values()):
        try:
            json.dumps(widget.get_state(), allow_nan=False, default=str)
        except ValueError:
            found.append(type(widget).__name__)
    return found
import vistana
vistana.load_runtime()
'''

CELLS = [
    "from plovix.dashboard.panels import CatalogBoard\nCatalogBoard().show_panel()",
    "from plovix.dashboard.experiment import Experiment\nexp = Experiment(name='Own')\n"
    "exp.data_load('Loans')\nexp.support_multiple_datasets()\nexp.data_summary()",
    "exp.data_process()",
    "exp.model_train()",
    "exp.model_tune()",
    "exp.model_leaderboard()",
    "print(json.dumps(state_faults()))",
    "CatalogBoard().show_panel()",
]

# an alert standing past the bottom of the box that scrolls it
CUT_ALERTS = """(cell) => [...cell.querySelectorAll('.v-alert')].filter(el => {
  if (el.offsetParent === null) { return false; }
  let box = el.parentElement;
  while (box && !['auto', 'scroll'].includes(getComputedStyle(box).overflowY)) { box = box.parentElement; }
  return box && el.getBoundingClientRect().bottom > box.getBoundingClientRect().bottom + 1;
}).map(el => el.innerText.slice(0, 60))"""

# text fields whose value is wider than the field shows
CUT_INPUTS = """(cell) => [...cell.querySelectorAll('input[type=text], input:not([type])')]
  .filter(el => el.offsetParent !== null && el.value && el.scrollWidth > el.clientWidth + 1).map(el => el.value)"""


def user_csv(path, n=600, seed=0):
    rng = np.random.default_rng(seed)
    names = ["income", "age", "debt ratio", "tenure", "cards", "loans", "savings", "durée"]
    frame = pd.DataFrame(rng.normal(size=(n, len(names))), columns=names)
    for position, column in enumerate(names):
        frame.loc[rng.random(n) < 0.04 + 0.01 * position, column] = np.nan
    frame["région"] = rng.choice(["east", "west", "north"], size=n)
    frame["job kind"] = rng.choice(["clerk", "owner"], size=n)
    score = frame["income"].fillna(0) - frame["debt ratio"].fillna(0) + (frame["région"] == "east")
    frame["default"] = (score + rng.normal(scale=0.5, size=n) > 0.3).astype(int)
    frame.to_csv(path, index=False, encoding="utf-8")


def choose(page, select, text):
    select.click()
    page.locator(".menuable__content__active .v-list-item", has_text=text).first.click()


def test_own_csv_through_every_panel(notebook, tmp_path):
    log = notebook.root / "own-tracebacks.txt"
    warned = notebook.root / "own-warnings.txt"
    source = tmp_path / "Loans.csv"
    user_csv(source)
    setup = SETUP.format(home=str(notebook.root / "own-store"), log=str(log), warned=str(warned))
    nb = notebook.open([setup] + CELLS, timeout=900)
    page = nb.page
    cells = page.locator(".jp-CodeCell")
    problems = {}

    def cell(index):
        found = cells.nth(index)
        found.scroll_into_view_if_needed()
        return found

    def look(index, label):
        area = cell(index)
        charts_still(page)
        painted(page)
        nb.screenshot(label)
        # the parallel chart's "index" axis name is measured left of the chart although it is drawn
        # above its axis (see the tuning screenshots): a matter of the chart library, left out here
        charts = [entry for entry in page.evaluate(CUT_TEXTS) if entry[1] != "index"]
        texts = charts + page.evaluate(OVERLAPS) + area.evaluate(CUT_ALERTS) + area.evaluate(CUT_INPUTS)
        if texts:
            problems[label] = texts
        assert not log.exists() or log.read_text() == "", log.read_text()[-3000:]
        return area

    def wait(condition, what, timeout=300):
        wait_until(lambda: page.wait_for_timeout(100) or condition(), timeout, what)

    # upload in the registry
    nb.run_cell(0)
    nb.run_cell(1)
    registry = cell(1)
    registry.get_by_role("button", name="Upload Data").click()
    page.locator(".v-dialog--active input[type=file]").set_input_files(str(source))
    name_field = page.get_by_role("textbox", name="Data Name")
    wait(lambda: name_field.input_value() == "Loans", "the name taken from the file", 30)
    page.locator(".v-dialog--active").get_by_role("button", name="Register").click()
    wait(lambda: page.get_by_text("Data Registered").is_visible(), "the registration", 120)
    page.locator(".v-dialog--active .v-card__title").click()
    page.keyboard.press("Escape")
    page.locator(".v-dialog--active").wait_for(state="detached")

    # the data summary opens without a serialization warning or "nan"
    nb.run_cell(2)
    summary = cell(2)
    summary.get_by_role("button", name="Categorical").click()
    summary.locator("td", has_text="owner: ").first.wait_for()
    text = summary.inner_text()
    assert "serialization" not in text and "nan" not in text.split()
    look(2, "own-summary-categorical")

    # processing 1: everything ticked, nothing encoded; the panel says what stays text
    nb.run_cell(3)
    prep = cell(3)
    prep.locator(".v-data-table-header .v-simple-checkbox").first.click()
    prep.get_by_text("11 of 11 features selected").wait_for()
    prep.get_by_text("stay unencoded").wait_for()
    prep.get_by_role("button", name="Process and register").click()
    dialog = page.locator(".v-dialog--active")
    dialog.get_by_text("Registered as Loans_md_Own").wait_for()
    dialog.get_by_role("button", name="Run").click()
    prep.get_by_text("Processing done. Registered the dataset Loans_md_Own").wait_for(timeout=300000)
    look(3, "own-processing-1")

    # processing 2 under a new name: encoded and imputed
    prep.locator("th", has_text="Encoding").locator("button").click()
    menu = page.locator(".menuable__content__active")
    menu.get_by_text("Apply to all categorical features").click()
    menu.get_by_role("button", name="Set").click()
    # the text columns are on a later page of the table: the note says they are encoded now
    prep.get_by_text("stay unencoded").wait_for(state="detached")
    prep.locator("th", has_text="Imputation").locator("button").click()
    menu = page.locator(".menuable__content__active")
    choose(page, menu.locator(".v-select").first, "Median")
    menu.get_by_text("Apply to all numerical features").click()
    menu.get_by_role("button", name="Set").click()
    prep.get_by_text("income_missing_nan").wait_for()
    prep.get_by_role("button", name="Process and register").click()
    dialog = page.locator(".v-dialog--active")
    dialog.get_by_role("textbox", name="Register Dataset Name").fill("Loans_v2")
    dialog.get_by_text("Registered as Loans_v2_Own").wait_for()
    dialog.get_by_role("button", name="Run").click()
    prep.get_by_text("Registered the dataset Loans_v2_Own").wait_for(timeout=300000)
    look(3, "own-processing-2")

    # training: refused once on the unencoded dataset, then every family on the encoded one
    nb.run_cell(4)
    train = cell(4)
    train.get_by_role("button", name="Train").click()
    train.locator(".v-alert", has_text="are not encoded").wait_for()
    assert train.locator(".v-alert", has_text="are not encoded").count() == 1
    choose(page, train.locator(".v-select").first, "Loans_v2_Own")
    for family in FAMILIES:
        choose(page, train.locator(".v-select").nth(1), family)
        train.get_by_role("button", name="Train").click()
        name = "-".join(family.split())
        train.locator("td", has_text=name).first.wait_for(timeout=300000)
    assert train.locator(".v-alert[role=alert]", has_text="failed").count() == 0
    look(4, "own-trained")
    first = train.locator("tr:has(button .mdi-file-edit-outline)").first
    first.locator("button:has(.mdi-file-edit-outline)").click()
    page.get_by_text("registered as version").first.wait_for()
    first.locator("button:has(.mdi-file-edit-outline)").click()
    train.get_by_text("registered already as version").wait_for()
    look(4, "own-registered")

    # tuning: each search method on a decision tree
    nb.run_cell(5)
    tune = cell(5)
    choose(page, tune.locator(".v-select").first, "Loans_v2_Own")
    choose(page, tune.locator(".v-select").nth(1), "Decision Tree")
    tune.get_by_role("button", name="ADD").first.click()
    for method in ("Grid", "Random", "PSO", "Optuna"):
        choose(page, tune.locator(".v-select", has_text="Search Method"), method)
        if method != "Grid":
            tune.get_by_role("spinbutton", name="Search Iterations").fill("3")
            # what the iterations count, under the field without focus
            hint = {"Random": "drawn at random", "PSO": "Swarm iterations", "Optuna": "Trials"}[method]
            tune.locator(".v-messages__message", has_text=hint).wait_for()
        tune.get_by_role("button", name="Tune").click()
        tune.locator(".v-data-table tbody tr").first.wait_for(timeout=300000)
        wait(lambda: not tune.get_by_role("button", name="Tune").is_disabled(), "the search's end")
        look(5, "own-tuned-" + method)

    # the leaderboard shows the registered model with its scores before any file is read
    nb.run_cell(6)
    board = cell(6)
    choose(page, board.locator(".v-select").first, "Loans_v2_Own")
    board.locator("th", has_text="test AUC").first.wait_for()
    board.locator("th", has_text="Version").first.wait_for()
    look(6, "own-leaderboard")

    nb.run_cell(7)
    assert json.loads(nb.output_text(7).strip().splitlines()[-1]) == []

    # the registry: both processed datasets, and the model with its version and scores
    nb.run_cell(8)
    registry = cell(8)
    registry.locator("td", has_text="Loans_v2_Own").first.wait_for()
    registry.locator(".v-btn-toggle .v-btn", has_text="Experiment").click()
    row = registry.locator(".v-data-table tbody tr", has_text="Own").first
    row.locator("button:has(.mdi-cube-outline)").click()
    registry.locator("td", has_text="test AUC").first.wait_for()
    look(8, "own-registry-models")

    assert problems == {}
    assert not warned.exists() or warned.read_text() == "", warned.read_text()[-3000:]
    page.evaluate("() => window.jupyterapp.commands.execute('logconsole:open')")
    text = nb.wait_for("() => { const p = document.querySelector('.jp-LogConsolePanel');"
                       " return p ? p.innerText || ' ' : null; }")
    nb.screenshot("own-log-console")
    assert "Traceback" not in text and "Warning" not in text, text[-3000:]
    nb.check_cells()
