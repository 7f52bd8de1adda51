"""Check of the `features` argument of the slicing tests and effect interpreters."""

from typing import Tuple, Union

from ..exceptions import InvalidArgument
from .helper import strict_args


@strict_args
def validate_features(features: "Union[str, Tuple]", feature_names: list):
    """Check a `features` argument against the dataset's feature names.

    Parameters
    ----------
    features : str, tuple or None
        None; one feature name; a tuple of one or two names; or a tuple of
        single-name tuples, such as (("X1",), ("X2",)), for several features
        analysed one by one.
    feature_names : list
        The names of the dataset's features.

    Raises
    ------
    InvalidArgument
        At the first element that is not acceptable.
    """

    @strict_args
    def is_valid_feature(name: str):
        if name not in feature_names:
            raise InvalidArgument("Feature '%s' is not in the provided feature_names list." % (name,))

    if features is None:
        return None
    if isinstance(features, str):
        is_valid_feature(features)
        return None
    if isinstance(features, tuple):
        plain = 0
        for element in features:
            if isinstance(element, str):
                is_valid_feature(element)
                plain += 1
            elif isinstance(element, tuple):
                if len(element) == 1 and isinstance(element[0], str):
                    is_valid_feature(element[0])
                else:
                    raise InvalidArgument(
                        "Invalid element %s in features tuple. Elements must be strings or "
                        "single-element string tuples." % (element,))
            else:
                raise InvalidArgument("Invalid type %s in features tuple." % type(element).__name__)
        if plain > 2:
            raise InvalidArgument("features tuple must contain 1 or 2 elements.")
        return None
    raise InvalidArgument("features must be a string, tuple, or None.")
