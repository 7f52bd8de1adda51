"""Registering, listing, loading, deleting and exporting results on a real tracking store."""

import html.parser
import json
import os
import re
import uuid

import numpy as np
import pandas as pd
import pytest

from plovix.testsuite.validation_suite import ValidationSuite
from plovix.utils.mlflow import get_mlflow_config
from plovix.utils.results import ValidationResult


def _without_code(page):
    # the page's own scripts (the chart runtime) may spell NaN; the data may not
    return re.sub(r'<script type="text/javascript"[^>]*>.*?</script>', "", page, flags=re.S)


def chart(chart_id, **extra):
    tree = {"chart_id": chart_id, "series": [{"type": "bar", "data": [1, 2]}], "visualMap": None}
    tree.update(extra)
    return tree


@pytest.fixture
def suite(shared_store):
    # a fresh experiment per test keeps the listings apart
    return ValidationSuite(name="reg-" + uuid.uuid4().hex[:12])


def stored_file(suite, name):
    run_id = suite.list_registered_tests(name=name)["Id"].iloc[-1]
    path = os.path.join(get_mlflow_config()[2], suite.experiment_id, run_id, "artifacts", name + ".json")
    with open(path) as handle:
        return handle.read()


def test_listing_keeps_registration_order_and_matches_names_exactly(suite):
    for name in ("a", "it's", 'say "hi"', "a"):
        suite.register(name=name, test_result=ValidationResult("k"), tags={"dataset": "d"})
    listing = suite.list_registered_tests()
    assert list(listing.columns) == ["Id", "Name", "Start Time", "Tags"]
    assert list(listing["Name"]) == ["a", "it's", 'say "hi"', "a"]
    assert listing["Tags"].iloc[0] == {"dataset": "d"}
    assert list(suite.list_registered_tests(name="it's")["Name"]) == ["it's"]
    assert len(suite.list_registered_tests(name="a")) == 2
    assert suite.load_registered_test('say "hi"')["key"] == "k"
    empty = ValidationSuite(name="reg-nothing-registered").list_registered_tests()
    assert list(empty.columns) == ["Id", "Name", "Start Time", "Tags"] and empty.empty


def test_result_file_format(suite):
    frame = pd.DataFrame({("AUC", "train"): [0.5, np.nan, 1.0], ("AUC", "test"): [1, 2, 3]})
    suite.register(name="acc", test_result=ValidationResult(
        "diagnose_accuracy_table", data="ds", model="m", inputs={"metric": None}, value={"AUC": np.float64(0.5)},
        table=frame, options=None), register_name="acc2")
    text = stored_file(suite, "acc2")
    record = json.loads(text)
    assert list(record) == ["key", "inputs", "model", "data", "value", "options", "table"]
    assert list(record["table"]) == ["AUC_-_-_train", "AUC_-_-_test"]
    assert list(record["table"]["AUC_-_-_train"]) == ["0", "1", "2"]
    assert "NaN" in text and text.isascii() and record["options"] is None
    assert suite.list_registered_tests(name="acc").empty


