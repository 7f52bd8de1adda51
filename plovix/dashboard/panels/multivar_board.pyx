"""The multivariate exploration panel: correlation heat map, PCA and UMAP projections."""

import copy
from typing import Optional

import ipyvuetify as v
import ipywidgets as widgets
import numpy as np
import vistana
from IPython.display import clear_output

from ...data.exploration.explore_pca import ExplorePCA
from ...utils.helper import strict_args
from .base import WORKING_MESSAGE, BasePanel
from .component import custom_widgets_container, register_btn_popup
from .explore2d_board import default_share, fit_visual_map, sample_arguments, sample_share_setting

DEFAULT_COMPONENTS = 5
KEPT_ROWS = 15


PREPARING_UMAP_MESSAGE = ("Preparing UMAP: its first run in a session compiles its functions, "
                          "which can take a minute or two...")
# UMAP's compiled functions are built once per process, on its first run
_UMAP_RAN = False


def _coordinate_entries(prefix, count):
    choices = [prefix + str(number) for number in range(1, max(int(count), 1) + 1)]
    defaults = [choices[min(position, len(choices) - 1)] for position in range(3)]
    return [{"default": default, "type": str, "info": list(choices), "label": label}
            for default, label in zip(defaults, ("Coordinate-X", "Coordinate-Y", "Coordinate-Z"))]


def _projection_settings(prefix, names, ds):
    x_entry, y_entry, z_entry = _coordinate_entries(prefix, min(DEFAULT_COMPONENTS, max(len(names), 1)))
    return {
        "feature_x": x_entry, "feature_y": y_entry, "feature_z": z_entry,
        "feature_color": {"default": "None", "type": str, "info": ["None"] + list(names), "label": "Color"},
        "sample_method": {"default": "Random", "type": str, "info": ["Random", "None"], "label": "Sampling Method",
                          "control": {"sample_size": ["Random"]}},
        "sample_size": sample_share_setting(ds),
        "n_components": {"default": str(DEFAULT_COMPONENTS), "type": int, "info": {"step": 1, "min": 1, "max": 20},
                         "label": "Num of Components"},
    }


def _component_index(text, prefix, count):
    index = int(str(text).rsplit(prefix, 1)[-1]) - 1
    if not 0 <= index < count:
        raise ValueError("%s is not one of the %d computed components." % (text, count))
    return index


