"""The tuning panel: search space, form, searches, refusals, failures and registration."""

import ipyvuetify as v
import pytest

from plovix.dashboard.panels import TuningBoard

from .model_helpers import choose, click, experiment_on, panel_with_classification


@pytest.fixture(autouse=True)
def _store(store):
    return store


@pytest.fixture(scope="module")
def space():
    # the search space reads nothing of the panel: one panel object serves every case
    return TuningBoard.__new__(TuningBoard)._get_search_space


@pytest.mark.parametrize("args, expected", [
    ((0, 1, 5), [0.0, 0.25, 0.5, 0.75, 1.0]),
    ((0.1, 0.5, 5), [0.1, 0.2, 0.3, 0.4, 0.5]),
    ((0, 1, 4), [0.0, 0.3333333333333333, 0.6666666666666666, 1.0]),
    # rounding to the step alone gave 0.1, 0.6, 1.1: every value stays inside the range
    ((0.123, 1.123, 3), [0.123, 0.623, 1.123]),
    ((0.123, 0.123, 3), [0.123, 0.123, 0.123]),
    ((1, 10, 4, "Grid", True), [1, 4, 7, 10]),
    ((1, 10, 5, "Grid", True), [1, 3, 5, 7, 9]),
    ((0.5, 10, 4, "Grid", True), [0, 4, 6, 10]),
    ((0.001, 1000, 7, "Grid", False, "Logarithmic"), [0.001, 0.01, 0.1, 1.0, 10.0, 100.0, 1000.0]),
    ((1, 10, 3, "Grid", True, "Logarithmic"), [1, 3, 10]),
    ((1, 3, 5, "Grid", True, "Logarithmic"), [1, 1, 2, 2, 3]),
    ((0, 2, 3, "Grid", False, "Exponential"), [0.0, 1.7032913781186614, 2.0]),
    ((5, 1, 1), [5]),
])
def test_search_space(space, args, expected):
    assert space(*args) == pytest.approx(expected, rel=1e-12)


def test_search_space_without_grid_size_under_random(space):
    values = space(0, 1, None, "Random")
    assert len(values) == 10000 and values[0] == 0 and values[-1] == 1
    assert all(0 <= value <= 1 for value in values)
    # an integer range is drawn from whole, not from five points of it
    assert space(2, 40, None, "Random", True) == list(range(2, 41))
    assert space(2.5, 6, None, "PSO", True) == [3, 4, 5, 6]


@pytest.mark.parametrize("args, message", [
    ((0, 1, None, "Grid", True), "n_grid cannot be None when method is grid"),
    ((0, 1, None, "Grid"), "n_grid cannot be None when method is grid"),
    ((0, 1, 0), "n_grid must larger than 0"),
    ((0, 1, -2), "n_grid must larger than 0"),
    ((2, 1, 3), "Min value cannot be larger than max value"),
    ((1, 3, 5, "Grid", True), r"n_grid of integer should be less than \(max-min\)"),
    ((-1, 1, 3, "Grid", False, "Logarithmic"), "Logarithm scale only allows value larger than 0"),
    ((0, 10, 3, "Grid", False, "Exponential"), r"Exponential scale only allows range \[0,10\)"),
])
def test_search_space_refusals(space, args, message):
    with pytest.raises(ValueError, match=message):
        space(*args)


def tuned_row(panel, name, low=None, high=None, grid=None, values=None):
    click(panel.add_btn)
    row = panel.area.children[-1]
    choose(row.children[0].children[0], name)
    row = panel.area.children[-1]
    if values is not None:
        row.children[1].children[0].v_model = values
    for position, value in ((2, low), (3, high), (4, grid)):
        if value is not None:
            row.children[position].children[0].v_model = str(value)
    return row


def fixed_row(panel, name, value):
    click(panel.add_btn2)
    row = panel.area2.children[-1]
    choose(row.children[0].children[0], name)
    row.children[1].children[0].v_model = value
    return row


def run(panel):
    """Tune and return the alerts shown (the output area captures only inside a kernel)."""
    shown = []
    original = panel.tune_out

    import plovix.dashboard.panels.tuning_board as module

    real_display = module.display

    def record(widget, *args, **kwargs):
        if isinstance(widget, v.Alert):
            shown.append(widget.children[0])
        return real_display(widget, *args, **kwargs)

    module.display = record
    try:
        click(panel.tune_btn)
    finally:
        module.display = real_display
    assert panel.tune_out is original
    return shown


