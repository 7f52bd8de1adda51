"""The dashboard's panels.

Every panel class is offered lazily: its module is imported on first use. This keeps
`plovix.dashboard.experiment`, which imports the launchers' panels at load time, free of
an import cycle with panels that import the experiment themselves (the registry panel).
A panel whose module is not part of this build is offered as a placeholder whose
construction raises NotImplementedError naming it.
"""

import importlib

_PANEL_MODULES = {
    "OverviewBoard": "overview_board",
    "PrepBoard": "prep_board",
    "Explore2DBoard": "explore2d_board",
    "Cloud3DBoard": "cloud3d_board",
    "MultivarBoard": "multivar_board",
    "ModelVersusBoard": "versus_board",
    "ZooBoard": "zoo_board",
    "TuningBoard": "tuning_board",
    "ModelRankingBoard": "ranking_board",
    "ModelTestingBoard": "testing_board",
    "ExplainBoard": "explain_board",
    "WeakSpotsBoard": "weak_spots_board",
    "FairnessPanel": "fairness_panel",
    "CatalogBoard": "catalog_board",
}

__all__ = list(_PANEL_MODULES)


def _missing_panel(class_name, module_name):
    message = ("The panel %s is not available yet: its module %s is not part of this build."
               % (class_name, module_name))

    class MissingPanel:
        def __init__(self, experiment=None, data_select_disable=False, param_dict=None, **kwargs):
            raise NotImplementedError(message)

        def show_panel(self):
            raise NotImplementedError(message)

    MissingPanel.__name__ = MissingPanel.__qualname__ = class_name
    MissingPanel.__module__ = module_name
    MissingPanel.__doc__ = message
    MissingPanel.missing_panel = True
    return MissingPanel


def __getattr__(name):
    if name not in _PANEL_MODULES:
        raise AttributeError("module %r has no attribute %r" % (__name__, name))
    module_name = __name__ + "." + _PANEL_MODULES[name]
    try:
        module = importlib.import_module(module_name)
    except ModuleNotFoundError as exc:
        if exc.name != module_name:
            raise
        value = _missing_panel(name, module_name)
    else:
        value = getattr(module, name)
    globals()[name] = value
    return value


def __dir__():
    return sorted(set(globals()) | set(_PANEL_MODULES))
