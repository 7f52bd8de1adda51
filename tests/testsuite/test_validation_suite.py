"""The suite's forwarding frame: keywords the engines receive, checks, guards and documentation."""

import importlib

import numpy as np
import pytest

from plovix.exceptions import ComparisonNotEnable, EmptyDataset, EmptyModel
from plovix.testsuite.validation_suite import ValidationSuite
from plovix.utils.helper import hash_list_dict, unhash_list_dict


class Spy:
    """Stands in for an engine: records every call and returns a fresh token."""

    def __init__(self):
        self.calls = []

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)

        def method(*args, **kwargs):
            self.calls.append((name, args, kwargs))
            return object()

        return method


DATASET, MODEL, MODELS = object(), object(), [object(), object()]


@pytest.fixture
def spied(shared_store):
    suite = ValidationSuite(dataset=DATASET, model=MODEL, models=MODELS, name="spy-suite")
    spies = {}
    for engine in ("explainer", "diagnoser", "comparer", "interpreter"):
        spies[engine] = Spy()
        setattr(suite, "_ValidationSuite__" + engine, spies[engine])
    return suite, spies


GROUP = {"g": {"feature": "sex", "protected": 1, "reference": 0}}

# method, engine, arguments given, every keyword the engine must receive (defaults
# filled), the names that arrive through hash_list_dict, and the documented member.
CASES = [
    ("explain_pfi", "explainer", {}, dict(dataset="test", n_repeats=10, random_state=0, sample_size=5000),
     (), "explain.pfi:PFIExplainer.run"),
    ("explain_hstatistic", "explainer", {}, dict(dataset="test", features=None, grid_resolution=10,
     percentiles=(0, 1), random_state=0, response_method="auto", sample_size=5000), (),
     "explain.hstatistic:HStatistics.run"),
    ("explain_pdp", "explainer", {}, dict(dataset="test", features=None, grid_resolution=20, percentiles=(0, 1),
     random_state=0, response_method="auto", sample_size=5000), (), "explain.pdp:PDPExplainer.run"),
    ("explain_ale", "explainer", {}, dict(dataset="test", features=None, grid_resolution=20, random_state=0,
     response_method="auto", sample_size=5000), (), "explain.ale:ALEExplainer.run"),
    ("explain_lime", "explainer", {"centered": 0}, dict(centered=0, dataset="test", random_state=0, sample_index=0),
     (), "explain.lime:LIMEExplainer.run"),
    ("explain_shap", "explainer", {}, dict(baseline_dataset="train", baseline_sample_index=None,
     baseline_sample_size=500, dataset="test", random_state=0, sample_index=0), (), "explain.shap:SHAPExplainer.run"),
    ("diagnose_accuracy_table", "diagnoser", {"metric": ["AUC"]}, dict(metric=["AUC"], test_dataset="test",
     train_dataset="train"), (), "diagnose.accuracy:AccuracyTable.run"),
    ("diagnose_residual_analysis", "diagnoser", {}, dict(dataset="test", features=None, random_state=0,
     sample_size=2000, use_prediction=False), (), "diagnose.residual:ResidualAnalysis.run"),
    ("diagnose_residual_interpret", "diagnoser", {"eta": 0.3}, dict(dataset="test", max_depth=2, n_estimators=100,
     xgb_kwargs={"eta": 0.3}), ("xgb_kwargs",), "diagnose.residual_interpret:ResidualInterpret.run"),
    ("diagnose_residual_groups", "diagnoser", {}, dict(alpha=0.1, cluster_method="pam", dataset="test", metric=None,
     n_clusters=10, n_repeats=10, noise_level=0.1, perturb_features=None, perturb_method="normal", random_state=0,
     response_type="abs_residual", rf_max_depth=5, rf_n_estimators=100, sample_size=2000), (),
     "diagnose.residual_groups:ResidualGroupsTest.run"),
    ("diagnose_accuracy_by_slice", "diagnoser", {"features": ["a", "b"], "bins": {"a": [0, 1]}},
     dict(bins={"a": [0, 1]}, dataset="test", features=["a", "b"], method="uniform", metric=None, n_estimators=1000,
          threshold=None), ("features", "bins"), "diagnose.accuracy_by_slice:AccuracyBySlice.run"),
    ("diagnose_slicing_overfit", "diagnoser", {}, dict(bins=10, features=None, method="uniform", metric=None,
     n_estimators=1000, test_dataset="test", threshold=None, train_dataset="train"), ("features", "bins"),
     "diagnose.slicing_overfit:SlicingOverfit.run"),
    ("diagnose_reliability_by_slice", "diagnoser", {}, dict(alpha=0.1, bins=10, features=None, max_depth=5,
     method="uniform", metric="width", n_estimators=1000, random_state=0, test_dataset="test", test_size=0.5,
     threshold=None, train_dataset="test"), ("features", "bins"),
     "diagnose.reliability_by_slice:ReliabilityBySlice.run"),
    ("diagnose_slicing_robustness", "diagnoser", {"perturb_features": ["a"]}, dict(bins=10, dataset="test",
     features=None, method="uniform", metric=None, n_estimators=1000, n_repeats=10, noise_levels=0.1,
     perturb_features=["a"], perturb_method="normal", random_state=0, threshold=None),
     ("features", "bins", "perturb_features", "noise_levels"), "diagnose.slicing_robustness:SlicingRobustness.run"),
    ("diagnose_fairness_by_slice", "diagnoser", {"group_config": GROUP, "bins": {"a": [0, 1]}},
     dict(bins={"a": [0, 1]}, dataset="test", favorable_label=1, features=None, group_config=GROUP,
          method="uniform", metric=None, n_estimators=1000, threshold=None), ("features", "group_config"),
     "diagnose.fairness_by_slice:FairnessBySlice.run"),
    ("diagnose_robustness", "diagnoser", {}, dict(dataset="test", metric=None, n_repeats=10, noise_levels=0.1,
     perturb_features=None, perturb_method="normal", random_state=0, threshold=0.1),
     ("perturb_features", "noise_levels"), "diagnose.robustness:RobustnessTest.run"),
    ("diagnose_reliability", "diagnoser", {}, dict(alpha=0.1, max_depth=5, random_state=0, test_dataset="test",
     test_size=0.5, train_dataset="test", width_threshold=0.1), (), "diagnose.reliability:ReliabilityTest.run"),
    ("diagnose_resilience", "diagnoser", {"alphas": (0.1, 0.2)}, dict(alphas=(0.1, 0.2), dataset="test",
     method="worst-sample", metric=None, n_clusters=10, random_state=0), (),
     "diagnose.resilience:ResilienceTest.run"),
    ("diagnose_fairness", "diagnoser", {"group_config": GROUP}, dict(dataset="test", favorable_label=1,
     group_config=GROUP, metric=None, threshold=None), ("group_config",), "diagnose.fairness:FairnessTest.run"),
    ("diagnose_threshold_for_fairness", "diagnoser", {"group_config": GROUP}, dict(dataset="test",
     favorable_label=1, group_config=GROUP, metric=None, performance_metric=None, proba_cutoff=None),
     ("group_config", "proba_cutoff"), "diagnose.threshold_for_fairness:ThresholdForFairness.run"),
    ("diagnose_rebin_for_fairness", "diagnoser", {"group_config": GROUP, "binning_features": ["a"]},
     dict(binning_features=["a"], binning_method="uniform", bins=10, dataset="test", favorable_label=1,
          group_config=GROUP, metric=None, performance_metric=None), ("group_config", "bins"),
     "diagnose.rebin_for_fairness:RebinForFairness.run"),
    ("compare_accuracy_table", "comparer", {}, dict(metric=None, test_dataset="test", train_dataset="train"),
     ("metric",), "compare.accuracy:CompareAccuracyTable.run"),
    ("compare_accuracy_by_slice", "comparer", {"features": "a"}, dict(bins=10, dataset="test", features="a",
     method="uniform", metric=None, n_estimators=1000, threshold=None), ("bins",),
     "compare.accuracy_by_slice:CompareAccuracyBySlice.run"),
    ("compare_slicing_overfit", "comparer", {"features": "a"}, dict(bins=10, features="a", method="uniform",
     metric=None, n_estimators=1000, test_dataset="test", threshold=None, train_dataset="train"), ("bins",),
     "compare.slicing_overfit:CompareSlicingOverfit.run"),
    ("compare_reliability_by_slice", "comparer", {"features": "a"}, dict(alpha=0.1, bins=10, features="a",
     max_depth=5, method="uniform", metric="width", n_estimators=1000, random_state=0, test_dataset="test",
     test_size=0.5, threshold=None, train_dataset="test"), ("bins",),
     "compare.reliability_by_slice:CompareReliabilityBySlice.run"),
    ("compare_slicing_robustness", "comparer", {"features": "a"}, dict(bins=10, dataset="test", features="a",
     method="uniform", metric=None, n_estimators=1000, n_repeats=10, noise_levels=0.1, perturb_features=None,
     perturb_method="normal", random_state=0, threshold=None), ("bins", "perturb_features", "noise_levels"),
     "compare.slicing_robustness:CompareSlicingRobustness.run"),
    ("compare_fairness_by_slice", "comparer", {"group_config": GROUP, "features": "a"}, dict(bins=10,
     dataset="test", favorable_label=1, features="a", group_config=GROUP, method="uniform", metric=None,
     n_estimators=1000, threshold=None), ("group_config", "bins"),
     "compare.fairness_by_slice:CompareFairnessBySlice.run"),
    ("compare_robustness", "comparer", {}, dict(dataset="test", metric=None, n_repeats=10, noise_levels=0.1,
     perturb_features=None, perturb_method="normal", random_state=0), ("perturb_features", "noise_levels"),
     "compare.robustness:CompareRobustness.run"),
    ("compare_reliability", "comparer", {}, dict(alpha=0.1, max_depth=5, random_state=0, test_dataset="test",
     test_size=0.5, train_dataset="test"), (), "compare.reliability:CompareReliability.run"),
    ("compare_resilience", "comparer", {}, dict(alphas=None, dataset="test", method="worst-sample", metric=None,
     n_clusters=10, random_state=0), (), "compare.resilience:CompareResilience.run"),
    ("compare_residual_groups", "comparer", {"perturb_features": ["a"]}, dict(alpha=0.1, cluster_method="pam",
     dataset="test", metric=None, n_clusters=10, n_repeats=10, noise_level=0.1, perturb_features=["a"],
     perturb_method="normal", random_state=0, response_type="abs_residual", rf_max_depth=5, rf_n_estimators=100,
     sample_size=2000), (), "compare.residual_groups:CompareResidualGroups.run"),
    ("compare_fairness", "comparer", {"group_config": GROUP}, dict(dataset="test", favorable_label=1,
     group_config=GROUP, metric=None, threshold=None), ("group_config",), "compare.fairness:CompareFairness.run"),
    ("get_main_effects", "interpreter", {}, {}, (), "interpret.fanova.base:InterpretFANOVA.get_main_effects"),
    ("get_interactions", "interpreter", {}, {}, (), "interpret.fanova.base:InterpretFANOVA.get_interactions"),
    ("interpret_effects", "interpreter", {"features": ("a", "b")}, dict(dataset="test", features=("a", "b"),
     grid_size=200), ("features",), "interpret.fanova.base:InterpretFANOVA.run_effects"),
    ("interpret_ei", "interpreter", {}, dict(dataset="test"), (), "interpret.fanova.base:InterpretFANOVA.run_ei"),
    ("interpret_local_effimp", "interpreter", {}, dict(dataset="test", sample_index=0), (),
     "interpret.fanova.base:InterpretFANOVA.run_local_effimp"),
    ("interpret_coef", "interpreter", {"features": ["a"]}, dict(features=["a"]), ("features",),
     "interpret.linear_model.base:InterpretLinearModel.run_coef"),
    ("interpret_fi", "interpreter", {}, dict(dataset="test"), (), "interpret.fanova.global_imp:GlobalFeatureImportance.run_fi"),
    ("interpret_local_imp", "interpreter", {"centered": "yes"}, dict(centered="yes", dataset="test", sample_index=0),
     (), "interpret.fanova.local_imp:LocalFeatureImportance.run_local_imp"),
    ("interpret_local_linear_fi", "interpreter", {}, dict(centered=True, dataset="test", sample_index=0), (),
     "interpret.fanova.local_linear_fi:LocalLinearFeatureImportance.run_local_linear_fi"),
    ("interpret_llm_digest", "interpreter", {}, dict(dataset="test"), (), "interpret.orvane.base:InterpretReLUDNN.run_llm_digest"),
    ("interpret_llm_pc", "interpreter", {}, dict(dataset="test"), (), "interpret.orvane.base:InterpretReLUDNN.run_llm_pc"),
    ("interpret_llm_trace", "interpreter", {}, dict(dataset="test", feature=None), (),
     "interpret.orvane.base:InterpretReLUDNN.run_llm_trace"),
    ("interpret_llm_spread", "interpreter", {}, dict(dataset="test", feature=None), (),
     "interpret.orvane.base:InterpretReLUDNN.run_llm_spread"),
    ("interpret_global_tree", "interpreter", {}, {}, (), "interpret.decision_tree:InterpretDecisionTree.run_global_tree"),
    ("interpret_local_tree", "interpreter", {}, dict(dataset="test", sample_index=0), (),
     "interpret.decision_tree:InterpretDecisionTree.run_local_tree"),
    ("interpret_local_moe_weights", "interpreter", {}, dict(dataset="test", sample_index=0), (),
     "interpret.moe:InterpretMoeFANOVA.run_local_moe_weights"),
    ("interpret_effects_moe_average", "interpreter", {"features": ("a", "b")}, dict(dataset="test",
     features=("a", "b"), grid_size=100, random_state=0, sample_size=5000), (),
     "interpret.moe:InterpretMoeFANOVA.run_effects_moe_average"),
    ("interpret_moe_cluster_analysis", "interpreter", {}, dict(dataset="test", metric=None), (),
     "interpret.moe:InterpretMoeFANOVA.run_cluster_analysis"),
]
IDS = [case[0] for case in CASES]


