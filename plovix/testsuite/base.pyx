# cython: annotation_typing=False
"""`TestBase`: the common base of the tests, explainers, comparisons and engines."""

from ..utils import constants as _constants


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
