"""The registry panel in a real JupyterLab page: upload a CSV, register it, browse to it and back, delete it."""

import json

import pytest

from harness import painted, wait_until

pytestmark = pytest.mark.browser

HOSTILE_FILE = "<img src=x onerror=alert(1)>"
HOSTILE_COLUMN = "<img src=y onerror=alert(2)>"

SETUP = '''
import json, os
os.environ["MLFLOW_HOME"] = {home!r}
from plovix.dashboard.panels import CatalogBoard
from plovix.data.dataset_store import DatasetStore
panel = CatalogBoard()
def registered():
    with open({check!r}, "w") as handle:
        handle.write(json.dumps(list(DatasetStore().list_registered_data()["Name"])))
panel.show_panel()
'''


def _wait(page, condition, timeout, what):
    # chosen files are read through the harness's router, which runs only inside Playwright calls
    wait_until(lambda: page.wait_for_timeout(50) or condition(), timeout, what)


def _row(page, text):
    return page.locator(".v-data-table tbody tr", has_text=text)


def test_upload_register_browse_back_and_delete(notebook, tmp_path):
    home = notebook.root / "store"
    check = notebook.root / "registered.json"
    nb = notebook.run([SETUP.format(home=str(home), check=str(check)), "registered()"], ui="lab", timeout=300)
    page = nb.page
    page.get_by_text("Registry Hub").wait_for()
    _row(page, "Demo-BikeShare").wait_for()
    # the footer's rows-per-page number stands on one line, not broken digit by digit
    per_page = page.locator(".v-data-footer__select .v-select__selection--comma").first
    assert per_page.inner_text() == "10"
    assert per_page.bounding_box()["height"] < 1.5 * float(
        per_page.evaluate("e => parseFloat(getComputedStyle(e).fontSize)"))
    nb.screenshot("listing")

    source = tmp_path / (HOSTILE_FILE + ".csv")
    source.write_text("a,%s,a.b,y\n" % HOSTILE_COLUMN.replace(",", "")
                      + "".join("%d,%d,%d,%d\n" % (i, i * 2, i % 3, i % 2) for i in range(30)), encoding="utf-8")
    page.get_by_role("button", name="Upload Data").click()
    page.locator(".v-dialog input[type=file]").set_input_files(str(source))
    name_field = page.get_by_role("textbox", name="Data Name")
    _wait(page, lambda: name_field.input_value() == HOSTILE_FILE, 30, "the name taken from the file")
    page.locator(".v-dialog").get_by_role("button", name="Register").click()
    _wait(page, lambda: page.get_by_text("Data Registered").is_visible(), 120, "the registration")
    nb.screenshot("registered")
    nb.run_cell(1)
    assert HOSTILE_FILE in json.loads(check.read_text())
    page.keyboard.press("Escape")
    page.locator(".v-dialog--active").wait_for(state="detached")

    # the new dataset is listed first, its name drawn as text
    row = _row(page, HOSTILE_FILE)
    row.wait_for()
    assert page.locator("img[src=x], img[src=y]").count() == 0
    row.locator("button:has(.mdi-eye-outline)").click()
    page.get_by_text("Data Details").wait_for()
    _row(page, "main").wait_for()
    # the split "main" cannot be deleted
    assert _row(page, "main").locator("button:has(.mdi-delete)").is_disabled()
    page.mouse.move(0, 0)
    page.locator(".v-tooltip__content.menuable__content__active").wait_for(state="detached")
    painted(page)
    nb.screenshot("details")
    _row(page, "main").locator("button:has(.mdi-table-eye)").click()
    page.get_by_text("Preview").wait_for()
    page.locator(".v-data-table th", has_text="a.b").wait_for()
    page.locator(".v-data-table th", has_text=HOSTILE_COLUMN).wait_for()
    assert page.locator(".v-data-table tbody tr").count() == 10
    nb.screenshot("preview")
    # back: the dataset's breadcrumb to its details, then "All" to the listing
    page.locator(".v-breadcrumbs li", has_text=HOSTILE_FILE).click()
    page.get_by_text("Data Details").wait_for()
    page.locator(".v-breadcrumbs li", has_text="All").click()
    _row(page, "Demo-BikeShare").wait_for()
    assert page.get_by_text("Data Details").count() == 0

    # a built-in dataset cannot be deleted; the new one after confirming
    assert _row(page, "Demo-BikeShare").locator("button:has(.mdi-delete)").is_disabled()
    _row(page, HOSTILE_FILE).locator("button:has(.mdi-delete)").click()
    question = page.locator(".v-dialog--active")
    question.get_by_text("Delete the registered dataset").wait_for()
    nb.screenshot("confirm")
    question.get_by_role("button", name="Delete").click()
    _row(page, HOSTILE_FILE).wait_for(state="detached")
    # the rows moved up: the built-in dataset now first keeps its delete button disabled
    assert _row(page, "Demo-TwCredit").locator("button:has(.mdi-delete)").is_disabled()
    question.wait_for(state="detached")
    painted(page)
    nb.screenshot("deleted")
    nb.run_cell(1)
    assert HOSTILE_FILE not in json.loads(check.read_text())

    # the experiment tab lists experiments
    page.locator(".v-btn-toggle .v-btn", has_text="Experiment").click()
    page.locator(".v-data-table th", has_text="Last Update Time").wait_for()
    nb.screenshot("experiments")
    assert page.locator("img[src=x], img[src=y]").count() == 0