def register_alerts(panel, row):
    """Click a row's register icon and return the alerts shown."""
    import plovix.dashboard.panels.tuning_board as module

    shown = []
    real = module.display
    module.display = lambda widget, *a, **k: shown.append(widget.children[0])
    try:
        panel.result_table.vue_click_btn(row)
    finally:
        module.display = real
    return shown


@pytest.fixture
def regression_panel():
    exp, _ = experiment_on("Regression")
    panel = TuningBoard(exp)
    panel.show_panel()
    return panel


def test_frame(regression_panel):
    panel = regression_panel
    assert panel.model_obj == "PxXGBRegressor" and panel.metric_select.v_model == ["MSE"]
    assert panel.grid_select.v_model == 5 and "d-none" in panel.grid_select.class_
    assert panel.switch_dict["tune"]["display_name"] == "Training"
    assert panel.new_model_name.v_model == "XGBoost-Tuned" and panel.new_model_name.disabled
    assert panel.fixed_height == 110 + 150
    choose(panel.method_select, "Random")
    assert "d-none" not in panel.grid_select.class_
    choose(panel.model_type_select, "Random Forest")
    assert panel.model_obj == "PxRandomForestRegressor" and panel.new_model_name.v_model == "Random-Forest-Tuned"
    assert panel.area.children == []


def test_form_rows(regression_panel):
    panel = regression_panel
    choose(panel.model_type_select, "Decision Tree")
    row = tuned_row(panel, "max_depth")
    assert len(row.children) == 6 and row.children[0].children[0].label == "Parameter: Integer"
    assert "random_state" not in row.children[0].children[0].items
    choose(row.children[0].children[0], "criterion")
    assert len(panel.area.children[0].children) == 3
    assert panel.area.children[0].children[0].children[0].label == "Parameter: Categorical"
    second = tuned_row(panel, "min_samples_leaf")
    click(panel.area.children[0].children[-1].children[0])
    assert panel.area.children == [second]
    fixed = fixed_row(panel, "random_state", "3")
    assert fixed.children[0].children[0].label == "Parameter: Integer"
    click(fixed.children[-1].children[0])
    assert panel.area2.children == [fixed] and fixed.children == []


@pytest.mark.parametrize("build, message", [
    (lambda p: None, "No parameter is set"),
    (lambda p: (tuned_row(p, "max_depth", 1, 3, 3), tuned_row(p, "max_depth", 1, 3, 3)),
     "Repeated tuning parameters are not allowed"),
    (lambda p: (tuned_row(p, "max_depth", 1, 3, 3), fixed_row(p, "max_depth", "2")),
     "Same parameter cannot be tuned and fixed at the same time"),
    (lambda p: (fixed_row(p, "max_depth", "2"), fixed_row(p, "max_depth", "3")),
     "Same parameter cannot be tuned and fixed at the same time"),
    (lambda p: tuned_row(p, "max_depth", 3, 1, 3), "Min value cannot be larger than max value"),
    (lambda p: tuned_row(p, "max_depth", "x", 3, 3), "could not convert"),
    (lambda p: tuned_row(p, "learning_rate", 0.1, 0.5, ""), "n_grid cannot be None when method is grid"),
])
def test_refusals(regression_panel, build, message):
    panel = regression_panel
    build(panel)
    shown = run(panel)
    assert len(shown) == 1 and message in shown[0]
    assert "d-none" in panel.model_train_progress.class_
    assert panel.search_result is None and panel.new_model_name.disabled


