# cython: annotation_typing=False
"""`Explainability`: the engine of the explainability panel.

It wraps one `ValidationSuite` and the class name of its model. Every method runs one
explanation of the suite (post-hoc: permutation importance, partial dependence, LIME,
SHAP; inherent: the model's own importance, effects and local views), edits the returned
chart option tree for the panel's boxes and returns the result. The importance charts
carry a click link: a click on a bar calls a handler of this module, which draws the
clicked feature's effect chart into the linked box.
"""

import contextlib
import copy
import io
import math
import time

import ipywidgets

import vistana
from vistana.render import utils as _render_utils

from ...exceptions import ModelNotSupported
from ...utils.helper import strict_args
from ...utils.results import ValidationResult

DECISION_TREES = ("PxDecisionTreeRegressor", "PxDecisionTreeClassifier")
MIXTURE_OF_EXPERTS = ("PxMoERegressor", "PxMoEClassifier")
RELU_NETWORKS = ("PxReLUDNNRegressor", "PxReLUDNNClassifier")
LINEAR_MODELS = ("PxElasticNet", "PxLogisticRegression")

HIGHLIGHT_COLOR = "#ff7f0e"
NO_EFFECT_MESSAGE = "No llm for this feature"
NO_INHERENT_MESSAGE = "This model has no inherent interpretation; use Post-hoc Explainability."


def has_inherent_view(model):
    """Whether a model has its own interpretation: a decision tree, a mixture of experts,
    or a model that unwraps itself (`interpret`)."""
    if model is None:
        return False
    name = type(model).__name__
    return name in DECISION_TREES or name in MIXTURE_OF_EXPERTS or callable(getattr(model, "interpret", None))


def _set_figsize(tree, figsize):
    tree["figsize"] = {"width": figsize[0], "height": figsize[1]}


def _highlight_last_bar(tree):
    # the bar whose effect chart is shown is marked; a click moves the mark
    vistana.plot.utils.select_bar(tree["series"][0], -1, HIGHLIGHT_COLOR)


def effect_features(name, feature_names):
    """The features of an effect named in an importance chart: a feature, or the pair of an
    interaction "a & b"."""
    if name in feature_names or " & " not in str(name):
        return name
    parts = tuple(str(name).split(" & "))
    return parts if len(parts) == 2 and all(part in feature_names for part in parts) else name


def name_effect_axes(tree, features, y_name="Effect"):
    """An effect curve names its axes: the feature and the effect (an interaction map has its own)."""
    if isinstance(tree, dict) and isinstance(features, str):
        vistana.plot.utils.name_axes(tree, x=features, y=y_name)
    return tree


# a local chart shows its largest entries; more bars than this do not fit a card readably
LOCAL_SHOWN = 20


def keep_largest(tree, limit=LOCAL_SHOWN):
    """Cut a rendered local bar-stem chart (entries sorted by magnitude, largest last) to its
    `limit` largest entries; the title says how many of how many it shows."""
    axes = tree.get("yAxis") or []
    axis = axes[0] if isinstance(axes, list) and axes else axes
    labels = list(axis.get("data") or []) if isinstance(axis, dict) and axis.get("type") == "category" else []
    if len(labels) <= limit:
        return tree
    cut = len(labels) - limit
    kept = set(labels[cut:])
    axis["data"] = labels[cut:]
    series = []
    for item in tree.get("series") or []:
        if item.get("type") == "bar":
            pairs = [(pos, label) for pos, label in enumerate(item.get("x_value") or labels) if label in kept]
            positions = [pos for pos, _ in pairs]
            item["data"] = [item["data"][pos] for pos in positions]
            item["x_value"] = [label for _, label in pairs]
            if "value_label" in item:
                item["value_label"] = [item["value_label"][pos] for pos in positions]
            series.append(item)
            continue
        points = item.get("data") or []
        # a stem's points stand at its entry's position on the category axis
        if points and all(isinstance(point, list) and len(point) == 2 for point in points):
            if points[0][1] < cut:
                continue
            item["data"] = [[point[0], point[1] - cut] for point in points]
        series.append(item)
    tree["series"] = series
    title = tree.get("title")
    if isinstance(title, dict) and title.get("text"):
        title["text"] = "%s (largest %d of %d)" % (title["text"], limit, len(labels))
    return tree