CODE_SETUP = '''
import os
os.environ["MLFLOW_HOME"] = {home!r}
import numpy as np, pandas as pd
from sklearn.linear_model import LinearRegression
from plovix.dashboard.experiment import Experiment
from plovix.dashboard.panels import CatalogBoard
from plovix.data.dataset_store import DatasetStore
from plovix.models.model_shelf import ModelShelf
from plovix.models.wrappers.sklearn import PxSKLearnRegressor
rng = np.random.default_rng(0)
frame = pd.DataFrame(rng.normal(size=(60, 3)), columns=["a", "b", "y"])
exp = Experiment("coded")
raw = DatasetStore(name="raw-coded")
raw.load_dataframe(frame)
raw.set_task_type("Regression")
raw.set_random_split(test_ratio=0.2, random_state=0)
exp.data_load(raw, register_name="raw-coded")
processed = DatasetStore(name="raw-coded_md_coded")
processed.load_dataframe(frame)
processed.set_task_type("Regression")
processed.set_random_split(test_ratio=0.2, random_state=0)
processed.register(name=processed.name)
exp.link_dataset(processed.name, md=True)
for dataset, model_name in ((raw, "on-raw"), (processed, "on-processed")):
    shelf = ModelShelf(dataset, experiment_name=dataset.name + ":coded")
    shelf.add_model(PxSKLearnRegressor(LinearRegression(), name=model_name))
    shelf.train(model_name)
    exp.register_model(model_name, modelzoo=shelf)
panel = CatalogBoard()
panel.show_panel()
'''


def test_experiment_built_from_code_shows_its_processing_and_every_model(notebook):
    nb = notebook.run([CODE_SETUP.format(home=str(notebook.root / "coded-store"))], ui="lab", timeout=300)
    page = nb.page
    page.get_by_text("Registry Hub").wait_for()
    page.locator(".v-btn-toggle .v-btn", has_text="Experiment").click()
    # the experiment's row (the dataset tab lists its raw and processed datasets, named alike)
    row = page.locator(".v-data-table tbody tr:has(button .mdi-table-eye)", has_text="coded")
    row.wait_for()
    row.locator("button:has(.mdi-table-eye)").click()
    page.get_by_text("no processing steps recorded").wait_for()
    page.get_by_text("no processing steps recorded").scroll_into_view_if_needed()
    nb.screenshot("processing-none")
    page.locator(".v-breadcrumbs li", has_text="All").click()
    page.locator(".v-data-table tbody tr:has(button .mdi-table-eye)", has_text="coded").locator(
        "button:has(.mdi-cube-outline)").click()
    _row(page, "on-raw").wait_for()
    _row(page, "on-processed").wait_for()
    _row(page, "on-processed").scroll_into_view_if_needed()
    nb.screenshot("models")
    _row(page, "on-raw").locator("button:has(.mdi-cube-outline)").click()
    _row(page, "estimator").wait_for()
    assert "LinearRegression()" in _row(page, "estimator").inner_text()
    _row(page, "estimator").scroll_into_view_if_needed()
    nb.screenshot("model-parameters")