def test_grid_search_and_two_registrations(regression_panel):
    panel = regression_panel
    tuned_row(panel, "max_depth", 1, 3, 3)
    fixed_row(panel, "n_estimators", "10")
    panel.add_btn2.fire_event("click", None)
    mono = panel.area2.children[-1]
    choose(mono.children[0].children[0], "mono_increasing_list")
    mono.children[1].children[0].v_model = ["a"]
    assert run(panel) == []
    table = panel.result_table
    assert [h["value"] for h in table.headers] == ["index", "max_depth", "n_estimators", "MSE", "register"]
    assert sorted(row["max_depth"] for row in table.items) == [1, 2, 3]
    assert table.sort_metric == "MSE" and table.sort_asc is False
    assert not panel.new_model_name.disabled and "d-none" not in panel.register_card.class_
    result = panel.switch_dict["tune"]["latest_result"]
    assert result.key == "tune" and "parallelAxis" in result.options
    assert result.options["style"]["overflow"] == "hidden"
    axis = [a for a in result.options["parallelAxis"] if a["name"] == "max_depth"][0]
    assert axis["min"] is None and axis["max"] is None

    by_depth = {row["max_depth"]: row for row in table.items}
    for name, depth in (("deep", 3), ("shallow", 1)):
        panel.new_model_name.v_model = name
        table.vue_click_btn(by_depth[depth])
        assert panel.snackbar.v_model is True and table.disable_btn is False
        panel.snackbar.v_model = False
    deep, shallow = panel.model_zoo.get_model("deep"), panel.model_zoo.get_model("shallow")
    assert deep is not shallow
    assert deep.get_params()["max_depth"] == 3 and shallow.get_params()["max_depth"] == 1
    assert deep.get_params()["n_estimators"] == 10
    assert deep.get_params()["monotone_constraints"] == (1, 0, 0)
    # the registered versions, read back from the store, keep their own parameters
    assert panel.model_zoo.load_registered_model("deep").get_params()["max_depth"] == 3
    assert panel.model_zoo.load_registered_model("shallow").get_params()["max_depth"] == 1
    entries = panel.experiment.get_mlflow_experiment().tags["models"].split(",")
    assert panel.ds.name + ":deep" in entries and panel.ds.name + ":shallow" in entries


def test_registration_refusal_and_same_split_on_rerun(regression_panel):
    panel = regression_panel
    choose(panel.model_type_select, "Decision Tree")
    tuned_row(panel, "max_depth", 1, 4, 4)
    run(panel)
    first = [(row["index"], row["MSE"]) for row in panel.result_table.items]
    run(panel)
    assert [(row["index"], row["MSE"]) for row in panel.result_table.items] == first
    panel.new_model_name.v_model = "a:b"
    shown = register_alerts(panel, panel.result_table.items[0])
    assert len(shown) == 1 and "':'" in shown[0]
    assert panel.model_zoo.list_model_names() == [] and panel.result_table.disable_btn is False


def test_a_failed_search_shows_a_failure_and_forgets_the_earlier_one(regression_panel):
    panel = regression_panel
    choose(panel.model_type_select, "Decision Tree")
    tuned_row(panel, "max_depth", 1, 3, 3)
    run(panel)
    assert panel.result_table.items and panel.search_result is not None
    choose(panel.method_select, "Random")
    panel.grid_select.v_model = "2.5"
    shown = run(panel)
    assert len(shown) == 1 and shown[0].startswith("The search failed")
    assert panel.search_result is None and panel.result_table.items == []
    assert panel.new_model_name.disabled and "d-none" in panel.register_card.class_
    assert panel.switch_dict["tune"]["latest_result"] is None
    assert "d-none" in panel.model_train_progress.class_


@pytest.mark.parametrize("method", ["Random", "PSO", "Optuna"])
def test_iterative_searches_on_a_classification_dataset(method):
    panel, _, classification = panel_with_classification(TuningBoard)
    choose(panel.dataset_select, classification.name)
    assert panel.model_obj == "PxXGBClassifier" and panel.metric_select.items[0] == "ACC"
    assert panel.metric_select.v_model == ["ACC"]
    choose(panel.model_type_select, "Decision Tree")
    choose(panel.method_select, method)
    panel.metric_select.v_model = ["AUC", "ACC"]
    panel.grid_select.v_model = "3"
    tuned_row(panel, "max_depth", 1, 4, 4)
    tuned_row(panel, "criterion", values=["gini", "entropy"])
    assert run(panel) == []
    table = panel.result_table
    # a set the sampler suggests again is not refitted: Optuna may end with fewer rows than trials
    sets = {(row["max_depth"], row["criterion"]) for row in table.items}
    assert len(sets) == len(table.items)
    assert {"Random": len(table.items) == 3, "PSO": len(table.items) >= 3, "Optuna": 1 <= len(table.items) <= 3}[method]
    assert [h["value"] for h in table.headers][-3:] == ["AUC", "ACC", "register"]
    panel.new_model_name.v_model = "tuned"
    row = table.items[0]
    table.vue_click_btn(row)
    model = panel.model_zoo.get_model("tuned")
    assert model.get_params()["max_depth"] == row["max_depth"]
    assert model.get_params()["criterion"] == row["criterion"]


