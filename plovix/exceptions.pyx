"""Exception classes of plovix. Each carries one message."""


class PlovixError(Exception):
    """Base class of the package's own errors."""

    def __init__(self, message: str = ""):
        super().__init__(message)
        self.message = message

    def __str__(self):
        return self.message


class InvalidArgument(PlovixError, ValueError):
    """An argument value that the call cannot use."""


class CorruptedBuiltInDataset(PlovixError):
    """A built-in sample file is missing or unreadable."""


class EmptyDataset(PlovixError):
    """A call needs a dataset and none is set."""


class EmptyModel(PlovixError):
    """A call needs a model and none is set."""


class ComparisonNotEnable(PlovixError):
    """A comparison needs several models and the suite holds one."""


class ModelNotSupported(PlovixError):
    """The model cannot be used through the system's model interface."""
