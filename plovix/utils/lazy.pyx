# cython: annotation_typing=False
"""Libraries imported on first use.

Opening a notebook on the dashboard should not pay for the tracking library, SHAP and the
like before a call needs them: a module binds ``name = lazy_module("lib")`` in place of
``import lib``, and the library is imported when an attribute is first read.
"""

import importlib
import sys


def _orphaned(name):
    """True when a package above the module `name` is no longer imported."""
    parts = name.split(".")
    return any(".".join(parts[:k]) not in sys.modules for k in range(1, len(parts)))


def import_afresh(name):
    """``importlib.import_module(name)``; when the import fails or is interrupted, the
    modules it had finished below a package that failed are dropped again.

    Python drops only the module whose body failed: its finished submodules would stay,
    bound to no package, and the next import of the package would find them without
    binding them, so that ``package.submodule`` is missing until the process restarts.
    """
    before = set(sys.modules)
    try:
        return importlib.import_module(name)
    except BaseException:
        for module in [module for module in sys.modules if module not in before]:
            if _orphaned(module):
                sys.modules.pop(module, None)
        raise


class LazyModule:
    """Stands for a module until one of its attributes is read.

    ``submodules`` are imported together with the module, as ``import lib.sub`` would.
    """

    def __init__(self, name, submodules=()):
        self._lazy_name = name
        self._lazy_submodules = tuple(submodules)

    def _lazy_load(self):
        module = import_afresh(self._lazy_name)
        for sub in self._lazy_submodules:
            import_afresh(sub)
        return module

    def __getattr__(self, attr):
        if attr.startswith("_lazy_"):
            raise AttributeError(attr)
        module = sys.modules.get(self._lazy_name)
        if module is None or any(sub not in sys.modules for sub in self._lazy_submodules):
            module = self._lazy_load()
        return getattr(module, attr)

    def __dir__(self):
        return dir(self._lazy_load())

    def __repr__(self):
        return "<module %r, imported on first use>" % (self._lazy_name,)


def lazy_module(name, *submodules):
    """A stand-in for the module ``name`` (and its ``submodules``) that imports it on first use."""
    return LazyModule(name, submodules)


class LazyAttribute:
    """Stands for ``module.attr`` (a class or function) and imports the module when called."""

    def __init__(self, module_name, attr):
        self._lazy_name = module_name
        self._lazy_attr = attr

    def _lazy_target(self):
        return getattr(import_afresh(self._lazy_name), self._lazy_attr)

    def __call__(self, *args, **kwargs):
        return self._lazy_target()(*args, **kwargs)

    def __getattr__(self, attr):
        if attr.startswith("_lazy_"):
            raise AttributeError(attr)
        return getattr(self._lazy_target(), attr)

    def __repr__(self):
        return "<%s.%s, imported on first use>" % (self._lazy_name, self._lazy_attr)


def lazy_attributes(module_name, *attrs):
    """Stand-ins for the classes or functions ``attrs`` of ``module_name``, in that order."""
    return tuple(LazyAttribute(module_name, attr) for attr in attrs)
