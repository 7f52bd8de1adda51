"""The dashboard widgets in a real JupyterLab page: upload, tables, a setting form, hostile texts."""

import hashlib
import json
import os

import pytest

from harness import painted, wait_until

pytestmark = pytest.mark.browser

HOSTILE = "<img src=x onerror=alert(1)>"


def _wait(page, condition, timeout, what):
    # the page's requests (reads of a chosen file's bytes too) pass the harness's router, which
    # only runs while Playwright is called: wait inside it, not in a plain sleep
    wait_until(lambda: page.wait_for_timeout(50) or condition(), timeout, what)


def _element_shot(locator, name):
    import harness

    harness.SCREENSHOT_DIR.mkdir(parents=True, exist_ok=True)
    locator.scroll_into_view_if_needed()
    locator.screenshot(path=str(harness.SCREENSHOT_DIR / (name + ".png")))


def _lines(path):
    return [json.loads(line) for line in path.read_text().splitlines()] if path.exists() else []


def _csv(path, size):
    row = "%d,alpha,%.6f,\"quoted, text\",é\n"
    with open(path, "w", encoding="utf-8", newline="") as out:
        i = 0
        while out.tell() < size:
            out.write(row % (i, i / 7))
            i += 1
    return path


def test_csv_chosen_in_the_file_input_arrives_byte_identical(notebook, tmp_path):
    source = _csv(tmp_path / (HOSTILE + ".csv"), 5 * 1024 * 1024 + 123)
    log = notebook.root / "upload.jsonl"
    received = notebook.root / "received.bin"
    nb = notebook.run([
        "import hashlib, json\n"
        "import ipyvuetify as v\n"
        "from plovix.dashboard.custom_widgets import PlovixFileInput\n"
        "LOG, OUT = %r, %r\n"
        "def note(**entry):\n"
        "    with open(LOG, 'a') as f:\n"
        "        f.write(json.dumps(entry) + '\\n')\n"
        "upload = PlovixFileInput(label='CSV File', style_='width: 100%%', loading=False, hide_details=True,\n"
        "                         placeholder='Select a csv file', show_progress=True)\n"
        "upload.on_event('change', lambda w, e, files: note(event=e, n=len(files),\n"
        "                                                   name=files[0]['name'] if files else None))\n"
        "def read(widget, event, data):\n"
        "    reader = upload.get_files()[0]['file_obj']\n"
        "    try:\n"
        "        content = reader.read()\n"
        "    except Exception as exc:\n"
        "        note(event='error', text=repr(exc))\n"
        "        raise\n"
        "    with open(OUT, 'wb') as f:\n"
        "        f.write(content)\n"
        "    note(event='read', size=len(content), progress=upload.total_progress, text=content[:1].decode('utf-8'))\n"
        "button = v.Btn(children=['Register'], class_='read-btn')\n"
        "button.on_event('click', read)\n"
        "v.Container(children=[upload, button])" % (str(log), str(received)),
    ])
    nb.page.locator("input[type=file]").set_input_files(str(source))
    _wait(nb.page, lambda: _lines(log), 30, "the change callback")
    assert _lines(log)[0] == {"event": "change", "n": 1, "name": source.name}
    chip = nb.page.locator(".v-file-input .v-chip")
    # the file name is drawn as text (Vuetify shortens it in the middle)
    assert chip.inner_text().startswith("<img src=x") and chip.inner_text().endswith(".csv")
    nb.page.locator(".read-btn").click()
    _wait(nb.page, lambda: len(_lines(log)) > 1, 120, "the read in the click handler")
    assert _lines(log)[1] == {"event": "read", "size": os.path.getsize(source), "progress": 100, "text": "0"}
    assert hashlib.sha256(received.read_bytes()).digest() == hashlib.sha256(source.read_bytes()).digest()
    nb.page.wait_for_selector(".v-progress-linear")
    assert nb.page.locator("img[src=x]").count() == 0
    nb.screenshot("file-input")