def test_round_trip_of_every_table_form(suite):
    frame = pd.DataFrame({("AUC", "train"): [0.5, np.nan], ("AUC", "test"): [0.7, 0.8]})
    tree = chart("c1")
    result = ValidationResult(
        "diagnose_accuracy_table", data="ds", model="m", inputs={"metric": ["AUC"]},
        value={("AUC", "train"): 0.5, "n": np.int64(3)},
        table={"summary": frame, "sizes": pd.Series([3, 4], index=["x", "y"]), "nothing": pd.DataFrame()},
        options={("roc_auc", "train"): tree, "group": {"c": chart("c2"), "skip": None}})
    suite.register(name="forms", test_result=result)
    suite.register(name="listed", test_result=ValidationResult("explain_ale", table=[frame, frame.iloc[:1]]))
    suite.register(name="none", test_result=ValidationResult("k"))

    loaded = suite.load_registered_test("forms")
    table = loaded["table"]
    assert set(table) == {"summary", "sizes", "nothing"}
    assert list(table["summary"].columns) == [("AUC", "train"), ("AUC", "test")]
    assert np.isnan(table["summary"][("AUC", "train")].iloc[1])
    assert list(table["summary"].index) == ["0", "1"]
    assert isinstance(table["sizes"], pd.Series) and table["sizes"].to_dict() == {"x": 3, "y": 4}
    assert isinstance(table["nothing"], pd.DataFrame) and table["nothing"].empty
    assert loaded["options"][("roc_auc", "train")] == tree
    assert loaded["value"] == {("AUC", "train"): 0.5, "n": 3}
    assert set(loaded) == {"key", "inputs", "model", "data", "value", "options", "table", "name"}
    start = suite.list_registered_tests(name="forms")["Start Time"]
    assert loaded["name"].startswith("forms-") and loaded["name"][6:].isdigit() and len(start) == 1

    frames = suite.load_registered_test("listed")["table"]
    assert isinstance(frames, list) and [len(f) for f in frames] == [2, 1]
    assert suite.load_registered_test("none")["table"] is None


def test_registration_into_an_existing_run(suite):
    suite.register(name="host", test_result=ValidationResult("k1"))
    run_id = suite.list_registered_tests()["Id"].iloc[0]
    suite.register(name="extra", test_result=ValidationResult("k2"), run_id=run_id, tags={"ignored": "1"})
    listing = suite.list_registered_tests()
    assert list(listing["Name"]) == ["host"] and listing["Tags"].iloc[0] == {}
    # the file lands in the run named host, so only a load through that run finds it
    path = os.path.join(get_mlflow_config()[2], suite.experiment_id, run_id, "artifacts", "extra.json")
    assert json.load(open(path))["key"] == "k2"


@pytest.mark.parametrize("result, register_name, error", [
    (object(), None, AttributeError),
    (ValidationResult("k", table=pd.DataFrame({"a": [1]}, index=pd.MultiIndex.from_tuples([(1, 2)]))), None,
     TypeError),
    (ValidationResult("k"), "../escape", ValueError),
    (ValidationResult("k"), "a/b", ValueError),
])
def test_failed_registration_leaves_no_run(suite, result, register_name, error):
    suite.register(name="good", test_result=ValidationResult("k"))
    with pytest.raises(error):
        suite.register(name="good", test_result=result, register_name=register_name)
    assert len(suite.list_registered_tests()) == 1
    assert suite.load_registered_test("good")["key"] == "k"


def test_argument_types_of_the_registry_methods(suite):
    with pytest.raises(TypeError, match="Argument 'tags' has incorrect type"):
        suite.register(name="x", test_result=ValidationResult("k"), tags=[("a", "b")])
    with pytest.raises(TypeError, match="Argument 'name' has incorrect type"):
        suite.load_registered_test(None)
    with pytest.raises(TypeError, match="Argument 'path' has incorrect type"):
        suite.export_report(path=None)
    with pytest.raises(TypeError, match="Argument 'run_id' has incorrect type"):
        suite.delete_registed_test("x", run_id=5)
    # a name no filter literal holds is refused when registered and matched without a filter
    both = """it's "both\""""
    with pytest.raises(ValueError, match="both quote characters"):
        suite.register(name=both, test_result=ValidationResult("k"))
    assert suite.load_registered_test(both) is None and suite.list_registered_tests().empty


