import glob
import io
import os
import re

import mlflow
import mlflow.tracking.fluent
import pandas as pd
import pytest

from plovix.dashboard.experiment import Experiment
from plovix.dashboard.panels.catalog_board import TAKEN_MESSAGE, CatalogBoard, parse_literal
from plovix.data.dataset_store import DatasetStore
from plovix.utils.mlflow import get_mlflow_config, open_tracking_client
from plovix.utils.results import ValidationResult

from ..conftest import register_dataset, register_model, unique

CSV = b"a,b,c,y\n1,2,x,0.5\n2,3,y,1.5\n3,4,x,2.5\n4,5,y,3.5\n5,6,x,4.5\n"


def fake_upload(panel, data=CSV, name="loans.csv"):
    """Choose a file in the form as the browser would, with its bytes served locally."""
    form = panel._upload_form
    form["file_input_wid"].get_files = lambda: [{"name": name, "size": len(data), "file_obj": io.BytesIO(data)}]
    form["file_input_wid"].file_info = [{"name": name, "size": len(data), "lastModified": 0, "type": "text/csv"}]
    return form


def click_register(form):
    form["register_btn"].fire_event("click", None)


def choose(widget, value):
    widget.v_model = value
    widget.fire_event("change", value)


def names(rows, key="Name"):
    return [row[key] for row in rows]


def make_result(data, inputs):
    return ValidationResult(key="k", data=data, model="lr", inputs=inputs)


def confirm_delete(widget, row_key, value):
    index = next(i for i, row in enumerate(widget.items) if row.get(row_key) == value)
    widget.vue_click_action({"col": "delete", "idx": index})
    text = widget.confirm_text
    widget.vue_confirm_delete()
    return text


@pytest.fixture(scope="module")
def panel(store):
    board = CatalogBoard()
    board.show_panel()
    return board


def test_frame_tabs_and_refused_arguments(panel):
    with pytest.raises(TypeError):
        CatalogBoard("x")
    assert [(entry["display_name"], entry["icon"]) for entry in panel.switch_dict.values()] == [
        ("DataSet", "mdi-grid"), ("Experiment", "mdi-test-tube")]
    assert panel.param_dict == {"datasets": {}, "experiments": {}} and panel.experiment.name == "plovix.dataset"
    assert len(panel.switch_dict["datasets"]["output_area"]) == 1
    panel.selected_item.vue_change_func("experiments")
    assert panel.switch_dict["experiments"]["output_area"] == [panel.exp_registry_widget]
    panel._experiments_panel()
    assert panel.switch_dict["experiments"]["output_area"] == [panel.exp_registry_widget]
    panel.switch_tab_general("datasets")
    rows = {row["Name"]: row for row in panel.ds_registry_widget.items}
    assert all(rows[demo]["disable_delete"] for demo in ("Demo-BikeShare", "Demo-CalHouse", "Demo-SimuCredit",
                                                         "Demo-TwCredit"))


def test_upload_main_then_extra_data(panel):
    name = unique("loans")
    form = fake_upload(panel, name=name + ".csv")
    assert form["register_name_wid"].v_model == name and not form["register_btn"].disabled
    click_register(form)
    assert form["snackbar"].v_model and not form["error_snackbar"].v_model
    assert names(panel.all_dataset_list)[0] == name and names(panel.ds_registry_widget.items)[0] == name
    assert name in form["parent_dataset_wid"].items
    loaded = DatasetStore()
    loaded.load_registered_data(name)
    assert list(loaded.raw_data.columns) == ["a", "b", "c", "y"] and loaded.raw_data.shape[0] == 5
    # extra data of the new dataset
    choose(form["data_type_select"], "Extra")
    assert form["register_name_wid"].label == "Extra Data Name"
    assert form["row_widgets"].children[2:4] == [form["parent_dataset_wid"], form["register_name_wid"]]
    form["parent_dataset_wid"].v_model = name
    form["register_name_wid"].v_model = "more"
    click_register(form)
    assert form["snackbar"].v_model
    assert names(panel._get_data_splits(ds_name=name)) == ["main", "more"]
    # the same extra name again: refused without Override, replaced with it
    click_register(form)
    assert form["error_snackbar"].v_model and form["error_snackbar"].children == [TAKEN_MESSAGE]
    form["override"].v_model = True
    click_register(form)
    assert form["snackbar"].v_model and not form["error_snackbar"].v_model
    choose(form["data_type_select"], "Main")
    assert form["register_name_wid"].label == "Data Name"
    # clearing the choice disables Register and keeps the name
    form["file_input_wid"].file_info = []
    assert form["register_btn"].disabled and form["register_name_wid"].v_model == "more"