def _centre_on_zero(axis, values):
    sizes = [abs(float(value)) for value in values
             if isinstance(value, (int, float)) and not isinstance(value, bool) and math.isfinite(value)]
    bound = 1.1 * max(sizes) if sizes and max(sizes) > 0 else 1.0
    axis["min"], axis["max"] = -bound, bound
    # the ends are no tick values: only the ticks between are labelled
    axis["axisLabel"] = dict(axis.get("axisLabel") or {}, showMinLabel=False, showMaxLabel=False)


def lime_view(tree):
    """A LIME chart says what its marks are, and its coefficients (the dots and lines, per unit of
    a feature) get an axis of their own: on the contributions' axis one large coefficient leaves
    every bar a sliver."""
    stems = [item for item in tree.get("series") or [] if item.get("type") == "line"]
    axes = tree.get("xAxis")
    if not stems or not isinstance(axes, list) or not axes:
        return tree
    axes[0]["name"] = "Contribution (bars)"
    axes[0]["nameLocation"] = "middle"
    axes[0]["nameGap"] = 28
    coefficient = copy.deepcopy(axes[0])
    coefficient.update(name="Coefficient (dots and lines)", position="top", splitLine={"show": False})
    coefficient.pop("min", None)
    coefficient.pop("max", None)
    axes.append(coefficient)
    for item in stems:
        item["xAxisIndex"] = 1
        item["name"] = "Coefficient"
    # both axes centred on 0, so that a bar and its stem start at the same place
    bars = [item["value"][0] for series in tree["series"] if series.get("type") == "bar"
            for item in series.get("data") or [] if isinstance(item, dict) and isinstance(item.get("value"), list)]
    _centre_on_zero(axes[0], bars)
    _centre_on_zero(coefficient, [point[0] for item in stems for point in item.get("data") or []])
    tree["legend"] = dict(tree.get("legend") or {}, show=True, top=28, data=["Contribution", "Coefficient"])
    grid = tree.get("grid")
    if isinstance(grid, dict):
        grid["top"] = max(grid.get("top", 0) if isinstance(grid.get("top"), (int, float)) else 0, 100)
        grid["bottom"] = max(grid.get("bottom", 0) if isinstance(grid.get("bottom"), (int, float)) else 0, 30)
    return tree


def _event_id():
    # the clock's value as text, fraction included
    return str(time.time())


def _link(ts, tree, link_id, figsize, handler):
    """Write the click link into `tree` and register the shared data under a fresh event id."""
    shared = {"ts": ts, "figsize": figsize, "link_id": link_id}
    event_id = _event_id()
    tree["event"] = {"type_": "click", "event_id": event_id, "link_id": link_id, "task": "singleselect"}
    data = dict(shared)
    data["func"] = handler
    data["link_id"] = link_id
    vistana.add_share_data(id=event_id, data=data)
    return event_id


def _copy_with(result, tree):
    # a separate record whose options are the edited tree itself
    duplicate = copy.deepcopy(result)
    duplicate.options = tree
    return duplicate


def expert_key(model_idx):
    """The key of expert `model_idx` in the results of a mixture of experts: its decimal text."""
    return str(int(model_idx))


def expert_cut(result, key):
    """A new record holding only expert `key` of a mixture-of-experts result."""
    return ValidationResult(key=result.key, model=result.model, inputs=result.inputs,
                            value=result.value[key], table=result.table[key], options=result.options[key])


def release_link(event_id):
    """Release the click registration of a replaced importance chart (and the suite it holds)."""
    if event_id is not None:
        vistana.events.release(event_id)


