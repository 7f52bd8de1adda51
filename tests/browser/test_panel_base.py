"""The panel base's services in a real JupyterLab page: tabs, settings, dataset changes, registration."""

import json
import pathlib

import pytest

from harness import wait_until

pytestmark = pytest.mark.browser

TOUR = pathlib.Path(__file__).resolve().parents[2] / "examples" / "tour.ipynb"

SETUP = '''
import json, os
os.environ["MLFLOW_HOME"] = {home!r}
LOG = {log!r}
import numpy as np, pandas as pd
import ipyvuetify as v
from plovix.dashboard.experiment import Experiment
from plovix.dashboard.panels import component
from plovix.dashboard.panels.base import BasePanel
from plovix.data.dataset_store import DatasetStore
from plovix.utils.results import ValidationResult

def note(**record):
    with open(LOG, "a") as handle:
        handle.write(json.dumps(record) + "\\n")

exp = Experiment("browser-base")
rng = np.random.default_rng(0)
for name, rows in (("alpha_md_browser-base", 40), ("beta_md_browser-base", 70)):
    frame = pd.DataFrame(rng.normal(size=(rows, 3)), columns=["a", "b", "y"])
    ds = DatasetStore(name=name)
    ds.load_dataframe(frame)
    ds.set_random_split(test_ratio=0.25, random_state=0)
    if name not in set(ds.list_registered_data()["Name"]):
        ds.register(name=name)
    exp.link_dataset(name, md=True)


class DemoPanel(BasePanel):
    def __init__(self, experiment):
        super().__init__(experiment=experiment)
        self.get_dataset_select(splitted=True)
        self.param_dict = {{"rows": {{"scale": {{"default": "1", "type": int, "label": "Scale",
                                              "info": {{"step": 1, "min": 1, "max": 9}}}}}}, "cols": {{}}}}
        self.sort_out_param()
        self.switch_dict = {{
            "rows": {{"display_name": "Rows", "icon": "mdi-table", "panel_func": self._rows_panel,
                     "update_func": self._rows_update, "output_area": [], "latest_result": None}},
            "cols": {{"display_name": "Columns", "icon": "mdi-view-column", "panel_func": self._cols_panel,
                     "update_func": None, "output_area": [], "latest_result": None}}}}

    def _rows_panel(self):
        note(func="rows_panel", ds=self.ds.name)
        if not self.switch_dict["rows"]["output_area"]:
            self.rows_text = v.Html(tag="div", class_="rows-text", children=[])
            self.switch_dict["rows"]["output_area"] = [self.display_card(self.rows_text)]
        self._rows_update()

    def _rows_update(self):
        scale = self.param_dict["rows"]["scale"]["output"]
        note(func="rows_update", ds=self.ds.name, scale=scale)
        self.rows_text.children = ["%s rows x%d: %d" % (self.ds.name, scale, self.ds.shape[0] * scale)]
        self.switch_dict["rows"]["latest_result"] = ValidationResult(
            key="rows", data=self.ds.name, model="none", inputs={{"scale": scale}},
            table=pd.DataFrame({{"rows": [self.ds.shape[0] * scale]}}))

    def _cols_panel(self):
        note(func="cols_panel", ds=self.ds.name)
        if not self.switch_dict["cols"]["output_area"]:
            self.cols_text = v.Html(tag="div", class_="cols-text", children=[])
            self.switch_dict["cols"]["output_area"] = [self.display_card(self.cols_text, lg=12)]
        self.cols_text.children = ["%s columns: %s" % (self.ds.name, ", ".join(self.ds.all_feature_names))]

    def show_panel(self):
        def type_changed(widget, event, data):
            note(func="type", feature=widget.name, event=event, data=data)

        button = component.register_btn_popup(experiment=self.experiment.name,
                                              register_func=self.register_test_general)
        self.panel_template(self.navigator(title="Base services", select_list=[self.dataset_select],
                                           tab_area=True,
                                           custom_widgets=[component.custom_widgets_container([
                                               component.type_change_radio(ds=self.ds, type_change_func=type_changed),
                                               button])]))
        self.initialize_panel()

        def switch_btn(widget, event, data):
            note(func="switch", data=data)
            self.switch_tab_general(data)

        def connect_dataset(widget, event, data):
            name = self.get_registered_data_name(data)
            if name is not None:
                self.load_experiment_data(name=name)
            self.initialize_panel()

        self.selected_item.on_event("change", switch_btn)
        self.dataset_select.on_event("change", connect_dataset)
        return self.whole_panel


panel = DemoPanel(exp)
panel.show_panel()
'''


def records(log):
    if not log.exists():
        return []
    return [json.loads(line) for line in log.read_text().splitlines() if line.strip()]


