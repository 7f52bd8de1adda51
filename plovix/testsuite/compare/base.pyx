"""The compare engine behind the test suite."""

from ...utils.helper import unhash_list_dict
from .accuracy import CompareAccuracyTable
from .accuracy_by_slice import CompareAccuracyBySlice
from .slicing_overfit import CompareSlicingOverfit
from .reliability_by_slice import CompareReliabilityBySlice
from .slicing_robustness import CompareSlicingRobustness
from .fairness_by_slice import CompareFairnessBySlice
from .robustness import CompareRobustness
from .reliability import CompareReliability
from .resilience import CompareResilience
from .residual_groups import CompareResidualGroups
from .fairness import CompareFairness


def _values(kwargs):
    # the test receives the caller's own values: lists stay lists, dicts dicts
    return {name: unhash_list_dict(value) for name, value in kwargs.items()}


class Comparer:
    """Runs the compare methods of the test suite: each call builds the comparison on the
    dataset and the list of models and runs it with the keywords it receives, turned
    back into the caller's values first.

    Parameters
    ----------
    dataset : DatasetStore
        The suite's dataset.
    models : list of ModelBase
        The suite's list of models, held by reference.
    """

    def __init__(self, dataset, models):
        self.dataset = dataset
        self.models = models

    def _run(self, test_class, kwargs):
        return test_class(self.dataset, self.models).run(**_values(kwargs))

    def compare_accuracy_table(self, *, train_dataset="train", test_dataset="test", metric=None):
        """Run `CompareAccuracyTable` with these keywords and return its result."""
        return self._run(CompareAccuracyTable, {
            "train_dataset": train_dataset, "test_dataset": test_dataset, "metric": metric,
        })

    def compare_accuracy_by_slice(self, *, features, dataset="test", method="uniform", bins=10, metric=None,
                                  n_estimators=1000, threshold=None):
        """Run `CompareAccuracyBySlice` with these keywords and return its result."""
        return self._run(CompareAccuracyBySlice, {
            "features": features, "dataset": dataset, "method": method, "bins": bins, "metric": metric,
            "n_estimators": n_estimators, "threshold": threshold,
        })

    def compare_slicing_overfit(self, *, features, train_dataset="train", test_dataset="test", metric=None,
                                method="uniform", bins=10, n_estimators=1000, threshold=None):
        """Run `CompareSlicingOverfit` with these keywords and return its result."""
        return self._run(CompareSlicingOverfit, {
            "features": features, "train_dataset": train_dataset, "test_dataset": test_dataset,
            "metric": metric, "method": method, "bins": bins, "n_estimators": n_estimators,
            "threshold": threshold,
        })

    def compare_reliability_by_slice(self, *, features, train_dataset="test", test_dataset="test",
                                     test_size=0.5, method="uniform", bins=10, n_estimators=1000,
                                     threshold=None, metric="width", alpha=0.1, max_depth=5, random_state=0):
        """Run `CompareReliabilityBySlice` with these keywords and return its result."""
        return self._run(CompareReliabilityBySlice, {
            "features": features, "train_dataset": train_dataset, "test_dataset": test_dataset,
            "test_size": test_size, "method": method, "bins": bins, "n_estimators": n_estimators,
            "threshold": threshold, "metric": metric, "alpha": alpha, "max_depth": max_depth,
            "random_state": random_state,
        })

    def compare_slicing_robustness(self, *, features, dataset="test", metric=None, method="uniform", bins=10,
                                   n_estimators=1000, threshold=None, n_repeats=10, perturb_features=None,
                                   perturb_method="normal", noise_levels=0.1, random_state=0):
        """Run `CompareSlicingRobustness` with these keywords and return its result."""
        return self._run(CompareSlicingRobustness, {
            "features": features, "dataset": dataset, "metric": metric, "method": method, "bins": bins,
            "n_estimators": n_estimators, "threshold": threshold, "n_repeats": n_repeats,
            "perturb_features": perturb_features, "perturb_method": perturb_method,
            "noise_levels": noise_levels, "random_state": random_state,
        })

    def compare_fairness_by_slice(self, *, group_config, features, favorable_label=1, dataset="test",
                                  metric=None, method="uniform", bins=10, n_estimators=1000, threshold=None):
        """Run `CompareFairnessBySlice` with these keywords and return its result."""
        return self._run(CompareFairnessBySlice, {
            "group_config": group_config, "features": features, "favorable_label": favorable_label,
            "dataset": dataset, "metric": metric, "method": method, "bins": bins,
            "n_estimators": n_estimators, "threshold": threshold,
        })

    def compare_robustness(self, *, dataset="test", metric=None, n_repeats=10, perturb_features=None,
                           perturb_method="normal", noise_levels=0.1, random_state=0):
        """Run `CompareRobustness` with these keywords and return its result."""
        levels = unhash_list_dict(noise_levels)
        if type(levels) is int:
            # a whole-number level is one level, as a float would be
            levels = float(levels)
        kwargs = {"dataset": dataset, "metric": metric, "n_repeats": n_repeats, "perturb_features": perturb_features, "perturb_method": perturb_method, "noise_levels": noise_levels, "random_state": random_state}
        kwargs["noise_levels"] = levels
        return self._run(CompareRobustness, kwargs)

    def compare_reliability(self, *, train_dataset="test", test_dataset="test", test_size=0.5, alpha=0.1,
                            max_depth=5, random_state=0):
        """Run `CompareReliability` with these keywords and return its result."""
        return self._run(CompareReliability, {
            "train_dataset": train_dataset, "test_dataset": test_dataset, "test_size": test_size,
            "alpha": alpha, "max_depth": max_depth, "random_state": random_state,
        })

    def compare_resilience(self, *, dataset="test", method="worst-sample", metric=None, alphas=None,
                           n_clusters=10, random_state=0):
        """Run `CompareResilience` with these keywords and return its result."""
        return self._run(CompareResilience, {
            "dataset": dataset, "method": method, "metric": metric, "alphas": alphas,
            "n_clusters": n_clusters, "random_state": random_state,
        })

    def compare_residual_groups(self, *, dataset="test", response_type="abs_residual", metric=None,
                                n_clusters=10, cluster_method="pam", sample_size=2000, rf_n_estimators=100,
                                rf_max_depth=5, random_state=0, n_repeats=10, perturb_features=None,
                                perturb_method="normal", noise_level=0.1, alpha=0.1):
        """Run `CompareResidualGroups` with these keywords and return its result."""
        return self._run(CompareResidualGroups, {
            "dataset": dataset, "response_type": response_type, "metric": metric, "n_clusters": n_clusters,
            "cluster_method": cluster_method, "sample_size": sample_size, "rf_n_estimators": rf_n_estimators,
            "rf_max_depth": rf_max_depth, "random_state": random_state, "n_repeats": n_repeats,
            "perturb_features": perturb_features, "perturb_method": perturb_method,
            "noise_level": noise_level, "alpha": alpha,
        })

    def compare_fairness(self, *, group_config, favorable_label=1, dataset="test", metric=None,
                         threshold=None):
        """Run `CompareFairness` with these keywords and return its result."""
        return self._run(CompareFairness, {
            "group_config": group_config, "favorable_label": favorable_label, "dataset": dataset,
            "metric": metric, "threshold": threshold,
        })
