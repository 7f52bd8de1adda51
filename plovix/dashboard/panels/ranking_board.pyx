"""`ModelRankingBoard`: the leaderboard of the registered models of a dataset."""

from typing import Optional

import ipyvuetify as v

from .base import BasePanel
from .model_tables import ModelTablesMixin, table_records
from ..custom_widgets import PlovixRegisteredDataTable
from ...utils.helper import strict_args


class ModelRankingBoard(ModelTablesMixin, BasePanel):
    """Panel for registered models leaderboard"""

    @strict_args
    def __init__(self, experiment, data_select_disable: bool = False, param_dict: Optional[dict] = None):
        self._start_model_panel(experiment, data_select_disable, param_dict, "leaderboard", self._ranking_board)
        self.distribution_msg = None
        self.leaderboard_out = PlovixRegisteredDataTable(style_="width: 100%")
        self._delete_dialog()

        def delete_model(data):
            self._ask_delete(data["Model"])

        self.leaderboard_out.on_click(delete_model)

    def _refresh_table(self):
        table, params = self._registered_summary()
        self.leaderboard_out.items = table_records(table)
        self.leaderboard_out.headers = ([{"text": str(column), "value": str(column)} for column in table.columns]
                                        + [{"text": "Parameter", "value": "param"},
                                           {"text": "Delete", "value": "delete"}])
        self.leaderboard_out.item_to_edit = params

    def _after_delete(self):
        self._refresh_table()

    def _ranking_board(self):
        if self.switch_dict["leaderboard"]["output_area"]:
            return None
        self.register_card = v.Card(class_="px-4 pt-4 my-1", children=[
            v.Html(tag="div", class_="text-subtitle1", style_="font-size: 20px",
                   children=["Registered Model Leaderboard"]),
            v.Row(align="center", children=[self.leaderboard_out]),
            self._load_models_row(self._refresh_table), self.delete_dialog])
        widgets = [self.register_card, v.Row(align="center", children=[])]
        self._refresh_table()
        self.switch_dict["leaderboard"]["output_area"] = widgets
        return None

    def show_panel(self):
        """Get whole model panel"""
        self.panel_template(self.navigator(title="Model Leaderboard", select_list=[self.dataset_select]))
        self.initialize_panel()

        def connect_data(widget, event, data):
            self._follow_dataset(data)
            self.initialize_panel()

        self.dataset_select.on_event("change", connect_data)
        self.connect_data = connect_data
        return self.whole_panel
