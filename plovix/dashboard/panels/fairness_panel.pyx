# cython: annotation_typing=False
"""`FairnessPanel`: fairness of one registered model across protected groups.

The protected groups are configured from the dataset's protected features: a category
against another category, or the rows below a cut point against those at or above it.
Three tabs run the fairness test and its two mitigations (a sweep of the probability
cut-off of a classifier, and the binning of one feature at a time).
"""

import copy
from typing import Optional

import ipyvuetify as v
import numpy as np
import pandas as pd
from IPython.display import clear_output

import vistana

from .base import BasePanel, convert_setting
from .component import number_field
from .testing_board import (CLASSIFICATION, build_tab, dataset_description, follow_dataset, follow_splits,
                            lay_out, load_target_model, new_outputs, no_model_errors, open_selection, tab_entry,
                            wire)
from ..custom_widgets import PlovixSimpleTable
from ..custom_widgets.table import cell_value
from ..utils.user_units import (categories_by_code, category_name, from_user_units, raw_dataset,
                                 value_in_user_units)
from ...utils.constants import CLASSIFICATION_METRICS, NUMERICAL, REGRESSION_METRICS
from ...testsuite.utils.fairness_tools import metric_axis_name
from ...utils.helper import strict_args

CLASSIFICATION_FAIRNESS = ["AIR", "PR", "RR", "SMD"]
REGRESSION_FAIRNESS = ["SMD"]
MITIGATION_FAIRNESS = ["AIR", "PR", "RR"]
FAVORABLE_LABELS = ["1", "0"]
BINNING_METHODS = ["uniform", "quantile", "auto-xgb1"]
ALL_NUMERICAL = "All Numerical Features"
BELOW = "Below cut point"
ABOVE = "Above cut point"
MAX_CATEGORIES = 200
TABLE_STYLE = "width: 100%; align-items: center; display: grid;"
NO_GROUP_TEXT = "Please add a protected group first."
# the height a binned feature's bar and label get in each chart of the binning tab
BINNING_LABEL_PX = 24
THRESHOLD_TASK_TEXT = "The cut-off adjustment applies to binary classification models only."


def _table_rows(frame):
    """Headers and rows of a data frame, its index as the first column, numbers to 4 significant digits."""
    first = "" if frame.index.name is None else str(frame.index.name)
    frame = frame.reset_index()
    rows = []
    for row in frame.values.tolist():
        cells = []
        for item in row:
            if isinstance(item, (bool, np.bool_)):
                cells.append(str(item))
            elif item is None or isinstance(item, (int, float, np.integer, np.floating)):
                # numbers to four significant digits; a ratio of no rows (NaN) is an empty cell
                cells.append(cell_value(item))
            else:
                cells.append(str(item))
        rows.append(cells)
    # a metric header carries its unit, as the charts' axes do
    headers = [first] + [metric_axis_name(str(name)) for name in list(frame.columns)[1:]]
    return headers, rows


def _mitigation_table(table, metric):
    """One frame of a mitigation result's "Fairness" and "Performance" tables, side by side; a
    group's column of a metric with a unit says the metric and its unit."""
    if isinstance(table, dict):
        fairness = table["Fairness"]
        titled = metric_axis_name(str(metric))
        if titled != str(metric):
            fairness = fairness.rename(columns=lambda group: "%s, %s" % (group, titled))
        return pd.concat([fairness, table["Performance"]], axis=1)
    return table


def _category_key(value):
    return str(value)