def test_a_failed_training_registers_nothing(regression_panel):
    panel = regression_panel
    choose(panel.model_type_select, "Decision Tree")
    tuned_row(panel, "max_depth", 1, 2, 2)
    assert run(panel) == []
    panel.new_model_name.v_model = "broken"

    def failing_train(name):
        raise RuntimeError("out of memory")

    panel.model_zoo.train = failing_train
    shown = register_alerts(panel, panel.result_table.items[0])
    assert shown == ["The model broken was not registered: out of memory"]
    assert panel.snackbar.v_model is False and panel.model_zoo.list_model_names() == []
    assert "d-none" in panel.model_train_progress.class_ and panel.result_table.disable_btn is False
    assert "broken" not in panel.experiment.get_mlflow_experiment().tags.get("models", "")


def test_two_registrations_keep_both_under_free_names(regression_panel):
    panel = regression_panel
    choose(panel.model_type_select, "Decision Tree")
    tuned_row(panel, "max_depth", 1, 3, 3)
    assert run(panel) == []
    name = panel.new_model_name.v_model
    assert name == "Decision-Tree-Tuned"
    best, second = panel.result_table.items[0], panel.result_table.items[1]
    for row in (best, second):
        panel.result_table.vue_click_btn(row)
        assert panel.snackbar.v_model is True
        panel.snackbar.v_model = False
    assert sorted(panel.model_zoo.list_model_names()) == [name, name + "_v2"]
    assert panel.model_zoo.load_registered_model(name).get_params()["max_depth"] == best["max_depth"]
    assert panel.model_zoo.load_registered_model(name + "_v2").get_params()["max_depth"] == second["max_depth"]
    # a name the user types is the user's, then its copies
    panel.new_model_name.v_model = "mine"
    panel.result_table.vue_click_btn(best)
    panel.result_table.vue_click_btn(second)
    assert {"mine", "mine_v2"} <= set(panel.model_zoo.list_model_names())


@pytest.mark.parametrize("switch", ["model type", "dataset"])
def test_a_model_type_or_dataset_change_forgets_the_search(switch):
    panel, _, other = panel_with_classification(TuningBoard)
    choose(panel.model_type_select, "Decision Tree")
    tuned_row(panel, "min_samples_leaf", 5, 7, 2)
    assert run(panel) == [] and panel.result_table.items
    stale = panel.result_table.items[0]
    if switch == "model type":
        choose(panel.model_type_select, "XGBoost")
    else:
        choose(panel.dataset_select, other.name)
    assert panel.search_result is None and panel.result_table.items == []
    assert panel.switch_dict["tune"]["latest_result"] is None
    shown = run(panel)
    assert shown == ["No parameter is set"] and panel.result_table.items == []
    # a click that still carries a row of the old search registers nothing
    from plovix.dashboard.panels.tuning_board import NO_SEARCH_MESSAGE

    assert register_alerts(panel, stale) == [NO_SEARCH_MESSAGE] and panel.model_zoo.list_model_names() == []
    assert panel.snackbar.v_model is False


@pytest.mark.parametrize("model_type, name, word", [
    ("GLM", "fit_intercept", "bool"),
    ("ReLU DNN", "hidden_layer_sizes", "tuple"),
    ("Decision Tree", "max_depth", "Integer"),
])
def test_fixed_rows_name_types_as_users_read_them(regression_panel, model_type, name, word):
    panel = regression_panel
    choose(panel.model_type_select, model_type)
    click(panel.add_btn2)
    select = panel.area2.children[-1].children[0].children[0]
    choose(select, name)
    assert select.label == "Parameter: " + word


