"""Small helpers shared by the engines, façades and panels."""

import datetime
import functools
import json
import logging
import warnings

import numpy as np
import pandas as pd

from cpython.object cimport PyTypeObject

_logger = logging.getLogger("plovix")


def safe_execute(default):
    """Decorator factory: the wrapped function returns `default` instead of raising."""

    def decorator(func):
        @functools.wraps(func)
        def wrapper(*args, **kwargs):
            try:
                return func(*args, **kwargs)
            except Exception as exc:  # the caller asked for a value that never fails
                _logger.debug("%s failed and returned its default: %r",
                              getattr(func, "__name__", func), exc)
                return default

        return wrapper

    return decorator


def add_docs(text):
    """Decorator factory: set the function's documentation and return the function itself."""

    def decorator(func):
        func.__doc__ = text
        return func

    return decorator


class HashedList(tuple):
    """Hashable, order-preserving stand-in for a list."""

    __slots__ = ()

    def __repr__(self):
        return "HashedList(%s)" % tuple.__repr__(self)


class HashedDict(tuple):
    """Hashable, order-preserving stand-in for a dict: a tuple of (key, value) pairs."""

    __slots__ = ()

    def __repr__(self):
        return "HashedDict(%s)" % tuple.__repr__(self)


def hash_list_dict(value):
    """Give lists and dicts (also nested, and inside tuples) a hashable stand-in.

    Tuples stay tuples, strings stay strings and None stays None; the stand-in
    keeps the order of the elements so that `unhash_list_dict` can rebuild the value.
    """
    if isinstance(value, (HashedList, HashedDict)):
        return value
    if isinstance(value, dict):
        return HashedDict((k, hash_list_dict(v)) for k, v in value.items())
    if isinstance(value, list):
        return HashedList(hash_list_dict(v) for v in value)
    if isinstance(value, tuple) and type(value) is tuple:
        return tuple(hash_list_dict(v) for v in value)
    return value


def unhash_list_dict(value):
    """Inverse of `hash_list_dict`: a fresh copy of the original value and type."""
    if isinstance(value, HashedDict):
        return {k: unhash_list_dict(v) for k, v in value}
    if isinstance(value, HashedList):
        return [unhash_list_dict(v) for v in value]
    if type(value) is tuple:
        return tuple(unhash_list_dict(v) for v in value)
    return value


def convert_timestamp_to_datetime(timestamp):
    """Milliseconds since the epoch to the local date and time shown in listings."""
    if timestamp is None:
        return None
    return datetime.datetime.fromtimestamp(timestamp / 1000.0).strftime("%Y-%m-%d %H:%M:%S")


class NumpyEncoder(json.JSONEncoder):
    """JSON encoder for NumPy scalars and arrays, pandas values, and callables (written as null)."""

    def default(self, obj):
        if obj is pd.NaT or obj is pd.NA:
            return None
        if isinstance(obj, np.integer):
            return int(obj)
        if isinstance(obj, np.floating):
            return float(obj)
        if isinstance(obj, np.bool_):
            return bool(obj)
        if isinstance(obj, np.ndarray):
            return obj.tolist()
        if isinstance(obj, (pd.DataFrame, pd.Series)):
            return json.loads(obj.to_json(orient="split" if isinstance(obj, pd.DataFrame) else "index"))
        if isinstance(obj, (pd.Timestamp, datetime.datetime, datetime.date)):
            return obj.isoformat()
        if isinstance(obj, (set, frozenset)):
            return list(obj)
        if isinstance(obj, (np.datetime64, np.timedelta64, pd.Timedelta, pd.Interval, pd.Period)):
            return str(obj)
        if isinstance(obj, (pd.Index, pd.Categorical)):
            return obj.tolist()
        if callable(obj):
            return None
        return super().default(obj)


_EXACT_TYPES = {"str": str, "int": int, "list": list, "dict": dict, "tuple": tuple,
                "List": list, "Dict": dict, "Tuple": tuple}
_TYPE_MESSAGE = "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)"


def _type_name(value):
    # the interpreter's own type name, as its argument errors print it
    cdef object kind = type(value)
    return (<PyTypeObject*>kind).tp_name.decode("utf-8", "replace")


class TypeText(str):
    """A declared type as text that `inspect.signature` and `help` show as it reads
    (Union[str, Tuple]), not as a quoted string ('Union[str, Tuple]')."""

    __slots__ = ()

    def __repr__(self):
        return str.__str__(self)


def _annotation_text(annotation):
    """The declared type as plain text.

    A string annotation reaches a compiled function's `__annotations__` with its
    quotes kept ("'Union[str, Tuple]'"); the quotes are not part of the type.
    """
    if isinstance(annotation, str):
        text = annotation.strip()
        while len(text) >= 2 and text[0] == text[-1] and text[0] in "'\"":
            text = text[1:-1].strip()
        return TypeText(text)
    if isinstance(annotation, type):
        return annotation.__name__
    return str(annotation).replace("typing.", "")