def _source(path):
    module, member = path.split(":")
    cls, attr = member.split(".")
    return getattr(getattr(importlib.import_module("plovix.testsuite." + module), cls), attr)


@pytest.mark.parametrize("method, engine, given, expected, hashed, source", CASES, ids=IDS)
def test_engine_receives_every_keyword_in_name_order(spied, method, engine, given, expected, hashed, source):
    suite, spies = spied
    result = getattr(suite, method)(**given)
    (name, args, kwargs), = spies[engine].calls
    assert name == method and args == ()
    assert list(kwargs) == sorted(expected)
    for key, value in expected.items():
        if key in hashed:
            # the engine gets the hashable stand-in and can restore the caller's value and type
            assert kwargs[key] == hash_list_dict(value)
            restored = unhash_list_dict(kwargs[key])
            assert restored == value and type(restored) is type(value)
        else:
            assert kwargs[key] == value and type(kwargs[key]) is type(value)
    assert result is not getattr(suite, method)(**given)


@pytest.mark.parametrize("method, engine, given, expected, hashed, source", CASES, ids=IDS)
def test_documentation_is_the_documented_operation(method, engine, given, expected, hashed, source):
    doc = getattr(ValidationSuite, method).__doc__
    assert doc == _source(source).__doc__
    assert doc.strip()