def test_taken_name_refused_without_override_and_nothing_cleared(panel, capsys):
    name = unique("taken")
    register_dataset(name)
    experiment = Experiment(unique("user"))
    experiment.data_load(name)
    experiment.register_testsuite(name="t1", test_result=make_result(name, {"dataset": "test"}))
    form = fake_upload(panel, name=name + ".csv")
    form["override"].v_model = False
    click_register(form)
    assert form["error_snackbar"].v_model and form["error_snackbar"].children == [TAKEN_MESSAGE]
    assert not form["snackbar"].v_model
    tags = experiment.get_mlflow_experiment().tags
    assert tags["raw_dataset"] == name and experiment.list_testsuite().shape[0] == 1
    assert "reset" not in capsys.readouterr().out
    # with Override the dataset is replaced and the experiment built on it is reset
    form["override"].v_model = True
    click_register(form)
    assert form["snackbar"].v_model
    assert experiment.get_mlflow_experiment().tags["raw_dataset"] == ""
    assert experiment.list_testsuite().shape[0] == 0
    out = capsys.readouterr().out
    assert "Experiment %s is reset because it is related to data %s" % (experiment.name, name) in out


@pytest.mark.parametrize("file_name, data, limit, message", [
    ("../evil.csv", CSV, None, "must not contain"),
    ("a,b.csv", CSV, None, "must not contain"),
    ("big.csv", CSV, 10, "upload limit"),
    ("bad.csv", b"\xff\xfe\x00a,b\n", None, "codec"),
])
def test_upload_refusals(panel, file_name, data, limit, message):
    form = fake_upload(panel, data=data, name=file_name)
    form["override"].v_model = True
    if limit is not None:
        form["file_input_wid"].max_file_size = limit
    try:
        click_register(form)
    finally:
        form["file_input_wid"].max_file_size = 200 * 1000 * 1000
    assert form["error_snackbar"].v_model and message in form["error_snackbar"].children[0]
    assert file_name[:-4] not in names(DatasetStore().list_registered_data().to_dict("records"))


@pytest.mark.parametrize("data, message", [
    (b"age,income\n30,100,\n40,200,\n", "data row 1 (line 2) has 3 fields, the header 2"),
    (b"age,income\n30,100\n40,200,7,8\n50,300\n", "data row 2 (line 3) has 4 fields"),
    (b"age,income\n30,100\n\n40\n", "data row 2 (line 4) has 1 fields"),
])
def test_upload_refuses_rows_whose_fields_do_not_match_the_header(panel, data, message):
    name = unique("shifted")
    form = fake_upload(panel, data=data, name=name + ".csv")
    click_register(form)
    assert form["error_snackbar"].v_model and message in form["error_snackbar"].children[0]
    assert name not in names(DatasetStore().list_registered_data().to_dict("records"))


@pytest.mark.parametrize("data, columns, first", [
    # a trailing comma on every line, the header's too, is one more (empty) column
    (b"age,income,\r\n30,100,\r\n40,200,\r\n", ["age", "income", "Unnamed: 2"], [30, 100]),
    # a quoted field may hold the separator and a line break
    (b'age,note\n30,"a,\nb"\n\n40,c\n', ["age", "note"], [30, "a,\nb"]),
])
def test_upload_keeps_every_value_in_its_column(panel, data, columns, first):
    name = unique("kept")
    form = fake_upload(panel, data=data, name=name + ".csv")
    click_register(form)
    assert form["snackbar"].v_model, form["error_snackbar"].children
    loaded = DatasetStore()
    loaded.load_registered_data(name)
    assert list(loaded.raw_data.columns) == columns and loaded.raw_data.shape[0] == 2
    assert list(loaded.raw_data.iloc[0, :2]) == first and loaded.raw_data.iloc[1, 0] == 40


