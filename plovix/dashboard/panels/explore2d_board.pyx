"""The two-dimensional chart panel, and the sampling and sizing rules shared by the
exploration panels."""

from typing import Optional

import ipyvuetify as v
import ipywidgets as widgets
import vistana
from IPython.display import clear_output, display

from ...data.exploration.explore2d import Explore2D
from ...utils.constants import NUMERICAL
from ...utils.helper import strict_args
from .base import BasePanel
from .component import custom_widgets_container, register_btn_popup, type_change_radio

SAMPLE_SETTINGS = ("sample_method", "sample_size")


def sample_arguments(ds, entries):
    """(method, row count) of the sampling settings `entries`: the share of the dataset's
    rows, at least one row and at most the rows there are; no count with the method "None"."""
    method = entries["sample_method"]["output"]
    if method is None:
        return "random", None
    n_rows = int(ds.data.shape[0])
    size = int(n_rows * float(entries["sample_size"]["output"]))
    return str(method).lower(), max(1, min(n_rows, size))


def fit_visual_map(options, grid_key, height):
    """Give a colour scale of the chart the length that fits the chart's height."""
    if options.get("visualMap") is not None:
        options["visualMap"]["itemHeight"] = vistana.plot.utils.get_itemheight(
            top=options[grid_key]["top"], bottom="20%", height=height, with_title=True)


def feature_settings(names, count, target=None, types=None):
    """The first `count` coordinate defaults (first, second, ..., last) of a feature list.

    The target stays a choice but is no default: an axis of the target by default reads as a
    feature; only a list of the target alone falls back to it. With the features' `types`,
    numerical features come first (a scatter of text categories draws no point)."""
    ordered = list(names)
    if types is not None:
        kinds = dict(zip(names, types))
        ordered = sorted(names, key=lambda name: kinds.get(name) != NUMERICAL)
    ordered = [name for name in ordered if name != target] or list(names) or [""]
    if types is not None:
        return [ordered[min(position, len(ordered) - 1)] for position in range(count)]
    picks = [ordered[min(position, len(ordered) - 1)] for position in range(count - 1)]
    return picks + [ordered[-1]]


# a scatter shows every row up to this many; beyond, the default share draws about as many
SHOWN_POINTS = 5000


def default_share(ds):
    """The default "Sampling Proportion" of a dataset, as text: every row of a dataset of up to
    `SHOWN_POINTS` rows, else the share (in steps of 0.01, at least 0.01) that draws about as many."""
    n_rows = 0 if ds is None or ds.data is None else int(ds.data.shape[0])
    if n_rows <= SHOWN_POINTS:
        return "1"
    return str(max(1, int(100 * SHOWN_POINTS / n_rows)) / 100)


def sample_share_setting(ds):
    return {"default": default_share(ds), "type": float, "info": {"step": 0.01, "min": 0, "max": 1},
            "label": "Sampling Proportion"}


def target_name(ds):
    return None if ds is None or ds.data is None else ds.target_feature_name


def feature_types(ds):
    return None if ds is None or ds.data is None else list(ds.all_feature_types)


def too_few_features(ds, needed, what):
    """The message shown in place of a chart that needs more features than `ds` has, or None."""
    names = [] if ds is None or ds.data is None else list(ds.all_feature_names)
    if len(names) >= needed:
        return None
    return ("The %s needs at least %d features; the dataset %s has %d." % (what, needed, ds.name, len(names)))


def header_widgets(panel, change_type):
    """The register button and the feature-type pop-up of a panel's header, on the panel's `ds`."""
    return [register_btn_popup(experiment=panel.experiment.name, register_func=panel.register_test_general),
            type_change_radio(ds=panel.ds, type_change_func=change_type)]


def load_chosen_dataset(panel, data, change_type):
    """A dataset choice: load it when registered, offer its splits (the first chosen) and put new
    header widgets on it. Returns its feature names."""
    name = panel.get_registered_data_name(data)
    if name is not None:
        panel.load_experiment_data(name=name)
    panel.data_select.items = panel.ds.get_data_list()
    panel.data_select.v_model = panel.ds.get_data_list()[0]
    panel.whole_panel.children[0].children[-1].children[0].children = header_widgets(panel, change_type)
    return list(panel.ds.all_feature_names) if panel.ds.data is not None else []


def show_message(text):
    display(v.Alert(type="info", dense=True, outlined=True, class_="ma-2", children=[text]))


