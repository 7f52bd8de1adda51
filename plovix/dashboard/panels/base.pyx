"""`BasePanel`: what every panel of the dashboard shares.

The header (title, selects, tab selector, settings area, message area, custom widgets),
the content area, the dataset, split and model selects, the setting widgets built from
the settings table, the running of tab functions, sizes and the registration of a tab's
result. Panels address the widget tree by position:

- `whole_panel.children[0]` is the header; its child `param_loc` is the settings area
  of the shown tab, its second-to-last child the message area and its last child the
  wrapper of the custom widgets;
- `whole_panel.children[1].children[0]` is the content area, holding the shown tab's
  "output_area" widgets.
"""

import contextlib
import functools
import math
import uuid

import ipyvuetify as v

from . import component
from .css import apply_css
from .reads import read_dataset, read_model
from ...data.dataset_store import DatasetStore
from ...models.model_shelf import ModelShelf
from ...utils.helper import strict_args
from ..utils.store_tags import (MD_DATASETS, RAW_DATASET, keep_active_experiment, model_shelf_name, tag_members,
                                tagged_features)

NO_RESULT_MESSAGE = "There is no result to register in this tab."
NO_MODEL_MESSAGE = "Please select a registered model."
NO_DATASET_MESSAGE = "No dataset is available in this panel. Please load a dataset into the experiment first."
NO_SPLIT_DATASET_MESSAGE = ("No dataset with a train/test split is available in this panel. Please process "
                            "and register a split dataset in the experiment first.")
UNFIT_MODELS_MESSAGE = ("Registered models left out here, as they do not fit the features of %s: %s. "
                        "Train and register them again on this dataset to use them.")
DEFAULT_MODEL_COUNT = 3
MIN_HEIGHT = 150
WORKING_MESSAGE = "Working..."
_TYPES = {"str": str, "int": int, "float": float}
_CSS_APPLIED = False


def _setting_type(entry):
    kind = entry.get("type", str)
    if isinstance(kind, str):
        kind = _TYPES.get(kind, str)
    return kind


def convert_setting(value, kind):
    """A setting's value in its type; the text "None" is no value. Raises ValueError."""
    if value is None or (isinstance(value, str) and value.strip() == "None"):
        return None
    if kind is int:
        if isinstance(value, bool):
            raise ValueError("not an integer: %r" % (value,))
        try:
            return int(str(value).strip()) if isinstance(value, str) else int(value)
        except (TypeError, ValueError):
            number = float(value)
            if number != number or not number.is_integer():
                raise ValueError("not an integer: %r" % (value,))
            return int(number)
    if kind is float:
        number = float(value)
        return number
    if kind is str:
        return str(value)
    return kind(value)


# float settings that are a share of rows, taken in (0, 1]
_SHARE_SETTINGS = ("sample_size",)
SHARE_REFUSAL = "Please enter a share of rows in (0, 1]."


def checked_setting(key, entry, value):
    """`value` of the setting `key` in its type; ValueError for a non-finite number or a share outside (0, 1]."""
    kind = _setting_type(entry)
    value = convert_setting(value, kind)
    if kind is not float or value is None:
        return value
    if not math.isfinite(value):
        raise ValueError("not a finite number: %r" % (value,))
    if key in _SHARE_SETTINGS and not 0 < value <= 1:
        raise ValueError("not a share of rows in (0, 1]: %r" % (value,))
    return value


def _refusal(key, entry):
    kind = _setting_type(entry)
    if kind is int:
        return "Please enter a valid integer."
    if kind is float and key in _SHARE_SETTINGS:
        return SHARE_REFUSAL
    return "Please enter a valid number."


def _display_name(name, experiment_name):
    suffix = "_md_" + str(experiment_name)
    if experiment_name is not None and name.endswith(suffix):
        return name[:-len(suffix)] + "_md"
    return name


def feature_gap(trained, current):
    """Why a model trained on the features `trained` cannot take `current`; None when it can."""
    trained = [str(name) for name in trained]
    current = [str(name) for name in current]
    if trained == current:
        return None
    missing = [name for name in trained if name not in current]
    if missing:
        return "missing features " + ", ".join(missing)
    extra = [name for name in current if name not in trained]
    if extra:
        return "features it was not trained on: " + ", ".join(extra)
    return "its features in another order"