class FairnessPanel(BasePanel):
    """Panel for testing the fairness of a model"""

    @strict_args
    def __init__(self, experiment, data_select_disable=False, param_dict: Optional[dict] = None):
        open_selection(self, experiment, data_select_disable, param_dict, multiple_select=False)
        self.target_model_select = self.model_select
        load_target_model(self, loaded=self.model)
        if param_dict is None:
            self.param_dict = self._settings_table()
            self.sort_out_param()
        self.switch_dict = {
            "fairness": tab_entry("Fairness", self._fairness_panel, self._update_fairness, "mdi-scale-balance"),
            "threshold": tab_entry("Cut-off Adjustment", self._threshold_panel, self._update_threshold,
                                   "mdi-tune-vertical"),
            "rebin": tab_entry("Feature Binning", self._rebin_panel, self._update_rebin, "mdi-chart-histogram"),
        }
        new_outputs(self, ["fairness_output", "fairness_output2", "threshold_output", "rebin_output"])
        self.fairness_table = PlovixSimpleTable(headers=[], desserts=[], style_=TABLE_STYLE)
        self.threshold_table = PlovixSimpleTable(headers=[], desserts=[], style_=TABLE_STYLE)
        self.rebin_table = PlovixSimpleTable(headers=[], desserts=[], style_=TABLE_STYLE)
        self.group_config = {}
        self._group_rows = []
        self._build_group_editor()
        # no group is preset: which column is protected is the user's call, and a guess would
        # as soon fall on a derived column (a missing-value indicator) as on a person's attribute

    # ---------------------------------------------------------------- settings

    def _settings_table(self):
        task_type, _, _ = dataset_description(self)
        classification = task_type == CLASSIFICATION
        fairness_metrics = CLASSIFICATION_FAIRNESS if classification else REGRESSION_FAIRNESS
        performance = CLASSIFICATION_METRICS if classification else REGRESSION_METRICS
        return {
            "fairness": {
                "metric": {"default": fairness_metrics[0], "type": str, "info": list(fairness_metrics),
                           "label": "Fairness Metric"},
                "favorable_label": {"default": "1", "type": int, "info": list(FAVORABLE_LABELS),
                                    "label": "Favorable Label"},
                "threshold": {"default": "0.8" if classification else "None", "type": float,
                              "label": "Pass Threshold"},
            },
            "threshold": {
                "metric": {"default": "AIR", "type": str, "info": list(MITIGATION_FAIRNESS),
                           "label": "Fairness Metric"},
                "performance_metric": {"default": CLASSIFICATION_METRICS[0], "type": str,
                                       "info": list(CLASSIFICATION_METRICS), "label": "Performance Metric"},
                "favorable_label": {"default": "1", "type": int, "info": list(FAVORABLE_LABELS),
                                    "label": "Favorable Label"},
                "proba_cutoff": {"default": "20", "type": int, "info": {"step": 1, "min": 2, "max": 200},
                                 "label": "Cut-off Grid Size"},
            },
            "rebin": {
                "binning_features": {"default": ALL_NUMERICAL, "type": str,
                                     "info": [ALL_NUMERICAL] + self._numerical_features(), "label": "Binned Feature"},
                "binning_method": {"default": "uniform", "type": str, "info": list(BINNING_METHODS),
                                   "label": "Binning Method"},
                "bins": {"default": "10", "type": int, "info": {"step": 1, "min": 2, "max": 100}, "label": "Bins"},
                "metric": {"default": fairness_metrics[0] if not classification else "AIR", "type": str,
                           "info": list(MITIGATION_FAIRNESS if classification else REGRESSION_FAIRNESS),
                           "label": "Fairness Metric"},
                "performance_metric": {"default": performance[0], "type": str, "info": list(performance),
                                       "label": "Performance Metric"},
                "favorable_label": {"default": "1", "type": int, "info": list(FAVORABLE_LABELS),
                                    "label": "Favorable Label"},
            },
        }

    def _numerical_features(self):
        if self.ds is None or self.ds.data is None:
            return []
        return [name for name, kind in zip(self.ds.feature_names, self.ds.feature_types) if kind == NUMERICAL]

    def _setting(self, tab, key):
        return self.param_dict[tab][key]["output"]

    # ------------------------------------------------------------------- model

    def get_loading_error(self, model_selected=None):
        """The base's loading errors, and notes on a missing model or group."""
        errors = no_model_errors(self, BasePanel.get_loading_error(self, model_selected=model_selected))
        if not errors and self.__dict__.get("target_model_select") is not None and not self.__dict__.get("group_config"):
            errors.append(v.Alert(type="info", dense=True, outlined=True, class_="ma-2", children=[NO_GROUP_TEXT]))
            # the editor stays in reach: without it no group could be added
            if self.__dict__.get("group_editor") is not None:
                errors.append(self.group_editor)
        return errors

    # ------------------------------------------------------------------ groups

    def protected_features(self):
        """The columns a group may be defined on: every column but the target and the sample weight."""
        if self.ds is None or self.ds.data is None:
            return []
        skipped = {self.ds.target_feature_name, self.ds.sample_weight_name}
        return [name for name in self.ds.protected_feature_names if name not in skipped]

    def _column(self, feature):
        data = self.ds.get_protected_data(dataset="main")
        names = list(self.ds.protected_feature_names)
        if isinstance(data, pd.DataFrame):
            return data.set_axis(names, axis=1)[feature]
        return pd.Series(np.asarray(data)[:, names.index(feature)], name=feature)

    def _is_numerical(self, feature):
        names = list(self.ds.all_feature_names)
        kinds = list(self.ds.all_feature_types)
        if feature in names:
            return kinds[names.index(feature)] == NUMERICAL
        return pd.api.types.is_numeric_dtype(self._column(feature))

    def categories(self, feature):
        """The values of a categorical column, most frequent first (at most 200)."""
        counts = self._column(feature).dropna().value_counts()
        return list(counts.index[:MAX_CATEGORIES])

    @strict_args
    def add_group(self, feature: str, protected, reference=None, name: str = None, protected_side: str = BELOW):
        """Add one protected group and return its name.

        Parameters
        ----------
        feature : str
            A protected feature of the dataset.
        protected, reference : default reference=None
            For a categorical feature two different category values. For a numerical
            feature `protected` is the cut point: the rows below it form one group and
            the rows at or above it the other; `reference` is ignored.
        name : str, default=None
            The group's name; by default it describes the two groups.
        protected_side : str, default="Below cut point"
            For a numerical feature, which side of the cut point is protected:
            "Below cut point" or "Above cut point".
        """
        if feature not in self.protected_features():
            raise ValueError("%r is not a protected feature of the dataset." % (feature,))
        if self._is_numerical(feature):
            cut = float(protected)
            if not np.isfinite(cut):
                raise ValueError("The cut point must be a finite number.")
            if protected_side not in (BELOW, ABOVE):
                raise ValueError("protected_side must be %r or %r." % (BELOW, ABOVE))
            below = {"upper": cut, "upper_inclusive": False}
            above = {"lower": cut, "lower_inclusive": True}
            # the cut in the user's units where the dataset's processing can be undone
            text = value_in_user_units(self.ds, feature, cut, self._raw()) or "%g" % cut
            if protected_side == BELOW:
                entry = {"feature": feature, "protected": below, "reference": above}
                label = "%s < %s vs >= %s" % (feature, text, text)
            else:
                entry = {"feature": feature, "protected": above, "reference": below}
                label = "%s >= %s vs < %s" % (feature, text, text)
            shown = ("< %s" % text, ">= %s" % text) if protected_side == BELOW else (">= %s" % text, "< %s" % text)
        else:
            known = {_category_key(value): value for value in self.categories(feature)}
            protected = known.get(_category_key(protected), protected)
            reference = known.get(_category_key(reference), reference)
            if _category_key(protected) not in known or _category_key(reference) not in known:
                raise ValueError("Both groups must be values of the feature %r." % (feature,))
            if _category_key(protected) == _category_key(reference):
                raise ValueError("The protected and the reference group must differ.")
            entry = {"feature": feature, "protected": protected, "reference": reference}
            # an encoded category by its name; the group keeps the code the data holds
            shown = tuple(self._category_texts(feature, [protected, reference]))
            label = "%s: %s vs %s" % (feature, shown[0], shown[1])
        name = label if name is None else name
        if not str(name).strip():
            raise ValueError("A group needs a name.")
        if name in self.group_config:
            raise ValueError("A group named %r exists already." % (name,))
        self.group_config[name] = entry
        self._group_rows.append([name, feature, shown[0], shown[1]])
        self._show_groups()
        return name

    def clear_groups(self):
        """Remove every protected group."""
        self.group_config = {}
        self._group_rows = []
        self._show_groups()
        return None

    def set_default_groups(self):
        """One group: the rarest against the most frequent category of the first categorical
        protected feature or, without one, the rows of the first numerical feature below its
        median against the others."""
        self.clear_groups()
        features = self.protected_features()
        for feature in features:
            if not self._is_numerical(feature):
                values = self.categories(feature)
                if len(values) >= 2:
                    self.add_group(feature, values[-1], values[0])
                    return None
        for feature in features:
            if self._is_numerical(feature):
                column = pd.to_numeric(self._column(feature), errors="coerce").dropna()
                median = float(column.median()) if column.size else 0.0
                if column.size and median > float(column.min()):
                    self.add_group(feature, median)
                    return None
        return None

    def _build_group_editor(self):
        features = self.protected_features()
        self.group_feature_select = v.Select(label="Protected Feature", items=features,
                                             v_model=features[0] if features else None, dense=True, outlined=True,
                                             hide_details=True, class_="mx-2 my-1", style_="max-width: 230px")
        self.group_inputs = v.Html(tag="div", class_="d-flex align-center", children=[])
        self.group_message = v.Html(tag="div", class_="error--text text-caption mx-2", children=[])
        self.add_group_btn = v.Btn(small=True, color="primary", class_="mx-2",
                                   children=[v.Icon(left=True, small=True, children=["mdi-plus"]), "Add Group"])
        self.clear_group_btn = v.Btn(small=True, outlined=True, color="primary", class_="mx-2",
                                     children=["Remove All"])
        self.groups_table = PlovixSimpleTable(headers=["Group", "Feature", "Protected", "Reference"], desserts=[],
                                              dense=True, style_=TABLE_STYLE)
        self.group_editor = v.Card(outlined=True, class_="pa-2 my-1", children=[
            v.Html(tag="div", class_="text-subtitle-1 px-2", children=["Protected Groups"]),
            v.Html(tag="div", class_="d-flex align-center flex-wrap",
                   children=[self.group_feature_select, self.group_inputs, self.add_group_btn,
                             self.clear_group_btn]),
            self.group_message, self.groups_table])
        self._group_inputs_for(self.group_feature_select.v_model)

        def on_feature(widget, event, data):
            self._group_inputs_for(data)

        def on_add(widget, event, data):
            self._add_group_from_inputs()

        def on_clear(widget, event, data):
            self.clear_groups()
            self.group_message.children = []
            self._rerun()

        self.group_feature_select.on_event("change", on_feature)
        self.add_group_btn.on_event("click", on_add)
        self.clear_group_btn.on_event("click", on_clear)

    def _group_inputs_for(self, feature):
        """The inputs of the two groups of `feature`: two category selects, or a cut point and a side."""
        self.group_message.children = []
        if feature is None or self.ds is None or self.ds.data is None:
            self.protected_input = self.reference_input = None
            self.group_inputs.children = []
            return
        if self._is_numerical(feature):
            column = pd.to_numeric(self._column(feature), errors="coerce").dropna()
            middle = float(column.median()) if column.size else 0.0
            # the cut is typed in the user's units where the processing can be undone
            shown = value_in_user_units(self.ds, feature, middle, self._raw()) if self._from_user(feature) else None
            self.protected_input = number_field(label="Cut Point", value=shown or "%g" % middle,
                                                info={"step": 0.1, "min": None, "max": None},
                                                class_="mx-2 my-1", style_="max-width: 150px")
            self.reference_input = v.Select(label="Protected Side", items=[BELOW, ABOVE], v_model=BELOW,
                                            dense=True, outlined=True, hide_details=True, class_="mx-2 my-1",
                                            style_="max-width: 200px")
        else:
            values = [str(value) for value in self.categories(feature)]
            texts = self._category_texts(feature, values)
            items = [{"text": text, "value": value} for text, value in zip(texts, values)]
            self.protected_input = v.Select(label="Protected Group", items=items,
                                            v_model=values[-1] if values else None, dense=True, outlined=True,
                                            hide_details=True, class_="mx-2 my-1", style_="max-width: 200px")
            self.reference_input = v.Select(label="Reference Group", items=items,
                                            v_model=values[0] if values else None, dense=True, outlined=True,
                                            hide_details=True, class_="mx-2 my-1", style_="max-width: 200px")
        self.group_inputs.children = [self.protected_input, self.reference_input]

    def _raw(self):
        if "_raw_dataset" not in self.__dict__ or self.__dict__.get("_raw_for") is not self.ds:
            self._raw_dataset = raw_dataset(self.experiment, self.ds) if self.experiment is not None else None
            self._raw_for = self.ds
        return self._raw_dataset

    def _category_texts(self, feature, values):
        """Categories as the user knows them: an encoded one's name, else its value."""
        names = categories_by_code(self.ds, feature, self._raw()) or []
        return [category_name(names, value) or str(value) for value in values]

    def _from_user(self, feature):
        """The map from the user's units to the processed values of `feature`, or None."""
        return from_user_units(self.ds, feature, self._raw())

    def _add_group_from_inputs(self):
        feature = self.group_feature_select.v_model
        try:
            if feature is None or self.protected_input is None:
                raise ValueError("Please choose a protected feature.")
            if self._is_numerical(feature):
                try:
                    cut = convert_setting(self.protected_input.v_model, float)
                except (TypeError, ValueError):
                    cut = None
                if cut is None:
                    raise ValueError("Please enter a number as the cut point.")
                forward = self._from_user(feature)
                if forward is not None:
                    cut = float(forward([cut])[0])
                self.add_group(feature, cut, None, protected_side=self.reference_input.v_model)
            else:
                self.add_group(feature, self.protected_input.v_model, self.reference_input.v_model)
        except ValueError as exc:
            self.group_message.children = [str(exc)]
            return
        self.group_message.children = []
        self._rerun()

    def _show_groups(self):
        table = self.__dict__.get("groups_table")
        if table is not None:
            table.desserts = [list(row) for row in self._group_rows]

    def _rerun(self):
        if self.whole_panel is not None:
            self.initialize_panel()

    # ------------------------------------------------------------- tab builders

    def _fairness_panel(self):
        cards = [self.display_card(self.fairness_table, lg=12, padding_y=False),
                 self.display_card(self.fairness_output, padding_y=False),
                 self.display_card(self.fairness_output2, padding_y=False)]
        return build_tab(self, "fairness", cards, self._update_fairness, above=[self.group_editor])

    def _threshold_panel(self):
        cards = [self.display_card(self.threshold_table, lg=12, padding_y=False),
                 self.display_card(self.threshold_output, lg=12, padding_x=True, padding_y=False)]
        return build_tab(self, "threshold", cards, self._update_threshold, above=[self.group_editor])

    def _rebin_panel(self):
        cards = [self.display_card(self.rebin_table, lg=12, padding_y=False),
                 self.display_card(self.rebin_output, lg=12, padding_x=True, padding_y=False)]
        return build_tab(self, "rebin", cards, self._update_rebin, above=[self.group_editor])

    # --------------------------------------------------------------------- runs

    def _half(self):
        return {"height": self.flex_height(cols=2), "width": self.flex_width(cols=2)}

    def _full(self):
        return {"height": self.flex_height(cols=2), "width": self.flex_width()}

    def _fill_table(self, widget, frame):
        widget.headers, widget.desserts = _table_rows(frame)

    def _update_fairness(self):
        result = self.ts.diagnose_fairness(group_config=copy.deepcopy(self.group_config),
                                           favorable_label=self._setting("fairness", "favorable_label"),
                                           dataset=self.data_select.v_model,
                                           metric=self._setting("fairness", "metric"),
                                           threshold=self._setting("fairness", "threshold"))
        self.switch_dict["fairness"]["latest_result"] = result
        table = result.table.T
        table["Distance"] = [result.value[group]["distance"] for group in table.index]
        table["Passed"] = [result.value[group]["passed"] for group in table.index]
        self._fill_table(self.fairness_table, table)
        for output, key in ((self.fairness_output, "fairness"), (self.fairness_output2, "distance")):
            with output:
                clear_output()
                result.options[key]["figsize"] = self._half()
                # both groups keep their names under their bars
                vistana.plot.utils.fit_category_labels(result.options[key])
                vistana.vistana_plot(result.options[key])
        return None

    def _draw_groups(self, output, result, per_label=0):
        """Each group's chart over the full width; with `per_label`, tall enough that every
        category of its (stacked) horizontal bar charts has that many pixels."""
        with output:
            clear_output()
            for tree in result.options.values():
                size = dict(self._full())
                axes = tree.get("yAxis") or []
                labels = max([len(axis.get("data") or []) for axis in axes if isinstance(axis, dict)] or [0])
                if per_label and labels:
                    # the stacked charts take about 54 % of the height together; the rest is the
                    # title, the axes and the gaps
                    size["height"] = max(int(size["height"]), int(len(axes) * labels * per_label / 0.54))
                tree["figsize"] = size
                vistana.vistana_plot(tree)

    def _update_threshold(self):
        if self.ds.task_type != CLASSIFICATION:
            self.threshold_table.headers, self.threshold_table.desserts = [], []
            with self.threshold_output:
                clear_output()
                print(THRESHOLD_TASK_TEXT)
            self.switch_dict["threshold"]["latest_result"] = None
            return None
        result = self.ts.diagnose_threshold_for_fairness(
            group_config=copy.deepcopy(self.group_config),
            favorable_label=self._setting("threshold", "favorable_label"),
            dataset=self.data_select.v_model, metric=self._setting("threshold", "metric"),
            performance_metric=self._setting("threshold", "performance_metric"),
            proba_cutoff=self._setting("threshold", "proba_cutoff"))
        self.switch_dict["threshold"]["latest_result"] = result
        self._fill_table(self.threshold_table, _mitigation_table(result.table, self._setting("threshold", "metric")))
        self._draw_groups(self.threshold_output, result)
        return None

    def _update_rebin(self):
        feature = self._setting("rebin", "binning_features")
        result = self.ts.diagnose_rebin_for_fairness(
            group_config=copy.deepcopy(self.group_config),
            favorable_label=self._setting("rebin", "favorable_label"),
            dataset=self.data_select.v_model, metric=self._setting("rebin", "metric"),
            performance_metric=self._setting("rebin", "performance_metric"),
            binning_features=None if feature == ALL_NUMERICAL else feature,
            binning_method=self._setting("rebin", "binning_method"), bins=self._setting("rebin", "bins"))
        self.switch_dict["rebin"]["latest_result"] = result
        self._fill_table(self.rebin_table, _mitigation_table(result.table, self._setting("rebin", "metric")))
        # one bar a binned feature in each of the two stacked charts: 8 features kept 11 px a label
        self._draw_groups(self.rebin_output, result, per_label=BINNING_LABEL_PX)
        return None

    # ------------------------------------------------------------------- layout

    def show_panel(self):
        """Get whole fairness panel"""
        panel = self
        lay_out(self, "Fairness", self.register_test_general, self.target_model_select)

        def connect_dataset(widget, event, data):
            name = follow_dataset(panel, data)
            panel.param_dict = panel._settings_table()
            panel.sort_out_param()
            for key in panel.switch_dict:
                panel.refresh_setting_widgets(key)
            panel.get_model_select(relate_data=name, multiple_select=False)
            follow_splits(panel)
            load_target_model(panel, loaded=panel.model)
            features = panel.protected_features()
            panel.group_feature_select.items = features
            panel.group_feature_select.v_model = features[0] if features else None
            panel._group_inputs_for(panel.group_feature_select.v_model)
            panel.clear_groups()
            panel.initialize_panel()

        wire(self, self.target_model_select, connect_dataset)
        return self.whole_panel