def test_loading_and_deleting_pick_the_latest_run(suite):
    suite.register(name="t", test_result=ValidationResult("first"))
    suite.register(name="t", test_result=ValidationResult("second"))
    suite.register(name="other", test_result=ValidationResult("o"))
    ids = list(suite.list_registered_tests(name="t")["Id"])
    assert suite.load_registered_test("t")["key"] == "second"
    assert suite.load_registered_test("t", run_id=ids[0])["key"] == "first"
    other_id = suite.list_registered_tests(name="other")["Id"].iloc[0]
    assert suite.load_registered_test("t", run_id=other_id) is None
    assert suite.load_registered_test("missing") is None

    assert suite.delete_registed_test("missing") is None
    suite.delete_registed_test("t")
    folder = os.path.join(get_mlflow_config()[2], suite.experiment_id)
    assert not os.path.exists(os.path.join(folder, ids[1]))
    assert os.path.exists(os.path.join(folder, ids[0]))
    assert list(suite.list_registered_tests()["Id"]) == [ids[0], other_id]
    assert suite.load_registered_test("t")["key"] == "first"


class _Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.headings, self.scripts, self._in = [], [], None

    def handle_starttag(self, tag, attrs):
        self._in = tag

    def handle_endtag(self, tag):
        self._in = None

    def handle_data(self, data):
        if self._in == "h2":
            self.headings.append(data)
        if self._in == "script":
            self.scripts.append(data)


def test_export_report(suite, tmp_path):
    frame = pd.DataFrame({"term": ["financial", "</script><script>alert(1)</script>"],
                          "value": [0.1234567, np.nan], "inf": [np.inf, -np.inf]})
    options = {"one": chart("c1", xAxis={"nameGap": "auto", "name": "nano"}),
               "group": {"a": chart("c2"), "empty": None, "deeper": {"b": chart("c3")}}}
    suite.register(name="a", test_result=ValidationResult("k", data="ds", table=frame, options=options))
    suite.register(name="b", test_result=ValidationResult("k", table={"s": frame}, options=chart("c4")))
    suite.register(name="c", test_result=ValidationResult("k", table=[frame]))
    suite.register(name="a", test_result=ValidationResult("k", data="ds", table=frame, options=options))
    path = tmp_path / "new" / "folder" / "report.html"
    assert suite.export_report(path=str(path)) is None
    page = path.read_text(encoding="utf-8")
    parser = _Page()
    parser.feed(page)
    assert parser.headings == ["c", "b", "a"]
    assert "<script>alert(1)</script>" not in page and "&lt;/script&gt;" in page
    data = _without_code(page)
    assert "financial" in data and "nano" in data and "Infinity" not in data and "NaN" not in data
    assert "0.123457" in page and '"nameGap": 40' in page
    options_json = [s for s in parser.scripts if s.lstrip().startswith("{")]
    # b holds one chart; a (exported once, from its latest run) three, a None entry skipped
    assert len(options_json) == 4
    os.chdir(tmp_path)
    ValidationSuite(name="reg-empty-export").export_report()
    empty = (tmp_path / "report.html").read_text(encoding="utf-8")
    assert "reg-empty-export" in empty and "<h2>" not in empty


def test_a_stored_label_function_out_of_range_costs_only_itself(suite, tmp_path):
    from vistana.formatters import formatter
    from vistana.render.page import trees_in_html

    ok = formatter("round", 2)
    wild = dict(ok, body=ok["body"].replace("var p = 2;", "var p = 500;"))
    tree = chart("c1", tooltip={"valueFormatter_func": ok}, title={"text": "kept"})
    suite.register(name="a", test_result=ValidationResult("k", options={"x": tree, "y": chart("c2")}))
    suite.register(name="b", test_result=ValidationResult("k", options=chart("c3")))
    run_id = suite.list_registered_tests(name="a")["Id"].iloc[-1]
    path = os.path.join(get_mlflow_config()[2], suite.experiment_id, run_id, "artifacts", "a.json")
    text = stored_file(suite, "a")
    assert text.count(json.dumps(ok["body"])[1:-1]) == 1
    with open(path, "w") as handle:
        # the store was written elsewhere: its template asks for more decimals than any the library writes
        handle.write(text.replace(json.dumps(ok["body"])[1:-1], json.dumps(wild["body"])[1:-1]))
    out = tmp_path / "report.html"
    with pytest.warns(UserWarning, match="not one of the library's own"):
        suite.export_report(path=str(out))
    page = out.read_text(encoding="utf-8")
    parser = _Page()
    parser.feed(page)
    assert parser.headings == ["b", "a"] and "kept" in page and "var p = 500" not in page
    assert page.count('class="vistana-option"') == 3
    (first,) = [t for t in trees_in_html(page) if t["chart_id"] == "c1"]
    assert "valueFormatter_func" not in first["tooltip"]


