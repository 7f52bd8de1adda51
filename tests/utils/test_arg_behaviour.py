"""Argument behaviour of annotated compiled functions carrying the shared strict rule."""

import collections
import importlib
import sys

import numpy as np
import pytest

from plovix.utils import _argprobe as probe

MESSAGE = "Argument '%s' has incorrect type (expected %s, got %s)"


class Text(str):
    pass


class Items(list):
    pass


REFUSED = [
    # (keyword, value, expected type name, given type name)
    ("text", 1, "str", "int"),
    ("text", Text("a"), "str", "Text"),
    ("text", None, "str", "NoneType"),
    ("count", True, "int", "bool"),
    ("count", np.int64(1), "int", "numpy.int64"),
    ("count", 1.0, "int", "float"),
    ("count", None, "int", "NoneType"),
    ("items", (1,), "list", "tuple"),
    ("items", Items(), "list", "Items"),
    ("mapping", collections.OrderedDict(), "dict", "collections.OrderedDict"),
    ("mapping", [], "dict", "list"),
    ("pair", [0, 1], "tuple", "list"),
    ("pair", None, "tuple", "NoneType"),
    ("options", collections.OrderedDict(), "dict", "collections.OrderedDict"),
    ("models", (), "list", "tuple"),
    ("label", None, "str", "NoneType"),
]


@pytest.mark.parametrize("keyword, value, expected, given", REFUSED)
def test_exact_types_refused_with_message(keyword, value, expected, given):
    args = {"text": "a"}
    args[keyword] = value
    with pytest.raises(TypeError) as info:
        probe.typed(**args)
    assert str(info.value) == MESSAGE % (keyword, expected, given)


def test_refused_by_position_and_on_methods():
    with pytest.raises(TypeError, match=r"^Argument 'count' has incorrect type \(expected int, got bool\)$"):
        probe.typed("a", False)
    with pytest.raises(TypeError, match=r"^Argument 'count' has incorrect type \(expected int, got numpy.int32\)$"):
        probe.Probe().method("a", np.int32(2))
    with pytest.raises(TypeError, match=r"'count' .*expected int, got bool"):
        probe.keyword_only("a", count=True)


@pytest.mark.parametrize("keyword, value", [
    ("items", None), ("mapping", None), ("choice", None), ("options", None), ("models", None),
    ("items", [1]), ("mapping", {"a": 1}), ("pair", ()), ("options", {}), ("models", []),
    # union texts and bool are not checked
    ("choice", 3), ("choice", ["x"]), ("flag", "yes"), ("flag", None),
])
def test_accepted(keyword, value):
    out = probe.typed("a", **{keyword: value})
    expected = bool(value) if keyword == "flag" else value
    assert out[keyword] == expected


def test_unchecked_declarations_pass_anything():
    assert probe.unions_only(choice=1.5, other=object) == (1.5, object)


def test_float_is_converted():
    out = probe.typed("a", ratio=2)
    assert out["ratio"] == 2.0 and type(out["ratio"]) is float
    assert probe.numbers(np.int64(3)) == (3.0, None, 1)
    assert type(probe.Probe().method("a", ratio=1)[2]) is float
    # None passes where the default is None, and arrives converted otherwise
    assert probe.numbers(1, scale=2) == (1.0, 2.0, 1)


