"""The data summary panel: summary tables of one split and one chart per feature."""

import copy

import ipyvuetify as v
import ipywidgets as widgets
import pandas as pd
import vistana
from IPython.display import clear_output, display

from ...data.exploration.explore1d import Explore1D
from ...utils.helper import strict_args
from ..custom_widgets import PlovixRowSelectableTable, PlovixSimpleTable
from ..custom_widgets.table import frame_cells
from .base import BasePanel
from .component import custom_widgets_container
from .explore2d_board import header_widgets, load_chosen_dataset


def _top_cell(value, count):
    # a column with fewer levels has no such rank: an empty cell (widget state holds no NaN)
    if pd.isna(value) or pd.isna(count):
        return ""
    return str(value) + ": " + str(int(count))


def _rows(frame):
    # five significant digits, whole parts kept ("23953", "3.2758" rather than 23953.2725 or
    # 3.275757575757576); missing values are left empty
    return frame_cells(frame, digits=5)


class OverviewBoard(BasePanel):
    """Panel for data summary"""

    @strict_args
    def __init__(self, experiment, data_select_disable=False, param_dict: dict = None):
        super().__init__(experiment=experiment, data_select_disable=data_select_disable, param_dict=param_dict)
        self.get_dataset_select()
        self.data_select = self.get_data_select()
        if param_dict is None:
            self.param_dict = {
                "numerical": {
                    "plot_type": {"default": "Histogram", "type": str, "info": ["Histogram", "Density"],
                                  "label": "Plot Type", "control": {"bins": ["Histogram"]}},
                    "bins": {"default": "10", "type": int, "info": {"step": 1, "min": 0, "max": 100},
                             "label": "n_bins"}},
                "categorical": {},
                "overall": {}}
            self.sort_out_param()
        self.switch_dict = {
            "overall": {"panel_func": self._overall_panel, "update_func": self._update_overall, "icon": "mdi-grid",
                        "display_name": "Overall", "output_area": [], "latest_result": None},
            "numerical": {"panel_func": self._numerical_panel, "update_func": self._update_numerical,
                          "icon": "mdi-alpha-n-box-outline", "display_name": "Numeric", "output_area": [],
                          "latest_result": None},
            "categorical": {"panel_func": self._categorical_panel, "update_func": self._update_categorical,
                            "icon": "mdi-alpha-c-box-outline", "display_name": "Categorical", "output_area": [],
                            "latest_result": None}}
        self.table_out = widgets.Output()
        self.plot_out = widgets.Output()
        self.eda_obj = None
        self.error_list = self.get_loading_error()
        if not self.error_list:
            self.eda_obj = Explore1D(dataset=self.ds)
            self._refresh_table()

    def _update_numerical(self):
        with self.table_out:
            clear_output()
            display(self.numerical_table)
        self._update_numerical_plot(self.numerical_table.selected_idx)

    def _numerical_panel(self):
        entry = self.switch_dict["numerical"]
        if not entry["output_area"]:
            entry["output_area"] = [v.Row(children=[
                self.display_card(self.table_out, lg=12),
                self.display_card(self.plot_out, lg=12, padding_x=True, padding_y=False)])]
        self._update_numerical()

    def _update_categorical(self):
        with self.table_out:
            clear_output()
            display(self.categorical_table)
        self._update_categorical_plot(self.categorical_table.selected_idx)

    def _categorical_panel(self):
        entry = self.switch_dict["categorical"]
        if not entry["output_area"]:
            entry["output_area"] = [v.Row(children=[
                self.display_card(self.table_out, lg=12),
                self.display_card(self.plot_out, lg=12, padding_x=True, padding_y=False)])]
        self._update_categorical()

    def _update_overall(self):
        with self.plot_out:
            clear_output()
        with self.table_out:
            clear_output()
            display(self.overall_table)

    def _overall_panel(self):
        entry = self.switch_dict["overall"]
        if not entry["output_area"]:
            entry["output_area"] = [v.Row(children=[self.display_card(self.table_out, lg=12)])]
        self._update_overall()

    def _refresh_table(self):
        split = self.data_select.v_model
        result = self.ds.summary(dataset=split)
        for key, entry in self.switch_dict.items():
            tab_result = copy.deepcopy(result)
            if key == "overall":
                tab_result.table = result.table["summary"].T.reset_index()
            elif key in ("numerical", "categorical"):
                frame = result.table[key]
                tab_result.table = frame.reset_index() if frame.shape[0] > 0 else None
            entry["latest_result"] = tab_result

        overall = result.table["summary"].T.reset_index()
        overall.columns = ["Attribute", "Count"]
        self.overall_table = PlovixSimpleTable(desserts=_rows(overall), headers=["Attribute", "Count"])

        with self.plot_out:
            clear_output()
            display(self.circular_progress)
        # the result above already holds every table of this split: no second summary
        self.numerical_table_pd = result.table["numerical"].reset_index()
        self.categorical_table_pd = result.table["categorical"].reset_index()

        numerical = self.numerical_table_pd[["name", "missing", "min", "25%", "median", "mean", "75%", "max"]].copy()
        numerical.columns = ["Feature", "Missing", "Min", "Q1", "Q2", "Mean", "Q3", "Max"]
        style = "max-height:" + str(self.flex_height(cols=2, rows=2, ratio=0.3)) + "px; overflow-y:auto"
        self.numerical_table = PlovixRowSelectableTable(desserts=_rows(numerical), headers=list(numerical.columns),
                                                        selected_idx=0, style_=style)

        def click_numerical(data):
            self.numerical_table.selected_idx = data
            self._update_numerical_plot(data)

        self.numerical_table.on_click(click_numerical)

        categorical = self.categorical_table_pd
        if categorical.shape[0] > 0:
            for rank in ("1", "2", "3"):
                value, count = "top" + rank, "top" + rank + "-counts"
                if value in categorical.columns:
                    categorical["new_top" + rank] = [_top_cell(a, b) for a, b in
                                                     zip(categorical[value], categorical[count])]
                else:
                    categorical["new_top" + rank] = ""
        else:
            categorical = pd.DataFrame(columns=["name", "missing", "unique", "new_top1", "top1-counts",
                                                "new_top2", "top2-counts", "new_top3", "top3-counts"])
            self.categorical_table_pd = categorical
        shown = categorical[["name", "missing", "unique", "new_top1", "new_top2", "new_top3"]].copy()
        shown.columns = ["Feature", "Missing", "Unique", "Top1", "Top2", "Top3"]

        with self.plot_out:
            clear_output()
        self.categorical_table = PlovixRowSelectableTable(desserts=_rows(shown), headers=list(shown.columns),
                                                          selected_idx=0, style_=style)

        def click_categorical(data):
            self.categorical_table.selected_idx = data
            self._update_categorical_plot(data)

        self.categorical_table.on_click(click_categorical)

    def _update_categorical_plot(self, feature_idx):
        if self.categorical_table_pd.shape[0] == 0:
            with self.plot_out:
                clear_output()
            return
        chosen_feature = str(self.categorical_table_pd["name"].iloc[int(feature_idx)])
        options = self._plot_bar(chosen_feature)
        self._store_chart("categorical", options, chosen_feature)

    def _update_numerical_plot(self, feature_idx):
        if self.numerical_table_pd.shape[0] == 0:
            with self.plot_out:
                clear_output()
            return
        chosen_feature = str(self.numerical_table_pd["name"].iloc[int(feature_idx)])
        plot_type = self.param_dict["numerical"]["plot_type"]["output"]
        if plot_type == "Histogram":
            options = self._plot_hist(chosen_feature)
        elif plot_type == "Density":
            options = self._plot_density(chosen_feature)
        else:
            raise ValueError("Unknown plot type %r." % (plot_type,))
        self._store_chart("numerical", options, chosen_feature)

    def _store_chart(self, key, options, chosen_feature):
        tab_result = copy.deepcopy(self.switch_dict[key]["latest_result"])
        tab_result.options = options
        inputs = dict(tab_result.inputs or {})
        inputs["feature"] = chosen_feature
        tab_result.inputs = inputs
        self.switch_dict[key]["latest_result"] = tab_result

    def _engine(self):
        # the panel's dataset object changes with the dataset select: chart the one in use
        if self.eda_obj is None or self.eda_obj.dataset is not self.ds:
            self.eda_obj = Explore1D(dataset=self.ds)
        return self.eda_obj

    def _draw(self, chosen_feature, **kwargs):
        options = None
        with self.plot_out:
            clear_output(wait=True)
            options = self._engine().run(chosen_feature, dataset=self.data_select.v_model, **kwargs).options
            options["figsize"] = {"width": self.flex_width(), "height": self.flex_height(cols=2, rows=2)}
            options["style"]["overflow"] = "hidden"
            vistana.vistana_plot(options)
        if options is None:
            raise RuntimeError("The chart of %s could not be drawn." % chosen_feature)
        return options

    def _plot_bar(self, chosen_feature):
        return self._draw(chosen_feature)

    def _plot_hist(self, chosen_feature):
        return self._draw(chosen_feature, plot_type="histogram",
                          bins=self.param_dict["numerical"]["bins"]["output"])

    def _plot_density(self, chosen_feature):
        return self._draw(chosen_feature, plot_type="density")

    def show_panel(self):
        """Get whole data summary panel"""

        def change_type(widget, event, data):
            self.ds.set_feature_type(str(widget.name), str(data))
            self._refresh_table()
            tab = self.selected_item.v_model
            if tab == 2:
                self._update_categorical()
            elif tab == 0 or tab == {}:
                self._update_overall()
            else:
                self._update_numerical()

        header_widget = custom_widgets_container(header_widgets(self, change_type))
        self.panel_template(self.navigator(title="Data Summary", select_list=[self.dataset_select, self.data_select],
                                           tab_area=True, custom_widgets=[header_widget]))
        if self.error_list:
            self.whole_panel.children[1].children[0].children = self.error_list

        def switch_btn(widget, event, data):
            self.switch_tab_general(data)

        def connect_dataset(widget, event, data):
            load_chosen_dataset(self, data, change_type)
            self._refresh_table()
            self.initialize_panel()

        def connect_data(widget, event, data):
            self._refresh_table()
            self.initialize_panel()

        self.selected_item.on_event("change", switch_btn)
        self.dataset_select.on_event("change", connect_dataset)
        self.data_select.on_event("change", connect_data)
        return self.whole_panel