class MultivarBoard(BasePanel):
    """Panel for multivariate EDA"""

    @strict_args
    def __init__(self, experiment, data_select_disable: bool = False, param_dict: Optional[dict] = None):
        super().__init__(experiment=experiment, data_select_disable=data_select_disable, param_dict=param_dict)
        self.get_dataset_select()
        self.data_select = self.get_data_select()
        if param_dict is None:
            names = list(self.experiment.get_dataset_info()["all_feature_names"])
            umap_settings = _projection_settings("C", names, self.ds)
            umap_settings["n_neighbors"] = {"default": "10", "type": int, "info": {"step": 1, "min": 1, "max": 50},
                                            "label": "Num of Neighbors", "hide": True}
            self.param_dict = {"corr": {}, "pca": _projection_settings("PC", names, self.ds), "umap": umap_settings}
            self.sort_out_param()
        self.switch_dict = {
            "corr": {"display_name": "Correlation", "panel_func": self._corr_panel, "update_func": self._update_corr,
                     "icon": "mdi-grid", "output_area": [], "latest_result": None},
            "pca": {"display_name": "PCA", "panel_func": self._pca_panel, "update_func": self._update_pca,
                    "icon": "mdi-alpha-p-box-outline", "output_area": [], "latest_result": None},
            "umap": {"display_name": "UMAP", "panel_func": self._umap_panel, "update_func": self._update_umap,
                     "icon": "mdi-alpha-u-box-outline", "output_area": [], "latest_result": None}}
        self.right_out = widgets.Output()
        self.left_out = widgets.Output()
        self.umap_out = widgets.Output()
        self.corr_out = widgets.Output()
        self.umap_sign = 0
        self.umap_params = {"n_components": None, "n_neighbors": None}
        self.pca_params = {"n_components": None}
        self.pca_obj = None
        self.pca_result = None
        self.umap_obj = None
        self.umap_result = None

    # ------------------------------------------------------------------ correlation

    def _corr_panel(self):
        entry = self.switch_dict["corr"]
        if entry["output_area"]:
            return
        row = v.Row(children=[self.display_card(self.corr_out, lg=12, padding_x=True)])
        self._update_corr()
        entry["output_area"] = [row]

    def _update_corr(self):
        result = self.ds.explore_correlation(dataset=self.data_select.v_model)
        self.switch_dict["corr"]["latest_result"] = result
        options = result.options
        vistana.plot.utils.fit_visualmaps(options, top=options["grid"]["top"], bottom="20%",
                                          height=self.flex_height())
        options["figsize"] = {"width": self.flex_width(), "height": self.flex_height()}
        with self.corr_out:
            clear_output()
            vistana.vistana_plot(options)

    # ------------------------------------------------------------------ projections

    def _offer_components(self, tab, prefix, count):
        """Offer as coordinates the components the last run computed, all of them."""
        entries = self.param_dict.get(tab) or {}
        fresh = _coordinate_entries(prefix, count)
        changed = False
        for key, entry in zip(("feature_x", "feature_y", "feature_z"), fresh):
            if key in entries and entries[key].get("info") != entry["info"]:
                entries[key]["info"] = entry["info"]
                # the user's choice stays while it is still offered
                current = entries[key].get("output")
                entries[key]["default"] = current if current in entry["info"] else entry["default"]
                changed = True
        if changed:
            self.refresh_setting_widgets(tab)

    def _scatter(self, engine, scores, tab, prefix, entries):
        count = scores.shape[1]
        self._offer_components(tab, prefix, count)
        sample_method, sample_size = sample_arguments(self.ds, entries)
        indices = [_component_index(entries[key]["output"], prefix, count)
                   for key in ("feature_x", "feature_y", "feature_z")]
        draw = engine.visualize_pca_scatter if prefix == "PC" else engine.visualize_umap_scatter
        return draw(scores, indices[0], indices[1], indices[2], feature_color=entries["feature_color"]["output"],
                    sample_method=sample_method, sample_size=sample_size).options

    def _pca_panel(self):
        entry = self.switch_dict["pca"]
        if entry["output_area"]:
            return
        # one above the other, each the panel's width: side by side the loadings of many
        # features and the scatter's legend leave a few hundred pixels to read
        row = v.Row(children=[self.display_card(self.left_out, lg=12, padding_x=True),
                              self.display_card(self.right_out, lg=12, padding_x=True)])
        self._update_pca()
        entry["output_area"] = [row]

    def _pca_size(self):
        width = self.flex_width()
        return {"width": width, "height": max(int(0.6 * width), self.flex_height(cols=2))}

    def _update_pca(self):
        entries = self.param_dict["pca"]
        n_components = entries["n_components"]["output"]
        split = self.data_select.v_model
        if (self.pca_params["n_components"] != n_components or self.pca_result is None
                or self.pca_result.inputs.get("dataset") != split or self.pca_obj.dataset is not self.ds):
            self.pca_obj = ExplorePCA(self.ds)
            self.pca_result = self.pca_obj.run(n_components=n_components, dataset=split)
            self.pca_params = {"n_components": n_components}
        loading = self.pca_result.options
        # the loadings' colour bar stays: without it a colour reads as no number
        loading["figsize"] = self._pca_size()
        with self.left_out:
            clear_output()
            vistana.vistana_plot(loading)
        scatter = None
        with self.right_out:
            clear_output()
            scatter = self._scatter(self.pca_obj, np.asarray(self.pca_result.table, dtype=float), "pca", "PC",
                                    entries)
            scatter["figsize"] = self._pca_size()
            vistana.vistana_plot(scatter)
        if scatter is None:
            return
        latest = copy.deepcopy(self.pca_result)
        latest.options = {"loading": loading, "scatter": scatter}
        latest.table = latest.table.iloc[:KEPT_ROWS]
        self.switch_dict["pca"]["latest_result"] = latest

    def _umap_panel(self):
        if self.umap_sign == 1:
            self._update_umap()
        else:
            self.umap_sign += 1
        entry = self.switch_dict["umap"]
        if entry["output_area"]:
            return
        entry["output_area"] = [v.Row(children=[self.display_card(self.umap_out, lg=12, padding_x=True)])]

    def _update_umap(self):
        from ...data.exploration.explore_umap import ExploreUMAP

        entries = self.param_dict["umap"]
        n_components = entries["n_components"]["output"]
        n_neighbors = entries["n_neighbors"]["output"]
        split = self.data_select.v_model
        if (self.umap_params["n_components"] != n_components or self.umap_params["n_neighbors"] != n_neighbors
                or self.umap_result is None or self.umap_result.inputs.get("dataset") != split
                or self.umap_obj.dataset is not self.ds):
            global _UMAP_RAN
            self.umap_obj = ExploreUMAP(self.ds)
            with self.working(WORKING_MESSAGE if _UMAP_RAN else PREPARING_UMAP_MESSAGE):
                self.umap_result = self.umap_obj.run(n_components=n_components, dataset=split,
                                                     n_neighbors=n_neighbors)
            _UMAP_RAN = True
            self.umap_params["n_components"] = n_components
            self.umap_params["n_neighbors"] = n_neighbors
        scatter = None
        with self.umap_out:
            clear_output()
            scatter = self._scatter(self.umap_obj, np.asarray(self.umap_result.table, dtype=float), "umap", "C",
                                    entries)
            scatter["figsize"] = {"width": self.flex_width(), "height": self.flex_height()}
            vistana.vistana_plot(scatter)
        if scatter is None:
            return
        latest = copy.deepcopy(self.umap_result)
        latest.options = scatter
        latest.table = latest.table.iloc[:KEPT_ROWS]
        self.switch_dict["umap"]["latest_result"] = latest

    # ------------------------------------------------------------------ layout

    def show_panel(self):
        """Get whole EDA multivariate visualization panel"""
        register_btn = register_btn_popup(experiment=self.experiment.name, register_func=self.register_test_general)
        header_widget = custom_widgets_container([register_btn])
        self.panel_template(self.navigator(title="EDA Multivariate", select_list=[self.dataset_select, self.data_select],
                                           tab_area=True, custom_widgets=[header_widget]))
        self.initialize_panel()

        def switch_btn(widget, event, data):
            self.switch_tab_general(data)

        def connect_dataset(widget, event, data):
            self.umap_sign = 0
            name = self.get_registered_data_name(data)
            if name is not None:
                self.load_experiment_data(name=name)
            self.data_select.items = self.ds.get_data_list()
            self.data_select.v_model = self.ds.get_data_list()[0]
            new_register = register_btn_popup(experiment=self.experiment.name,
                                              register_func=self.register_test_general)
            self.whole_panel.children[0].children[-1].children[0].children = [new_register]
            # the colour choices follow the dataset in use; no tab keeps the old dataset's chart
            names = list(self.ds.all_feature_names) if self.ds.data is not None else []
            for tab in ("pca", "umap"):
                color = (self.param_dict.get(tab) or {}).get("feature_color")
                if color is not None:
                    color.update(default="None", info=["None"] + names)
                share = (self.param_dict.get(tab) or {}).get("sample_size")
                if share is not None:
                    share["default"] = default_share(self.ds)
                self.switch_dict[tab]["latest_result"] = None
            with self.umap_out:
                clear_output()
            self.sort_out_param()
            self.initialize_panel()
            if self._shown_tab() == "umap":
                self._update_umap()

        def connect_data(widget, event, data):
            self._update_corr()
            self._update_pca()
            self._update_umap()

        self.selected_item.on_event("change", switch_btn)
        self.dataset_select.on_event("change", connect_dataset)
        self.data_select.on_event("change", connect_data)
        return self.whole_panel
