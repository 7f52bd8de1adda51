"""The model catalogue: invariants over every entry, and the converters it uses."""

import numpy as np
import pytest

from plovix.dashboard.panels import component
from plovix.dashboard.panels.base import BasePanel
from plovix.dashboard.panels.config import (
    MODEL_DICT,
    MODEL_NAME_DICT,
    MODEL_NAME_GENERAL,
    MODEL_PARAM_DICT,
    MONOTONE_PARAMS,
    positive_int_tuple,
    str_to_bool,
)

MONOTONE_CLASSES = ["PxXGBRegressor", "PxXGBClassifier", "PxLGBMRegressor", "PxLGBMClassifier",
                    "PxMoERegressor", "PxMoEClassifier"]


def test_tables_fit_together():
    names = list(MODEL_NAME_GENERAL.values())
    assert names[0] == "XGBoost" and len(set(names)) == len(names)
    assert set(MODEL_NAME_DICT) == set(MODEL_NAME_GENERAL)
    for pair in MODEL_NAME_DICT.values():
        for key in pair:
            assert key in MODEL_DICT and key in MODEL_PARAM_DICT
    for key, cls in MODEL_DICT.items():
        assert cls.__name__ == key
        model = cls()
        assert hasattr(model, "name") and hasattr(model, "set_params")


def test_parameter_descriptions():
    for key, entry in MODEL_PARAM_DICT.items():
        names = list(entry)
        if names:
            assert entry[names[0]]["type"] is not list, key
        for name, description in entry.items():
            assert {"default", "type", "info"} <= set(description), (key, name)
            if description["type"] is list:
                assert description["default"] == []
        if key in MONOTONE_CLASSES:
            assert tuple(names[-2:]) == MONOTONE_PARAMS
            assert all(entry[name]["type"] is list for name in MONOTONE_PARAMS)


def test_every_default_renders_and_its_widget_converts_back():
    panel = BasePanel()
    for key, entry in MODEL_PARAM_DICT.items():
        for name, description in entry.items():
            panel.render_param(description["default"], description["type"])
            widget = component.get_param_widget(label=name, default=description["default"],
                                                type=description["type"], info=description["info"])
            value = widget.v_model
            if description["type"] is list:
                assert value == []
            elif value != "None":
                description["type"](value)


@pytest.mark.parametrize("text, expected", [("True", True), ("false", False), (" TRUE ", True), (False, False)])
def test_str_to_bool(text, expected):
    assert str_to_bool(text) is expected


@pytest.mark.parametrize("bad", ["yes", "", "1"])
def test_str_to_bool_refuses_other_text(bad):
    with pytest.raises(ValueError):
        str_to_bool(bad)


@pytest.mark.parametrize("text, expected", [("(20, 10)", (20, 10)), ("5", (5,)), ("[3]", (3,))])
def test_positive_int_tuple(text, expected):
    assert positive_int_tuple(text) == expected


@pytest.mark.parametrize("bad", ["(0, 2)", "(1.5,)", "()", "__import__('os')", "abc"])
def test_positive_int_tuple_refuses(bad):
    with pytest.raises(ValueError):
        positive_int_tuple(bad)


def test_monotone_classes_take_the_constraints_the_training_panel_builds():
    X = np.random.default_rng(0).normal(size=(80, 3))
    y = X[:, 0] - X[:, 1]
    for key in ("PxXGBRegressor", "PxLGBMRegressor", "PxMoERegressor"):
        if key not in MODEL_DICT:
            continue
        extra = {"verbose": -1} if key == "PxLGBMRegressor" else {}
        model = MODEL_DICT[key](n_estimators=5, max_depth=2, monotone_constraints=(1, -1, 0), **extra)
        model.fit(X, y)
        grid = np.zeros((20, 3))
        grid[:, 0] = np.linspace(-2, 2, 20)
        assert np.all(np.diff(model.predict(grid)) >= -1e-9), key
