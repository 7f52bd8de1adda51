"""Constants shared by every subsystem."""

NUMERICAL = "numerical"
CATEGORICAL = "categorical"
MIXED = "mixed"
DATE = "date"

REGRESSION = "Regression"
CLASSIFICATION = "Classification"

REGRESSION_METRICS = ["MSE", "MAE", "R2"]
CLASSIFICATION_METRICS = ["ACC", "AUC", "F1", "LogLoss", "Brier"]

# Tag keys of the tracking store; kept free of quote characters because they
# are used inside MLflow search filters.
PLOVIX_MODEL_TAG = "plovix.model"
PLOVIX_TEST_TAG = "plovix.test"
PLOVIX_DATASET_TAG = "plovix.dataset"
# Tag key of a run whose files are still being written; a run that keeps it (its
# process ended first) is no registration.
PLOVIX_PENDING_TAG = "plovix.pending"

# Default performance metric per task type when a test is given none.
REGRESSION_METRIC_DEFAULT = "MSE"
CLASSIFICATION_METRIC_DEFAULT = "AUC"
