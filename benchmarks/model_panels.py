"""Training from the model training panel against a direct `fit` of the same model.

A press of "Train" renders the parameter fields, builds the model, adds it to the panel's
model shelf, fits it on the train split, scores it on the train and test splits (the shelf's
log) and redraws the trained leaderboard. The peer is the same model class, built with the
same keyword arguments and fitted on the same train split. The panel's fixed overhead beyond
the fit is printed too (the shelf's scoring is part of it).

Run with the installed build: python benchmarks/model_panels.py
"""

import os
import tempfile
import time

os.environ.setdefault("MLFLOW_HOME", tempfile.mkdtemp(prefix="plovix-bench-"))

from _panels import demo_experiment  # noqa: E402
from plovix.dashboard.panels import ZooBoard  # noqa: E402
from plovix.dashboard.panels.config import MODEL_DICT  # noqa: E402

REPEATS = 3
FAMILIES = [("XGBoost", {"n_estimators": "200"}), ("GLM", {}), ("Decision Tree", {"max_depth": "4"})]


def best(func):
    times = []
    for _ in range(REPEATS):
        start = time.perf_counter()
        func()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    exp, _ = demo_experiment("bench-panels")
    panel = ZooBoard(exp)
    panel.show_panel()
    X, y, w = panel.ds.get_X_y_data(dataset="train")
    print("rows in the train split: %d" % X.shape[0])
    print("%-15s %10s %10s %8s %12s" % ("family", "panel s", "fit s", "ratio", "overhead s"))
    for display, params in FAMILIES:
        panel.model_type_select.v_model = display
        panel.change_model_type(None, "change", display)
        names = list(panel.model_param_dict[panel.model_obj])
        for key, value in params.items():
            panel.initial_params[names.index(key)].v_model = value
        panel.name_wid.v_model = "bench"
        kwargs = panel._render_params()

        def press():
            panel.train_btn.fire_event("click", None)

        def direct():
            MODEL_DICT[panel.model_obj](**kwargs).fit(X, y, sample_weight=w)

        panel_time = best(press)
        fit_time = best(direct)
        print("%-15s %10.3f %10.3f %8.2f %12.3f" % (display, panel_time, fit_time, panel_time / fit_time,
                                                     panel_time - fit_time))


if __name__ == "__main__":
    main()
