# cython: annotation_typing=False
"""`TestBase`: the common base of the tests, explainers, comparisons and engines."""

from ..utils import constants as _constants
from ..utils.helper import unhash_list_dict


class TestBase:
    """Common base of the validation tests.

    It only holds the dataset and the model (or the list of models of a
    comparison) the test works on, unchanged, and the metric names the tests
    offer. Everything else belongs to the derived classes.

    Parameters
    ----------
    dataset : DatasetStore
        The dataset whose splits the test reads.
    model : ModelBase or list of ModelBase
        The fitted model tested, or the models compared.
    """

    REGRESSION_METRICS = tuple(_constants.REGRESSION_METRICS)
    CLASSIFICATION_METRICS = tuple(_constants.CLASSIFICATION_METRICS)
    REGRESSION_METRIC_DEFAULT = _constants.REGRESSION_METRIC_DEFAULT
    CLASSIFICATION_METRIC_DEFAULT = _constants.CLASSIFICATION_METRIC_DEFAULT

    # keep pytest from collecting the class when a test module imports it
    __test__ = False

    def __init__(self, dataset, model):
        self.dataset = dataset
        self.model = model
        _require_binary_target(dataset)


def _require_binary_target(dataset):
    """The classification tests are binary: refuse a target of one class or of more than two."""
    if getattr(dataset, "task_type", None) != _constants.CLASSIFICATION:
        return
    if getattr(dataset, "target_feature_name", None) is None or not hasattr(dataset, "get_X_y_data"):
        return
    from .utils.metric_tools import check_binary_target

    reader = getattr(dataset, "_X_y_blocks", None)
    # the target alone: X's blocks are never made
    y = reader("main", 1)[1] if reader is not None else dataset.get_X_y_data("main")[1]
    check_binary_target(y)


class EngineBase:
    """Holds the suite's dataset and model; `_run` builds a test on them and runs it
    with the keywords it receives, turned back into the caller's values first (lists
    and dicts arrive as hashable stand-ins)."""

    def __init__(self, dataset, model):
        self.dataset = dataset
        self.model = model

    def _run(self, test_class, kwargs):
        return test_class(self.dataset, self.model).run(
            **{name: unhash_list_dict(value) for name, value in kwargs.items()})
