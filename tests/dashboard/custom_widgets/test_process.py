"""The data processing form, the split-and-sample dialog and the four feature setting menus."""

import pytest

from plovix.dashboard.custom_widgets.process import (BinningWidget, DataProcessWidget, EncodingWidget,
                                                     ImputationWidget, ScalingWidget, SplitAndSampleWidget,
                                                     parse_number, parse_setting)

ROWS = [{"name": "age", "type": "numerical"}, {"name": "city", "type": "categorical"},
        {"name": "income", "type": "numerical"}, {"name": "w", "type": "numerical"}]
NAMES = [row["name"] for row in ROWS]


@pytest.fixture
def form():
    calls = []
    widget = DataProcessWidget(target_features=NAMES, sample_weights=NAMES[:-1], target_feature="w",
                               rows=ROWS, used_rows=ROWS)
    widget.update_table_func = lambda: calls.append("update")
    widget.handle_change_feature_type = lambda row, kind: calls.append((row["name"], kind))
    widget.handle_select_feature_func = lambda rows: calls.append(("ticked", rows))
    widget.calls = calls
    return widget


def test_set_target_offers_the_rest_as_weights_and_picks_the_task(form):
    form.vue_set_target("city")
    assert form.sample_weights == ["age", "income", "w"]
    assert form.task_type == "Classification"
    assert form.settings == {"target_feature": "city", "task_type": "Classification", "sample_weight": None}
    assert list(form.settings) == ["target_feature", "task_type", "sample_weight"]
    form.vue_set_target("age")
    assert form.task_type == "Regression" and form.calls == ["update", "update"]
    form.vue_set_target(None)  # no row matches: the task type stays
    assert form.target_feature is None and form.sample_weights == NAMES and form.task_type == "Regression"


def test_a_target_that_was_the_sample_weight_is_no_longer_the_weight(form):
    form.vue_set_sample_weight("income")
    assert form.settings["sample_weight"] == "income"
    form.vue_set_target("income")
    assert form.sample_weight is None and form.settings["sample_weight"] is None
    assert "income" not in form.sample_weights


@pytest.mark.parametrize("payload", [None, {}])
def test_cleared_sample_weight(form, payload):
    form.vue_set_sample_weight("age")
    form.task_type = "Classification"  # a task change alone does not reach the snapshot
    form.vue_set_sample_weight(payload)
    assert form.sample_weight is None
    assert form.settings == {"target_feature": "w", "task_type": "Classification", "sample_weight": None}


def test_type_menu_and_ticks_only_forward(form):
    form.vue_change_to_numerical(ROWS[1])
    form.vue_change_to_categorical(ROWS[0])
    form.vue_select_features(ROWS[:2])
    assert form.calls == [("city", "numerical"), ("age", "categorical"), ("ticked", ROWS[:2])]
    with pytest.raises(TypeError):
        form.vue_change_to_numerical()


def test_form_template_and_missing_callback():
    widget = DataProcessWidget()
    assert widget.status == "init" and widget.task_types == ["Regression", "Classification"]
    assert "v-html" not in widget.template and "Processing dataset..." in widget.template
    with pytest.raises(TypeError):
        widget.vue_set_target("x")  # no update_table_func installed
    assert widget.target_feature == "x" and widget.settings == {}


@pytest.mark.parametrize("split, sample, expected", [
    (True, False, {"split": {"ratio": "0.2", "random_state": "0"}, "register": {"name": "d_md"}}),
    (True, True, {"split": {"ratio": "0.2", "random_state": "0"},
                  "sample": {"method": "Random", "ratio": "0.5", "random_state": "0"},
                  "register": {"name": "d_md"}}),
    (False, False, {"register": {"name": "d_md"}}),
])
def test_split_and_sample_request(split, sample, expected):
    dialog = SplitAndSampleWidget(register_name="d_md", sample_ratio="0.5", dialog=True)
    requests, opened = [], []
    dialog.parent_split_func = requests.append
    dialog.parent_process_func = lambda: opened.append(1)
    dialog.split, dialog.sample = split, sample
    dialog.vue_split_func({"ignored": 1})
    assert requests == [expected] and list(requests[0]) == list(expected)
    assert dialog.dialog is False
    dialog.vue_process({"any": "payload"})
    assert opened == [1] and dialog.disabled is True


def test_split_dialog_stays_open_when_the_run_fails():
    dialog = SplitAndSampleWidget(dialog=True)

    def fail(request):
        raise ValueError("bad ratio")

    dialog.parent_split_func = fail
    with pytest.raises(ValueError):
        dialog.vue_split_func()
    assert dialog.dialog is True


FEATURES = [{"name": "age", "type": "numerical", "unique": 3}, {"name": "city", "type": "categorical"},
            {"name": "income", "type": "numerical"}]


