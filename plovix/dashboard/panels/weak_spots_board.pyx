# cython: annotation_typing=False
"""`WeakSpotsBoard`: the "Model Weakness" panel.

It slices the chosen split by every feature, diagnoses a target model on each segment
(performance, overfit, reliability or robustness), shows the weakest segments in a table
and draws the chart of the clicked segment: the marginal chart of the target model, or
the comparison chart when comparison models are chosen.
"""

import ipyvuetify as v
import ipywidgets as widgets
from IPython.display import clear_output, display

import vistana

from .base import BasePanel
from .component import custom_widgets_container, register_btn_popup
from ..utils.user_units import chart_in_user_units, label_map, raw_dataset
from ..utils.weak_spots import WeakSpots, sized_segments
from ..custom_widgets import PlovixRowSelectableTable
from ..custom_widgets.table import cell_value
from ...utils.constants import CLASSIFICATION_METRICS, REGRESSION_METRICS
from ...utils.helper import strict_args

OVERFIT_ON_TRAIN_MESSAGE = 'Overfit does not support data "train"'
NO_TARGET_MESSAGE = ("No registered model is related to this dataset. Please train and register a model "
                     "on it first.")
SHOWN_ROWS = 10
# segments of fewer rows than this are not ranked by default: their metric is mostly noise
MIN_SEGMENT_SIZE = 30
LEFT_OUT_TEXT = "%d segment%s of fewer than %d rows not ranked (set Min Segment Size to see them)."


def _metric_list(task_type):
    return list(CLASSIFICATION_METRICS) if task_type == "Classification" else list(REGRESSION_METRICS)


def _settings(task_type):
    metrics = _metric_list(task_type)
    return {"diagnose": {
        "weakness_type": {"default": "Performance", "type": str,
                          "info": ["Performance", "Overfit", "Reliability", "Robustness"],
                          "label": "Weakness Type"},
        "slice_method": {"default": "Uniform", "type": str, "info": ["Uniform", "Quantile", "Auto-XGB1"],
                         "label": "Slice Method"},
        # a slicing needs at least one bin
        "n_bins": {"default": "5", "type": int, "info": {"step": 1, "min": 1, "max": 100},
                   "label": "Max Num of Bins"},
        "metric": {"default": metrics[0], "type": str, "info": metrics, "label": "Metric"},
        "min_size": {"default": str(MIN_SEGMENT_SIZE), "type": int, "info": {"step": 1, "min": 1, "max": 100000},
                     "label": "Min Segment Size"},
        "random_state": {"default": "0", "type": int, "info": {"step": 1, "min": 0, "max": 10000},
                         "label": "Random State"},
    }}


def _alert(text, kind="error"):
    return v.Alert(children=[text], type=kind, dense=True, dismissible=True)