def test_list_shows_test_suite_experiments(suite):
    import mlflow

    mlflow.create_experiment("reg-not-a-suite")
    ValidationSuite(name="reg-not-a-suite")
    names = list(ValidationSuite.list()["Name"])
    assert suite.name in names and "reg-not-a-suite" not in names
    assert list(suite.list().columns) == ["Name", "Creation Time"]
    again = ValidationSuite(name=suite.name)
    assert again.experiment_id == suite.experiment_id


def test_display_test_results_shows_the_named_suite(suite, monkeypatch):
    import vistana

    monkeypatch.setattr(vistana, "vistana_plot", lambda tree: None)
    suite.register(name="first", test_result=ValidationResult("k", data="ds", table=pd.DataFrame({"a": [1.5]}),
                                                              options=chart("c1")))
    suite.register(name="second", test_result=ValidationResult("k", data="ds"))
    suite.register(name="first", test_result=ValidationResult("k", data="ds"))
    page = ValidationSuite(name="reg-viewer").display_test_results(suite.name)
    area = page.children[0].children[0].children[0].children[2].children
    headings = [row.children[0].children[0] for row in area
                if getattr(row, "children", None) and getattr(row.children[0], "tag", None) == "h3"]
    assert headings == ["first", "second"]
    with pytest.raises(ValueError, match="No registered testsuite nothing"):
        suite.display_test_results(suite.name, ["nothing"])


def test_real_results_round_trip(suite, tmp_path):
    from sklearn.linear_model import LinearRegression

    from plovix.data.dataset_store import DatasetStore
    from plovix.models.wrappers.sklearn import PxSKLearnRegressor

    rng = np.random.default_rng(0)
    frame = pd.DataFrame({"x1": rng.normal(size=160), "x2": rng.normal(size=160)})
    frame["y"] = 2 * frame["x1"] - frame["x2"] + rng.normal(scale=0.1, size=160)
    ds = DatasetStore(name="toy")
    ds.load_dataframe(frame)
    ds.set_target("y")
    ds.set_random_split(test_ratio=0.25, random_state=0)
    X, y, _ = ds.get_X_y_data(dataset="train")
    model = PxSKLearnRegressor(LinearRegression(), name="lr")
    model.fit(X, y.ravel())
    real = ValidationSuite(dataset=ds, model=model, name=suite.name)

    result = real.diagnose_robustness(n_repeats=2, noise_levels=(0.1, 0.2))
    real.register(name="robustness", test_result=result, tags={"dataset": "toy", "model": "lr"})
    loaded = real.load_registered_test("robustness")
    assert loaded["key"] == result.key and loaded["model"] == "lr" and loaded["data"] == ds.name
    assert loaded["inputs"]["noise_levels"] == [0.1, 0.2]
    assert isinstance(loaded["table"], pd.DataFrame) and loaded["table"].shape == result.table.shape
    path = tmp_path / "real.html"
    real.export_report(path=str(path))
    page = path.read_text(encoding="utf-8")
    assert "<h2>robustness</h2>" in page and "NaN" not in _without_code(page)
    assert page.count('class="vistana-option"') == len(_report_charts_of(result))


def _report_charts_of(result):
    return [chart for _, chart in result._flatten_options(result.options) if chart is not None]