def test_data_tables_sort_select_and_show_cells_as_text(notebook):
    log = notebook.root / "tables.jsonl"
    nb = notebook.run([
        "import json\n"
        "import ipyvuetify as v\n"
        "from plovix.dashboard.custom_widgets import PlovixRegisterDataTable, PlovixSelectDatasetTable\n"
        "from plovix.dashboard.panels.css import apply_css\n"
        "apply_css()\n"
        "def note(**entry):\n"
        "    with open(%r, 'a') as f:\n"
        "        f.write(json.dumps(entry) + '\\n')\n"
        "rows = [{'index': i, 'Model': 'm%%d' %% i, 'score': s} for i, s in enumerate([0.5, 0.9, 0.1, 0.7])]\n"
        "ranked = PlovixRegisterDataTable(items=rows, style_='width: 100%%', sort_metric='score', class_='ranked',\n"
        "    headers=[{'text': k, 'value': k} for k in ('index', 'Model', 'score')] +\n"
        "            [{'text': 'Register', 'value': 'register'}])\n"
        "ranked.on_click(lambda row: note(event='register', row=row))\n"
        "datasets = PlovixSelectDatasetTable(class_='datasets',\n"
        "    headers=[{'text': 'Name', 'value': 'name'}, {'text': 'Note', 'value': 'note'},\n"
        "             {'text': 'Delete', 'value': 'delete'}],\n"
        "    items=[{'name': 'd%%d' %% i, 'note': %r} for i in range(12)])\n"
        "datasets.handle_select_dataset_func = lambda ds: note(event='select', name=ds['item']['name'],\n"
        "                                                        value=ds['value'])\n"
        "datasets.handle_delete_item = lambda row: note(event='delete', row=row)\n"
        "v.Container(children=[ranked, datasets])" % (str(log), HOSTILE),
    ])
    page = nb.page
    page.wait_for_selector(".ranked tbody tr")
    scores = page.locator(".ranked tbody tr td:nth-child(3)").all_inner_texts()
    assert scores == ["0.9", "0.7", "0.5", "0.1"]  # high to low by the sort metric
    page.locator(".ranked tbody tr").first.locator("button").click()
    _wait(nb.page, lambda: _lines(log), 30, "the register click")
    assert _lines(log)[0] == {"event": "register", "row": {"index": 1, "Model": "m1", "score": 0.9}}
    # five rows a page, the hostile note drawn as text in each
    assert page.locator(".datasets tbody tr").count() == 5
    assert page.locator(".datasets tbody tr td:nth-child(3)").all_inner_texts() == [HOSTILE] * 5
    assert page.locator("img[src=x]").count() == 0
    page.locator(".datasets tbody tr").nth(1).locator(".v-simple-checkbox").click()
    _wait(nb.page, lambda: len(_lines(log)) > 1, 30, "the selection")
    assert _lines(log)[1] == {"event": "select", "name": "d1", "value": True}
    page.locator(".datasets tbody tr").nth(2).locator("button").click()
    _wait(nb.page, lambda: len(_lines(log)) > 2, 30, "the delete click")
    assert _lines(log)[2]["row"] == {"name": "d2", "note": HOSTILE}
    nb.screenshot("data-tables")


def test_typed_minmax_range_reaches_python(notebook):
    log = notebook.root / "scaling.jsonl"
    nb = notebook.run([
        "import json\n"
        "from plovix.dashboard.custom_widgets import ScalingWidget\n"
        "def note(kind, settings):\n"
        "    with open(%r, 'a') as f:\n"
        "        f.write(json.dumps([kind, settings]) + '\\n')\n"
        "scaling = ScalingWidget(features=[{'name': 'age', 'type': 'numerical'},\n"
        "                                  {'name': %r, 'type': 'categorical'}])\n"
        "scaling.parent_set_func = note\n"
        "scaling" % (str(log), HOSTILE),
    ])
    page = nb.page
    page.locator(".v-btn:has(.mdi-tune-vertical)").click()
    page.get_by_text("Scaling Settings").wait_for()
    page.locator(".v-menu__content .v-select").first.click()
    page.get_by_role("option", name="Minmax").click()
    page.get_by_label("Min", exact=True).fill("abc")
    page.get_by_label("Max", exact=True).fill("3.5")
    page.get_by_text("Apply to all features", exact=True).click()
    page.get_by_role("button", name="Set").click()
    page.get_by_text("Min and Max must be numbers.").wait_for()
    nb.screenshot("scaling-refused")
    page.get_by_label("Min", exact=True).fill("-2")
    page.get_by_role("button", name="Set").click()
    _wait(nb.page, lambda: _lines(log), 30, "the settings")
    assert _lines(log) == [["scaling", {"age": "Minmax: [-2, 3.5]", HOSTILE: "Minmax: [-2, 3.5]"}]]
    assert page.locator("img[src=x]").count() == 0