class Explainability:
    """The engine behind the explainability panel.

    Parameters
    ----------
    ts : ValidationSuite
        The test suite over the chosen dataset and model.
    model_name : str, default=""
        Class name of the suite's model; it selects the interpretation of the inherent
        methods (decision trees, mixtures of experts, ReLU networks, linear models, any
        other model).
    """

    @strict_args
    def __init__(self, ts, model_name: str = ""):
        self.ts = ts
        self.model_name = model_name
        # the panel's `UserUnits`: moves effect charts, local values and tree cut points to the
        # user's units
        self.units = None

    def _in_units(self, tree, features, grids=None):
        if self.units is not None and isinstance(tree, dict) and isinstance(features, (str, list, tuple)):
            self.units.chart(tree, features, grids)
        return tree

    def _local_in_units(self, result, tree):
        """A local chart's feature values ("age = 45") in the user's units, from the exact values
        of the explained row; a decision tree's cut points too."""
        if self.units is None or not isinstance(tree, dict):
            return tree
        value = result.value if isinstance(result.value, dict) else {}
        names, values = value.get("Name"), value.get("Value")
        if names is not None and values is not None and len(names) == len(values):
            self.units.local(tree, [str(name) for name in names], list(values))
        self.units.tree(tree)
        return tree

    # ------------------------------------------------------------------ post-hoc

    @strict_args
    def explain_global_imp(self, link_id: str, dataset: str = "test", figsize: tuple = (400, 400)):
        """Permutation feature importance, its bars linked to the partial dependence of the clicked feature.

        Parameters
        ----------
        link_id : str
            Id of the chart box that a click on a bar fills.
        dataset : str, default="test"
            The data split.
        figsize : tuple, default=(400, 400)
            Chart width and height in pixels.

        Returns
        -------
        ValidationResult
            A copy of the suite's result; its options are the edited tree, whose
            "event" -> "event_id" names the click registration.
        """
        result = self.ts.explain_pfi(dataset=dataset)
        tree = result.options
        _highlight_last_bar(tree)
        tree["grid"]["left"] = "5%"
        _set_figsize(tree, figsize)
        engine = self

        def plot_explain(js_input, py_input):
            effect = py_input["ts"].explain_pdp(features=js_input["selected"], dataset=dataset).options
            name_effect_axes(effect, js_input["selected"], "Partial Dependence")
            engine._in_units(effect, js_input["selected"])
            _set_figsize(effect, py_input["figsize"])
            effect["link_id"] = py_input["link_id"]
            effect["auto_size"] = False
            return _render_utils.vistana_plot(effect, return_html=True, silent=True)

        _link(self.ts, tree, link_id, figsize, plot_explain)
        return _copy_with(result, tree)

    @strict_args
    def explain_gloabl_effect(self, default_feature: str, chart_id: "Optional[str]", dataset: str = "test",
                              figsize: tuple = (400, 400)):
        """Partial dependence of one feature, for the chart box `chart_id`.

        Parameters
        ----------
        default_feature : str
            The feature.
        chart_id : str or None
            Id of the box the chart is drawn into.
        dataset : str, default="test"
            The data split.
        figsize : tuple, default=(400, 400)
            Chart width and height in pixels.
        """
        capture = ipywidgets.Output()
        try:
            # what the run prints never reaches the notebook
            with capture, contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(io.StringIO()):
                result = self.ts.explain_pdp(features=default_feature, dataset=dataset)
        finally:
            capture.close()
        tree = result.options
        name_effect_axes(tree, default_feature, "Partial Dependence")
        self._in_units(tree, default_feature)
        tree["auto_size"] = False
        tree["link_id"] = chart_id
        tree["chart_id"] = chart_id
        _set_figsize(tree, figsize)
        return _copy_with(result, tree)

    def _explain_local(self, result, title, figsize):
        tree = result.options
        tree["title"] = {"text": title, "textStyle": {"fontSize": 15}, "left": "center"}
        keep_largest(tree)
        self._local_in_units(result, tree)
        if title == "LIME":
            lime_view(tree)
        tree["grid"]["left"] = "5%"
        # every bar keeps its label: about 16 px a bar, the chart grows past the panel's height
        axes = tree.get("yAxis") or []
        axis = axes[0] if isinstance(axes, list) and axes else axes
        count = len(axis.get("data") or []) if isinstance(axis, dict) and axis.get("type") == "category" else 0
        _set_figsize(tree, (figsize[0], max(int(figsize[1]), 16 * count + 110)))
        return _copy_with(result, tree)

    @strict_args
    def explain_local_lime(self, dataset: str = "test", sample_idx: int = 0, figsize: tuple = (400, 400)):
        """LIME contributions of one sample.

        Parameters
        ----------
        dataset : str, default="test"
            The data split.
        sample_idx : int, default=0
            Row of the sample within the split.
        figsize : tuple, default=(400, 400)
            Chart width and height in pixels.
        """
        result = self.ts.explain_lime(dataset=dataset, sample_index=sample_idx)
        return self._explain_local(result, "LIME", figsize)

    @strict_args
    def explain_local_shap(self, dataset: str = "test", sample_idx: int = 0, figsize: tuple = (400, 400)):
        """SHAP contributions of one sample (baseline of 100 samples).

        Parameters
        ----------
        dataset : str, default="test"
            The data split.
        sample_idx : int, default=0
            Row of the sample within the split.
        figsize : tuple, default=(400, 400)
            Chart width and height in pixels.
        """
        result = self.ts.explain_shap(dataset=dataset, sample_index=sample_idx, baseline_sample_size=100)
        return self._explain_local(result, "SHAP", figsize)

    # ------------------------------------------------------------------ inherent

    def _check_inherent(self):
        if not has_inherent_view(self.ts.get_model()):
            raise ModelNotSupported(NO_INHERENT_MESSAGE)

    def _effect_result(self, ts, feature, dataset):
        """The suite's effect (or ReLU-network profile) result of one feature, or of the pair of
        an interaction "a & b"."""
        if self.model_name in RELU_NETWORKS:
            return ts.interpret_llm_trace(feature=feature, dataset=dataset)
        features = feature
        if " & " in str(feature):
            features = effect_features(feature, list(getattr(ts.get_dataset(), "feature_names", None) or []))
        result = ts.interpret_effects(features=features, dataset=dataset)
        trees = result.options.values() if self.model_name in MIXTURE_OF_EXPERTS and isinstance(
            result.options, dict) and "series" not in result.options else [result.options]
        value = result.value if isinstance(result.value, dict) else {}
        grids = value.get("Value") if isinstance(value.get("Value"), list) else None
        for tree in trees:
            name_effect_axes(tree, features)
            self._in_units(tree, features, grids)
        return result

    def _global_importance(self, dataset):
        """The model's global importance: of its effects, main effects and pairwise interactions,
        where it has them (the shares its effect charts' titles give), else of its features."""
        try:
            return self.ts.interpret_ei(dataset=dataset)
        except ModelNotSupported:
            return self.ts.interpret_fi(dataset=dataset)

    @strict_args
    def interpret_global_imp(self, link_id: str, dataset: str = "test", model_idx: int = 0,
                             figsize: tuple = (400, 400)):
        """The model's own global importance, its bars linked to the effect chart of the clicked feature.

        A model with effects (a functional-ANOVA model, a mixture of experts) gives the importance
        of its effects, interactions included, as its effect charts' titles give it; a click on an
        interaction draws its heat map. A decision tree gives its tree diagram unchanged (no link). A mixture of experts
        gives the part of expert `model_idx`.

        Parameters
        ----------
        link_id : str
            Id of the chart box that a click on a bar fills.
        dataset : str, default="test"
            The data split.
        model_idx : int, default=0
            The expert of a mixture of experts; ignored for other models.
        figsize : tuple, default=(400, 400)
            Chart width and height in pixels.
        """
        self._check_inherent()
        if self.model_name in DECISION_TREES:
            result = self.ts.interpret_global_tree()
            if self.units is not None:
                self.units.tree(result.options)
            return result
        result = self._global_importance(dataset)
        key = expert_key(model_idx)
        if self.model_name in MIXTURE_OF_EXPERTS:
            result = expert_cut(result, key)
        tree = result.options
        _highlight_last_bar(tree)
        tree["grid"]["left"] = "5%"
        tree["auto_size"] = False
        _set_figsize(tree, figsize)
        engine = self

        def plot_interpret(js_input, py_input):
            effect = engine._effect_result(py_input["ts"], js_input["selected"], dataset).options
            if engine.model_name in MIXTURE_OF_EXPERTS and effect is not None:
                effect = effect[key]
            if effect is None:
                return NO_EFFECT_MESSAGE
            effect["auto_size"] = False
            _set_figsize(effect, py_input["figsize"])
            effect["link_id"] = py_input["link_id"]
            return _render_utils.vistana_plot(effect, return_html=True, silent=True)

        _link(self.ts, tree, link_id, figsize, plot_interpret)
        return result

    @strict_args
    def interpret_global_effect(self, chart_id: "Optional[str]", defalut_feature: str, dataset: str = "test",
                                model_idx: int = 0, figsize: tuple = (400, 400)):
        """The model's effect chart of one feature (a ReLU network: its profile chart).

        Parameters
        ----------
        chart_id : str or None
            Id of the box the chart is drawn into.
        defalut_feature : str
            The feature.
        dataset : str, default="test"
            The data split.
        model_idx : int, default=0
            The expert of a mixture of experts; ignored for other models.
        figsize : tuple, default=(400, 400)
            Chart width and height in pixels.

        Returns
        -------
        ValidationResult
            Its options are None when the model has no chart for the feature.
        """
        result = self._effect_result(self.ts, defalut_feature, dataset)
        if self.model_name in MIXTURE_OF_EXPERTS:
            result = expert_cut(result, expert_key(model_idx))
        duplicate = copy.deepcopy(result)
        tree = result.options
        if tree is None:
            return duplicate
        tree["auto_size"] = False
        _set_figsize(tree, figsize)
        tree["link_id"] = chart_id
        duplicate.options = tree
        return duplicate

    def _local_view(self, result, tree, suffix, figsize):
        if suffix and "title" in tree:
            tree["title"]["text"] = tree["title"]["text"] + suffix
        keep_largest(tree)
        self._local_in_units(result, tree)
        tree["grid"]["left"] = "5%"
        # every bar keeps its label: about 16 px a bar, the chart grows past the panel's height
        axes = tree.get("yAxis") or []
        axis = axes[0] if isinstance(axes, list) and axes else axes
        count = len(axis.get("data") or []) if isinstance(axis, dict) and axis.get("type") == "category" else 0
        _set_figsize(tree, (figsize[0], max(int(figsize[1]), 16 * count + 110)))
        return _copy_with(result, tree)

    @strict_args
    def interpret_local_imp(self, dataset: str = "test", sample_idx: int = 0, model_idx: int = 0,
                            figsize: tuple = (400, 400)):
        """The model's own local importance of one sample (a decision tree: its decision path).

        Parameters
        ----------
        dataset : str, default="test"
            The data split.
        sample_idx : int, default=0
            Row of the sample within the split.
        model_idx : int, default=0
            The expert of a mixture of experts; ignored for other models.
        figsize : tuple, default=(400, 400)
            Chart width and height in pixels.
        """
        self._check_inherent()
        if self.model_name in DECISION_TREES:
            result = self.ts.interpret_local_tree(sample_index=sample_idx, dataset=dataset)
            return self._local_view(result, result.options, "", figsize)
        if self.model_name in LINEAR_MODELS or self.model_name in RELU_NETWORKS:
            result = self.ts.interpret_local_linear_fi(sample_index=sample_idx, dataset=dataset)
            return self._local_view(result, result.options, " (FI)", figsize)
        if self.model_name in MIXTURE_OF_EXPERTS:
            result = self.ts.interpret_local_imp(sample_index=sample_idx, dataset=dataset)
            return self._local_view(result, result.options[expert_key(model_idx)], " (FI)", figsize)
        result = self.ts.interpret_local_imp(dataset=dataset, sample_index=sample_idx)
        return self._local_view(result, result.options, " (FI)", figsize)

    @strict_args
    def interpret_local_effimp(self, dataset: str = "test", sample_idx: int = 0, model_idx: int = 0,
                               figsize: tuple = (400, 400)):
        """The model's own local effect importance of one sample.

        Decision trees, linear models and ReLU networks have none: the answer is None.

        Parameters
        ----------
        dataset : str, default="test"
            The data split.
        sample_idx : int, default=0
            Row of the sample within the split.
        model_idx : int, default=0
            The expert of a mixture of experts; ignored for other models.
        figsize : tuple, default=(400, 400)
            Chart width and height in pixels.
        """
        if self.model_name in DECISION_TREES or self.model_name in LINEAR_MODELS or self.model_name in RELU_NETWORKS:
            return None
        if self.model_name in MIXTURE_OF_EXPERTS:
            result = self.ts.interpret_local_effimp(sample_index=sample_idx, dataset=dataset)
            return self._local_view(result, result.options[expert_key(model_idx)], " (EI)", figsize)
        result = self.ts.interpret_local_effimp(dataset=dataset, sample_index=sample_idx)
        return self._local_view(result, result.options, " (EI)", figsize)