@pytest.mark.parametrize("separator", [b";", b"\t"])
def test_upload_with_another_separator_keeps_its_columns(panel, separator):
    name = unique("sep")
    data = CSV.replace(b",", separator)
    form = fake_upload(panel, data=data, name=name + ".csv")
    click_register(form)
    assert form["snackbar"].v_model, form["error_snackbar"].children
    loaded = DatasetStore()
    loaded.load_registered_data(name)
    pd.testing.assert_frame_equal(loaded.raw_data.reset_index(drop=True), pd.read_csv(io.BytesIO(CSV)),
                                  check_dtype=False)


def test_listing_keeps_active_experiment_and_reads_every_page(panel, monkeypatch):
    import plovix.utils.registry as registry

    new = [Experiment(unique("page")) for _ in range(3)]
    mlflow.set_experiment("Default")
    active = mlflow.tracking.fluent._active_experiment_id
    monkeypatch.setattr(registry, "_PAGE", 2)
    panel._index_page_()
    assert mlflow.tracking.fluent._active_experiment_id == active
    rows = {row["name"]: row for row in panel.exp_registry_widget.items}
    assert {exp.name for exp in new} <= set(rows)
    assert "plovix.dataset" not in rows and "Default" not in rows
    assert not any(name.startswith("modelzoo") for name in rows)
    row = rows[new[0].name]
    assert [row[k] for k in ("disable_detail", "disable_processing", "disable_model", "disable_testsuite")] == [
        True, True, True, True]
    assert "raw_dataset" not in row["tags"] and "single_dataset" not in row["tags"]


@pytest.fixture(scope="module")
def worked(store):
    """An experiment with a split raw dataset, a processed dataset, a model and two test results."""
    experiment = Experiment(unique("work"))
    raw = unique("raw")
    register_dataset(raw)
    experiment.data_load(raw)
    processed = register_dataset(raw + "_md_" + experiment.name)
    preprocessing = {"global_settings": {"active": ["a", "b", "y"], "target_feature": "y"},
                     "features": [{"name": f, "type": "numerical", "missing": 0, "unique": 60, "imputation": "-",
                                   "binning": "-", "encoding": "-", "scaling": "MinMax"} for f in "abcy"]}
    processed.register(name=processed.name, tags={"preprocessing": preprocessing}, override=True)
    experiment.link_dataset(processed.name, md=True)
    register_model(experiment, processed, "lr")
    experiment.register_testsuite(name="t1", test_result=make_result(processed.name, {"dataset": "test"}))
    experiment.register_testsuite(name="t2", test_result=make_result(raw, {"train_dataset": "train"}))
    return experiment, raw, processed.name


def test_experiment_views_and_back_navigation(panel, worked):
    experiment, raw, processed = worked
    panel._index_page_()
    widget = panel.exp_registry_widget
    index = names(widget.items, "name").index(experiment.name)
    row = widget.items[index]
    assert not any(row[k] for k in ("disable_detail", "disable_processing", "disable_model", "disable_testsuite"))

    widget.vue_click_action({"col": "view_testsuite", "idx": index})
    assert widget.title == "Testsuite" and [b["disabled"] for b in widget.breadcrumbs] == [False, True]
    assert [(r["Name"], r["dataset"], r.get("data")) for r in widget.items] == [
        ("t1", raw + "_md", "test"), ("t2", raw, None)]

    widget.vue_go_back(0)
    assert widget.title == "" and widget.headers[0]["value"] == "name"
    widget.vue_click_action({"col": "view_processing", "idx": index})
    assert widget.title == "Processing"
    assert [(r["name"], r["active"], r["target_feature"]) for r in widget.items] == [
        ("a", "Yes", "-"), ("b", "Yes", "-"), ("c", "-", "-"), ("y", "Yes", "Yes")]
    assert "missing" not in widget.items[0]
    widget.vue_go_back(0)
    widget.vue_click_action({"col": "view_detail", "idx": index})
    assert widget.title == "Data Details" and names(widget.items) == ["main", "train", "test"]

    client = open_tracking_client()
    before = len(client.search_experiments())
    widget.vue_go_back(0)
    widget.vue_click_action({"col": "view_model", "idx": index})
    widget.vue_go_back(0)
    widget.vue_click_action({"col": "view_model", "idx": index})
    assert len(client.search_experiments()) == before
    assert widget.title == "Model" and names(widget.items) == ["lr"]
    widget.vue_click_action({"col": "view_model", "idx": 0})
    assert widget.title == "Parameters" and names(widget.items, "Parameter") == ["name", "estimator"]
    assert [b["disabled"] for b in widget.breadcrumbs] == [False, False, True]
    widget.vue_go_back(1)
    assert widget.title == "Model" and names(widget.items) == ["lr"]