@pytest.mark.parametrize("method, name, given", [
    ("diagnose_reliability", "alpha", {}),
    ("diagnose_reliability", "width_threshold", {}),
    ("diagnose_reliability_by_slice", "test_size", {}),
    ("diagnose_residual_groups", "alpha", {}),
    ("diagnose_robustness", "threshold", {}),
    ("compare_reliability", "test_size", {}),
    ("compare_reliability_by_slice", "alpha", {"features": "a"}),
    ("compare_residual_groups", "alpha", {}),
])
def test_float_arguments_arrive_as_floats(spied, method, name, given):
    suite, spies = spied
    getattr(suite, method)(**given, **{name: 1})
    kwargs = [call[2] for spy in spies.values() for call in spy.calls][0]
    assert kwargs[name] == 1.0 and type(kwargs[name]) is float


def test_positional_arguments_follow_the_parameter_order(spied):
    suite, spies = spied
    suite.explain_pfi("train", 1000)
    suite.diagnose_slicing_robustness("a", "main", "quantile", 5)
    suite.compare_fairness(GROUP, 0)
    suite.interpret_local_tree("train", 7)
    assert spies["explainer"].calls[0][2]["dataset"] == "train"
    assert spies["explainer"].calls[0][2]["sample_size"] == 1000
    slicing = spies["diagnoser"].calls[0][2]
    assert (unhash_list_dict(slicing["features"]), slicing["dataset"], slicing["method"],
            unhash_list_dict(slicing["bins"])) == ("a", "main", "quantile", 5)
    assert spies["comparer"].calls[0][2]["favorable_label"] == 0
    assert spies["interpreter"].calls[0][2] == {"dataset": "train", "sample_index": 7}


