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