def test_dataset_views_and_back_navigation(panel, worked):
    _, raw, _ = worked
    panel._dataset_page_()
    widget = panel.ds_registry_widget
    # split (processed) datasets are listed too, and say so
    split = {row["Name"]: row["split"] for row in widget.items}
    assert split[raw] == "train / test" and split["Demo-CalHouse"] == "-"
    panel._view_dataset_({"Name": raw})
    assert widget.title == "Data Details"
    assert [(r["Name"], r["disable_delete"]) for r in widget.items] == [
        ("main", True), ("train", False), ("test", False)]
    widget.vue_click_action({"col": "view_processing", "idx": 0})
    assert widget.title == "Preview" and len(widget.items) == 10
    assert [h["text"] for h in widget.headers] == ["a", "b", "c", "y"]
    widget.vue_go_back(1)
    assert widget.title == "Data Details" and names(widget.items)[0] == "main"
    widget.vue_go_back(0)
    assert widget.title == "" and widget.headers[0]["value"] == "Name"
    assert panel._get_data_splits(ds_name="no-such-dataset") == []
    with pytest.raises(TypeError):
        panel._get_data_splits(ds_name=5)


@pytest.mark.parametrize("text, value", [("{'a': [1, 2]}", {"a": [1, 2]}), ("[" * 60 + "]" * 60, ValueError),
                                         ("__import__('os')", ValueError), ("'[[['", "[[[")])
def test_tag_literals(text, value):
    if value is ValueError:
        with pytest.raises(ValueError):
            parse_literal(text)
    else:
        assert parse_literal(text) == value


def test_deletions_confirmed_with_a_stale_experiment_present(panel, worked, capsys):
    experiment, raw, processed = worked
    # an experiment whose raw dataset another notebook deleted
    stale_data = unique("gone")
    register_dataset(stale_data, split=False)
    stale = Experiment(unique("stale"))
    stale.data_load(stale_data)
    DatasetStore().delete_registered_data(stale_data)
    # two experiments on one dataset, one of them with a test result
    shared = unique("shared")
    register_dataset(shared, split=False)
    users = [Experiment(unique("u")), Experiment(unique("u"))]
    for user in users:
        user.data_load(shared)
    users[0].register_testsuite(name="t", test_result=make_result(shared, {"dataset": "main"}))

    panel._index_page_()
    panel._dataset_page_()
    text = confirm_delete(panel.ds_registry_widget, "Name", shared)
    assert "2 experiments" in text and users[0].name in text
    assert shared not in names(panel.ds_registry_widget.items)
    out = capsys.readouterr().out.splitlines()
    assert [line for line in out if "is reset" in line] == [
        "Experiment %s is reset because it is related to data %s" % (user.name, shared)
        for user in sorted(users, key=lambda u: names(panel.exps, "name").index(u.name))]
    assert users[0].list_testsuite().shape[0] == 0
    assert stale.get_mlflow_experiment().tags["raw_dataset"] == stale_data

    # the stale experiment itself, with its test count in the question
    text = confirm_delete(panel.exp_registry_widget, "name", stale.name)
    assert "0 registered test results" in text and stale.name not in names(panel.exps, "name")

    # extra data, a test result and a model of the worked experiment
    panel._view_dataset_({"Name": raw})
    loaded = DatasetStore()
    loaded.load_registered_data(raw)
    loaded.set_raw_extra_data(data=loaded.raw_data.iloc[:5], name="extra1")
    loaded.register(name=raw, override=True)
    panel._view_dataset_({"Name": raw})
    assert "extra1" in names(panel.ds_registry_widget.items)
    text = confirm_delete(panel.ds_registry_widget, "Name", "extra1")
    assert "extra1" in text and "extra1" not in names(panel.ds_registry_widget.items)

    panel._index_page_()
    row = next(r for r in panel.exps if r["name"] == experiment.name)
    assert row["test_count"] == 2
    panel._view_testsuite_(row)
    confirm_delete(panel.exp_registry_widget, "Name", "t1")
    assert names(panel.exp_registry_widget.items) == ["t2"]
    panel._view_model_(row)
    text = confirm_delete(panel.exp_registry_widget, "Name", "lr")
    assert processed in text and panel.exp_registry_widget.items == []
    assert panel.exp_registry_widget.title == "Model"


