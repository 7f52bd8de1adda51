"""Quickstart: a built-in sample, a gradient-boosting model, a test suite, the local store and a report.

Run it with ``python examples/quickstart.py``. It loads the TaiwanCredit sample with a
train/test split, fits scikit-learn's gradient boosting through the wrapper, runs seven tests
of the suite (accuracy, permutation importance, accuracy by slice, robustness, reliability,
resilience and a LIME explanation) with settings small enough to take seconds, registers the
data summary and every result in the local tracking store (the folder named by the environment
variable MLFLOW_HOME, by default ~/plovix_mlflow) and exports them into report.html in the
current folder. Nothing is sent anywhere.
"""

from sklearn.ensemble import GradientBoostingClassifier

from plovix.data.dataset_store import DatasetStore
from plovix.models.wrappers.sklearn import PxSKLearnClassifier
from plovix.testsuite.validation_suite import ValidationSuite

# The tests of the suite, with small settings so that the example runs in seconds
TESTS = [
    ("diagnose_accuracy_table", {}),
    ("explain_pfi", {"sample_size": 1000, "n_repeats": 3}),
    ("diagnose_accuracy_by_slice", {"features": "PAY_1"}),
    ("diagnose_robustness", {"n_repeats": 3}),
    ("diagnose_reliability", {}),
    ("diagnose_resilience", {}),
    ("explain_lime", {"sample_index": 0}),
]


def main():
    ds = DatasetStore(name="TaiwanCredit")
    ds.load("TaiwanCredit")
    ds.set_target("FlagDefault")
    ds.set_random_split(test_ratio=0.2, random_state=0)

    X_train, y_train, _ = ds.get_X_y_data(dataset="train")
    model = PxSKLearnClassifier(GradientBoostingClassifier(n_estimators=60, max_depth=3, random_state=0),
                                name="GBM")
    model.fit(X_train, y_train.ravel())

    ts = ValidationSuite(dataset=ds, model=model, name="quickstart")
    results = [("data_summary", ds.summary(dataset="main"))]
    for method, kwargs in TESTS:
        results.append((method, getattr(ts, method)(**kwargs)))

    for name, result in results:
        ts.register(name=name, test_result=result, tags={"dataset": ds.name, "model": str(model.name)})
        print("registered", name)
    print(ts.list_registered_tests()[["Name", "Start Time"]].to_string(index=False))
    ts.export_report(path="report.html")
    print("report written to report.html")


if __name__ == "__main__":
    main()