@pytest.mark.parametrize("method, given, named", [
    ("explain_pfi", {"sample_size": True}, "sample_size"),
    ("explain_pfi", {"random_state": np.int64(1)}, "random_state"),
    ("explain_pfi", {"sample_size": 5.0}, "sample_size"),
    ("explain_pfi", {"dataset": None}, "dataset"),
    ("explain_hstatistic", {"percentiles": [0, 1]}, "percentiles"),
    ("explain_shap", {"baseline_sample_index": "3"}, "baseline_sample_index"),
    ("diagnose_residual_analysis", {"features": ("a", "b")}, "features"),
    ("diagnose_resilience", {"alphas": [0.1]}, "alphas"),
    ("diagnose_reliability_by_slice", {"metric": None}, "metric"),
    ("compare_accuracy_by_slice", {"features": ("a", "b")}, "features"),
    ("compare_accuracy_by_slice", {"features": "a", "metric": ["AUC"]}, "metric"),
    ("compare_reliability_by_slice", {"features": "a", "metric": None}, "metric"),
    ("compare_resilience", {"n_clusters": True}, "n_clusters"),
    ("interpret_local_imp", {"sample_index": np.int64(3)}, "sample_index"),
    ("interpret_moe_cluster_analysis", {"metric": ["MSE"]}, "metric"),
    ("interpret_effects_moe_average", {"features": "a", "sample_size": 50.0}, "sample_size"),
])
def test_type_refusals_come_before_the_emptiness_checks(shared_store, method, given, named):
    # no dataset, no model, no comparer: the wrong type is still what is reported
    bare = ValidationSuite(name="bare-suite")
    with pytest.raises(TypeError, match="Argument '%s' has incorrect type" % named):
        getattr(bare, method)(**given)