def test_every_widget_draws(notebook):
    nb = notebook.run([
        "import ipyvuetify as v\n"
        "from plovix.dashboard.custom_widgets import *\n"
        "from plovix.dashboard.panels.css import apply_css\n"
        "apply_css()\n"
        "rows = [{'name': n, 'type': t, 'unique': 3, 'missing': 0, 'imputation': '-', 'binning': '-',\n"
        "         'encoding': '-', 'scaling': '-'} for n, t in [('age', 'numerical'), ('city', 'categorical'),\n"
        "                                                     (%r, 'numerical')]]\n"
        "headers = [{'text': 'Feature', 'value': 'name', 'align': 'start'}, {'text': 'Type', 'value': 'type'},\n"
        "           {'text': 'Unique', 'value': 'unique'}, {'text': 'Missing', 'value': 'missing'}] + [\n"
        "           {'text': k.title(), 'value': k, 'sortable': False}\n"
        "           for k in ('imputation', 'binning', 'encoding', 'scaling')]\n"
        "menus = [ImputationWidget(features=rows), BinningWidget(features=rows[:1]), EncodingWidget(),\n"
        "         ScalingWidget(features=rows)]\n"
        "dialog = SplitAndSampleWidget(disabled=False, register_name='demo_md')\n"
        "form = DataProcessWidget(headers=headers, rows=rows, used_rows=rows, target_features=['age', 'city'],\n"
        "    target_feature='city', task_type='Classification', impute_widget=menus[0],\n"
        "    binning_widget=menus[1], encoding_widget=menus[2], scaling_widget=menus[3],\n"
        "    other_setting_widget=dialog, status='fail', msg=%r)\n"
        "inputs = v.Container(children=[PlovixNumberField(label='Number', v_model='3'),\n"
        "    PlovixRangeSlider(label='Range', v_model=[0.2, 0.6]),\n"
        "    PlovixChipSelect(label='Chips', items=list('abcdefgh'), v_model=list('abcdefg')),\n"
        "    PlovixMultiSelect(label='Multi', items=['a long feature name %%d' %% i for i in range(9)],\n"
        "                      v_models=['a long feature name %%d' %% i for i in range(9)])])\n"
        "frame = PanelContainerWidget(title='Demo panel', menus=[{'icon': 'mdi-table', 'text': 'Summary'},\n"
        "    {'icon': 'mdi-chart-bar', 'text': %r}], datasets=['d1', 'd2'], selected_dataset='d1',\n"
        "    navigator_height='320px', logo_widget=v.Icon(children=['mdi-home']), right_widget=inputs)\n"
        "registry = RegistryWidget(title='Experiments', breadcrumbs=[{'text': 'Home', 'disabled': False, 'href': ''}],\n"
        "    headers=[{'text': 'Name', 'value': 'name'}, {'text': 'View', 'value': 'view_detail'},\n"
        "             {'text': 'Delete', 'value': 'delete'}],\n"
        "    items=[{'name': %r, 'disable_delete': True}])\n"
        "registered = PlovixRegisteredDataTable(style_='width: 100%%',\n"
        "    headers=[{'text': 'Model', 'value': 'Model'}, {'text': 'Parameter', 'value': 'param'},\n"
        "             {'text': 'Delete', 'value': 'delete'}], items=[{'Model': 'm1'}],\n"
        "    item_to_edit={'m1': {'headers': ['Parameter', 'Value'], 'desserts': [['depth', %r]]}})\n"
        "shots = {'form': form, 'frame': frame, 'registry': registry, 'registered': registered}\n"
        "v.Container(children=[v.Html(tag='div', class_='shot-' + k, children=[w]) for k, w in shots.items()])"
        % (HOSTILE, HOSTILE, HOSTILE, HOSTILE, HOSTILE),
    ])
    page = nb.page
    page.get_by_text("Task Setting").wait_for()
    page.locator(".v-list-item__title", has_text="Demo panel").wait_for()
    page.get_by_text("Processing failed.").wait_for()
    assert page.locator(".v-application").get_by_text(HOSTILE, exact=True).count() >= 3
    assert page.locator("img[src=x]").count() == 0
    for name in ("form", "frame", "registry", "registered"):
        _element_shot(page.locator(".shot-" + name), "widget-" + name)
    page.locator(".v-data-table .v-btn:has(.mdi-file-document-box-search-outline)").click()
    page.get_by_text("Model Parameters:").wait_for()
    painted(page)
    nb.screenshot("parameters-dialog")
    page.mouse.click(3, 450)  # outside the dialog closes it
    page.get_by_text("Model Parameters:").wait_for(state="hidden")
    page.get_by_role("button", name="Process and register").click()
    page.get_by_text("Train-Test Split").wait_for()
    painted(page)
    nb.screenshot("split-dialog")