def _declared_check(text):
    """(exact type or None, whether None is declared, whether it is a float) for a type text."""
    optional = False
    text = text.replace("typing.", "")
    if text.startswith("Optional[") and text.endswith("]"):
        text, optional = text[9:-1].strip(), True
    if text == "float":
        return None, optional, True
    base = text.split("[", 1)[0] if text.endswith("]") else text
    # List[...], Dict[...] and Tuple[...] are checked by their container type alone
    if base in ("List", "Dict", "Tuple") or base == text:
        return _EXACT_TYPES.get(base), optional, False
    return None, optional, False


def _show_signature(target, func, cleaned):
    """Give `target` the signature of `func` with the cleaned annotations: `inspect.signature`
    and `help` would otherwise follow `__wrapped__` back to the quoted texts."""
    import inspect

    try:
        signature = inspect.signature(func, follow_wrapped=False)
        parameters = [p.replace(annotation=cleaned.get(p.name, p.annotation)) for p in signature.parameters.values()]
        target.__signature__ = signature.replace(parameters=parameters)
    except (TypeError, ValueError, AttributeError):
        pass


def plain_annotations(func):
    """Decorator: the function's annotations as plain type texts, for `inspect.signature`
    and `help`, with no argument check (`strict_args` does both)."""
    annotations = getattr(func, "__annotations__", None) or {}
    cleaned = _clean_annotations(annotations)
    try:
        func.__annotations__ = cleaned
    except (AttributeError, TypeError):
        pass
    _show_signature(func, func, cleaned)
    return func


def _clean_annotations(annotations):
    return {name: _annotation_text(value) if isinstance(value, str) and type(value) is not TypeText else value
            for name, value in annotations.items()}


cdef double _as_double(value) except? -1:
    # the interpreter's number conversion, with its own message for None and text
    return value


def strict_args(func):
    """Refuse arguments whose type is not exactly the declared int, str, list, dict or tuple.

    Compiled functions already test most of these on entry, but coerce int-like
    objects (bool, NumPy integers) and word their message differently for
    subclasses; this gives every public call the same rule and message, before
    the function runs. None passes where the default is None or the type is
    declared Optional. "List[...]", "Dict[...]" and "Tuple[...]" are checked as
    their container; union texts, bool and class names are not checked. Float
    arguments are converted first, as the interpreter does, so that a float
    error comes before a type error. A call of the wrong shape (too many or
    missing arguments, unknown keywords) is left to the function's own message.
    Annotations (as plain type texts), defaults and documentation stay visible
    on the returned function.
    """
    code = getattr(func, "__code__", None)
    if code is None:
        return func
    annotations = getattr(func, "__annotations__", None) or {}
    cleaned = _clean_annotations(annotations)
    n_pos = code.co_argcount
    n_kw = code.co_kwonlyargcount
    names = code.co_varnames[:n_pos + n_kw]
    flags = code.co_flags
    has_varargs = bool(flags & 0x04)
    has_varkw = bool(flags & 0x08)
    defaults = func.__defaults__ or ()
    kwdefaults = func.__kwdefaults__ or {}
    default_of = dict(zip(names[n_pos - len(defaults):n_pos], defaults))
    default_of.update(kwdefaults)
    required = tuple((index, name) for index, name in enumerate(names) if name not in default_of)
    known = frozenset(names)
    floats = []
    checks = []
    for index, name in enumerate(names):
        annotation = cleaned.get(name)
        if annotation is None:
            continue
        text = annotation if isinstance(annotation, str) else _annotation_text(annotation)
        expected, optional, is_float = _declared_check(text)
        none_ok = optional or (name in default_of and default_of[name] is None)
        position = index if index < n_pos else -1
        if is_float:
            floats.append((position, name, none_ok))
        elif expected is not None:
            checks.append((position, name, expected, none_ok))
    if not checks and not floats:
        return plain_annotations(func)
    floats = tuple(floats)
    checks = tuple(checks)

    def shape_ok(args, kwargs):
        n_args = len(args)
        if n_args > n_pos and not has_varargs:
            return False
        for key in kwargs:
            if key in known:
                if names.index(key) < min(n_args, n_pos):
                    return False
            elif not has_varkw:
                return False
        for index, name in required:
            if not (index < n_pos and index < n_args) and name not in kwargs:
                return False
        return True

    @functools.wraps(func)
    def wrapper(*args, **kwargs):
        n_args = len(args)
        if not shape_ok(args, kwargs):
            return func(*args, **kwargs)
        for index, name, none_ok in floats:
            if 0 <= index < n_args:
                value = args[index]
            elif name in kwargs:
                value = kwargs[name]
            else:
                continue
            if not (value is None and none_ok):
                _as_double(value)
        for index, name, expected, none_ok in checks:
            if 0 <= index < n_args:
                value = args[index]
            elif name in kwargs:
                value = kwargs[name]
            else:
                continue
            if type(value) is not expected and not (value is None and none_ok):
                raise TypeError(_TYPE_MESSAGE % (name, expected.__name__, _type_name(value)))
        return func(*args, **kwargs)

    wrapper.__annotations__ = cleaned
    _show_signature(wrapper, func, cleaned)
    # shown, not used: calls go through `func`, which keeps its own defaults
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        wrapper.__defaults__ = func.__defaults__
        wrapper.__kwdefaults__ = func.__kwdefaults__
    return wrapper
