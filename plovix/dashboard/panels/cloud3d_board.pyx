"""The three-dimensional scatter panel."""

from typing import Optional

import ipyvuetify as v
import ipywidgets as widgets
import vistana
from IPython.display import clear_output

from ...data.exploration.explore3d import Explore3D
from ...utils.helper import strict_args
from .base import BasePanel
from .component import custom_widgets_container
from .explore2d_board import (default_share, feature_settings, fit_visual_map, header_widgets, load_chosen_dataset,
                              feature_types, sample_arguments, sample_share_setting, show_message, target_name,
                              too_few_features)


def _feature_entries(names, target=None, types=None):
    x_default, y_default, z_default = feature_settings(names, 3, target, types)
    return {
        "feature_x": {"default": x_default, "type": str, "info": names, "label": "Coordinate-X"},
        "feature_y": {"default": y_default, "type": str, "info": names, "label": "Coordinate-Y"},
        "feature_z": {"default": z_default, "type": str, "info": names, "label": "Coordinate-Z"},
        "feature_color": {"default": "None", "type": str, "info": ["None"] + names, "label": "Color"},
    }


class Cloud3DBoard(BasePanel):
    """Panel for 3D EDA"""

    @strict_args
    def __init__(self, experiment, data_select_disable: bool = False, param_dict: Optional[dict] = None):
        super().__init__(experiment=experiment, data_select_disable=data_select_disable, param_dict=param_dict)
        self.get_dataset_select()
        self.data_select = self.get_data_select()
        self.eda_api = Explore3D(self.ds)
        if param_dict is None:
            names = list(self.experiment.get_dataset_info()["all_feature_names"])
            entries = _feature_entries(names, target_name(self.ds), feature_types(self.ds))
            entries["sample_method"] = {"default": "Random", "type": str, "info": ["Random", "None"],
                                        "label": "Sampling Method", "control": {"sample_size": ["Random"]}}
            entries["sample_size"] = sample_share_setting(self.ds)
            self.param_dict = {"explore3d": entries}
            self.sort_out_param()
        self.switch_dict = {"explore3d": {"panel_func": self._eda_panel, "update_func": self._update_eda,
                                          "output_area": [], "latest_result": None, "display_name": "Explore3D"}}
        self.explore3d_out = widgets.Output()

    def _eda_panel(self):
        entry = self.switch_dict["explore3d"]
        if entry["output_area"]:
            return
        row = v.Row(children=[self.display_card(self.explore3d_out, lg=12, padding_x=True)])
        self._update_eda()
        entry["output_area"] = [row]

    def _update_eda(self):
        entries = self.param_dict["explore3d"]
        with self.explore3d_out:
            clear_output()
            message = too_few_features(self.ds, 3, "three-dimensional scatter")
            if message is not None:
                show_message(message)
                return
            if self.eda_api.dataset is not self.ds:
                self.eda_api = Explore3D(self.ds)
            sample_method, sample_size = sample_arguments(self.ds, entries)
            result = self.eda_api.run(feature_x=entries["feature_x"]["output"],
                                      feature_y=entries["feature_y"]["output"],
                                      feature_z=entries["feature_z"]["output"],
                                      feature_color=entries["feature_color"]["output"],
                                      dataset=self.data_select.v_model, sample_method=sample_method,
                                      sample_size=sample_size)
            self.switch_dict["explore3d"]["latest_result"] = result
            options = result.options
            options["figsize"] = {"width": self.flex_width(), "height": self.flex_height()}
            options["style"]["overflow"] = "hidden"
            fit_visual_map(options, "grid3D", self.flex_height())
            vistana.vistana_plot(options)

    def show_panel(self):
        """Get whole EDA 3D visualization panel"""

        def change_type(widget, event, data):
            self.ds.set_feature_type(str(widget.name), str(data))
            self._update_eda()

        header_widget = custom_widgets_container(header_widgets(self, change_type))
        self.panel_template(self.navigator(title="EDA 3D Scatter", select_list=[self.dataset_select, self.data_select],
                                           custom_widgets=[header_widget]))
        self.initialize_panel()

        def connect_dataset(widget, event, data):
            names = load_chosen_dataset(self, data, change_type)
            entries = self.param_dict["explore3d"]
            for key, fresh in _feature_entries(names, target_name(self.ds), feature_types(self.ds)).items():
                entries[key].update(default=fresh["default"], info=fresh["info"])
            entries["sample_size"]["default"] = default_share(self.ds)
            self.switch_dict["explore3d"]["latest_result"] = None
            self.sort_out_param()
            self.refresh_setting_widgets("explore3d")
            self.eda_api = Explore3D(self.ds)
            self.initialize_panel()

        def connect_data(widget, event, data):
            self._update_eda()

        self.dataset_select.on_event("change", connect_dataset)
        self.data_select.on_event("change", connect_data)
        return self.whole_panel
