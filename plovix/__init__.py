"""plovix: validation of machine-learning models on tabular data, from notebooks and scripts.

Where things are:

- ``plovix.data.dataset_store.DatasetStore``: a dataset with its feature description and
  train/test split, loaded from a data frame (``load_dataframe``) or a built-in sample
  (``load("TaiwanCredit")``), with the data tools (summary, exploration, preprocessing,
  feature selection, outliers, drift).
- ``plovix.models``: the model classes (``PxSKLearnRegressor``, ``PxXGBClassifier``,
  ``PxGLMLeafBoostRegressor``, ``PxElasticNet`` ...) and ``ModelShelf``, which trains, ranks and
  registers models; ``plovix.models.tune`` holds the hyper-parameter searches.
- ``plovix.testsuite.validation_suite.ValidationSuite``: the tests of one dataset and one or more
  models (``explain_*``, ``diagnose_*``, ``compare_*``, ``interpret_*``), their registration in the
  tracking store and the HTML report (``export_report``).
- ``plovix.dashboard.experiment.Experiment``: the notebook dashboard; its launchers
  (``data_summary()``, ``model_train()``, ``model_test()`` ...) open the panels.
- ``plovix.utils.mlflow``: the local tracking store (``get_mlflow_home``, ``set_mlflow_home``,
  ``clear_mlflow_home``); ``plovix.utils.settings`` and ``plovix.utils.threads`` the settings.

Charts are option trees of the companion package ``vistana``. The neural-tree models need the
extra ``plovix[torch]``, the Optuna search the extra ``plovix[optuna]``.
"""

from importlib.metadata import PackageNotFoundError, version as _version


def _keep_telemetry_off():
    """Turn the tracking library's usage reports off unless the user chose for themselves.

    Nothing of the store leaves the machine by default. The library reads the switch when it is
    imported, which plovix's modules do after this; were it loaded already, the reporting client
    it made is dropped (a client sends nothing before its first recorded call).
    """
    import os
    import sys

    if "MLFLOW_DISABLE_TELEMETRY" in os.environ:
        return
    os.environ["MLFLOW_DISABLE_TELEMETRY"] = "true"
    telemetry = sys.modules.get("mlflow.telemetry")
    if telemetry is not None:
        telemetry.set_telemetry_client()


_keep_telemetry_off()

try:
    __version__ = _version("plovix")
except PackageNotFoundError:  # a source tree that was never installed
    __version__ = "0+unknown"

del PackageNotFoundError, _version
