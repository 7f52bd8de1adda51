import copy

import numpy as np
import pandas as pd
import pytest
from sklearn.metrics import precision_score, recall_score

from plovix.testsuite.utils import fairness_tools as ft

BOUNDS = "group_config is not properly specified regarding lower and upper bounds of features."


@pytest.fixture
def people():
    return pd.DataFrame({
        "Age": [20.0, 30.0, 40.0, 50.0, 60.0, np.nan],
        "Sex": ["F", "M", "F", "M", "F", "M"],
        "Code": [1, 2, 1, 2, 1, 2],
        "w": [0.2, 0.5, 1.0, 0.0, 0.3, 0.9],
    })


@pytest.mark.parametrize("config, label, weights", [
    ({"lower": 30, "upper": 50}, "Age: (30.0000, 50.0000)", [0, 0, 1, 0, 0, 0]),
    ({"lower": 30, "upper": 50, "lower_inclusive": True, "upper_inclusive": True},
     "Age: [30.0000, 50.0000]", [0, 1, 1, 1, 0, 0]),
    ({"lower": 30, "upper": 50, "lower_inclusive": False}, "Age: (30.0000, 50.0000)", [0, 0, 1, 0, 0, 0]),
    ({"upper": 40}, "Age: (20.0000, 40.0000)", [1, 1, 0, 0, 0, 0]),
    ({"lower": 50, "lower_inclusive": True}, "Age: [50.0000, 60.0000)", [0, 0, 0, 1, 1, 0]),
])
def test_range_groups(people, config, label, weights):
    given = copy.deepcopy(config)
    got_label, got = ft.create_grouping_variable(people, config, "Age")
    assert got_label == label
    assert got.dtype == float and got.tolist() == weights
    assert config == given  # derived bounds are not written back


@pytest.mark.parametrize("config, feature, label, weights", [
    ("F", "Sex", "Sex: F", [1, 0, 1, 0, 1, 0]),
    (2, "Code", "Code: 2", [0, 1, 0, 1, 0, 1]),
    (1.5, "Code", "Code: 1.5", [0] * 6),
    (True, "Code", "Code: True", [1, 0, 1, 0, 1, 0]),
    ("F", "Code", "Code: F", [0] * 6),  # text against numbers matches nothing
])
def test_category_groups(people, config, feature, label, weights):
    got_label, got = ft.create_grouping_variable(people, config, feature)
    assert got_label == label and got.tolist() == weights


@pytest.mark.parametrize("config, error", [
    ({"lower_inclusive": True}, ValueError), (None, TypeError), (np.int64(3), TypeError),
    ({"lower": "x"}, TypeError),
])
def test_group_definition_errors(people, config, error):
    with pytest.raises(error) as info:
        ft.create_grouping_variable(people, config, "Age")
    if error is ValueError:
        assert str(info.value) == BOUNDS


def test_parse_config(people):
    config = {
        "age": {"feature": "Age", "protected": {"lower": 30, "upper": 50},
                "reference": {"lower": 50, "lower_inclusive": True}},
        "sex": {"feature": "Sex", "protected": "F", "reference": "M", "by_weights": False},
        "soft": {"by_weights": True, "protected": "w", "reference": "Code"},
    }
    given = copy.deepcopy(config)
    parsed = ft.parse_group_config(people.to_numpy(), list(people.columns), config)
    assert list(parsed) == ["age", "sex", "soft"]
    assert list(parsed["age"]) == ["by_weights", "protected", "reference"]
    assert parsed["age"]["by_weights"] is None and parsed["sex"]["by_weights"] is False
    assert isinstance(parsed["age"]["protected"], np.ndarray)
    assert parsed["age"]["protected"].tolist() == [0, 0, 1, 0, 0, 0]
    assert parsed["age"]["reference"].tolist() == [0, 0, 0, 1, 1, 0]
    assert parsed["sex"]["protected"].tolist() == [1, 0, 1, 0, 1, 0]
    assert parsed["soft"]["protected"].tolist() == [0.2, 0.5, 1.0, 0.0, 0.3, 0.9]
    assert parsed["soft"]["reference"].tolist() == [1, 2, 1, 2, 1, 2]
    assert config == given


def test_config_reused_on_other_data(people):
    config = {"old": {"feature": "Age", "protected": {"lower": 45}, "reference": {"upper": 45}}}
    ft.parse_group_config(people, list(people.columns), config)
    older = pd.DataFrame({"Age": [70.0, 80.0, 90.0]})
    parsed = ft.parse_group_config(older, ["Age"], config)
    # bounds come from the data at hand, so the oldest rows are not lost
    assert parsed["old"]["protected"].tolist() == [1, 1, 1]
    assert config["old"]["protected"] == {"lower": 45}


def test_parse_config_frame_gets_names(people):
    renamed = people.set_axis(["c0", "c1", "c2", "c3"], axis=1)
    parsed = ft.parse_group_config(renamed, list(people.columns),
                                   {"g": {"feature": "Sex", "protected": "F", "reference": "M"}})
    assert parsed["g"]["reference"].tolist() == [0, 1, 0, 1, 0, 1]


@pytest.mark.parametrize("config, error", [
    ({"g": {"feature": "Sex", "protected": "F"}}, KeyError),
    ({"g": {"protected": "F", "reference": "M"}}, KeyError),  # no feature
    ({"g": {"feature": "Nope", "protected": "F", "reference": "M"}}, KeyError),
    (None, AttributeError),
])
def test_parse_config_errors(people, config, error):
    with pytest.raises(error):
        ft.parse_group_config(people, list(people.columns), config)


def test_empty_config(people):
    assert ft.parse_group_config(people, list(people.columns), {}) == {}


