"""Every public function and method of the package refuses a value of the wrong type for an
argument declared int, str, list, dict or tuple, with the shared message.

The wrong values are those the compiled functions would take by themselves (a bool or a
NumPy integer for int, subclasses for the others), so a function that lost its check, for
example when another definition came between it and its decorator, is caught here."""

import collections
import importlib
import inspect
import pkgutil
import re

import numpy as np
import pytest

import plovix


class Text(str):
    pass


class Items(list):
    pass


class Pair(tuple):
    pass


# declared type -> (a value of that type, a wrong value the compiler alone would let through)
KINDS = {
    "int": (1, True),
    "str": ("a", Text("a")),
    "list": ([], Items()),
    "dict": ({}, collections.OrderedDict()),
    "tuple": ((), Pair()),
}
NUMPY_INT = np.int64(1)
# methods that refuse the type in their own body, once there is data to read (tested with
# their datasets), and one whose documented arguments are not type-checked
EXEMPT = {
    "plovix.data.base": {"DataSetBase.get_data", "DataSetBase.get_X_y_data", "DataSetBase.get_protected_data"},
    "plovix.testsuite.validation_suite": {"ValidationSuite.display_test_results"},
}
_DECLARED = re.compile(r"^(?:Optional\[)?(int|str|list|dict|tuple|List|Dict|Tuple)(?:\[.*\])?\]?$")


def _kind(annotation):
    match = _DECLARED.match(annotation) if isinstance(annotation, str) else None
    return match.group(1).lower() if match else None


def _public_modules():
    names = []
    for info in pkgutil.walk_packages(plovix.__path__, "plovix."):
        if any(part.startswith("_") for part in info.name.split(".")):
            continue
        names.append(info.name)
    return sorted(names)


def _callables(module):
    """(qualified name, function, takes self) of the public functions and methods defined in the module."""
    for name, obj in sorted(vars(module).items()):
        if name.startswith("_") or getattr(obj, "__module__", None) != module.__name__:
            continue
        if inspect.isclass(obj):
            for attr, member in sorted(vars(obj).items()):
                if attr.startswith("_") and attr != "__init__":
                    continue
                if isinstance(member, staticmethod):
                    yield "%s.%s" % (name, attr), member.__func__, False
                elif isinstance(member, classmethod):
                    yield "%s.%s" % (name, attr), member.__func__, True
                elif callable(member) and not inspect.isclass(member):
                    yield "%s.%s" % (name, attr), member, True
        elif callable(obj) and not inspect.isclass(obj):
            yield name, obj, False


def _parameters(func):
    code = getattr(inspect.unwrap(func), "__code__", None)
    if code is None:
        return None
    try:
        return list(inspect.signature(func).parameters.values())
    except (TypeError, ValueError):
        return None


def _refusals(func, takes_self):
    """Calls (keyword arguments, wrong argument, its declared type, the wrong value) of one function."""
    annotations = getattr(func, "__annotations__", None) or {}
    params = _parameters(func)
    if not params:
        return
    if takes_self:
        params = params[1:]
    plain = [p for p in params if p.kind not in (p.VAR_POSITIONAL, p.VAR_KEYWORD)]
    base = {}
    for p in plain:
        if p.default is p.empty:
            kind = _kind(annotations.get(p.name))
            base[p.name] = (KINDS[kind][0] if kind else
                            1.0 if annotations.get(p.name) == "float" else None)
    for p in plain:
        kind = _kind(annotations.get(p.name))
        if kind is None:
            continue
        wrong = [KINDS[kind][1]] + ([NUMPY_INT] if kind == "int" else [])
        for value in wrong:
            yield dict(base, **{p.name: value}), p.name, kind, value


@pytest.mark.parametrize("module_name", _public_modules())
def test_wrong_types_refused_by_every_public_callable(module_name):
    module = importlib.import_module(module_name)
    missed = []
    for qualname, func, takes_self in _callables(module):
        if qualname in EXEMPT.get(module_name, ()):
            continue
        for kwargs, name, kind, value in _refusals(func, takes_self):
            args = (None,) if takes_self else ()
            expected = "Argument '%s' has incorrect type (expected %s, got " % (name, kind)
            try:
                func(*args, **kwargs)
            except TypeError as error:
                if str(error).startswith(expected):
                    continue
                missed.append("%s(%s=%r): %s" % (qualname, name, value, error))
            except Exception as error:  # the function ran with the wrong value
                missed.append("%s(%s=%r) ran: %s: %s" % (qualname, name, value, type(error).__name__, error))
            else:
                missed.append("%s(%s=%r) ran" % (qualname, name, value))
    assert not missed, "\n".join(missed)
