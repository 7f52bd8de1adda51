"""Data panels on a large built-in-like dataset: time of each first draw and of a redraw after a
setting change, beside the time of the engine call alone.

    python benchmarks/data_panels.py [--rows 1000000] [--umap]

The dataset is the bike-sharing sample drawn with replacement up to --rows rows. Outside a
notebook kernel nothing is drawn, so a panel's time is its engine work plus its own overhead
(tables, option trees, widgets). UMAP is left out unless --umap is given: its embedding of a
million rows takes far longer than any panel work.
"""

import argparse
import os
import tempfile
import time

os.environ.setdefault("OMP_NUM_THREADS", "2")
os.environ.setdefault("OPENBLAS_NUM_THREADS", "2")
os.environ["MLFLOW_HOME"] = tempfile.mkdtemp(prefix="panels-bench-")


def timed(func):
    start = time.perf_counter()
    func()
    return time.perf_counter() - start


def change(panel, tab, key, value):
    widget = panel._base_widgets[tab][key]
    widget.v_model = value
    panel._setting_changed(tab, key, widget, value)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--umap", action="store_true")
    args = parser.parse_args()

    from plovix.dashboard.experiment import Experiment
    from plovix.dashboard.panels.cloud3d_board import Cloud3DBoard
    from plovix.dashboard.panels.explore2d_board import Explore2DBoard
    from plovix.dashboard.panels.multivar_board import MultivarBoard
    from plovix.dashboard.panels.overview_board import OverviewBoard
    from plovix.data.dataset_store import DatasetStore
    from plovix.data.exploration.explore1d import Explore1D
    from plovix.data.exploration.explore2d import Explore2D
    from plovix.data.exploration.explore3d import Explore3D
    from plovix.data.exploration.explore_pca import ExplorePCA

    exp = Experiment("panels-bench")
    exp.data_load("Demo-BikeShare")
    frame = exp.ds.data.sample(n=args.rows, replace=True, random_state=0).reset_index(drop=True)
    big = DatasetStore(name="big")
    big.load_dataframe(frame)
    types = dict(zip(exp.ds.all_feature_names, exp.ds.all_feature_types))
    for name, kind in types.items():
        if kind != big.all_feature_types[big.all_feature_names.index(name)]:
            big.set_feature_type(name, kind)
    big.set_task_type("Regression")
    big.register(name="big")
    exp.data_load("big", override=True)
    ds = exp.ds
    names = list(ds.all_feature_names)
    numerical = [n for n, t in zip(names, ds.all_feature_types) if t == "numerical"]
    print("dataset: %d rows, %d features" % (ds.data.shape[0], len(names)))
    rows = []

    def row(what, panel_seconds, engine_seconds):
        rows.append((what, panel_seconds, engine_seconds))
        print("%-44s panel %8.3f s   engine %8.3f s   overhead %6.3f s" % (
            what, panel_seconds, engine_seconds, panel_seconds - engine_seconds))

    holder = {}
    row("summary: open (summary and tables)",
        timed(lambda: holder.update(p=OverviewBoard(exp)) or holder["p"].show_panel()),
        timed(lambda: ds.summary(dataset="main")))
    summary = holder["p"]
    engine = Explore1D(dataset=summary.ds)
    first = summary.numerical_table_pd["name"].iloc[0]
    row("summary: Numeric tab, first draw", timed(lambda: summary.switch_tab_general("numerical")),
        timed(lambda: engine.run(first, plot_type="histogram", bins=10)))
    row("summary: redraw after plot type Density", timed(lambda: change(summary, "numerical", "plot_type", "Density")),
        timed(lambda: engine.run(first, plot_type="density")))

    row("multivariate: open (correlation, PCA)", timed(lambda: holder.update(m=MultivarBoard(exp))
                                                      or holder["m"].show_panel()),
        timed(lambda: ds.explore_correlation(dataset="main"))
        + timed(lambda: ExplorePCA(ds).run(n_components=5, dataset="main")))
    multi = holder["m"]
    pca = ExplorePCA(multi.ds)
    result = pca.run(n_components=5, dataset="main")
    scores = result.table.to_numpy(dtype=float)
    size = int(ds.data.shape[0] * 0.01)
    row("multivariate: PCA tab (built on open)", timed(lambda: multi.switch_tab_general("pca")),
        timed(lambda: pca.visualize_pca_scatter(scores, 0, 1, 2, sample_size=size)))
    row("multivariate: PCA redraw after Coordinate-X", timed(lambda: change(multi, "pca", "feature_x", "PC4")),
        timed(lambda: pca.visualize_pca_scatter(scores, 3, 1, 2, sample_size=size)))
    if args.umap:
        row("multivariate: UMAP tab, first draw", timed(lambda: multi.switch_tab_general("umap")), float("nan"))

    row("2-D: open", timed(lambda: holder.update(t=Explore2DBoard(exp)) or holder["t"].show_panel()),
        timed(lambda: Explore2D(ds).run(feature_x=names[0], feature_y=names[-1], sample_size=size,
                                        smoother_order=2)))
    two = holder["t"]
    row("2-D: redraw after Coordinate-X", timed(lambda: change(two, "explore2d", "feature_x", numerical[0])),
        timed(lambda: Explore2D(ds).run(feature_x=numerical[0], feature_y=names[-1], sample_size=size,
                                        smoother_order=2)))
    x, y, z = numerical[0], numerical[1], names[-1]
    three = Cloud3DBoard(exp, param_dict={"explore3d": {
        "feature_x": {"default": x, "type": str, "info": names, "label": "Coordinate-X"},
        "feature_y": {"default": y, "type": str, "info": names, "label": "Coordinate-Y"},
        "feature_z": {"default": z, "type": str, "info": names, "label": "Coordinate-Z"},
        "feature_color": {"default": "None", "type": str, "info": ["None"] + names, "label": "Color"},
        "sample_method": {"default": "Random", "type": str, "info": ["Random", "None"], "label": "Sampling Method"},
        "sample_size": {"default": "0.01", "type": float, "info": {"step": 0.01, "min": 0, "max": 1},
                        "label": "Sampling Proportion"}}})
    row("3-D: open", timed(three.show_panel),
        timed(lambda: Explore3D(ds).run(feature_x=x, feature_y=y, feature_z=z, sample_size=size)))
    row("3-D: redraw after Color", timed(lambda: change(three, "explore3d", "feature_color", numerical[2])),
        timed(lambda: Explore3D(ds).run(feature_x=x, feature_y=y, feature_z=z, feature_color=numerical[2],
                                        sample_size=size)))
    panel_total = sum(r[1] for r in rows if r[2] == r[2])
    engine_total = sum(r[2] for r in rows if r[2] == r[2])
    print("total: panel %.2f s, engine %.2f s, ratio panel/engine %.2f" % (panel_total, engine_total,
                                                                          panel_total / engine_total))


if __name__ == "__main__":
    main()