def _menu(cls, **traits):
    widget = cls(features=FEATURES, **traits)
    widget.sent = []
    widget.parent_set_func = lambda kind, settings: widget.sent.append((kind, settings))
    return widget


@pytest.mark.parametrize("cls, traits, switch, expected", [
    (BinningWidget, {}, "all", {"age": "Uniform: 10", "income": "Uniform: 10"}),
    (BinningWidget, {"binning_method": "None"}, "all", {"age": "-", "income": "-"}),
    (EncodingWidget, {"encoding_method": "Onehot"}, "all", {"city": "Onehot"}),
    (ScalingWidget, {}, "all", {"age": "Standardize", "city": "Standardize", "income": "Standardize"}),
    (ScalingWidget, {"scaling_method": "Minmax"}, "numerical_only",
     {"age": "Minmax: [0, 1]", "income": "Minmax: [0, 1]"}),
    (ScalingWidget, {"scaling_method": "Minmax", "scale_min": " -1.5", "scale_max": "2"}, "all",
     {"age": "Minmax: [-1.5, 2]", "city": "Minmax: [-1.5, 2]", "income": "Minmax: [-1.5, 2]"}),
    (ImputationWidget, {"impute_method": "Most frequent"}, "categorical_only", {"city": "Most frequent"}),
    (ImputationWidget, {"impute_method": "Constant", "const_val": "0"}, "numerical_only",
     {"age": "Constant: 0", "income": "Constant: 0"}),
])
def test_set_writes_texts_and_resets(cls, traits, switch, expected):
    widget = _menu(cls, show=True, **traits)
    setattr(widget, switch, True)
    widget.vue_set()
    assert widget.sent == [(widget.kind, expected)] and widget.settings == expected
    assert widget.show is False and getattr(widget, switch) is False
    if cls is ImputationWidget:
        assert widget.const_val is None and widget.impute_method == traits["impute_method"]


def test_picked_names_accumulate_and_stale_entries_stay_out():
    widget = _menu(BinningWidget)
    widget.selected_features = ["age"]
    widget.vue_set()
    widget.binning_method, widget.number_bins = "Quantile", "4"
    widget.selected_features = ["income", "ghost"]
    widget.vue_set()
    assert widget.sent[-1] == ("binning", {"age": "Uniform: 10", "income": "Quantile: 4"})
    assert widget.selected_features == []
    widget.features = [{"name": "other", "type": "numerical"}]  # the next dataset
    widget.all = True
    widget.vue_set()
    assert widget.sent[-1] == ("binning", {"other": "Quantile: 4"})
    widget.vue_set()  # nothing chosen: nothing written, the callback still hears
    assert widget.sent[-1] == ("binning", {"other": "Quantile: 4"}) and len(widget.sent) == 4


@pytest.mark.parametrize("low, high, message", [("a", "1", "Min and Max must be numbers."),
                                                ("0", "", "Min and Max must be numbers."),
                                                ("__import__('os')", "1", "Min and Max must be numbers."),
                                                ("nan", "1", "Min and Max must be numbers."),
                                                ("2", "1", "Min must be smaller than Max.")])
def test_minmax_range_that_does_not_parse_is_refused(low, high, message):
    widget = _menu(ScalingWidget, scaling_method="Minmax", scale_min=low, scale_max=high, show=True, all=True)
    widget.vue_set()
    assert widget.sent == [] and widget.settings == {} and widget.msg == message
    assert widget.show is True and widget.all is True  # the form stays open to be corrected
    widget.scale_min, widget.scale_max = "0", "10"
    widget.vue_set()
    assert widget.msg == "" and widget.sent[-1][1]["age"] == "Minmax: [0, 10]"


@pytest.mark.parametrize("cls, handler, arg, cleared", [
    (ScalingWidget, "vue_select_method", "Minmax", ("all", "numerical_only", "selected_features")),
    (ScalingWidget, "vue_select_all_features", True, ("numerical_only", "selected_features")),
    (ScalingWidget, "vue_select_all_numerical_features", False, ("all", "selected_features")),
    (ScalingWidget, "vue_select_features", ["age"], ("all", "numerical_only")),
    (ImputationWidget, "vue_select_impute_method", "Mean",
     ("all", "numerical_only", "categorical_only", "impute_features")),
    (ImputationWidget, "vue_select_numerical_features", True, ("all", "categorical_only", "impute_features")),
    (ImputationWidget, "vue_select_categorical_features", True, ("all", "numerical_only", "impute_features")),
    (ImputationWidget, "vue_select_impute_features", ["age"], ("all", "numerical_only", "categorical_only")),
    (BinningWidget, "vue_select_all_features", True, ("selected_features",)),
    (EncodingWidget, "vue_select_features", ["city"], ("all",)),
])
def test_choices_exclude_one_another(cls, handler, arg, cleared):
    widget = cls(features=FEATURES)
    picked = "impute_features" if cls is ImputationWidget else "selected_features"
    switches = [name for name in ("all", "numerical_only", "categorical_only") if widget.has_trait(name)]
    for name in switches:
        setattr(widget, name, True)
    setattr(widget, picked, ["age"])
    getattr(widget, handler)(arg)
    for name in switches + [picked]:
        empty = [] if name == picked else False
        assert (getattr(widget, name) == empty) == (name in cleared), name


