import collections
import json

import numpy as np
import pandas as pd
import pytest

from plovix.utils import helper


@pytest.mark.parametrize(
    "value",
    [[1, [2, 3]], {"a": [1, {"b": 2}]}, (1, [2]), "text", None, 3.5, {"x": (1, 2)}],
)
def test_hash_list_dict_round_trip(value):
    hashed = helper.hash_list_dict(value)
    hash(hashed)
    back = helper.unhash_list_dict(hashed)
    assert back == value and type(back) is type(value)
    if isinstance(value, (list, dict)):
        assert back is not value


def test_hash_keeps_order_and_plain_values():
    assert helper.hash_list_dict({"b": 1, "a": 2}) != helper.hash_list_dict({"a": 2, "b": 1})
    assert helper.unhash_list_dict("plain") == "plain"
    assert helper.hash_list_dict((1, 2)) == (1, 2)


def test_safe_execute_returns_default():
    @helper.safe_execute(np.nan)
    def boom():
        raise RuntimeError("x")

    assert np.isnan(boom())


def test_add_docs_returns_same_function():
    def f(a: int = 1):
        return a

    assert helper.add_docs("text")(f) is f and f.__doc__ == "text"


def test_numpy_encoder():
    out = json.loads(json.dumps({"a": np.int64(1), "b": np.arange(2), "c": np.float32(0.5),
                                 "d": len, "e": pd.Series([1])}, cls=helper.NumpyEncoder))
    assert out["a"] == 1 and out["b"] == [0, 1] and out["c"] == 0.5 and out["d"] is None


def test_convert_timestamp():
    assert helper.convert_timestamp_to_datetime(0)[:2] in ("19", "20")


def test_safe_execute_logs_swallowed_error(caplog):
    @helper.safe_execute(None)
    def boom(x, y=1):
        raise KeyError("missing")

    with caplog.at_level("DEBUG", logger="plovix"):
        assert boom(1, y=2) is None
    assert "boom" in caplog.text and "missing" in caplog.text
    assert helper.safe_execute(0)(lambda a, b=2: a + b)(1, b=3) == 4


def test_numpy_encoder_pandas_values():
    values = {"nat": pd.NaT, "na": pd.NA, "ts": pd.Timestamp("2024-01-02"),
              "interval": pd.Interval(0, 1), "index": pd.Index([1, 2]), "b": np.bool_(True),
              "set": {3}}
    out = json.loads(json.dumps(values, cls=helper.NumpyEncoder))
    assert out == {"nat": None, "na": None, "ts": "2024-01-02T00:00:00", "interval": "(0, 1]",
                   "index": [1, 2], "b": True, "set": [3]}
    with pytest.raises(TypeError):
        json.dumps(object(), cls=helper.NumpyEncoder)


def test_strict_args_on_plain_functions():
    def f(a: int, b: "Optional[str]" = "x", c: "Dict[str, int]" = None, d: float = 1.0):
        return a, b, c, d

    g = helper.add_docs("doc")(helper.strict_args(f))
    assert g(1, None, {}, 2) == (1, None, {}, 2)
    assert g.__doc__ == "doc" and g.__defaults__ == ("x", None, 1.0)
    assert g.__annotations__ == f.__annotations__
    for call in (lambda: g(True), lambda: g(1, c=collections.OrderedDict())):
        with pytest.raises(TypeError, match="has incorrect type"):
            call()
    with pytest.raises(TypeError, match="must be real number, not str"):
        g(True, d="1")


def test_strict_args_reads_typing_objects():
    import typing

    def f(a: typing.Optional[typing.Dict[str, int]] = {}, b: typing.List[int] = ()):
        return a

    g = helper.strict_args(f)
    assert g(None) is None
    with pytest.raises(TypeError, match="'a' has incorrect type \\(expected dict, got list\\)"):
        g([])
    with pytest.raises(TypeError, match="'b' has incorrect type \\(expected list, got tuple\\)"):
        g(b=(1,))


def test_strict_args_leaves_unchecked_functions_alone():
    def f(a, b: "Union[str, int]" = None):
        return a

    assert helper.strict_args(f) is f


def test_signatures_show_plain_type_texts():
    import inspect

    from plovix.data.dataset_store import DatasetStore
    from plovix.testsuite.validation_suite import ValidationSuite

    methods = [f for cls in (ValidationSuite, DatasetStore)
               for name, f in inspect.getmembers(cls, callable) if not name.startswith("_")]
    seen = 0
    for method in methods:
        for parameter in inspect.signature(method).parameters.values():
            if parameter.annotation is inspect.Parameter.empty:
                continue
            seen += 1
            shown = inspect.formatannotation(parameter.annotation)
            assert "'" not in shown and '"' not in shown, (method.__name__, parameter.name, shown)
        for value in (getattr(method, "__annotations__", None) or {}).values():
            assert not (isinstance(value, str) and ("'" in value or '"' in value)), (method.__name__, value)
    assert seen > 100
    shown = str(inspect.signature(ValidationSuite.diagnose_accuracy_by_slice))
    assert "features: Union[str, Tuple] = None" in shown and "dataset: str = 'test'" in shown
    shown = str(inspect.signature(DatasetStore.get_data))
    assert "(self, dataset: str = 'main', active_sample: bool = False" in shown