def test_back_handlers_without_a_matching_page(panel):
    panel._index_page_()
    widget = panel.exp_registry_widget
    widget.title = "Model"
    panel._go_back_("no-such-experiment")
    assert widget.title == "Model" and widget.headers[0]["value"] == "name"
    panel.ds_registry_widget.title = "Preview"
    panel._go_back_("DataSets")
    assert panel.ds_registry_widget.headers[0]["value"] == "Name" and widget.title == "Model"
    # an experiment row that is no longer listed: cleared, no tracking experiment deleted
    gone = Experiment(unique("gone"))
    gone.register_testsuite(name="t", test_result=make_result("d", {"dataset": "main"}))
    panel._delete_experiment_({"name": gone.name})
    assert gone.list_testsuite().shape[0] == 0
    assert open_tracking_client().get_experiment(gone.experiment_id).lifecycle_stage == "active"


def test_experiment_views_of_what_code_and_the_training_panel_registered(panel, monkeypatch):
    """A processed dataset registered from code records no steps; models registered on the split
    raw dataset are listed; a model's file is read only when its parameters are viewed."""
    from plovix.models.model_shelf import ModelShelf

    experiment = Experiment(unique("code"))
    raw = unique("raw")
    raw_ds = register_dataset(raw)
    experiment.data_load(raw)
    processed = register_dataset(raw + "_md_" + experiment.name)
    experiment.link_dataset(processed.name, md=True)
    register_model(experiment, raw_ds, "on_raw")
    register_model(experiment, processed, "on_md")
    register_model(experiment, processed, "broken")
    opened = []
    real = ModelShelf.load_registered_model
    monkeypatch.setattr(ModelShelf, "load_registered_model",
                        lambda self, name, version=None: opened.append(name) or real(self, name, version))

    panel._index_page_()
    widget = panel.exp_registry_widget
    index = names(widget.items, "name").index(experiment.name)
    widget.vue_click_action({"col": "view_processing", "idx": index})
    assert widget.title == "Processing" and widget.items == []
    assert widget.empty_text == "no processing steps recorded"
    widget.vue_go_back(0)
    assert widget.empty_text == "No data available"

    widget.vue_click_action({"col": "view_model", "idx": index})
    listed = sorted((row["Name"], row["dataset"]) for row in widget.items)
    assert listed == sorted([("on_raw", raw), ("on_md", processed.name), ("broken", processed.name)])
    assert opened == []
    run_id = panel.experiment.mz.list_registered_models("broken")["Run Id"].iloc[0]
    path, = glob.glob(os.path.join(get_mlflow_config()[2], "*", run_id, "artifacts", "broken.pkl"))
    with open(path, "wb") as handle:
        handle.write(b"\x80\x04N.")  # a pickle of None
    widget.vue_click_action({"col": "view_model", "idx": names(widget.items).index("broken")})
    assert widget.title == "Parameters" and opened == ["broken"]
    assert widget.items[0]["Parameter"] == "Error"
    assert "broken.pkl" in widget.items[0]["Value"] and "not a model of this system" in widget.items[0]["Value"]
    widget.vue_go_back(1)
    widget.vue_click_action({"col": "view_model", "idx": names(widget.items).index("on_raw")})
    assert names(widget.items, "Parameter") == ["name", "estimator"] and opened == ["broken", "on_raw"]
    widget.vue_go_back(1)
    text = confirm_delete(widget, "Name", "on_raw")
    assert raw + "\"" in text and "on_raw" not in names(widget.items)
    assert names(widget.items).count("on_md") == 1


