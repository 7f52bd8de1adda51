import copy

import pytest
import vistana
from IPython.display import HTML

from plovix.utils.results import ValidationResult

INVALID_NAME = "Invalid name; call result.get_figure_names() to get the feasible names."


def chart(cid, **extra):
    return {"chart_id": cid, "series": [{"type": "line"}], "toolbox": {"feature": {}}, **extra}


@pytest.fixture
def drawn(monkeypatch):
    """Record what reaches the charting library instead of drawing it."""
    calls = []

    def fake_plot(options, return_html=False, silent=False):
        calls.append(("plot", copy.deepcopy(options), {"return_html": return_html, "silent": silent}))
        return "<%s>" % options["chart_id"]

    def fake_save(options, file_name=None, format=None):
        calls.append(("save", copy.deepcopy(options), {"file_name": file_name, "format": format}))

    monkeypatch.setattr(vistana, "vistana_plot", fake_plot, raising=False)
    monkeypatch.setattr(vistana, "vistana_save", fake_save, raising=False)
    return calls


@pytest.fixture
def tree():
    return {
        "main": chart("main"),
        "skip": None,
        "detail": {"f1": chart("f1"), "f2": chart("f2"), "none": None},
        3: chart("three"),
        ("x", "y"): {"z": chart("z")},
        "deep": {"b": {"c": chart("c")}, "g": {4: chart("g4")}},
        None: {"top": chart("top")},
    }


def test_defaults_and_stored_unchanged():
    result = ValidationResult("explain_pfi")
    assert [result.data, result.model, result.inputs, result.value, result.table, result.func,
            result.options] == [None] * 7
    assert result.get_figure_names() == []
    inputs = {"a": 1}
    result = ValidationResult("k", "d", "m", inputs, 1, 2, len, {"x": None})
    assert result.inputs is inputs and result.func is len and result.key == "k"
    with pytest.raises(TypeError):
        ValidationResult()
    with pytest.raises(TypeError):
        ValidationResult(*range(9))


def test_figure_names_traversal(tree):
    result = ValidationResult("k", options=tree)
    before = copy.deepcopy(tree)
    assert result.get_figure_names() == [
        "main", ("detail", "f1"), ("detail", "f2"), 3, ("x", "y", "z"),
        ("deep", "b", "c"), ("deep", "g", 4), "top"]
    assert result.options is tree and tree == before


@pytest.mark.parametrize("options, names", [
    (chart("one"), [None]),
    ({}, []),
    ({"a": chart("a"), "b": {"c": chart("c"), "d": None}}, ["a", ("b", "c")]),
    ({"g": {}}, []),
    # a group under a key whose path cannot be extended is left out
    ({b"raw": {"x": chart("x")}, "ok": chart("ok")}, ["ok"]),
    ({2.5: {True: chart("t")}}, [(2.5, True)]),
])
def test_figure_names_cases(options, names):
    assert ValidationResult("k", options=options).get_figure_names() == names


def test_flatten_is_lazy_and_handles_none():
    result = ValidationResult("k")
    assert list(result._flatten_options(None)) == [(None, None)]
    pairs = result._flatten_options({"a": chart("a"), "b": 5})
    assert next(pairs)[0] == "a"
    with pytest.raises(TypeError):
        next(pairs)
    with pytest.raises(AttributeError):
        list(result._flatten_options({"a": ["not a group"]}))


def test_plot_draws_each_chart_in_order(drawn, tree):
    result = ValidationResult("k", options=tree)
    before = copy.deepcopy(tree)
    html = result.plot(figsize=(6.5, 4))
    assert isinstance(html, HTML)
    assert html.data == "<main><f1><f2><three><z><c><g4><top>"
    first = drawn[0]
    assert first[1]["figsize"] == {"width": 650.0, "height": 400}
    assert first[2] == {"return_html": True, "silent": True}
    assert "popup" not in first[1]["toolbox"]
    assert tree == before


def test_plot_options(drawn):
    result = ValidationResult("k", options=chart("one"))
    result.plot(display=True, popup=False)
    options, keywords = drawn[-1][1], drawn[-1][2]
    assert keywords["silent"] is False
    assert options["toolbox"]["popup"] is False
    assert options["figsize"] == {"width": 600, "height": 600}
    assert "popup" not in result.options["toolbox"] and "figsize" not in result.options


@pytest.mark.parametrize("name, drawn_ids", [
    ("main", ["main"]),
    ("detail", ["f1", "f2"]),
    (("detail", "f1"), ["f1"]),
    (["detail", "f2"], ["f2"]),
    (("x", "y"), ["z"]),  # a tuple that is a key is not walked as a path
    (3, ["three"]),
    ("skip", []),
    (("deep", "g", 4), ["g4"]),
])
def test_plot_selection(drawn, tree, name, drawn_ids):
    html = ValidationResult("k", options=tree).plot(name=name)
    assert [call[1]["chart_id"] for call in drawn] == drawn_ids
    assert html.data == "".join("<%s>" % cid for cid in drawn_ids)


def test_invalid_names(drawn, tree):
    result = ValidationResult("k", options=tree)
    with pytest.raises(ValueError) as info:
        result.plot(name="f1")  # a nested key is no top-level key
    assert str(info.value) == INVALID_NAME
    with pytest.raises(ValueError, match="Invalid name"):
        result.plot_save(name={"a": 1})
    with pytest.raises(KeyError):
        result.plot(name=("detail", "missing"))
    assert drawn == []


