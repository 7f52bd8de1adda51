"""Numbers of a scaled dataset shown in the user's units: by the dataset's own steps, or, for a
registered dataset that keeps none, by the rows of the raw dataset."""

import numpy as np
import pandas as pd
import pytest

from plovix.dashboard.utils.user_units import back_to_user_units, label_map, value_in_user_units
from plovix.data.dataset_store import DatasetStore


def raw_frame(n=400):
    rng = np.random.default_rng(7)
    age = rng.integers(18, 80, n).astype(float)
    age[::17] = np.nan
    return pd.DataFrame({"age": age, "income": np.exp(rng.normal(10, 0.6, n)),
                         "region": rng.choice(["n", "s"], n), "y": rng.integers(0, 2, n)})


@pytest.fixture(scope="module")
def datasets():
    frame = raw_frame()
    raw = DatasetStore(name="raw")
    raw.load_dataframe(frame)
    processed = DatasetStore(name="processed")
    processed.load_dataframe(frame)
    processed.impute_missing(features=("age",), method="mean")
    processed.scale_numerical(features=("age", "income"), method="standardize")
    processed.preprocess()
    # what the registry gives back: the processed values, no steps
    registered = DatasetStore(name="registered")
    registered.load_dataframe(processed.to_df())
    return frame, raw, processed, registered


def expected(frame, feature, z):
    # the standard scaler's own inverse: the mean and the population deviation of the values it
    # was fitted on (the raw column, missing values left out)
    column = frame[feature].dropna()
    return column.mean() + z * column.std(ddof=0)


@pytest.mark.parametrize("feature", ["age", "income"])
def test_scaled_values_come_back_in_user_units(datasets, feature):
    frame, raw, processed, registered = datasets
    z = np.array([-1.3194, 0.0, 0.1696, 2.5])
    by_steps = back_to_user_units(processed, feature)
    np.testing.assert_allclose(by_steps(z), expected(frame, feature, z), rtol=1e-9)
    # the registered copy is undone through the raw rows, within the data and beyond it
    by_rows = back_to_user_units(registered, feature, raw)
    np.testing.assert_allclose(by_rows(z), expected(frame, feature, z), rtol=1e-6)
    low, high = expected(frame, feature, np.array([-1.3194, 0.1696]))
    label = label_map(registered, feature, raw)("[-1.3194, 0.1696)")
    assert label == "[%s, %s)" % tuple(("%d" % round(v)) if abs(v) >= 1e4 else "%.4g" % v
                                       for v in (low, high))


def test_what_cannot_be_undone_stays_as_it_is(datasets):
    frame, raw, processed, registered = datasets
    # no raw rows to undo by, an encoded category, a dataset never processed
    assert back_to_user_units(registered, "age") is None
    assert value_in_user_units(processed, "region", 1) is None
    assert back_to_user_units(raw, "age", raw) is None
    # a text category is shown as it is
    assert label_map(registered, "region", raw) is None
    # other rows than the raw dataset's: no pairing
    fewer = DatasetStore(name="fewer")
    fewer.load_dataframe(registered.to_df().iloc[:100])
    assert back_to_user_units(fewer, "age", raw) is None


def test_a_value_typed_in_user_units_finds_its_processed_value(datasets):
    from plovix.dashboard.utils.user_units import from_user_units

    frame, raw, processed, registered = datasets
    ages = np.array([18.0, 48.63, 79.0, 90.0])
    z = (ages - frame["age"].mean()) / frame["age"].std(ddof=0)
    for ds, source in ((processed, None), (registered, raw)):
        np.testing.assert_allclose(from_user_units(ds, "age", source)(ages), z, rtol=1e-6, atol=1e-9)
    assert from_user_units(registered, "age") is None


def test_chart_points_of_a_feature_move_to_user_units(datasets):
    import vistana

    from plovix.dashboard.utils.user_units import points_in_user_units

    frame, raw, processed, registered = datasets
    z = registered.to_df()["income"].to_numpy()[:5]
    tree = vistana.scatterplot(x=z, y=np.arange(5.0)).render()
    assert points_in_user_units(tree, registered, "income", raw)
    # the rows' own incomes, residuals unchanged
    points = [point for series in tree["series"] for point in series["data"]]
    np.testing.assert_allclose([p[0] for p in points], frame["income"].to_numpy()[:5], rtol=1e-6)
    assert [p[1] for p in points] == list(np.arange(5.0))
    # an encoded category has no user units to move to
    assert not points_in_user_units(vistana.scatterplot(x=[0, 1], y=[1, 2]).render(), processed, "region")


@pytest.fixture(scope="module")
def road(store):
    """The dashboard's road: a registered processed dataset, the raw one tagged on its experiment,
    and an explain panel over it (its units are the ones its effect charts get)."""
    from plovix.dashboard.experiment import Experiment
    from plovix.dashboard.panels.explain_board import ExplainBoard

    from ..conftest import register_encoded, unique

    exp = Experiment(unique())
    frame, processed = register_encoded(exp)
    return frame, processed, ExplainBoard(experiment=exp)


