"""The diagnose engine behind the test suite."""

from ...utils.helper import unhash_list_dict
from ..base import EngineBase
from .accuracy import AccuracyTable
from .residual import ResidualAnalysis
from .residual_interpret import ResidualInterpret
from .residual_groups import ResidualGroupsTest
from .accuracy_by_slice import AccuracyBySlice
from .slicing_overfit import SlicingOverfit
from .reliability_by_slice import ReliabilityBySlice
from .slicing_robustness import SlicingRobustness
from .fairness_by_slice import FairnessBySlice
from .robustness import RobustnessTest
from .reliability import ReliabilityTest
from .resilience import ResilienceTest
from .fairness import FairnessTest
from .threshold_for_fairness import ThresholdForFairness
from .rebin_for_fairness import RebinForFairness


class Diagnoser(EngineBase):
    """Runs the diagnose methods of the test suite: each call builds the test on the
    dataset and the model and runs it with the keywords it receives, turned back into
    the caller's values first (lists and dicts arrive as hashable stand-ins).

    Parameters
    ----------
    dataset : DatasetStore
        The suite's dataset.
    model : ModelBase
        The suite's model, held by reference.
    """

    def diagnose_accuracy_table(self, *, train_dataset="train", test_dataset="test", metric=None):
        """Run `AccuracyTable` with these keywords and return its result."""
        return self._run(AccuracyTable, {
            "train_dataset": train_dataset, "test_dataset": test_dataset, "metric": metric,
        })

    def diagnose_residual_analysis(self, *, features=None, use_prediction=False, dataset="test",
                                   sample_size=2000, random_state=0):
        """Run `ResidualAnalysis` with these keywords and return its result."""
        return self._run(ResidualAnalysis, {
            "features": features, "use_prediction": use_prediction, "dataset": dataset,
            "sample_size": sample_size, "random_state": random_state,
        })

    def diagnose_residual_interpret(self, *, dataset="test", n_estimators=100, max_depth=2, xgb_kwargs=None):
        """Run `ResidualInterpret` with these keywords and return its result."""
        extra = unhash_list_dict(xgb_kwargs) or {}
        kwargs = {"dataset": dataset, "n_estimators": n_estimators, "max_depth": max_depth}
        # the collected keywords become keywords of the test again; the named
        # parameters were bound first, so they cannot clash
        kwargs.update(extra)
        return self._run(ResidualInterpret, kwargs)

    def diagnose_residual_groups(self, *, dataset="test", response_type="abs_residual", metric=None,
                                 n_clusters=10, cluster_method="pam", sample_size=2000, rf_n_estimators=100,
                                 rf_max_depth=5, random_state=0, n_repeats=10, perturb_features=None,
                                 perturb_method="normal", noise_level=0.1, alpha=0.1):
        """Run `ResidualGroupsTest` with these keywords and return its result."""
        return self._run(ResidualGroupsTest, {
            "dataset": dataset, "response_type": response_type, "metric": metric, "n_clusters": n_clusters,
            "cluster_method": cluster_method, "sample_size": sample_size, "rf_n_estimators": rf_n_estimators,
            "rf_max_depth": rf_max_depth, "random_state": random_state, "n_repeats": n_repeats,
            "perturb_features": perturb_features, "perturb_method": perturb_method,
            "noise_level": noise_level, "alpha": alpha,
        })

    def diagnose_accuracy_by_slice(self, *, features=None, dataset="test", metric=None, method="uniform",
                                   bins=10, n_estimators=1000, threshold=None):
        """Run `AccuracyBySlice` with these keywords and return its result."""
        return self._run(AccuracyBySlice, {
            "features": features, "dataset": dataset, "metric": metric, "method": method, "bins": bins,
            "n_estimators": n_estimators, "threshold": threshold,
        })

    def diagnose_slicing_overfit(self, *, features=None, train_dataset="train", test_dataset="test",
                                 metric=None, method="uniform", bins=10, n_estimators=1000, threshold=None):
        """Run `SlicingOverfit` with these keywords and return its result."""
        return self._run(SlicingOverfit, {
            "features": features, "train_dataset": train_dataset, "test_dataset": test_dataset,
            "metric": metric, "method": method, "bins": bins, "n_estimators": n_estimators,
            "threshold": threshold,
        })

    def diagnose_reliability_by_slice(self, *, features=None, train_dataset="test", test_dataset="test",
                                      test_size=0.5, method="uniform", bins=10, n_estimators=1000,
                                      threshold=None, metric="width", alpha=0.1, max_depth=5, random_state=0):
        """Run `ReliabilityBySlice` with these keywords and return its result."""
        return self._run(ReliabilityBySlice, {
            "features": features, "train_dataset": train_dataset, "test_dataset": test_dataset,
            "test_size": test_size, "method": method, "bins": bins, "n_estimators": n_estimators,
            "threshold": threshold, "metric": metric, "alpha": alpha, "max_depth": max_depth,
            "random_state": random_state,
        })

    def diagnose_slicing_robustness(self, *, features=None, dataset="test", method="uniform", bins=10,
                                    metric=None, n_estimators=1000, threshold=None, n_repeats=10,
                                    perturb_features=None, perturb_method="normal", noise_levels=0.1,
                                    random_state=0):
        """Run `SlicingRobustness` with these keywords and return its result."""
        return self._run(SlicingRobustness, {
            "features": features, "dataset": dataset, "method": method, "bins": bins, "metric": metric,
            "n_estimators": n_estimators, "threshold": threshold, "n_repeats": n_repeats,
            "perturb_features": perturb_features, "perturb_method": perturb_method,
            "noise_levels": noise_levels, "random_state": random_state,
        })

    def diagnose_fairness_by_slice(self, *, group_config, features=None, favorable_label=1, dataset="test",
                                   metric=None, method="uniform", bins=10, n_estimators=1000, threshold=None):
        """Run `FairnessBySlice` with these keywords and return its result."""
        return self._run(FairnessBySlice, {
            "group_config": group_config, "features": features, "favorable_label": favorable_label,
            "dataset": dataset, "metric": metric, "method": method, "bins": bins,
            "n_estimators": n_estimators, "threshold": threshold,
        })

    def diagnose_robustness(self, *, dataset="test", threshold=0.1, metric=None, n_repeats=10,
                            perturb_features=None, perturb_method="normal", noise_levels=0.1, random_state=0):
        """Run `RobustnessTest` with these keywords and return its result."""
        return self._run(RobustnessTest, {
            "dataset": dataset, "threshold": threshold, "metric": metric, "n_repeats": n_repeats,
            "perturb_features": perturb_features, "perturb_method": perturb_method,
            "noise_levels": noise_levels, "random_state": random_state,
        })

    def diagnose_reliability(self, *, train_dataset="test", test_dataset="test", test_size=0.5, alpha=0.1,
                             max_depth=5, width_threshold=0.1, random_state=0):
        """Run `ReliabilityTest` with these keywords and return its result."""
        return self._run(ReliabilityTest, {
            "train_dataset": train_dataset, "test_dataset": test_dataset, "test_size": test_size,
            "alpha": alpha, "max_depth": max_depth, "width_threshold": width_threshold,
            "random_state": random_state,
        })

    def diagnose_resilience(self, *, dataset="test", method="worst-sample", metric=None, alphas=None,
                            n_clusters=10, random_state=0):
        """Run `ResilienceTest` with these keywords and return its result."""
        return self._run(ResilienceTest, {
            "dataset": dataset, "method": method, "metric": metric, "alphas": alphas,
            "n_clusters": n_clusters, "random_state": random_state,
        })

    def diagnose_fairness(self, *, group_config, favorable_label=1, dataset="test", metric=None,
                          threshold=None):
        """Run `FairnessTest` with these keywords and return its result."""
        return self._run(FairnessTest, {
            "group_config": group_config, "favorable_label": favorable_label, "dataset": dataset,
            "metric": metric, "threshold": threshold,
        })

    def diagnose_threshold_for_fairness(self, *, group_config, favorable_label=1, dataset="test", metric=None,
                                        performance_metric=None, proba_cutoff=None):
        """Run `ThresholdForFairness` with these keywords and return its result."""
        kwargs = {"group_config": group_config, "favorable_label": favorable_label, "dataset": dataset, "metric": metric, "performance_metric": performance_metric, "proba_cutoff": proba_cutoff}
        if unhash_list_dict(proba_cutoff) is None:
            # the test's own default cut-offs apply, and are what it records
            del kwargs["proba_cutoff"]
        return self._run(ThresholdForFairness, kwargs)

    def diagnose_rebin_for_fairness(self, *, group_config, favorable_label=1, dataset="test", metric=None,
                                    performance_metric=None, binning_features=None, binning_method="uniform",
                                    bins=10):
        """Run `RebinForFairness` with these keywords and return its result."""
        return self._run(RebinForFairness, {
            "group_config": group_config, "favorable_label": favorable_label, "dataset": dataset,
            "metric": metric, "performance_metric": performance_metric, "binning_features": binning_features,
            "binning_method": binning_method, "bins": bins,
        })