def test_field_count_check_across_read_blocks():
    from plovix.dashboard.panels.catalog_board import _FieldCountCheck

    def read(data):
        return pd.read_csv(_FieldCountCheck(io.TextIOWrapper(io.BytesIO(data), encoding="utf-8", newline=""), "f"))

    # quoted line breaks fall on many block ends of the reader
    frame = read(b"a,b\n" + b'1,"p\nq"\n' * 200000)
    assert frame.shape == (200000, 2) and (frame["b"] == "p\nq").all()
    with pytest.raises(ValueError, match="data row 300001 \\(line 300002\\) has 3 fields"):
        read(b"a,b\n" + b"1,2\n" * 300000 + b"3,4,\n")


def test_experiment_with_a_long_name_opens_and_is_deleted(panel):
    # the store takes names of up to 500 characters; the limit of 200 is for new experiments only
    name = unique("long") + "x" * 237
    assert len(name) == 250
    client = open_tracking_client()
    experiment_id = client.create_experiment(name, tags={"md_datasets": "{}", "raw_dataset": "", "models": "{}"})
    opened = Experiment(name=name)
    assert opened.experiment_id == experiment_id and opened.name == name
    opened.register_testsuite(name="t", test_result=make_result("d", {"dataset": "main"}))
    assert opened.list_testsuite().shape[0] == 1
    panel._get_experiments_()
    assert name in names(panel.exps, "name")
    panel._delete_experiment_({"name": name})
    assert client.get_experiment(experiment_id).lifecycle_stage == "deleted"
    with pytest.raises(ValueError, match="251 characters long; at most 200"):
        Experiment(name=name + "y")


def _read_upload(data):
    from plovix.dashboard.panels.catalog_board import read_upload_csv

    return read_upload_csv(io.TextIOWrapper(io.BytesIO(data), encoding="utf-8", newline=""), "f.csv")


@pytest.mark.parametrize("cell", ["a\u2028b", "a\x85b", "a\x0cb", "a\x0bb\u2029c", "x" * 200000])
def test_upload_keeps_line_separators_and_long_text_inside_a_cell(cell):
    data = ("n,text,y\n1,%s,2\n3,plain,4\n" % cell).encode("utf-8")
    frame = _read_upload(data)
    assert frame.shape == (2, 3) and frame["text"].tolist() == [cell, "plain"]
    assert frame["y"].tolist() == [2, 4]


@pytest.mark.parametrize("data, message", [
    # the quote takes the rest of the file, whether the field count then differs or not
    (b'a,b\n1,2\n3,"open\n4,5\n', "quote opened on line 3 that is never closed"),
    (b'a,b\n1,2\n"3,4\n5,6\n', "quote opened on line 3 that is never closed"),
    (b"a,b,a,c,b\n1,2,3,4,5\n", "repeats column names in its header ('a', 'b')"),
    (b"a,b;c\n1,2\n3,4,5\n", "data row 2 (line 3) has 3 fields, the header 2"),
])
def test_upload_names_the_real_fault(data, message):
    with pytest.raises(ValueError, match=re.escape(message)):
        _read_upload(data)


@pytest.mark.parametrize("header, message", [
    # pandas would rename 2.5 million repeated names one by one for hours
    (b"a," * 2500000 + b"a", "repeats column names in its header ('a')"),
    (b",".join(b"c%d" % i for i in range(100001)), "has 100001 names in its header, more than the 100000"),
], ids=["repeated", "too many"])
def test_upload_refuses_a_header_before_parsing_it(header, message):
    with pytest.raises(ValueError, match=re.escape(message)):
        _read_upload(header + b"\n")