@pytest.mark.parametrize("call, message", [
    (lambda: probe.numbers(None), "must be real number, not NoneType"),
    (lambda: probe.numbers("1.5"), "must be real number, not str"),
    (lambda: probe.typed("a", ratio="x"), "must be real number, not str"),
    # the float conversion comes before the exact type checks
    (lambda: probe.numbers("x", count=True), "must be real number, not str"),
])
def test_float_refusals(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


@pytest.mark.parametrize("call, message", [
    (lambda: probe.typed(), "typed() takes at least 1 positional argument (0 given)"),
    (lambda: probe.typed("a", 1, [], 0.5, True, {}, (), None, None, None, "x", 12),
     "typed() takes at most 11 positional arguments (12 given)"),
    (lambda: probe.numbers(), "numbers() takes at least 1 positional argument (0 given)"),
    (lambda: probe.typed("a", colour=1), "typed() got an unexpected keyword argument 'colour'"),
    (lambda: probe.typed("a", text="b"), "typed() got multiple values for keyword argument 'text'"),
    (lambda: probe.Probe().method(), "method() takes at least 2 positional arguments (1 given)"),
    # the call shape is judged before the argument types
    (lambda: probe.typed(1, wrong=2), "typed() got an unexpected keyword argument 'wrong'"),
    (lambda: probe.keyword_only("a", "b"), "keyword_only() takes exactly 1 positional argument (2 given)"),
])
def test_call_shape_messages(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


@pytest.mark.parametrize("keyword, value, expected, given", [
    ("options", collections.OrderedDict(), "dict", "collections.OrderedDict"),
    ("options", [], "dict", "list"),
    ("pair", [1], "tuple", "list"),
    ("models", Items(), "list", "Items"),
    ("size", True, "int", "bool"),
    ("size", np.int64(5), "int", "numpy.int64"),
])
def test_unquoted_typing_annotations(keyword, value, expected, given):
    assert probe.typing_forms.__annotations__ == {
        "choice": "Union[str, Tuple]", "options": "Optional[Dict[str, Any]]", "pair": "Tuple",
        "models": "List[int]", "size": "Optional[int]", "threshold": "Union[float, int]",
        "scale": "Optional[float]"}
    assert probe.typing_forms(choice=1.5, options=None, models=None, size=None, threshold="x") == (
        1.5, None, (0, 1), None, None, "x", None)
    assert probe.typing_forms(scale=2)[6] == 2.0 and type(probe.typing_forms(scale=2)[6]) is float
    with pytest.raises(TypeError, match="^must be real number, not str$"):
        probe.typing_forms(scale="x", size=True)
    with pytest.raises(TypeError) as info:
        probe.typing_forms(**{keyword: value})
    assert str(info.value) == MESSAGE % (keyword, expected, given)


def test_extra_keywords_collected():
    assert probe.keyword_only("a", count=2, z=1) == ("a", 2, {"z": 1})


def test_annotations_and_defaults():
    assert probe.typed.__annotations__ == {
        "text": "str", "count": "int", "items": "list", "ratio": "float", "flag": "bool",
        "mapping": "dict", "pair": "tuple", "choice": "Union[str, Tuple]",
        "options": "Optional[Dict[str, Any]]", "models": "List[base.ModelBase]", "label": "str"}
    assert list(probe.typed.__annotations__) == [
        "text", "count", "items", "ratio", "flag", "mapping", "pair", "choice", "options",
        "models", "label"]
    assert probe.typed.__defaults__ == (10, None, 0.5, True, None, (0, 1), None, None, None, "probe")
    assert type(probe.typed.__defaults__[1 - 1]) is int
    assert probe.Probe.method.__annotations__ == {"text": "str", "count": "int", "ratio": "float"}
    assert probe.Probe.method.__defaults__ == (1, 1.0)
    assert probe.keyword_only.__kwdefaults__ == {"count": 1}
    # functions with nothing to check keep plain type texts too
    assert probe.unions_only.__annotations__ == {
        "choice": "Union[str, Tuple]", "other": "dataset_store.DatasetStore"}
    assert probe.typed.__doc__ == "Return the arguments as received."
    assert probe.typed.__name__ == "typed"


def test_compiler_alone_coerces_int_like_values():
    # why the shared rule exists: the compiled function takes True and NumPy ints for int
    assert probe.typed_unchecked("a", count=True)["count"] == 1
    assert probe.typed_unchecked("a", count=np.int64(4))["count"] == 4
    with pytest.raises(TypeError, match="expected str, got int"):
        probe.typed_unchecked(1)
    assert probe.typed_unchecked.__annotations__["choice"] != "Union[str, Tuple]"


def test_module_imported_twice_is_the_same_module():
    first = importlib.import_module("plovix.utils._argprobe")
    assert importlib.import_module("plovix.utils._argprobe") is first is probe
    assert first.__file__.endswith((".so", ".pyd"))


def test_module_body_runs_once():
    # a fresh import after the module left sys.modules gives back the one initialised module
    name = "plovix.utils._argprobe"
    saved = sys.modules.pop(name)
    try:
        again = importlib.import_module(name)
        assert again is saved and again.typed is probe.typed
    finally:
        sys.modules[name] = saved