class Explore2DBoard(BasePanel):
    """Panel for 2D EDA"""

    @strict_args
    def __init__(self, experiment, data_select_disable: bool = False, param_dict: Optional[dict] = None):
        super().__init__(experiment=experiment, data_select_disable=data_select_disable, param_dict=param_dict)
        self.get_dataset_select()
        self.data_select = self.get_data_select()
        if param_dict is None:
            names = list(self.experiment.get_dataset_info()["all_feature_names"])
            x_default, y_default = feature_settings(names, 2, target_name(self.ds))
            self.param_dict = {"explore2d": {
                "feature_x": {"default": x_default, "type": str, "info": names, "label": "Coordinate-X"},
                "feature_y": {"default": y_default, "type": str, "info": names, "label": "Coordinate-Y"},
                "feature_color": {"default": "None", "type": str, "info": ["None"] + names, "label": "Color"},
                "sample_method": {"default": "Random", "type": str, "info": ["Random", "None"],
                                  "label": "Sampling Method", "control": {"sample_size": ["Random"]}},
                "sample_size": sample_share_setting(self.ds),
                "smoother_order": {"default": "2", "type": int, "info": ["1", "2", "3"], "label": "Smoother Order"}}}
            self.sort_out_param()
        self.eda_api = Explore2D(self.ds)
        self.switch_dict = {"explore2d": {"panel_func": self._eda_panel, "update_func": self._update_eda,
                                          "output_area": [], "latest_result": None, "display_name": "Explore2D"}}
        self.explore2d_out = widgets.Output()

    def _update_eda(self):
        self._hide_widgets()
        entries = self.param_dict["explore2d"]
        with self.explore2d_out:
            clear_output()
            message = too_few_features(self.ds, 2, "two-dimensional chart")
            if message is not None:
                show_message(message)
                return
            if self.eda_api.dataset is not self.ds:
                self.eda_api = Explore2D(self.ds)
            sample_method, sample_size = sample_arguments(self.ds, entries)
            result = self.eda_api.run(feature_x=entries["feature_x"]["output"],
                                      feature_y=entries["feature_y"]["output"],
                                      dataset=self.data_select.v_model, sample_size=sample_size,
                                      sample_method=sample_method,
                                      smoother_order=entries["smoother_order"]["output"],
                                      feature_color=entries["feature_color"]["output"])
            self.switch_dict["explore2d"]["latest_result"] = result
            options = result.options
            options["style"]["overflow"] = "hidden"
            options["figsize"] = {"width": self.flex_width(), "height": self.flex_height()}
            fit_visual_map(options, "grid", self.flex_height())
            vistana.vistana_plot(options)

    def _eda_panel(self):
        entry = self.switch_dict["explore2d"]
        if not entry["output_area"]:
            entry["output_area"] = [v.Row(children=[self.display_card(self.explore2d_out, lg=12, padding_x=True)])]
            self._update_eda()

    def _hide_widgets(self):
        if self.whole_panel is None:
            return
        entries = self.param_dict["explore2d"]
        shown = False
        if self.ds is not None and self.ds.data is not None:
            names = list(self.ds.all_feature_names)
            types = list(self.ds.all_feature_types)
            kinds = [types[names.index(entries[key]["output"])] if entries[key]["output"] in names else None
                     for key in ("feature_x", "feature_y")]
            shown = kinds[0] == NUMERICAL and kinds[1] == NUMERICAL
        settings = self.whole_panel.children[0].children[self.param_loc].children
        for position in (2, 3, 4, 5):
            if position < len(settings):
                if shown:
                    settings[position].show()
                else:
                    settings[position].hide()

    def show_panel(self):
        """Get whole EDA 2D visualization panel"""

        def change_type(widget, event, data):
            self.ds.set_feature_type(str(widget.name), str(data))
            self._update_eda()

        header_widget = custom_widgets_container(header_widgets(self, change_type))
        self.panel_template(self.navigator(title="EDA 2D Charts", select_list=[self.dataset_select, self.data_select],
                                           custom_widgets=[header_widget]))
        self.initialize_panel()
        self._hide_widgets()

        def connect_dataset(widget, event, data):
            names = load_chosen_dataset(self, data, change_type)
            entries = self.param_dict["explore2d"]
            x_default, y_default = feature_settings(names, 2, target_name(self.ds))
            entries["feature_x"].update(default=x_default, info=names)
            entries["feature_y"].update(default=y_default, info=names)
            entries["feature_color"].update(default="None", info=["None"] + names)
            entries["sample_size"]["default"] = default_share(self.ds)
            self.switch_dict["explore2d"]["latest_result"] = None
            self.sort_out_param()
            self.refresh_setting_widgets("explore2d")
            self.eda_api = Explore2D(self.ds)
            self.initialize_panel()
            self._hide_widgets()

        def connect_data(widget, event, data):
            self._update_eda()

        self.dataset_select.on_event("change", connect_dataset)
        self.data_select.on_event("change", connect_data)
        return self.whole_panel
