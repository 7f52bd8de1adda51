"""The model panels in a real JupyterLab page, on the tour's experiment: train and register a model,
run a small tuning search and register two candidates, rank the registered models, and change the
tuned model type."""

import json
import pathlib

import pytest

from harness import charts_still

pytestmark = pytest.mark.browser

TOUR = pathlib.Path(__file__).resolve().parents[2] / "examples" / "tour.ipynb"

def tour_cell(index):
    return "".join(json.load(open(TOUR))["cells"][index]["source"])


def test_train_tune_register_and_rank(notebook, prepared_store):
    # the tour's experiment, and its split copy of the data with one registered model
    first, split = tour_cell(1), tour_cell(5)
    assert "Experiment(" in first and "set_random_split" in split
    nb = notebook.run([
        "import os\nos.environ['MLFLOW_HOME'] = %r" % str(prepared_store(notebook.root / "store")),
        first,
        split,
        "train = exp.model_train()\ntrain",
        "tune = exp.model_tune()\ntune",
        "board = exp.model_leaderboard()\nboard",
    ], ui="lab", timeout=240)
    page = nb.page

    def cell(index):
        found = page.locator(".jp-CodeCell").nth(index)
        found.scroll_into_view_if_needed()
        return found.locator(".jp-OutputArea")

    def field(area, label):
        return area.locator(".v-input:has(label:text-is('%s')) input" % label).first

    # training: one model with a typed parameter and name, then registered
    train = cell(3)
    train.get_by_text("Model Parameters", exact=True).wait_for()
    field(train, "n_estimators").fill("20")
    field(train, "Model Name").fill("xgb-small")
    train.get_by_role("button", name="Train", exact=True).click()
    train.locator("td", has_text="xgb-small").first.wait_for(timeout=120000)
    assert "test MSE" in train.locator("table").first.inner_text()
    nb.screenshot("trained")
    train.locator("tr", has_text="xgb-small").locator(".v-btn").last.click()
    train.get_by_text("Registered Model Leaderboard").wait_for()
    nb.wait_for("() => [...document.querySelectorAll('.jp-CodeCell')][3].querySelectorAll('tbody tr').length >= 3",
                timeout=120000)
    train.locator("tr", has_text="xgb-small").nth(1).scroll_into_view_if_needed()
    nb.screenshot("registered")

    # tuning: max_depth from 1 to 3 in three steps, n_estimators fixed at 20
    tune = cell(4)
    tune.get_by_text("Tuning Parameters").wait_for()
    tune.get_by_role("button", name="ADD", exact=True).first.click()
    tune.locator(".v-select:has(label:text('Parameter: Integer'))").first.click()
    page.locator(".v-menu__content.menuable__content__active .v-list-item", has_text="max_depth").first.click()
    row = tune.locator(".row.py-2").first
    field(row, "Min").fill("1")
    field(row, "Max").fill("3")
    field(row, "Grid Size").fill("3")
    tune.get_by_role("button", name="ADD", exact=True).nth(1).click()
    field(tune, "n_estimators").fill("20")
    tune.get_by_text("Tuning Parameters").scroll_into_view_if_needed()
    nb.screenshot("tune-form")
    tune.get_by_role("button", name="Tune", exact=True).click()
    nb.wait_for("() => [...document.querySelectorAll('.jp-CodeCell')][4]"
                ".querySelectorAll('.v-data-table tbody tr').length >= 3", timeout=180000)
    tune.get_by_text("Tuning Leaderboard").scroll_into_view_if_needed()
    nb.screenshot("tuned")
    chart = tune.locator("canvas").first
    chart.scroll_into_view_if_needed()
    box = chart.bounding_box()
    assert box["width"] >= 600, box
    charts_still(page)
    nb.screenshot("tuned-chart")
    # rows 1 and 2 registered one after the other: two models, the second under the next free name
    rows = tune.locator(".v-data-table tbody tr")
    rows.nth(0).locator(".v-btn").first.click()
    tune.get_by_text("Model Registered").wait_for(timeout=120000)
    rows.nth(1).locator(".v-btn").first.click()
    nb.screenshot("tuned-registered")

    # the leaderboard of registered models, built again, ranks all four
    nb.run_cell(5)
    board = cell(5)
    # listed by name first; the files, which are code, are read once the user asks
    board.locator("td", has_text="XGBoost-Tuned_v2").first.wait_for(timeout=120000)
    names = [text.strip() for text in board.locator("tbody tr td:first-child").all_inner_texts()]
    assert "XGBoost-Tuned" in names and "XGBoost-Tuned_v2" in names, names
    # the scores kept with each registration show before any file is read
    board.locator("th", has_text="test MSE").first.wait_for()
    board.get_by_role("button", name="Load registered models").click()
    board.locator("th", has_text="test MSE").first.wait_for(timeout=120000)
    board.locator("td", has_text="xgb-small").first.wait_for()
    board.locator("td", has_text="HGB").first.wait_for()
    assert "test MSE" in board.inner_text()
    nb.screenshot("leaderboard")

    # another model type: the last search is gone, and Tune with no rows brings none of it back
    tune.locator(".v-select:has(label:text-is('Model Type'))").first.click()
    page.locator(".v-menu__content.menuable__content__active .v-list-item", has_text="Decision Tree").first.click()
    tune.get_by_text("Tuning Leaderboard").wait_for(state="hidden", timeout=60000)
    tune.get_by_role("button", name="Tune", exact=True).click()
    tune.get_by_text("No parameter is set").wait_for(timeout=60000)
    assert tune.locator(".v-data-table tbody tr .v-btn").count() == 0
    nb.screenshot("tune-after-type-change")

    # deleting asks first; confirmed, the row goes
    board.locator("tr", has_text="xgb-small").locator(".v-btn").last.click()
    dialog = page.locator(".v-dialog--active")
    dialog.get_by_text("Delete the registered model xgb-small").wait_for()
    nb.screenshot("confirm-delete")
    dialog.get_by_role("button", name="Delete", exact=True).click()
    nb.wait_for("() => ![...[...document.querySelectorAll('.jp-CodeCell')][5].querySelectorAll('td')]"
                ".some(td => td.innerText.trim() == 'xgb-small')", timeout=120000)
    board.locator("td", has_text="XGBoost-Tuned").first.wait_for()