@pytest.fixture
def groups():
    protected = np.r_[np.ones(10), np.zeros(10)]
    reference = 1 - protected
    prediction = np.r_[[1] * 3 + [0] * 7, [1] * 6 + [0] * 4].astype(float)
    return prediction, protected, reference


def test_air(groups):
    prediction, protected, reference = groups
    assert ft.calculate_air(prediction, protected, reference) == pytest.approx(0.5)
    assert ft.calculate_air(prediction, protected, reference, 0) == pytest.approx(1.75)
    assert ft.calculate_air(prediction, protected, reference, favorable_label=2) == pytest.approx(0.5)
    assert np.isnan(ft.calculate_air(np.r_[prediction[:10], np.zeros(10)], protected, reference))
    assert np.isnan(ft.calculate_air(prediction, np.zeros(20), reference))
    assert ft.calculate_air(np.r_[np.zeros(10), prediction[10:]], protected, reference) == 0.0
    soft = np.linspace(0, 1, 20)
    assert ft.calculate_air(prediction, soft, 1 - soft) == pytest.approx(
        np.average(prediction, weights=soft) / np.average(prediction, weights=1 - soft))


def test_smd(groups):
    prediction, protected, reference = groups
    expected = (0.3 - 0.6) / np.std(prediction, ddof=1) * 100
    assert ft.calculate_smd(prediction, protected, reference) == pytest.approx(expected)
    assert ft.calculate_smd(prediction, protected, reference, 0) == pytest.approx(-expected)
    assert np.isnan(ft.calculate_smd(np.ones(20), protected, reference))
    assert np.isnan(ft.calculate_smd(np.ones(1), np.ones(1), np.ones(1)))


def test_precision_and_recall_ratios():
    y = np.array([1, 1, 0, 0, 1, 1, 0, 0])
    prediction = np.array([1, 0, 1, 0, 1, 1, 0, 0])
    protected = np.array([1, 1, 1, 1, 0, 0, 0, 0])
    reference = 1 - protected
    assert ft.calculate_precision_ratio(y, prediction, protected, reference) == pytest.approx(0.5)
    assert ft.calculate_recall_ratio(y, prediction, protected, reference) == pytest.approx(0.5)
    # label 0 favourable: the precision and recall of class 0 (both sides turn)
    for score, func in ((precision_score, ft.calculate_precision_ratio), (recall_score, ft.calculate_recall_ratio)):
        want = (score(y[:4], prediction[:4], pos_label=0) / score(y[4:], prediction[4:], pos_label=0))
        assert func(y, prediction, protected, reference, favorable_label=0) == pytest.approx(want)
        assert want == pytest.approx(0.5)
    # no positive prediction in the reference group
    assert np.isnan(ft.calculate_precision_ratio(y, np.r_[prediction[:4], np.zeros(4)], protected,
                                                 reference))


@pytest.mark.parametrize("metric, func", [
    ("AIR", "calculate_air"), ("SMD", "calculate_smd"), ("PR", "calculate_precision_ratio"),
    ("RR", "calculate_recall_ratio")])
def test_dispatcher(metric, func):
    y = np.array([1, 0, 1, 1, 0, 1])
    prediction = np.array([1, 0, 1, 0, 1, 1])
    protected = np.array([1, 1, 1, 0, 0, 0])
    reference = 1 - protected
    got = ft.calculate_metric(metric, y, prediction, protected, reference)
    if func in ("calculate_air", "calculate_smd"):
        want = getattr(ft, func)(prediction, protected, reference)
    else:
        want = getattr(ft, func)(y, prediction, protected, reference)
    assert got == pytest.approx(want, nan_ok=True)


@pytest.mark.parametrize("metric", ["air", "XYZ", None, 1])
def test_dispatcher_unknown_metric(metric):
    with pytest.raises(ValueError):
        ft.calculate_metric(metric, None, np.ones(2), np.ones(2), np.ones(2))


@pytest.mark.parametrize("label, given", [(True, "bool"), (np.int64(1), "numpy.int64"), (None, "NoneType")])
@pytest.mark.parametrize("func", ["calculate_air", "calculate_smd"])
def test_favorable_label_type(func, label, given):
    with pytest.raises(TypeError) as info:
        getattr(ft, func)(np.ones(2), np.ones(2), np.ones(2), favorable_label=label)
    assert str(info.value) == (
        "Argument 'favorable_label' has incorrect type (expected int, got %s)" % given)


def test_argument_counts():
    with pytest.raises(TypeError, match="takes at least 3 positional arguments"):
        ft.calculate_air(np.ones(2), np.ones(2))
    with pytest.raises(TypeError, match="takes at most 6 positional arguments"):
        ft.calculate_metric("AIR", 1, 2, 3, 4, 1, 7)


@pytest.mark.parametrize("metric", ["AIR", "SMD", "PR", "RR"])
def test_sample_weights_count_as_repeated_rows(metric):
    rng = np.random.default_rng(2)
    y = rng.integers(0, 2, 30)
    prediction = rng.integers(0, 2, 30)
    protected = (rng.random(30) < 0.5).astype(float)
    reference = 1 - protected
    weight = rng.integers(1, 4, 30)
    repeat = np.repeat(np.arange(30), weight)
    got = ft.calculate_metric(metric, y, prediction, protected, reference, sample_weight=weight.astype(float))
    want = ft.calculate_metric(metric, y[repeat], prediction[repeat], protected[repeat], reference[repeat])
    if metric == "SMD":
        # the deviation keeps the n / (n - 1) of the rows given, not of the repeated rows
        n, m = 30, repeat.size
        want = want * np.sqrt((n - 1) / n * m / (m - 1))
    assert got == pytest.approx(want)