@pytest.mark.parametrize("cls, handler", [(BinningWidget, "vue_select_method"),
                                          (ImputationWidget, "vue_select_impute_method")])
def test_method_must_be_text(cls, handler):
    widget = cls(all=True)
    with pytest.raises(TypeError, match="Argument 'method' has incorrect type \\(expected str, got NoneType\\)"):
        getattr(widget, handler)(None)
    assert widget.all is True


def test_setting_menu_templates():
    for cls, caption in [(BinningWidget, "Binning"), (ScalingWidget, "Scaling"), (EncodingWidget, "Encoding"),
                         (ImputationWidget, "Imputation")]:
        template = cls().template
        assert template.lstrip().startswith("<template>") and caption in template and "v-html" not in template
        assert ':disabled="features.length === 0"' in template


@pytest.mark.parametrize("kind, text, expected", [
    ("imputation", "-", None),
    ("imputation", "Mean", {"method": "mean"}),
    ("imputation", "Most frequent", {"method": "most_frequent"}),
    ("imputation", "Constant: 0", {"method": "constant", "fill_value": 0}),
    ("imputation", "Constant: 2.5", {"method": "constant", "fill_value": 2.5}),
    ("imputation", "Constant: unknown", {"method": "constant", "fill_value": "unknown"}),
    ("binning", "Uniform: 2", {"method": "uniform", "bins": 2}),
    ("binning", "Quantile: 10", {"method": "quantile", "bins": 10}),
    ("encoding", "Onehot", {"method": "onehot"}),
    ("scaling", "Standardize", {"method": "standardize"}),
    ("scaling", "Minmax: [0, 1]", {"method": "minmax", "minmax_range": (0, 1)}),
    ("scaling", "Minmax: [-0.5, 2.5]", {"method": "minmax", "minmax_range": (-0.5, 2.5)}),
])
def test_parse_setting(kind, text, expected):
    assert parse_setting(kind, text) == expected


@pytest.mark.parametrize("kind, text", [
    ("binning", "Uniform: "), ("binning", "Uniform: 2.5"), ("binning", "Uniform: __import__('os')"),
    ("binning", "Uniform: 0"), ("scaling", "Minmax: [0]"), ("scaling", "Minmax: [1, x]"),
    ("imputation", "Guess"), ("encoding", "Onehot: 3"), ("other", "Mean"),
])
def test_parse_setting_refuses(kind, text):
    with pytest.raises(ValueError):
        parse_setting(kind, text)


def test_parse_number():
    assert parse_number(" 3 ") == 3 and type(parse_number("3")) is int and parse_number("1e-3") == 0.001
    for text in ("", "inf", "1,5", None, 3):
        with pytest.raises(ValueError):
            parse_number(text)


@pytest.mark.parametrize("text, refused", [("nan", True), ("inf", True), ("5", True), ("0", True), ("-0.1", True),
                                           ("half", True), ("", True), ("0.5", False), ("1", False),
                                           (" 0.05 ", False)])
def test_sample_ratio_outside_zero_one_is_refused_in_the_field(text, refused):
    dialog = SplitAndSampleWidget(register_name="d_md", dialog=True)
    requests = []
    dialog.parent_split_func = requests.append
    dialog.sample = True
    dialog.sample_ratio = text
    assert bool(dialog.sample_ratio_error) is refused
    dialog.vue_split_func()
    assert len(requests) == (0 if refused else 1)
    # without subsampling the ratio is not used, so it keeps no run from starting
    dialog.sample = False
    dialog.vue_split_func()
    assert requests[-1] == {"split": {"ratio": "0.2", "random_state": "0"}, "register": {"name": "d_md"}}
    assert "sample_ratio_error" in dialog.template and ":disabled=\"(sample && !!sample_ratio_error)" in dialog.template


def test_replace_warning_holds_the_run_until_confirmed():
    dialog = SplitAndSampleWidget(register_name="d_md", dialog=True)
    requests = []
    dialog.parent_split_func = requests.append
    dialog.replace_warning = "replaces d_md_exp, on which these registered models were trained: lr"
    dialog.vue_split_func()
    assert requests == [] and dialog.dialog is True
    dialog.replace_confirmed = True
    dialog.vue_split_func()
    assert len(requests) == 1 and dialog.dialog is False