def test_parallel_chart_takes_the_width_and_tilts_long_names(regression_panel):
    panel = regression_panel
    for name, low, high, grid in (("n_estimators", 1, 2, 2), ("max_depth", 1, 2, 2), ("learning_rate", 0.1, 0.3, 1),
                                  ("subsample", 0.5, 1.0, 1), ("reg_lambda", 0.0, 1.0, 1)):
        tuned_row(panel, name, low, high, grid)
    panel.metric_select.v_model = ["MSE", "MAE", "R2"]
    assert run(panel) == []
    options = panel.switch_dict["tune"]["latest_result"].options
    assert options["figsize"]["width"] == panel.flex_width() >= 700
    assert 300 <= options["figsize"]["height"] <= options["figsize"]["width"]
    names = [axis["name"] for axis in options["parallelAxis"]]
    assert names[0] == "index" and names[-3:] == ["MSE", "MAE", "R2"]
    assert set(names[1:-3]) == {"n_estimators", "max_depth", "learning_rate", "subsample", "reg_lambda"}
    # nine axes leave about 80 px between two: the longer names are tilted
    assert options["parallel"]["parallelAxisDefault"]["nameRotate"] > 0


def test_swarm_fits_each_set_once_with_one_seed_and_counts_candidates():
    from plovix.models.tune.utils import candidate_key

    panel, _, classification = panel_with_classification(TuningBoard)
    choose(panel.dataset_select, classification.name)
    choose(panel.model_type_select, "Random Forest")
    choose(panel.method_select, "PSO")
    assert "10 particles" in panel.grid_select.hint
    assert panel.grid_select.persistent_hint and not panel.grid_select.hide_details
    panel.grid_select.v_model = "2"
    row = tuned_row(panel, "max_depth", 1, 3)
    # no grid to size for a drawing method: the field is hidden and the whole range is searched
    assert "d-none" in row.children[4].children[0].class_
    fixed_row(panel, "n_estimators", "8")
    seen = []
    real_step = panel.progress.step

    def step():
        real_step()
        seen.append((panel.progress_label.children[0], panel.tune_btn.disabled))

    panel.progress.step = step
    assert run(panel) == []
    params = panel.search_result.value["params"]
    keys = [candidate_key(candidate) for candidate in params]
    assert len(set(keys)) == len(keys) <= 3
    # one fit per candidate, counted while the button stays disabled; afterwards it is free again
    assert [text for text, _ in seen] == ["Candidate %d of at most 20" % k for k in range(1, len(keys) + 1)]
    assert all(disabled for _, disabled in seen) and panel.tune_btn.disabled is False
    assert panel.progress_label.children == []
    first = list(panel.search_result.value["mean_test_ACC"])
    assert run(panel) == []
    # the seed is the same for every candidate and run: the same set scores the same
    assert list(panel.search_result.value["mean_test_ACC"]) == first
    panel.new_model_name.v_model = "swarm"
    panel.result_table.vue_click_btn(panel.result_table.items[0])
    assert panel.model_zoo.get_model("swarm").get_params()["random_state"] == panel.random_state


def test_random_draws_whole_integer_ranges_and_the_table_keeps_four_digits(regression_panel):
    panel = regression_panel
    choose(panel.model_type_select, "Decision Tree")
    choose(panel.method_select, "Random")
    panel.grid_select.v_model = "6"
    tuned_row(panel, "max_depth", 1, 30)
    assert run(panel) == []
    depths = [candidate["max_depth"] for candidate in panel.search_result.value["params"]]
    assert len(set(depths)) == 6 and set(depths) <= set(range(1, 31))
    for item in panel.result_table.items:
        score = panel.search_result.value["mean_test_MSE"][item["index"]]
        assert item["MSE"] == float("%.4g" % -score)


def test_a_logarithmic_range_gets_a_log_axis(regression_panel):
    panel = regression_panel
    choose(panel.method_select, "Optuna")
    panel.grid_select.v_model = "4"
    row = tuned_row(panel, "learning_rate", 0.001, 1)
    row.children[1].children[0].v_model = "Logarithmic"
    fixed_row(panel, "n_estimators", "5")
    assert run(panel) == []
    options = panel.switch_dict["tune"]["latest_result"].options
    axis = [a for a in options["parallelAxis"] if a["name"] == "learning_rate"][0]
    assert axis["type"] == "log"
    rates = [candidate["learning_rate"] for candidate in panel.search_result.value["params"]]
    assert all(0.001 <= rate <= 1 for rate in rates)
