"""Every interpret_* method of the suite on each model family, and every chart kind saved as a picture."""

import numpy as np
import pytest

from plovix.exceptions import ModelNotSupported
from plovix.testsuite.validation_suite import ValidationSuite

FANOVA = {"get_main_effects": list, "get_interactions": list,
          "interpret_effects": "interpret_effect", "interpret_ei": "interpret_ei", "interpret_fi": "interpret_ei",
          "interpret_local_imp": "interpret_fi_local", "interpret_local_effimp": "interpret_local_effimp"}
ANSWERS = {
    "xgb": FANOVA,
    "glm": FANOVA,
    "linear": {"get_main_effects": list, "get_interactions": list, "interpret_effects": "interpret_effect",
               "interpret_ei": "interpret_ei", "interpret_fi": "interpret_ei", "interpret_coef": "interpret_glm_coef",
               "interpret_local_linear_fi": "interpret_local_linear_fi"},
    "moe": {"get_main_effects": list, "get_interactions": list, "interpret_effects": "interpret_effects",
            "interpret_ei": "interpret_ei", "interpret_fi": "interpret_fi", "interpret_local_imp": "interpret_local_imp",
            "interpret_local_effimp": "interpret_local_effimp",
            "interpret_local_moe_weights": "interpret_local_moe_weights",
            "interpret_effects_moe_average": "interpret_effects_moe_average",
            "interpret_moe_cluster_analysis": "interpret_cluster_analysis"},
    "relu": {"interpret_fi": "interpret_ei", "interpret_local_linear_fi": "interpret_local_linear_fi",
             "interpret_llm_trace": "llm_trace", "interpret_llm_spread": "llm_spread",
             "interpret_llm_digest": "llm_digest", "interpret_llm_pc": "llm_pc"},
    "tree": {"interpret_global_tree": "interpret_tree_global", "interpret_local_tree": "interpret_tree_local"},
}
ARGS = {"interpret_effects": {"features": "x0", "grid_size": 10}, "interpret_llm_trace": {"feature": "x0"},
        "interpret_llm_spread": {"feature": "x1"},
        "interpret_effects_moe_average": {"features": "x0", "grid_size": 10, "sample_size": 50}}
METHODS = sorted({m for answers in ANSWERS.values() for m in answers})


@pytest.fixture(scope="module")
def suites(reg_models, reg_store):
    return {kind: ValidationSuite(dataset=reg_store, model=model) for kind, model in reg_models.items()}


@pytest.mark.parametrize("kind", sorted(ANSWERS))
def test_each_family_answers_its_methods_and_refuses_the_others(suites, kind):
    suite = suites[kind]
    for method in METHODS:
        expected = ANSWERS[kind].get(method)
        call = getattr(suite, method)
        if expected is None:
            with pytest.raises(ModelNotSupported, match="%s is not supported for " % method):
                call(**ARGS.get(method, {}))
        elif expected is list:
            assert isinstance(call(), list)
        else:
            assert call(**ARGS.get(method, {})).key == expected


def test_models_that_cannot_be_interpreted_still_build_a_suite(reg_store):
    from sklearn.linear_model import Ridge
    from plovix.models.wrappers.builtin.xgboost import PxXGBRegressor
    from plovix.models.wrappers.sklearn import PxSKLearnRegressor
    # the model's own refusal reaches the caller at the first interpret call, not at construction
    deep = ValidationSuite(dataset=reg_store, model=PxXGBRegressor(name="deep"))
    with pytest.raises(ValueError, match="Does not support max_depth > 2."):
        deep.interpret_fi()
    plain = ValidationSuite(dataset=reg_store, model=PxSKLearnRegressor(Ridge(), name="ridge"))
    with pytest.raises(ModelNotSupported, match="interpret_ei is not supported for PxSKLearnRegressor."):
        plain.interpret_ei()


def test_the_host_is_built_once(suites, reg_models, monkeypatch):
    suite = ValidationSuite(dataset=suites["xgb"]._ValidationSuite__dataset, model=reg_models["xgb"])
    calls = []
    original = type(reg_models["xgb"]).interpret

    def counting(self, dataset):
        calls.append(dataset)
        return original(self, dataset)

    monkeypatch.setattr(type(reg_models["xgb"]), "interpret", counting)
    suite.interpret_fi()
    suite.interpret_effects(features=("x0", "x1"), grid_size=4)
    assert len(calls) == 1


def test_moe_average_over_every_row_through_the_suite(suites, reg_models, reg_store):
    from plovix.testsuite.interpret.moe import InterpretMoeFANOVA

    got = suites["moe"].interpret_effects_moe_average(features="x0", grid_size=8, sample_size=None)
    assert got.inputs["sample_size"] is None
    direct = InterpretMoeFANOVA(reg_store, reg_models["moe"]).run_effects_moe_average(features="x0", grid_size=8,
                                                                                      sample_size=None)
    np.testing.assert_allclose(got.value["Effect"], direct.value["Effect"], rtol=1e-12)


def test_moe_results_are_keyed_by_decimal_texts(suites):
    assert list(suites["moe"].interpret_local_effimp().value) == ["0", "1"]


def test_every_chart_kind_saves_as_a_picture(suites, tmp_path, picture_check):
    charts = [
        suites["xgb"].interpret_effects(features="x0", grid_size=20),
        suites["xgb"].interpret_effects(features="c"),
        suites["glm"].interpret_effects(features=("x0", "x1"), grid_size=8),
        suites["xgb"].interpret_ei(),
        suites["glm"].interpret_local_effimp(),
        suites["linear"].interpret_coef(),
        suites["relu"].interpret_llm_trace(feature="x0", ),
        suites["relu"].interpret_llm_pc(),
        suites["tree"].interpret_local_tree(),
        suites["moe"].interpret_effects_moe_average(features=("x0", "x1"), grid_size=6),
        suites["moe"].interpret_local_moe_weights(),
        suites["moe"].interpret_moe_cluster_analysis(),
    ]
    for k, result in enumerate(charts):
        result.plot_save(file_name=str(tmp_path / ("chart%d" % k)), figsize=(5, 4))
    saved = sorted(p.name for p in tmp_path.iterdir())
    assert len(saved) == len(charts)
    for k, result in enumerate(charts):
        one = "chart_id" in result.options
        for path in [tmp_path / ("chart%d.png" % k)] if one else tmp_path.glob("chart%d-*.png" % k):
            picture_check(path, 500, 400, result.options if one else None)
