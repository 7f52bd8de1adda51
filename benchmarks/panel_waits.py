"""Panel open and action times beside the engine call alone, for the waits a user sees longest.

- the UMAP tab of the multivariate panel, its first run in the process (UMAP compiles its
  functions then) and a later one, against `ExploreUMAP.run` with the same settings;
- the comparison panel's open (cold: reading the dataset and the models from the store, and a
  later one, which copies what an earlier panel read) and a press adding a third model, against the comparison of
  the shown tab (`compare_accuracy_table`) with the same models;
- the weakness panel switched to "Reliability", against `WeakSpots.slicing_diagnose` with the
  same settings.

The ratio is panel / engine; the panel's overhead beyond the engine is printed too. The engine
runs after the panel, so that both read models and splits already in memory.

Run with the installed build: python benchmarks/panel_waits.py
"""

import contextlib
import os
import sys
import tempfile
import time

os.environ.setdefault("MLFLOW_HOME", tempfile.mkdtemp(prefix="plovix-bench-"))

import ipyvuetify as v  # noqa: E402
from sklearn.ensemble import HistGradientBoostingRegressor  # noqa: E402
from sklearn.linear_model import LinearRegression  # noqa: E402
from sklearn.tree import DecisionTreeRegressor  # noqa: E402

from _panels import demo_experiment  # noqa: E402
from plovix.dashboard.panels import reads  # noqa: E402
from plovix.dashboard.panels.multivar_board import MultivarBoard  # noqa: E402
from plovix.dashboard.panels.versus_board import ModelVersusBoard  # noqa: E402
from plovix.dashboard.panels.weak_spots_board import WeakSpotsBoard  # noqa: E402
from plovix.dashboard.utils.weak_spots import WeakSpots  # noqa: E402
from plovix.data.exploration.explore_umap import ExploreUMAP  # noqa: E402
from plovix.models.model_shelf import ModelShelf  # noqa: E402
from plovix.models.wrappers.sklearn import PxSKLearnRegressor  # noqa: E402
from plovix.testsuite.validation_suite import ValidationSuite  # noqa: E402

REPEATS = 3
# outside a notebook the panels' displays print their reprs: the table goes to the terminal, the rest nowhere
OUT = sys.stdout


def timed(func):
    start = time.perf_counter()
    func()
    return time.perf_counter() - start


def best(func):
    return min(timed(func) for _ in range(REPEATS))


def user_change(widget, value):
    # the page syncs the value first, then sends the change event (templates take it as a call)
    widget.v_model = value
    (widget.vue_change_func if isinstance(widget, v.VuetifyTemplate) else
     lambda data: widget.fire_event("change", data))(value)


def row(what, panel_time, engine_time):
    print("%-34s %9.3f %9.3f %7.2f %10.3f" % (what, panel_time, engine_time, panel_time / engine_time,
                                              panel_time - engine_time), file=OUT, flush=True)


def setup():
    exp, ds = demo_experiment("bench-waits")
    shelf = ModelShelf(ds, experiment_name=exp.md_data_name + ":" + exp.name)
    for name, model in (("HGB", HistGradientBoostingRegressor(max_iter=50)), ("Linear", LinearRegression()),
                        ("Tree", DecisionTreeRegressor(max_depth=5))):
        shelf.add_model(PxSKLearnRegressor(model, name=name), replace=True)
        shelf.train(name)
        exp.register_model(name, modelzoo=shelf)
    return exp


def umap(exp):
    panel = MultivarBoard(exp)
    panel.show_panel()
    first = timed(lambda: panel.switch_tab_general("umap"))
    settings = panel.param_dict["umap"]
    kwargs = {"n_components": settings["n_components"]["output"], "n_neighbors": settings["n_neighbors"]["output"],
              "dataset": panel.data_select.v_model}

    def again():
        panel.umap_result = None
        panel.switch_tab_general("umap")

    engine = best(lambda: ExploreUMAP(panel.ds).run(**kwargs))
    row("UMAP tab, first run (compiles)", first, engine)
    row("UMAP tab, later run", best(again), engine)


def comparison(exp):
    holder = {}

    def open_panel():
        holder["panel"] = panel = ModelVersusBoard(exp)
        panel.show_panel()

    # an open with nothing read before reads the dataset and the models from the store; later
    # opens copy what it read
    reads.forget()
    first = timed(open_panel)
    opened = best(open_panel)
    panel = holder["panel"]
    split = panel.data_select.v_model
    models = list(panel.models)
    engine = best(lambda: ValidationSuite(panel.ds, models=models).compare_accuracy_table(test_dataset=split))
    row("comparison cold open (%d models)" % len(models), first, engine)
    row("comparison later open (%d models)" % len(models), opened, engine)
    chosen = list(panel.model_select.v_models)
    extra = [name for name in panel.model_list if name not in chosen][:1]

    def add():
        user_change(panel.model_select, chosen)
        start = time.perf_counter()
        user_change(panel.model_select, chosen + extra)
        return time.perf_counter() - start

    added = min(add() for _ in range(REPEATS))
    more = list(panel.models)
    row("comparison add a model (%d models)" % len(more), added,
        best(lambda: ValidationSuite(panel.ds, models=more).compare_accuracy_table(test_dataset=split)))


def weakness(exp):
    panel = WeakSpotsBoard(exp)
    panel.show_panel()
    widget = panel._base_widgets["diagnose"]["weakness_type"]
    settings = panel.param_dict["diagnose"]

    def switch():
        user_change(widget, "Performance")
        start = time.perf_counter()
        user_change(widget, "Reliability")
        return time.perf_counter() - start

    shown = min(switch() for _ in range(REPEATS))
    engine = WeakSpots(dataset=panel.ds, model=panel.target_model)
    compared = list(panel.compared_model)
    row("weakness Reliability (%d compared)" % len(compared), shown,
        best(lambda: engine.slicing_diagnose(compared_models=compared, dataset=panel.data_select.v_model,
                                             method=str(settings["slice_method"]["output"]).lower(),
                                             bins=settings["n_bins"]["output"], metric="reliability",
                                             random_state=settings["random_state"]["output"])))


def main():
    with open(os.devnull, "w") as sink, contextlib.redirect_stdout(sink):
        exp = setup()
        print("%-34s %9s %9s %7s %10s" % ("action", "panel s", "engine s", "ratio", "overhead s"), file=OUT)
        umap(exp)
        comparison(exp)
        weakness(exp)


if __name__ == "__main__":
    main()
