"""`ModelRankingBoard`: the leaderboard of the registered models of a dataset."""

from typing import Optional

import ipyvuetify as v

from .base import BasePanel
from .model_tables import ModelTablesMixin, dataset_features, round_frame
from ..custom_widgets import PlovixRegisteredDataTable
from ...utils.helper import strict_args


class ModelRankingBoard(ModelTablesMixin, BasePanel):
    """Panel for registered models leaderboard"""

    @strict_args
    def __init__(self, experiment, data_select_disable: bool = False, param_dict: Optional[dict] = None):
        BasePanel.__init__(self, experiment=experiment, data_select_disable=data_select_disable,
                           param_dict=param_dict)
        self.get_dataset_select(splitted=True)
        self.model_zoo = self._new_model_zoo()
        if param_dict is None:
            self.param_dict = {"leaderboard": {}}
            self.sort_out_param()
        self.switch_dict = {"leaderboard": {"display_name": "Training", "panel_func": self._ranking_board,
                                            "update_func": None, "icon": "mdi-application", "output_area": [],
                                            "latest_result": None}}
        self.model_param_dict = self._prepare_param_dict(dataset_features(self.ds))
        self.distribution_msg = None
        self.leaderboard_out = PlovixRegisteredDataTable(style_="width: 100%")
        self._delete_dialog()
        self.register_card = None

        def delete_model(data):
            self._ask_delete(data["Model"])

        self.leaderboard_out.on_click(delete_model)

    def _refresh_table(self):
        table = self._get_registered_leaderboard()
        self.leaderboard_out.items = round_frame(table).to_dict("records")
        self.leaderboard_out.headers = ([{"text": str(column), "value": str(column)} for column in table.columns]
                                        + [{"text": "Parameter", "value": "param"},
                                           {"text": "Delete", "value": "delete"}])
        self.leaderboard_out.item_to_edit = self._get_registered_model_params()

    def _after_delete(self):
        self._refresh_table()

    def _ranking_board(self):
        if self.switch_dict["leaderboard"]["output_area"]:
            return None
        self.register_card = v.Card(class_="px-4 pt-4 my-1", children=[
            v.Html(tag="div", class_="text-subtitle1", style_="font-size: 20px",
                   children=["Registered Model Leaderboard"]),
            v.Row(align="center", children=[self.leaderboard_out]),
            self.delete_dialog])
        widgets = [self.register_card, v.Row(align="center", children=[])]
        self._refresh_table()
        self.switch_dict["leaderboard"]["output_area"] = widgets
        return None

    def show_panel(self):
        """Get whole model panel"""
        self.panel_template(self.navigator(title="Model Training", select_list=[self.dataset_select]))
        self.initialize_panel()

        def connect_data(widget, event, data):
            name = self.get_registered_data_name(data)
            if name is not None:
                self.load_experiment_data(name=name)
            self.model_zoo = self._new_model_zoo()
            self._refresh_monotone_choices()
            self.initialize_panel()

        self.dataset_select.on_event("change", connect_data)
        self.connect_data = connect_data
        return self.whole_panel