def test_no_options_calls_nothing(drawn):
    result = ValidationResult("k")
    assert result.plot() is None and result.plot_save() is None
    assert drawn == []


@pytest.mark.parametrize("kwargs, argument", [
    ({"figsize": [6, 6]}, "figsize"),
    ({"figsize": None}, "figsize"),
    ({"n_bars": True}, "n_bars"),
    ({"n_bars": 2.0}, "n_bars"),
])
def test_plot_argument_types(drawn, kwargs, argument):
    with pytest.raises(TypeError, match="Argument '%s' has incorrect type" % argument):
        ValidationResult("k", options=chart("a")).plot(**kwargs)
    assert drawn == []


@pytest.mark.parametrize("kwargs, argument", [
    ({"figsize": [6, 6]}, "figsize"), ({"file_name": 3}, "file_name"), ({"format": None}, "format")])
def test_plot_save_argument_types(drawn, kwargs, argument):
    with pytest.raises(TypeError, match="Argument '%s' has incorrect type" % argument):
        ValidationResult("k", options=chart("a")).plot_save(**kwargs)
    assert drawn == []


def bar_chart(n_categories):
    return {"chart_id": "bars", "series": [{"type": "line"}, {"type": "bar"}],
            "yAxis": [{"type": "category", "data": list(range(n_categories))},
                      {"type": "value", "data": list(range(n_categories))}]}


@pytest.mark.parametrize("n_categories, n_bars, kept", [
    (10, 3, [7, 8, 9]), (2, 3, [0, 1]), (4, 0, [0, 1, 2, 3]), (4, -1, [1, 2, 3])])
def test_n_bars(drawn, n_categories, n_bars, kept):
    result = ValidationResult("k", options=bar_chart(n_categories))
    result.plot(n_bars=n_bars)
    axes = drawn[0][1]["yAxis"]
    assert axes[0]["data"] == kept
    assert axes[1]["data"] == list(range(n_categories))
    assert len(result.options["yAxis"][0]["data"]) == n_categories


def test_n_bars_leaves_other_charts(drawn):
    options = chart("lines")
    ValidationResult("k", options=options).plot(n_bars=1)
    assert drawn[0][1]["series"] == options["series"]
    with pytest.raises(KeyError):
        ValidationResult("k", options={"chart_id": 1}).plot(n_bars=1)


def test_bar_plot_setting_in_place():
    result = ValidationResult("k")
    options = bar_chart(5)
    assert result._bar_plot_setting(options=options, n_bars=2) is options
    assert options["yAxis"][0]["data"] == [3, 4]
    with pytest.raises(TypeError, match="'n_bars'"):
        result._bar_plot_setting(options, True)


def saved(drawn):
    return [(call[2]["file_name"], call[2]["format"]) for call in drawn if call[0] == "save"]


def test_plot_save_naming(drawn):
    options = {"main": chart("main"), "detail": {"f1": chart("f1")}}
    result = ValidationResult("explain_pfi", options=options)
    result.plot_save()
    assert saved(drawn) == [("images/explain_pfi-main", "png"), ("images/explain_pfi-detail-f1", "png")]
    assert drawn[0][1]["figsize"] == {"width": 600, "height": 600}
    del drawn[:]
    result.plot_save(file_name="out/run1", format="svg")
    assert saved(drawn) == [("out/run1-main", "svg"), ("out/run1-detail-f1", "svg")]
    del drawn[:]
    result.plot_save(name="main")
    assert saved(drawn) == [("images/explain_pfi", "png")]
    del drawn[:]
    result.plot_save(file_name="out/")
    assert saved(drawn) == [("out/-main", "png"), ("out/-detail-f1", "png")]
    del drawn[:]
    result.plot_save(file_name="flat")
    assert saved(drawn)[0] == ("flat-main", "png")
    del drawn[:]
    ValidationResult("one", options=chart("x")).plot_save(figsize=(1, 2.5))
    assert saved(drawn) == [("images/one", "png")]
    assert drawn[0][1]["figsize"] == {"width": 100, "height": 250.0}
    assert "figsize" not in options["main"]


def test_plot_save_keys_stay_in_folder(drawn):
    options = {"../../etc/x": chart("a"), "grp": {"a/b": chart("b"), "..": chart("c")}}
    ValidationResult("k", options=options).plot_save(file_name="out/run")
    names = [name for name, _ in saved(drawn)]
    assert names == ["out/run-____etc_x", "out/run-grp-a_b", "out/run-grp-_"]
    assert all(name.count("/") == 1 and ".." not in name for name in names)


def test_plot_save_key_errors(drawn):
    result = ValidationResult("k", options={"a": chart("a"), 3: chart("b")})
    with pytest.raises(ValueError, match="^Invalid key type$"):
        result.plot_save()
    assert saved(drawn) == [("images/k-a", "png")]  # written before the error stays
    assert ValidationResult("k", options={3: chart("b")}).plot().data == "<b>"
    with pytest.raises(TypeError):
        ValidationResult("k", options={"g": {1: chart("b")}}).plot_save()