@pytest.mark.parametrize("method, given", [("diagnose_reliability", {"alpha": None}),
                                           ("compare_reliability", {"test_size": "0.5"})])
def test_float_refusals_are_type_errors_before_anything_else(shared_store, method, given):
    bare = ValidationSuite(name="bare-suite")
    with pytest.raises(TypeError):
        getattr(bare, method)(**given)


def test_call_shape_errors_name_the_method(shared_store):
    bare = ValidationSuite(name="bare-suite")
    with pytest.raises(TypeError, match="interpret_effects_moe_average"):
        bare.interpret_effects_moe_average()
    with pytest.raises(TypeError, match="get_main_effects"):
        bare.get_main_effects(1)
    with pytest.raises(TypeError, match="response_kwargs"):
        bare.diagnose_residual_groups(response_kwargs={})
    with pytest.raises(TypeError, match="diagnose_fairness"):
        bare.diagnose_fairness()


def test_guards_of_the_families(shared_store):
    bare = ValidationSuite(name="bare-suite")
    with pytest.raises(EmptyDataset, match="Dataset cannot be empty. Set the dataset using set_dataset"):
        bare.explain_pfi()
    only_models = ValidationSuite(dataset=DATASET, models=MODELS, name="bare-suite")
    with pytest.raises(EmptyModel, match="Model cannot be empty. Set the model using set_model"):
        only_models.interpret_fi()
    single = ValidationSuite(dataset=DATASET, model=MODEL, name="bare-suite")
    with pytest.raises(ComparisonNotEnable, match="Please enable model comparison by running the compare_models"):
        single.compare_accuracy_table()


def test_engines_follow_the_bound_objects(shared_store):
    suite = ValidationSuite(dataset=DATASET, model=MODEL, models=MODELS, name="bare-suite")
    comparer = suite._ValidationSuite__comparer
    assert comparer.dataset is DATASET and comparer.models is MODELS
    other = object()
    suite.set_model(other)
    assert suite.get_model() is other
    assert suite._ValidationSuite__explainer.model is other
    assert suite._ValidationSuite__comparer is not comparer and suite._ValidationSuite__comparer.models is MODELS
    # unbinding rebuilds nothing: single-model calls are refused, the comparer stays
    suite.set_dataset(None)
    with pytest.raises(EmptyDataset):
        suite.explain_pfi()
    assert suite._ValidationSuite__comparer.dataset is DATASET


@pytest.mark.parametrize("given, named", [({"name": None}, "name"), ({"models": (MODEL,)}, "models")])
def test_constructor_refuses_before_touching_the_store(shared_store, given, named):
    import mlflow

    before = len(mlflow.search_experiments()) if (shared_store / "plovix.db").exists() else 0
    with pytest.raises(TypeError, match="Argument '%s' has incorrect type" % named):
        ValidationSuite(**given)
    if before:
        assert len(mlflow.search_experiments()) == before


def test_bindings(shared_store):
    assert ValidationSuite.__init__.__defaults__ == (None, None, None, "testsuite")
    assert ValidationSuite.get_dataset.__doc__ == "Return the dataset object."
    assert list(ValidationSuite.explain_pfi.__annotations__.items()) == [
        ("dataset", "str"), ("sample_size", "int"), ("n_repeats", "int"), ("random_state", "int")]
    assert ValidationSuite.diagnose_reliability.__defaults__ == ("test", "test", 0.5, 0.1, 5, 0.1, 0)
    assert ValidationSuite.explain_pfi.__qualname__ == "ValidationSuite.explain_pfi"
    assert hasattr(ValidationSuite, "_ValidationSuite__check_compare")
    assert not hasattr(ValidationSuite, "__check_compare")
    assert ValidationSuite.__init__.__annotations__["models"] == "List[base.ModelBase]"