def cell_names(tooltip):
    # the names the cell tooltip's label function carries
    import json

    body = tooltip["formatter_func"]["body"]
    return json.loads(body[len("var n = "):body.index("; var v")])


def test_an_interaction_heat_map_reads_in_user_units(road):
    from plovix.models.wrappers.builtin.xgboost import PxXGBClassifier
    from plovix.testsuite.validation_suite import ValidationSuite

    frame, processed, board = road
    model = PxXGBClassifier(max_depth=2, n_estimators=30)
    model.fit(processed.train_x, processed.train_y)
    engine = board._engine(ValidationSuite(dataset=processed, model=model), model)
    result = engine._effect_result(engine.ts, "age & region", "test")
    tree = result.options
    grid = result.value["Value"][0]
    # the exact grid values in years, not the rounded z labels; the codes by their names
    ages = [("%.4g" % value) for value in expected(frame, "age", np.asarray(grid))]
    assert tree["xAxis"][0]["data"] == ages
    assert tree["yAxis"][0]["data"] == sorted(frame["region"].unique()) == ["east", "north", "south"]
    assert cell_names(tree["tooltip"]) == [ages, ["east", "north", "south"]]
    # a main effect of the encoded category: its bars by name
    bars = engine._effect_result(engine.ts, "region", "test").options
    assert bars["xAxis"][0]["data"] == bars["series"][0]["x_value"] == ["east", "north", "south"]


@pytest.mark.parametrize("label, feature, shown", [
    ("[-1.2, 0.5)", "age", None),  # worked out below
    ("2", "region", "south"),
    ("2.0", "region", "south"),
    ("7", "region", "7"),  # no such code
    ("[0, 2)", "region", "[0, 2)"),
])
def test_labels_of_a_registered_dataset_by_the_raw_rows(road, label, feature, shown):
    from plovix.dashboard.utils.user_units import label_map, raw_dataset

    frame, processed, board = road
    raw = raw_dataset(board.experiment, processed)
    if shown is None:
        low, high = expected(frame, feature, np.array([-1.2, 0.5]))
        shown = "[%.4g, %.4g)" % (low, high)
    assert label_map(processed, feature, raw)(label) == shown


@pytest.mark.parametrize("method", ["explain_local_lime", "explain_local_shap"])
def test_a_local_explanation_names_the_rows_values_in_user_units(road, method):
    from vistana import formatters

    from plovix.models.wrappers.builtin.xgboost import PxXGBClassifier
    from plovix.testsuite.validation_suite import ValidationSuite

    frame, processed, board = road
    model = PxXGBClassifier(max_depth=2, n_estimators=20)
    model.fit(processed.train_x, processed.train_y)
    engine = board._engine(ValidationSuite(dataset=processed, model=model), model)
    tree = getattr(engine, method)(dataset="test", sample_idx=3).options
    row = processed.get_data(dataset="test")[3]
    names = list(processed.all_feature_names)
    age = expected(frame, "age", np.array([float(row[names.index("age")])]))[0]
    region = sorted(frame["region"].unique())[int(row[names.index("region")])]
    kind, holes = formatters.holes(tree["yAxis"][0]["axisLabel"]["formatter_func"])
    assert kind == "label_value"
    assert holes[0]["age"] == "%.4g" % age and holes[0]["region"] == region
    bars = tree["series"][0]
    assert dict(zip(bars["x_value"], bars["value_label"]))["region"] == region


def test_a_decision_trees_cut_points_read_in_user_units(road):
    import re

    from plovix.models.wrappers.builtin.decision_tree import PxDecisionTreeClassifier
    from plovix.testsuite.validation_suite import ValidationSuite

    frame, processed, board = road
    model = PxDecisionTreeClassifier(max_depth=3)
    model.fit(processed.train_x, processed.train_y)
    engine = board._engine(ValidationSuite(dataset=processed, model=model), model)
    names = list(processed.feature_names)
    # the model's own cut points, each turned back by the raw rows' mean and deviation
    fitted = model.estimator.tree_
    cuts = {}
    for node in range(fitted.node_count):
        if fitted.children_left[node] >= 0:
            feature = names[fitted.feature[node]]
            cuts.setdefault(feature, []).append(fitted.threshold[node])
    shown = []

    def visit(node):
        shown.append(node["name"].split("\n")[0])
        for child in node.get("children") or []:
            visit(child)

    for series in engine.interpret_global_imp("box").options["series"]:
        for node in series["data"]:
            visit(node)
    splits = [re.match(r"^(.+) <= (.+)$", line) for line in shown]
    splits = [(m.group(1), m.group(2)) for m in splits if m]
    assert {feature for feature, _ in splits} == set(cuts)
    for feature, text in splits:
        if feature in ("age", "income"):
            users = ["%.4g" % v if abs(v) < 1e4 else "%d" % round(v)
                     for v in expected(frame, feature, np.round(np.array(cuts[feature]), 3))]
            assert text in users
