"""The four engines: which test they build, and the keywords its operation receives."""

import pytest

import plovix.testsuite.compare.base as compare_base
import plovix.testsuite.diagnose.base as diagnose_base
import plovix.testsuite.explain.base as explain_base
import plovix.testsuite.interpret.base as interpret_base
from plovix.exceptions import ModelNotSupported
from plovix.testsuite.compare.base import Comparer
from plovix.testsuite.diagnose.base import Diagnoser
from plovix.testsuite.explain.base import Explainer
from plovix.testsuite.interpret.base import Interpreter
from plovix.utils.helper import hash_list_dict

DATASET, MODEL = object(), object()


def recorder(log):
    class Recording:
        def __init__(self, *args, **kwargs):
            log.append(("init", args, kwargs))

        def run(self, **kwargs):
            log.append(("run", (), kwargs))
            return ("result", len(log))

    return Recording


GROUP = {"g": {"feature": "sex", "protected": 1, "reference": 0}}

CASES = [
    (explain_base, Explainer, "explain_pfi", "PFIExplainer", {}, dict(dataset="test", sample_size=5000, n_repeats=10,
     random_state=0)),
    (explain_base, Explainer, "explain_ale", "ALEExplainer", {}, dict(features=None, dataset="test", sample_size=5000,
     grid_resolution=20, response_method="auto", random_state=0)),
    (diagnose_base, Diagnoser, "diagnose_accuracy_by_slice", "AccuracyBySlice",
     dict(features=hash_list_dict(["a", "b"]), bins=hash_list_dict({"a": [0, 1]})),
     dict(features=["a", "b"], dataset="test", metric=None, method="uniform", bins={"a": [0, 1]},
          n_estimators=1000, threshold=None)),
    (diagnose_base, Diagnoser, "diagnose_residual_interpret", "ResidualInterpret",
     dict(xgb_kwargs=hash_list_dict({"eta": 0.3})), dict(dataset="test", n_estimators=100, max_depth=2, eta=0.3)),
    (diagnose_base, Diagnoser, "diagnose_threshold_for_fairness", "ThresholdForFairness",
     dict(group_config=hash_list_dict(GROUP), proba_cutoff=hash_list_dict(None)),
     dict(group_config=GROUP, favorable_label=1, dataset="test", metric=None, performance_metric=None)),
    (diagnose_base, Diagnoser, "diagnose_threshold_for_fairness", "ThresholdForFairness",
     dict(group_config=hash_list_dict(GROUP), proba_cutoff=hash_list_dict([0.2, 0.5])),
     dict(group_config=GROUP, favorable_label=1, dataset="test", metric=None, performance_metric=None,
          proba_cutoff=[0.2, 0.5])),
    (compare_base, Comparer, "compare_robustness", "CompareRobustness", dict(noise_levels=hash_list_dict(1)),
     dict(dataset="test", metric=None, n_repeats=10, perturb_features=None, perturb_method="normal",
          noise_levels=1.0, random_state=0)),
    (compare_base, Comparer, "compare_fairness", "CompareFairness", dict(group_config=hash_list_dict(GROUP)),
     dict(group_config=GROUP, favorable_label=1, dataset="test", metric=None, threshold=None)),
]


@pytest.mark.parametrize("module, engine, method, target, given, expected", CASES,
                         ids=[c[2] + "-" + str(i) for i, c in enumerate(CASES)])
def test_engine_builds_the_test_and_runs_it_with_plain_values(monkeypatch, module, engine, method, target, given,
                                                              expected):
    log = []
    monkeypatch.setattr(module, target, recorder(log))
    second = [MODEL] if engine is Comparer else MODEL
    result = getattr(engine(DATASET, second), method)(**given)
    (kind, args, kwargs), (run, _, run_kwargs) = log
    assert kind == "init" and args[0] is DATASET and args[1] is second and kwargs == {}
    assert run_kwargs == expected
    for key, value in expected.items():
        assert type(run_kwargs[key]) is type(value)
    assert result == ("result", 2)


def test_caller_configuration_is_not_changed_by_the_test(monkeypatch):
    seen = []

    class Mutating:
        def __init__(self, dataset, model):
            pass

        def run(self, group_config, **kwargs):
            group_config["g"]["Threshold"] = 0.8
            seen.append(group_config)

    monkeypatch.setattr(diagnose_base, "FairnessTest", Mutating)
    config = {"g": {"feature": "sex", "protected": 1, "reference": 0}}
    Diagnoser(DATASET, MODEL).diagnose_fairness(group_config=hash_list_dict(config))
    assert "Threshold" not in config["g"] and seen[0]["g"]["Threshold"] == 0.8


def test_engine_errors_reach_the_caller(monkeypatch):
    class Failing:
        def __init__(self, dataset, model):
            pass

        def run(self, **kwargs):
            raise KeyError("no such split")

    monkeypatch.setattr(explain_base, "SHAPExplainer", Failing)
    with pytest.raises(KeyError, match="no such split"):
        Explainer(DATASET, MODEL).explain_shap()


class Host:
    def __init__(self, log, *args):
        self.log = log
        log.append(("host", args))

    def __getattr__(self, name):
        if not name.startswith("run_") and name not in ("get_main_effects",):
            raise AttributeError(name)

        def operation(**kwargs):
            self.log.append((name, kwargs))
            return name

        return operation


def _model(class_name, with_interpret=False, log=None):
    members = {}
    if with_interpret:
        members["interpret"] = lambda self, dataset: Host(log, dataset)
    return type(class_name, (), members)()


@pytest.mark.parametrize("class_name, host_name", [("PxDecisionTreeClassifier", "InterpretDecisionTree"),
                                                    ("PxMoERegressor", "InterpretMoeFANOVA")])
def test_interpreter_picks_the_host_by_model_kind(monkeypatch, class_name, host_name):
    log = []
    monkeypatch.setattr(interpret_base, host_name, lambda dataset, model: Host(log, dataset, model))
    model = _model(class_name)
    engine = Interpreter(DATASET, model)
    assert engine.interpret_local_tree(dataset="train", sample_index=3) == "run_local_tree"
    assert engine.interpret_fi(dataset="test") == "run_fi"
    assert log == [("host", (DATASET, model)), ("run_local_tree", {"dataset": "train", "sample_index": 3}),
                   ("run_fi", {"dataset": "test"})]


def test_interpreter_uses_the_model_own_interpretation_once():
    log = []
    engine = Interpreter(DATASET, _model("PxXGBRegressor", with_interpret=True, log=log))
    engine.interpret_effects(features=hash_list_dict(["a"]), dataset="test", grid_size=10)
    engine.interpret_llm_spread(feature="a", dataset="train")
    engine.get_main_effects()
    assert log == [("host", (DATASET,)),
                   ("run_effects", {"features": ["a"], "dataset": "test", "grid_size": 10}),
                   ("run_llm_spread", {"dataset": "train"}),
                   ("get_main_effects", {})]


def test_interpreter_refuses_what_the_model_cannot_answer():
    engine = Interpreter(DATASET, _model("PxSKLearnRegressor"))
    with pytest.raises(ModelNotSupported, match="interpret_fi is not supported for PxSKLearnRegressor."):
        engine.interpret_fi()
    tree = Interpreter(DATASET, _model("PxXGBRegressor", with_interpret=True, log=[]))
    with pytest.raises(ModelNotSupported, match="get_interactions is not supported for PxXGBRegressor."):
        tree.get_interactions()
    with pytest.raises(ValueError, match="feature must be given"):
        tree.interpret_llm_trace(dataset="test")