def test_base_services(notebook):
    log = notebook.root / "base-calls.jsonl"
    home = notebook.root / "store"
    check = notebook.root / "registered.json"
    report = ("import json\nnames = list(exp.list_testsuite()['Name'])\n"
              "open(%r, 'w').write(json.dumps(names))\nexp.report()" % str(check))
    nb = notebook.run([SETUP.format(home=str(home), log=str(log)), "print('ready')", report], ui="lab",
                      timeout=240)
    assert json.loads(check.read_text()) == []
    page = nb.page

    def tab(text):
        return page.locator(".v-btn-toggle .v-btn", has_text=text)

    page.locator(".rows-text").wait_for()
    assert "alpha_md_browser-base rows x1: 40" in page.locator(".rows-text").inner_text()
    nb.screenshot("first-tab")

    # switching tabs runs the tab
    start = len(records(log))
    tab("Columns").click()
    wait_until(lambda: any(r["func"] == "cols_panel" for r in records(log)[start:]), 30, "the columns tab")
    assert [r for r in records(log)[start:] if r["func"] == "switch"] == [{"func": "switch", "data": "cols"}]
    page.locator(".cols-text").wait_for()
    assert "a, b, y" in page.locator(".cols-text").inner_text()
    nb.screenshot("second-tab")

    # changing a setting reruns the shown tab
    tab("Rows").click()
    page.locator(".rows-text").wait_for()
    field = page.locator(".v-input:has(label:text('Scale')) input")
    field.fill("3")
    field.press("Enter")
    wait_until(lambda: any(r["func"] == "rows_update" and r["scale"] == 3 for r in records(log)), 30,
               "the rerun with the new setting")
    page.get_by_text("alpha_md_browser-base rows x3: 120").wait_for()

    # the dataset select reloads every tab with the new dataset
    start = len(records(log))
    page.locator(".v-select:has(label:text('Dataset'))").click()
    page.locator(".v-menu__content .v-list-item", has_text="beta_md").click()
    wait_until(lambda: {r["func"] for r in records(log)[start:] if r.get("ds") == "beta_md_browser-base"}
               >= {"rows_panel", "cols_panel"}, 60, "both tabs on the new dataset")
    assert all(r.get("ds") != "alpha_md_browser-base" for r in records(log)[start:]), json.dumps(records(log)[start - 3:])
    page.get_by_text("beta_md_browser-base rows x3: 210").wait_for()
    tab("Columns").click()
    page.get_by_text("beta_md_browser-base columns: a, b, y").wait_for()
    tab("Rows").click()
    nb.screenshot("new-dataset")

    # the feature-type chooser reports the feature and its new type
    page.locator(".v-btn", has_text="Feature Type").click()
    row = page.locator(".v-menu__content .d-flex", has=page.locator("div.text-body-2", has_text="b"))
    row.locator(".v-radio", has_text="categorical").click()
    wait_until(lambda: any(r["func"] == "type" for r in records(log)), 30, "the type change")
    assert [r for r in records(log) if r["func"] == "type"] == [
        {"func": "type", "feature": "b", "event": "change", "data": "categorical"}]
    nb.screenshot("feature-types")
    page.keyboard.press("Escape")

    # a registered tab result is listed and shown in the report
    page.locator(".v-btn", has_text="Register").first.click()
    dialog = page.locator(".v-dialog--active")
    dialog.locator(".v-input:has(label:text('Register Name')) input").fill("rows-result")
    nb.screenshot("register-popup")
    dialog.get_by_role("button", name="Register").click()
    page.get_by_text("Result registered").wait_for()
    nb.run_cell(2, timeout=120)
    assert json.loads(check.read_text()).count("rows-result") == 1
    page.get_by_text("testsuite-generated Report: browser-base").wait_for()
    page.locator(".v-card h3", has_text="rows-result").wait_for()
    page.locator(".v-card h3", has_text="rows-result").scroll_into_view_if_needed()
    nb.screenshot("report")


def test_tour_in_the_browser(notebook, prepared_store):
    home = prepared_store(notebook.root / "tour-store")
    cells = [cell for cell in json.loads(TOUR.read_text())["cells"]]
    setup = "import os\nos.environ['MLFLOW_HOME'] = %r" % str(home)
    sources = [setup] + ["".join(cell["source"]) if isinstance(cell["source"], list) else cell["source"]
                         for cell in cells if cell["cell_type"] == "code"]
    nb = notebook.run(sources, ui="lab", timeout=300)
    for index, source in enumerate(sources):
        if not source.startswith("open_panel("):
            continue
        outputs = nb.outputs(index)
        assert outputs, source
        if any("application/vnd.jupyter.widget-view+json" in out.get("data", {}) for out in outputs):
            # an opened panel: look at it
            nb.page.locator(".jp-CodeCell").nth(index).scroll_into_view_if_needed()
            nb.screenshot(source[len("open_panel(exp."):-1])
    title = nb.page.get_by_text("testsuite-generated Report: Tour")
    title.wait_for()
    title.scroll_into_view_if_needed()
    nb.screenshot("report")
