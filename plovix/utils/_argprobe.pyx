"""Internal: one annotated function and method per declared argument type.

The argument-behaviour tests call these to pin down what compiled functions
do with declared types, with and without `strict_args`.
"""

from typing import Any, Dict, List, Optional, Tuple, Union

from .helper import strict_args


@strict_args
def typed(text: str, count: int = 10, items: list = None, ratio: float = 0.5, flag: bool = True,
          mapping: dict = None, pair: tuple = (0, 1), choice: "Union[str, Tuple]" = None,
          options: "Optional[Dict[str, Any]]" = None, models: "List[base.ModelBase]" = None,
          label: str = "probe"):
    """Return the arguments as received."""
    return {"text": text, "count": count, "items": items, "ratio": ratio, "flag": flag,
            "mapping": mapping, "pair": pair, "choice": choice, "options": options,
            "models": models, "label": label}


def typed_unchecked(text: str, count: int = 10, items: list = None, ratio: float = 0.5,
                    mapping: dict = None, choice: "Union[str, Tuple]" = None):
    """The same declarations without the shared check: the compiler's own behaviour."""
    return {"text": text, "count": count, "items": items, "ratio": ratio, "mapping": mapping,
            "choice": choice}


@strict_args
def numbers(ratio: float, scale: float = None, count: int = 1):
    """Return the converted numbers."""
    return ratio, scale, count


@strict_args
def keyword_only(text: str, *, count: int = 1, **extra):
    """Return the arguments, the extra keywords as a dict."""
    return text, count, extra


@strict_args
def unions_only(choice: "Union[str, Tuple]" = None, other: "dataset_store.DatasetStore" = None):
    """Only declarations that are never checked."""
    return choice, other


@strict_args
def typing_forms(choice: Union[str, Tuple] = None, options: Optional[Dict[str, Any]] = None,
                 pair: Tuple = (0, 1), models: List[int] = None, size: Optional[int] = 1000,
                 threshold: Union[float, int] = None, scale: Optional[float] = None):
    """Typing names written without quotes: the compiler keeps them as texts and checks some.

    Quoted, "Optional[int]", "Optional[float]" and "Union[float, int]" stop the compiler.
    """
    return choice, options, pair, models, size, threshold, scale


class Probe:
    """A class whose methods carry declared types."""

    @strict_args
    def method(self, text: str, count: int = 1, ratio: float = 1.0):
        """Return the arguments as received."""
        return text, count, ratio