def _mark_error(widget, messages):
    if widget.has_trait("error_messages"):
        widget.error_messages = messages


def _apply_css_once():
    # the row-selectable tables need the style sheet's "selected" rule in the page
    global _CSS_APPLIED
    if not _CSS_APPLIED:
        _CSS_APPLIED = True
        apply_css()


def content_box_style(height, overflow_y):
    """CSS of the content box. A box that lets its content overflow ("visible") grows with it
    instead: the page clips what stands past a fixed height, and a user could not reach it."""
    if overflow_y == "visible":
        return "overflow-y: visible"
    return "max-height: %dpx; overflow-y: %s" % (int(height), overflow_y)


def _cut_version(name):
    pieces = str(name).split("-")
    return "-".join(pieces[:-1]) if len(pieces) > 1 else str(name)


class BasePanel:
    """Base class of every panel.

    Parameters
    ----------
    experiment : Experiment, default=None
        The experiment the panel works on, stored unchanged.
    data_select_disable : bool, default=False
        Disable the dataset select (taken by its truth value).
    param_dict : dict, default=None
        The settings table {tab: {setting: entry}}; a given table is kept itself and its
        widgets are built at once. None gives an empty table for the panel to fill.
    overflow_y : str, default="auto"
        CSS overflow-y of the content box.
    panel_height : int, default=800
        Height of the content box in pixels.
    """

    # a notebook's output area in a 1280 px wide page with the side bar open
    PANEL_WIDTH = 880

    @strict_args
    def __init__(self, experiment=None, data_select_disable=False, param_dict: dict = None,
                 overflow_y: str = "auto", panel_height: int = 800):
        self.experiment = experiment
        self.data_select_disable = data_select_disable
        self.overflow_y = overflow_y
        self.panel_height = panel_height
        self.fixed_height = 110
        self.param_loc = 3
        self.ds = None
        self.dataset_select = None
        self.dataset_list = []
        self.selected_item = None
        self.whole_panel = None
        self.switch_dict = {}
        self.circular_progress = v.ProgressCircular(indeterminate=True, color="primary", size=40, width=3)
        self._base_widgets = {}
        self._base_signatures = {}
        self._base_tab = None
        self._base_settings_area = None
        self._base_content_area = None
        self._base_dataset_checked = False
        self._base_splitted = False
        self._base_initialized = False
        self.param_dict = {} if param_dict is None else param_dict
        if param_dict is not None:
            self.sort_out_param()

    @classmethod
    def __init_subclass__(cls, **kwargs):
        super().__init_subclass__(**kwargs)
        show = cls.__dict__.get("show_panel")
        if show is None or getattr(show, "_base_wrapped", False):
            return
        # A panel whose show_panel lays out without initialize_panel still shows its
        # current tab, built once.

        @functools.wraps(show)
        def show_panel(self, *args, **kwargs):
            depth = self.__dict__.get("_base_show_depth", 0)
            if depth == 0:
                self._base_initialized = False
            self._base_show_depth = depth + 1
            try:
                result = show(self, *args, **kwargs)
            finally:
                self._base_show_depth = depth
            if depth == 0 and not self._base_initialized and self.whole_panel is not None:
                self._base_show_tab(run=True)
            return result

        show_panel._base_wrapped = True
        cls.show_panel = show_panel

    # ------------------------------------------------------------------ datasets

    def _experiment_dataset_names(self):
        if self.experiment is None:
            return None
        tags = dict(self.experiment.get_mlflow_experiment().tags)
        names = []
        raw = tags.get(RAW_DATASET, "")
        if raw not in ("", "{}"):
            names.append(raw)
        names.extend(tag_members(tags.get(MD_DATASETS, "")))
        return list(dict.fromkeys(names))

    def _registered_datasets(self):
        listing = DatasetStore().list_registered_data()
        tags = {}
        for position in range(listing.shape[0]):
            name = listing["Name"].iloc[position]
            # the listing is newest first: the first row of a name is its registration
            if name not in tags:
                row_tags = listing["Tags"].iloc[position]
                tags[name] = row_tags if isinstance(row_tags, dict) else {}
        return tags

    def _offered_datasets(self, splitted):
        registered = self._registered_datasets()
        names = self._experiment_dataset_names()
        if names is None:
            names = list(registered)
        names = [name for name in names if name in registered]
        if splitted:
            names = [name for name in names if str(registered[name].get("splitted")) == "True"]
        return names

    def _experiment_name(self):
        return None if self.experiment is None else self.experiment.name

    def get_dataset_select(self, splitted=False):
        """Build the select of the experiment's datasets and load the first into `ds`.

        Offered: the raw dataset, then the processed datasets, that the registry holds;
        with `splitted` only those with a train/test split. Without an experiment every
        registered dataset is offered. Returns `dataset_select`.
        """
        self._base_dataset_checked = True
        self._base_splitted = bool(splitted)
        self.dataset_list = self._offered_datasets(bool(splitted))
        experiment_name = self._experiment_name()
        items = [{"text": _display_name(name, experiment_name), "value": name} for name in self.dataset_list]
        chosen = self.dataset_list[0] if self.dataset_list else None
        if self.dataset_select is None:
            self.dataset_select = v.Select(label="Dataset", items=items, v_model=chosen, dense=True,
                                           outlined=True, hide_details=True, class_="select",
                                           disabled=bool(self.data_select_disable))
        else:
            self.dataset_select.items = items
            self.dataset_select.v_model = chosen
        self.ds = DatasetStore() if chosen is None else read_dataset(chosen)
        return self.dataset_select

    def _split_names(self):
        if self.ds is None:
            return []
        try:
            return list(self.ds.get_data_list())
        except Exception:  # an empty dataset has no split to offer
            return []

    def get_data_select(self, default=None, exclude=None):
        """A new select of the splits of `ds`, choosing `default` when offered."""
        excluded = set(exclude or [])
        items = [name for name in self._split_names() if name not in excluded]
        chosen = default if default in items else (items[0] if items else None)
        return v.Select(label="Split", items=items, v_model=chosen, dense=True, outlined=True,
                        hide_details=True, class_="select")

    def get_registered_data_name(self, value=None):
        """The registered dataset name of a dataset-select value, or None.

        None stands for the select's current choice.
        """
        if value is None:
            if self.dataset_select is None:
                return None
            value = self.dataset_select.v_model
            return value if value in self.dataset_list else None
        if value in self.dataset_list:
            return value
        if self.dataset_select is not None:
            for item in self.dataset_select.items:
                if isinstance(item, dict) and item.get("text") == value and item.get("value") in self.dataset_list:
                    return item.get("value")
        return None

    @strict_args
    def load_experiment_data(self, name: str):
        """Make the registered dataset `name` the panel's `ds` (always a new object)."""
        self.ds = read_dataset(name)
        if self.dataset_select is not None:
            values = [item.get("value") for item in self.dataset_select.items if isinstance(item, dict)]
            if name in values:
                self.dataset_select.v_model = name
        return None

    # -------------------------------------------------------------------- models

    def _related_models(self, shelf, relate):
        entries = []
        self._base_model_runs = {}
        if relate:
            # every version of every model in one listing, newest first within a model
            for row in shelf.list_registered_models(format="dict", flat=True):
                row_tags = row["Tags"]
                if (row["Name"] not in self._base_model_runs and isinstance(row_tags, dict)
                        and row_tags.get("dataset") == relate):
                    self._base_model_runs[row["Name"]] = row["Run Id"]
                    entries.append((row["Name"], int(row["Version"]), row_tags))
        kept = self.fitting_models(entries, shelf)
        return [name for name, _ in kept], dict(kept)

    def _model_gap(self, name, version, tags, shelf, probe):
        if self.ds is None or self.ds.data is None:
            return None
        trained = tagged_features(tags)
        if trained is not None:
            return feature_gap(trained, self.ds.feature_names)
        if not probe:
            return None
        # registered before its features were recorded: try it on one row
        key = (name, version, str(self.ds.name), tuple(self.ds.feature_names))
        probed = self.__dict__.setdefault("_base_probed", {})
        if key not in probed:
            try:
                shelf.load_registered_model(name=name, version=version).predict(self.ds.x[:1])
                probed[key] = None
            except Exception as exc:  # any failure keeps the model out of the select
                probed[key] = "it fails on this dataset (%s)" % (str(exc) or type(exc).__name__)
        return probed[key]

    def fitting_models(self, entries, shelf, probe=True):
        """The (name, version) pairs of `entries` (name, version, version tags) that fit `ds`.

        The others are named, with what they lack, in the panel's message area and in
        `unfit_models` (name to reason). A model registered without its features is tried on
        one row, which opens its file: with `probe` False (a listing by name) it is kept.
        """
        kept = []
        self.unfit_models = {}
        for name, version, tags in entries:
            gap = self._model_gap(name, version, tags, shelf, probe)
            if gap is None:
                kept.append((name, version))
            else:
                self.unfit_models[name] = gap
        self._show_model_notice()
        return kept

    def _model_notice(self):
        notice = self.__dict__.get("_base_model_notice")
        if notice is None:
            notice = self._base_model_notice = v.Html(tag="div", children=[])
        return notice

    def _show_model_notice(self):
        gaps = self.__dict__.get("unfit_models") or {}
        children = []
        if gaps:
            dataset = _display_name(str(self.ds.name), self._experiment_name())
            listed = "; ".join("%s (%s)" % (name, gap) for name, gap in gaps.items())
            children = [v.Alert(type="warning", dense=True, outlined=True, class_="ma-2",
                                children=[UNFIT_MODELS_MESSAGE % (dataset, listed)])]
        self._model_notice().children = children
        self._place_model_notice()

    def _place_model_notice(self):
        # a panel of models shows it first in its message area, once
        area = self.__dict__.get("_base_message_area")
        notice = self._model_notice()
        if isinstance(area, v.Html) and notice not in area.children:
            area.children = [notice] + list(area.children)

    def read_registered_model(self, name, version=None):
        """The registered model `name` at `version` (by default the version related to `ds`);
        a version read before by a panel of this process is copied, not read again."""
        version = self.related_models[name] if version is None else version
        runs = self.__dict__.get("_base_model_runs") or {}
        run_id = runs.get(name) if version == self.related_models.get(name) else None
        return read_model(self.model_zoo, name, version, run_id)

    def _load_model(self, name):
        model = self.read_registered_model(name)
        model.name = _cut_version(model.name)
        return model

    def get_model_select(self, relate_data=None, multiple_select=True):
        """Build or update the select of the registered models of a dataset.

        Parameters
        ----------
        relate_data : str, default=None
            The registered dataset name; None means `ds`, "" no dataset (no model).
        multiple_select : bool, default=True
            Several models (`models`, the first three chosen) or one (`model`).

        Returns `model_select`; a second call updates the same widget.
        """
        if relate_data is None:
            relate = self.ds.name if self.ds is not None and self.ds.data is not None else ""
        else:
            relate = str(relate_data)
        experiment_name = self._experiment_name()
        if relate == "" and self.experiment is not None:
            self.model_zoo = self.experiment.mz
        else:
            dataset = self.ds if self.ds is not None else DatasetStore()
            with keep_active_experiment():
                self.model_zoo = ModelShelf(dataset, experiment_name=model_shelf_name(
                    relate or "dataset", experiment_name if experiment_name is not None else "default"))
        self.model_list, self.related_models = self._related_models(self.model_zoo, relate)
        current = self.__dict__.get("model_select")
        if multiple_select:
            chosen = self.model_list[:DEFAULT_MODEL_COUNT]
            if isinstance(current, component.ModelMultiSelect):
                current.items = list(self.model_list)
                current.v_models = list(chosen)
            else:
                self.model_select = component.ModelMultiSelect(label="Select Models", items=list(self.model_list),
                                                               v_models=list(chosen), class_="select")
            self.models = [self._load_model(name) for name in chosen]
        else:
            chosen = self.model_list[0] if self.model_list else None
            if isinstance(current, v.Select) and not isinstance(current, component.ModelMultiSelect):
                current.items = list(self.model_list)
                current.v_model = chosen
            else:
                self.model_select = v.Select(label="Select Model", items=list(self.model_list), v_model=chosen,
                                             dense=True, outlined=True, hide_details=True, class_="select")
            self.model = None if chosen is None else self._load_model(chosen)
        return self.model_select

    def get_loading_error(self, model_selected=None):
        """Warning widgets of what keeps the panel from working; empty when usable."""
        errors = []
        if self._base_dataset_checked and (self.ds is None or self.ds.data is None):
            text = NO_SPLIT_DATASET_MESSAGE if self._base_splitted else NO_DATASET_MESSAGE
            errors.append(v.Alert(type="warning", dense=True, outlined=True, class_="ma-2", children=[text]))
        if model_selected is not None and (len(model_selected) == 0 or not all(model_selected)):
            errors.append(v.Alert(type="warning", dense=True, outlined=True, class_="ma-2",
                                  children=[NO_MODEL_MESSAGE]))
        return errors

    # ------------------------------------------------------------------ settings

    def render_param(self, default, type):
        """`default` converted to `type` ("None" gives None); `default` itself when it does not convert."""
        try:
            return convert_setting(default, _setting_type({"type": type}))
        except (TypeError, ValueError):
            return default

    def _signature(self, entry):
        return (repr(entry.get("default")), repr(entry.get("info")), repr(entry.get("type")),
                bool(entry.get("disabled")), repr(entry.get("label")), bool(entry.get("hide")))

    def _new_setting_widget(self, tab, key, entry):
        label = str(entry.get("label", key))
        info = entry.get("info")
        default = entry.get("default")
        disabled = bool(entry.get("disabled"))
        style = "max-width: 230px; min-width: 150px"
        if isinstance(info, list):
            widget = v.Select(label=label, items=list(info), v_model=default, dense=True, outlined=True,
                              hide_details="auto", disabled=disabled, class_="select mx-2 my-1", style_=style)
        elif isinstance(info, dict) and {"step", "min", "max"} & set(info):
            widget = component.number_field(label=label, value="" if default is None else default, info=info,
                                            disabled=disabled, class_="mx-2 my-1", style_=style)
        else:
            widget = v.TextField(label=label, v_model="" if default is None else str(default), dense=True,
                                 outlined=True, hide_details="auto", disabled=disabled, class_="mx-2 my-1",
                                 style_=style)
        widget.on_event("change", self._base_change_callback(tab, key))
        if entry.get("hide"):
            widget.hide()
        return widget

    def _build_tab_settings(self, tab):
        entries = self.param_dict.get(tab) or {}
        old_widgets = self._base_widgets.get(tab, {})
        old_signatures = self._base_signatures.get(tab, {})
        widgets = {}
        signatures = {}
        for key, entry in entries.items():
            signature = self._signature(entry)
            kind = _setting_type(entry)
            widget = old_widgets.get(key)
            kept = False
            if widget is not None and old_signatures.get(key) == signature:
                # an unchanged entry keeps the user's current value
                try:
                    entry["output"] = checked_setting(key, entry, widget.v_model)
                    kept = True
                except (TypeError, ValueError):
                    kept = False
            if not kept:
                try:
                    entry["output"] = convert_setting(entry.get("default"), kind)
                except (TypeError, ValueError):
                    raise ValueError("The default %r of the setting %r of the tab %r is not a valid %s."
                                     % (entry.get("default"), key, tab, kind.__name__))
                widget = self._new_setting_widget(tab, key, entry)
            widgets[key] = widget
            signatures[key] = signature
        self._base_widgets[tab] = widgets
        self._base_signatures[tab] = signatures
        self._apply_controls(tab)

    def _apply_controls(self, tab):
        entries = self.param_dict.get(tab) or {}
        widgets = self._base_widgets.get(tab, {})
        for key, entry in entries.items():
            control = entry.get("control")
            if not isinstance(control, dict) or key not in widgets:
                continue
            value = widgets[key].v_model
            for dependent, values in control.items():
                target = widgets.get(dependent)
                if target is None:
                    continue
                if value in values or str(value) in [str(item) for item in values]:
                    target.show()
                else:
                    target.hide()

    def _shown_tab(self):
        if self._base_tab in self.switch_dict:
            return self._base_tab
        keys = list(self.switch_dict)
        if keys:
            return keys[0]
        keys = list(self.param_dict)
        return keys[0] if keys else None

    def _show_settings(self):
        if self._base_settings_area is None:
            return
        tab = self._shown_tab()
        self._base_settings_area.children = list(self._base_widgets.get(tab, {}).values())

    def sort_out_param(self):
        """Build the setting widgets of every tab and write each setting's "output"."""
        for tab in list(self.param_dict):
            self._build_tab_settings(tab)
        for tab in list(self._base_widgets):
            if tab not in self.param_dict:
                del self._base_widgets[tab]
                self._base_signatures.pop(tab, None)
        self._show_settings()
        return None

    def refresh_setting_widgets(self, tab_key):
        """Rebuild the setting widgets of one tab; shown at once when it is the shown tab."""
        self._build_tab_settings(tab_key)
        if tab_key == self._shown_tab():
            self._show_settings()
        return None

    def _base_change_callback(self, tab, key):
        def on_change(widget, event, data):
            self._setting_changed(tab, key, widget, data)

        return on_change

    def _setting_changed(self, tab, key, widget, data):
        entry = (self.param_dict.get(tab) or {}).get(key)
        if entry is None or self._base_widgets.get(tab, {}).get(key) is not widget:
            return None
        try:
            value = checked_setting(key, entry, data)
        except (TypeError, ValueError):
            _mark_error(widget, [_refusal(key, entry)])
            return None
        _mark_error(widget, [])
        unchanged = "output" in entry and entry["output"] == value
        entry["output"] = value
        self._apply_controls(tab)
        if tab != self._shown_tab() or tab not in self.switch_dict or self.get_loading_error():
            return None
        tab_entry = self.switch_dict[tab]
        if unchanged and tab_entry.get("output_area"):
            # a field reports its value again when it loses the focus: nothing to redraw
            return None
        with self.working():
            if not tab_entry.get("output_area"):
                tab_entry["panel_func"]()
            elif tab_entry.get("update_func") is not None:
                tab_entry["update_func"]()
        self._show_content(tab)
        return None

    # -------------------------------------------------------------------- layout

    def navigator(self, title, select_list=None, tab_area=False, custom_widgets=None):
        """The header list for `panel_template`; sets `selected_item` and `param_loc`."""
        tabs = [{"key": key, "text": str(entry.get("display_name", key)), "icon": entry.get("icon") or ""}
                for key, entry in self.switch_dict.items()]
        shown = self._shown_tab()
        position = list(self.switch_dict).index(shown) if shown in self.switch_dict else 0
        self.selected_item = component.TabSelector(tabs=tabs, v_model=position, class_="mx-2")
        if not tab_area:
            self.selected_item.hide()
        title_widget = v.Html(tag="div", class_="text-h6 px-2", style_="font-size: 1.25rem; font-weight: 500",
                              children=[str(title)])
        select_row = v.Row(class_="px-2", children=[v.Col(cols=12, sm=3, class_="py-1", children=[widget])
                                                     for widget in (select_list or [])])
        settings = v.Row(class_="px-2 align-center", children=[])
        messages = v.Html(tag="div", children=[])
        custom = v.Html(tag="div", class_="d-flex justify-end", children=list(custom_widgets or []))
        self.param_loc = 3
        return [title_widget, select_row, self.selected_item, settings, messages, custom]

    def panel_template(self, header_list):
        """Build `whole_panel` from the header list and return it."""
        _apply_css_once()
        header_list = list(header_list)
        header = v.Html(tag="div", style_="min-height: %dpx" % int(self.fixed_height), children=header_list)
        content = v.Html(tag="div", children=[])
        body = v.Html(tag="div", style_=content_box_style(self.panel_height, self.overflow_y), children=[content])
        self.whole_panel = v.Card(class_="pa-2", children=[header, body])
        self._base_settings_area = header_list[self.param_loc] if len(header_list) > self.param_loc else None
        self._base_message_area = header_list[-2] if len(header_list) >= 2 else None
        if "_base_model_notice" in self.__dict__:
            self._place_model_notice()
        self._base_content_area = content
        self._base_tab = self._shown_tab()
        self._show_settings()
        return self.whole_panel

    @contextlib.contextmanager
    def working(self, text=WORKING_MESSAGE):
        """A progress bar above the content area while the block runs: the training panels' bar,
        so that a run of a second or more does not look like a panel that ignored the click."""
        area = self._base_content_area
        if area is None:
            yield
            return
        bar = v.Html(tag="div", class_="plovix-working d-flex align-center px-2", children=[
            v.ProgressLinear(indeterminate=True, color="primary", style_="width: 60%; margin: 12px"),
            v.Html(tag="span", class_="text-caption", children=[str(text)])])
        area.children = [bar] + [child for child in area.children
                                 if "plovix-working" not in (getattr(child, "class_", None) or "")]
        try:
            yield
        finally:
            area.children = [child for child in area.children if child is not bar]

    def _show_content(self, tab):
        if self._base_content_area is None or tab not in self.switch_dict:
            return
        self._base_content_area.children = list(self.switch_dict[tab].get("output_area") or [])

    def _show_errors(self, errors):
        if self._base_content_area is not None:
            self._base_content_area.children = list(errors)

    def _base_show_tab(self, run):
        tab = self._shown_tab()
        self._show_settings()
        if tab is None:
            return
        errors = self.get_loading_error()
        if errors:
            self._show_errors(errors)
            return
        if run:
            # the tab's own content while it computes: the last tab's charts under this tab's
            # settings would read as its results
            self._show_content(tab)
            with self.working():
                self.switch_dict[tab]["panel_func"]()
        self._show_content(tab)

    def initialize_panel(self):
        """Empty every tab's "output_area" and run every tab's "panel_func", the shown tab last.

        With a loading error no tab function runs and the errors are shown instead.
        """
        self._base_initialized = True
        shown = self._shown_tab()
        self._show_settings()
        errors = self.get_loading_error()
        if errors:
            self._show_errors(errors)
            return None
        order = [key for key in self.switch_dict if key != shown]
        if shown in self.switch_dict:
            order.append(shown)
        with self.working():
            for key in order:
                self.switch_dict[key]["output_area"] = []
                self.switch_dict[key]["panel_func"]()
        self._show_content(shown)
        return None

    def _tab_key(self, data):
        keys = list(self.switch_dict)
        if data is None or (isinstance(data, dict) and not data):
            return keys[0] if keys else None
        if isinstance(data, int) and not isinstance(data, bool):
            if 0 <= data < len(keys):
                return keys[data]
            raise KeyError("No tab at position %d." % data)
        if data in self.switch_dict:
            return data
        raise KeyError("No tab %r in this panel." % (data,))

    def switch_tab_general(self, data):
        """Show the tab `data` (a tab key; also a position), running its "panel_func" first."""
        key = self._tab_key(data)
        if key is None:
            return None
        self._base_tab = key
        if self.selected_item is not None:
            self.selected_item.v_model = list(self.switch_dict).index(key)
        self._base_show_tab(run=True)
        return None

    def register_test_general(self, name=None):
        """Register the shown tab's "latest_result" as a test run of the experiment.

        The name is `name`, else the one typed in the register pop-up, else the tab key
        followed by "-" and eight random hex digits.
        """
        tab = self._shown_tab()
        result = None if tab is None else self.switch_dict[tab].get("latest_result")
        if result is None or self.experiment is None:
            raise ValueError(NO_RESULT_MESSAGE)
        if name is None:
            name = component.get_pending_register_name()
        if name is None:
            name = "%s-%s" % (tab, uuid.uuid4().hex[:8])
        self.experiment.register_testsuite(name=str(name), test_result=result)
        return None

    # --------------------------------------------------------------------- sizes

    def display_card(self, widget, lg=6, padding_x=False, padding_y=True, scroll_x=False):
        """A card column holding `widget`, `lg` twelfths of the row wide on large screens.

        With `scroll_x` a content wider than the column (a table) scrolls inside the card.
        """
        classes = ("px-2" if padding_x else "px-0") + (" py-2" if padding_y else " py-0")
        # a flex item grows to its content's width unless allowed to shrink below it
        style = "width: 100%; min-width: 0; overflow-x: auto" if scroll_x else "width: 100%"
        card = v.Card(outlined=True, class_="pa-1", style_=style, children=[widget])
        return v.Col(cols=12, lg=lg, class_="d-flex " + classes, children=[card])

    def flex_width(self, cols=None):
        """Width in pixels of a chart filling the content area, or one of `cols` columns."""
        width = self.PANEL_WIDTH - 80
        if cols:
            width = width // int(cols) - 20
        return int(width)

    def flex_height(self, cols=None, rows=None, ratio=None):
        """Height in pixels of a chart of the content area (never below 150)."""
        height = int(self.panel_height) - 100
        if rows:
            height = height // int(rows)
        elif cols:
            height = min(height, int(0.85 * self.flex_width(cols=cols)))
        if ratio:
            height = int(round(height * (1 - float(ratio))))
        return int(max(height, MIN_HEIGHT))