class WeakSpotsBoard(BasePanel):
    """Panel for testing model weakness"""

    @strict_args
    def __init__(self, experiment, data_select_disable: bool = False, param_dict: dict = None):
        BasePanel.__init__(self, experiment=experiment, data_select_disable=data_select_disable,
                           overflow_y="visible", param_dict=param_dict)
        self.get_dataset_select(splitted=True)
        self.data_select = self.get_data_select(default="test", exclude=["main"])
        related = self.dataset_list[0] if self.dataset_list else ""
        self.get_model_select(relate_data=related)
        if param_dict is None:
            # the metrics must suit the dataset diagnosed, which may differ from the experiment's own
            if self.ds is not None and self.ds.data is not None:
                task_type = self.ds.task_type
            else:
                task_type = experiment.get_dataset_info()["task_type"]
            self.param_dict = _settings(task_type)
            self.sort_out_param()
        initial = self.model_list[0] if self.model_list else None
        self.target_model_select = v.Select(class_="my-2", required=True, dense=True, outlined=True,
                                            hide_details=True, label="Select Target Model",
                                            items=list(self.model_list), v_model=initial)
        self.model_select.label = "Select Comparison Models"
        self.model_select.items = [name for name in self.model_list if name != initial]
        self.model_select.v_models = []
        self.compared_model = []
        if self.target_model_select.v_model is not None:
            self.target_model = self._load_target(self.target_model_select.v_model)
            self.segmented_analysis = WeakSpots(dataset=self.ds, model=self.target_model)
        self.switch_dict = {"diagnose": {"panel_func": self._diagnose_panel,
                                         "update_func": self._update_diagnose,
                                         "output_area": [],
                                         "display_name": "Weakness",
                                         "latest_result": None}}
        self.diagnose_out = widgets.Output()
        self.diagnose_out2 = widgets.Output()

    def _load_target(self, name):
        # loaded by its related version; the name loses its "-<version>" suffix
        return self._load_model(name)

    def _diagnose_panel(self):
        """Lay the tab out; the first call of a layout runs the diagnosis."""
        entry = self.switch_dict["diagnose"]
        ran = False
        if not entry["output_area"]:
            # the table over the whole width: beside the chart its last columns were cut at the card's edge
            content = [v.Row(children=[self.display_card(self.diagnose_out, lg=12, scroll_x=True),
                                         self.display_card(self.diagnose_out2, lg=12)])]
            self._update_diagnose()
            ran = True
            entry["output_area"] = content
        if not ran and "data_grid" in self.__dict__:
            # the table of the last run, shown again
            with self.diagnose_out:
                clear_output()
                for widget in self.__dict__.get("_segment_widgets") or [self.data_grid]:
                    display(widget)
        return None

    def _segment_rows(self, table):
        """Table cells of the segments; a segment in the user's units (an interval of theirs, a
        category's name) where the dataset's processing can be undone."""
        columns = list(table.columns)
        raw = self._raw()
        maps = {}
        rows = []
        for row in table.itertuples(index=False):
            cells = [cell_value(value) for value in row]
            if "Feature" in columns and "Segment" in columns:
                feature = row[columns.index("Feature")]
                if feature not in maps:
                    maps[feature] = label_map(self.ds, feature, raw)
                at = columns.index("Segment")
                if maps[feature] is not None:
                    cells[at] = maps[feature](cells[at])
            rows.append(cells)
        return rows

    def _raw(self):
        # the experiment's raw dataset, read once per diagnosis
        if "_raw_read" not in self.__dict__:
            self._raw_read = raw_dataset(self.experiment, self.ds)
        return self._raw_read

    def _show_message(self, text, kind="error"):
        with self.diagnose_out:
            clear_output()
            display(_alert(text, kind))
        with self.diagnose_out2:
            clear_output()

    def _update_diagnose(self):
        """Run the diagnosis with the current settings and show its segments."""
        # another panel may have processed the data anew since the last run
        self.__dict__.pop("_raw_read", None)
        settings = self.param_dict["diagnose"]
        weakness = str(settings["weakness_type"]["output"]).lower()
        if self.data_select.v_model == "train" and weakness == "overfit":
            self._show_message(OVERFIT_ON_TRAIN_MESSAGE)
            return None
        if "segmented_analysis" not in self.__dict__:
            self._show_message(NO_TARGET_MESSAGE, "warning")
            return None
        engine = self.segmented_analysis
        engine.slicing_diagnose(compared_models=list(self.compared_model), dataset=self.data_select.v_model,
                                method=str(settings["slice_method"]["output"]).lower(), features=None,
                                bins=settings["n_bins"]["output"], metric=weakness,
                                performance_metric=settings["metric"]["output"],
                                random_state=settings["random_state"]["output"])
        min_size = (settings.get("min_size") or {}).get("output")
        ranked = sized_segments(engine.result.table, min_size)
        self.ranked_segments = ranked
        grid = PlovixRowSelectableTable(desserts=self._segment_rows(ranked.iloc[:SHOWN_ROWS]),
                                        headers=[str(name) for name in ranked.columns], selected_idx=0,
                                        class_="compact-table")
        self.data_grid = grid
        left_out = engine.result.table.shape[0] - ranked.shape[0]
        note = None
        if left_out:
            note = v.Html(tag="div", class_="text-caption px-2 pb-1",
                          children=[LEFT_OUT_TEXT % (left_out, "" if left_out == 1 else "s", int(min_size))])

        def show_related(data):
            grid.selected_idx = data
            table = ranked
            feature = table["Feature"].iloc[data]
            # row labels arrive as NumPy integers; the chart calls take plain ints
            segment_id = int(table.index[data])
            figsize = (self.flex_width(), self.flex_height(cols=2))
            if len(self.compared_model) == 0:
                result = engine.plot_marginal(feature=feature, segment_id=segment_id, figsize=figsize)
            else:
                result = engine.plot_compare_marginal(feature=feature, segment_id=segment_id, figsize=figsize)
            if result is not None:
                chart_in_user_units(result.options, self.ds, str(feature), self._raw())
            self.switch_dict["diagnose"]["latest_result"] = result
            with self.diagnose_out2:
                clear_output()
                vistana.vistana_plot(result.options)
            return None

        grid.on_click(show_related)
        self.show_related = show_related
        self._segment_widgets = [grid] if note is None else [grid, note]
        with self.diagnose_out:
            clear_output()
            for widget in self._segment_widgets:
                display(widget)
        if ranked.shape[0] == 0:
            with self.diagnose_out2:
                clear_output()
            return None
        show_related(0)
        return None

    def _content_box(self):
        return self.whole_panel.children[1].children[0]

    def _load_selection(self, names):
        """Load the target and the comparison models `names` and rebuild the engine."""
        models = [self._load_target(name) for name in names]
        target = self._load_target(self.target_model_select.v_model)
        self.models = models
        self.target_model = target
        self.compared_model = [model for model in models if model.name != target.name]
        self.segmented_analysis = WeakSpots(dataset=self.ds, model=self.target_model)

    def _no_target(self):
        """The current dataset has no related model: empty selects and a message."""
        self.target_model_select.items = []
        self.target_model_select.v_model = None
        self.model_select.v_models = []
        self.compared_model = []
        self.models = []
        for name in ("target_model", "segmented_analysis"):
            self.__dict__.pop(name, None)
        errors = self.get_loading_error() or [v.Alert(type="warning", dense=True, outlined=True, class_="ma-2",
                                                      children=[NO_TARGET_MESSAGE])]
        self._content_box().children = errors

    def show_panel(self):
        """Lay the panel out, run the diagnosis once and return the panel's root widget."""
        register = register_btn_popup(experiment=self.experiment.name, register_func=self.register_test_general)
        container = custom_widgets_container([register])
        header = self.navigator(title="Model Weakness",
                                select_list=[self.dataset_select, self.data_select, self.target_model_select,
                                             self.model_select],
                                custom_widgets=[container])
        self.panel_template(header)
        self.initialize_panel()

        def connect_model(widget, event, data):
            self._load_selection(list(data or []))
            errors = self.get_loading_error()
            if errors:
                self._content_box().children = errors
                return None
            self.initialize_panel()
            return None

        def connect_dataset(widget, event, data):
            name = self.get_registered_data_name(data)
            if name is not None:
                self.load_experiment_data(name=name)
            metrics = _metric_list(self.ds.task_type)
            self.param_dict["diagnose"]["metric"]["info"] = metrics
            self.param_dict["diagnose"]["metric"]["default"] = metrics[0]
            self.sort_out_param()
            self.refresh_setting_widgets("diagnose")
            self.get_model_select(relate_data=name)
            if not self.model_list:
                self._no_target()
                return None
            self.target_model_select.v_model = []
            self.target_model_select.items = list(self.model_list)
            self.target_model_select.v_model = self.model_list[0]
            self.model_select.v_models = list(self.model_list[1:3])
            connect_model(None, None, self.model_select.v_models)
            return None

        def connect_data(widget, event, data):
            self.initialize_panel()
            return None

        def connet_target_model(widget, event, data):
            self.target_model = self._load_target(self.target_model_select.v_model)
            self.model_select.items = [name for name in self.model_list if name != self.target_model.name]
            self.model_select.v_models = []
            self.compared_model = []
            self.segmented_analysis = WeakSpots(dataset=self.ds, model=self.target_model)
            self.initialize_panel()
            return None

        self.dataset_select.on_event("change", connect_dataset)
        self.data_select.on_event("change", connect_data)
        self.model_select.on_event("change", connect_model)
        self.target_model_select.on_event("change", connet_target_model)
        return self.whole_panel
