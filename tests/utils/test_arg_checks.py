import pytest

from plovix.exceptions import InvalidArgument
from plovix.utils.arg_checks import validate_features

NAMES = ["a", "b", "c"]


class Name(str):
    pass


@pytest.mark.parametrize("features", [
    None, "a", ("a",), (("a",),), ("a", "b"), (("a",), ("b",)), (("a",), ("b",), ("c",)),
    ("a", ("b",), "c"), (),
])
def test_accepted(features):
    assert validate_features(features, NAMES) is None
    assert validate_features(features=features, feature_names=NAMES) is None


@pytest.mark.parametrize("features, message", [
    ("z", "Feature 'z' is not in the provided feature_names list."),
    (("a", "z"), "Feature 'z' is not in the provided feature_names list."),
    ((("z",),), "Feature 'z' is not in the provided feature_names list."),
    (("a", "b", "c"), "features tuple must contain 1 or 2 elements."),
    # element checks come before the count
    (("a", "b", "z"), "Feature 'z' is not in the provided feature_names list."),
    (("a", 123), "Invalid type int in features tuple."),
    (("a", None), "Invalid type NoneType in features tuple."),
    (("a", ["b"]), "Invalid type list in features tuple."),
    ((("a", "b"),), "Invalid element ('a', 'b') in features tuple. Elements must be strings or "
                    "single-element string tuples."),
    (((1,),), "Invalid element (1,) in features tuple. Elements must be strings or "
              "single-element string tuples."),
    (["a"], "features must be a string, tuple, or None."),
    (5, "features must be a string, tuple, or None."),
    ({"a": 1}, "features must be a string, tuple, or None."),
])
def test_refused(features, message):
    with pytest.raises(InvalidArgument) as info:
        validate_features(features, NAMES)
    assert str(info.value) == message


@pytest.mark.parametrize("features", [Name("a"), (Name("a"),), ((Name("a"),),)])
def test_string_subclass_names_refused(features):
    with pytest.raises(TypeError, match=r"^Argument 'name' has incorrect type \(expected str, got Name\)$"):
        validate_features(features, NAMES)


@pytest.mark.parametrize("names", [("a", "b"), None, type("L", (list,), {})(["a"])])
def test_feature_names_must_be_list(names):
    with pytest.raises(TypeError, match="Argument 'feature_names' has incorrect type"):
        validate_features(None, names)
