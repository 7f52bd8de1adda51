"""The data panels in JupyterLab: tabs, a dataset change, a processing run."""

import pytest

pytestmark = pytest.mark.browser

SMALL = '''
import numpy as np, pandas as pd
from plovix.data.dataset_store import DatasetStore
rng = np.random.default_rng(0)
frame = pd.DataFrame(rng.normal(size=(800, 3)), columns=["a", "b", "c"])
frame.insert(2, "g", rng.choice(["u", "v"], size=800))
frame["y"] = frame["a"] - frame["b"] + (frame["g"] == "u")
small = DatasetStore(name="small_md_Tour")
small.load_dataframe(frame)
small.set_random_split(test_ratio=0.25, random_state=0)
small.register(name="small_md_Tour", override=True)
exp.link_dataset("small_md_Tour", md=True)
# JupyterLab renders no cell out of view, so the chart runtime rides on this visible cell
import vistana
vistana.load_runtime()
'''

# the tour's experiment on the bike-sharing sample, whose first features the checks below name
BIKES = '''
from plovix.dashboard.experiment import Experiment
exp = Experiment(name="Tour")
exp.data_load("Demo-BikeShare", override=True)
'''


TITLES = """([index, text]) => {
  const cell = document.querySelectorAll('.jp-CodeCell')[index];
  const titles = [];
  cell.querySelectorAll('.vistana-chart[data-vistana-ready]').forEach(el => {
    const chart = window.echarts && window.echarts.getInstanceByDom(el);
    const option = chart ? chart.getOption() : {};
    (option.title || []).forEach(t => titles.push(t.text));
    (option.xAxis || []).concat(option.xAxis3D || []).forEach(a => titles.push("x:" + a.name));
  });
  return titles.some(t => t && t.includes(text));
}"""


# every 3-D axis label's texture cell against its font size: the GL axes cut each label to the line
# height, and a browser without a wide CJK font measures that as a third of the text
GL_LABELS = """(index) => {
  const cell = document.querySelectorAll('.jp-CodeCell')[index];
  const found = [];
  cell.querySelectorAll('.vistana-chart[data-vistana-ready]').forEach(el => {
    const chart = window.echarts && window.echarts.getInstanceByDom(el);
    (chart ? chart._componentsViews : []).forEach(view => {
      (view && view._axisLabelSurface ? view._axes : []).forEach(axis => {
        axis.labelElements.concat(axis.nameLabelElement ? [axis.nameLabelElement] : []).forEach(text => {
          found.push({text: text.style.text, height: text.getBoundingRect().height,
                      size: text.style.fontSize || 12});
        });
      });
    });
  });
  return found;
}"""


def wait_chart(nb, index, title, timeout=60):
    """Wait until a drawn chart of cell `index` has a title holding `title`, or an x axis named
    "x:<name>" (charts are canvases)."""
    nb.page.wait_for_function(TITLES, arg=[index, title], timeout=1000 * timeout)


def look_at_chart(nb, index, label):
    nb.page.locator(".jp-CodeCell").nth(index).locator(".vistana-chart").last.scroll_into_view_if_needed()
    nb.screenshot(label)


def choose_dataset(nb, cell, text):
    cell.locator(".v-select").first.click()
    nb.page.locator(".menuable__content__active .v-list-item", has_text=text).first.click()


def test_data_panels_from_the_tour(notebook, tmp_path, prepared_store):
    home = prepared_store(tmp_path / "store")
    sources = ["import os\nos.environ['MLFLOW_HOME'] = %r" % str(home), BIKES, SMALL,
               "summary = exp.data_summary()\nsummary", "prep = exp.data_process()\nprep",
               "multi = exp.eda_multivariate()\nmulti", "two = exp.explore2d()\ntwo", "three = exp.explore3d()\nthree"]
    nb = notebook.run(sources, ui="lab", timeout=300)
    page = nb.page
    cells = page.locator(".jp-CodeCell")

    # data summary: every tab, then the small dataset
    summary = cells.nth(3)
    summary.scroll_into_view_if_needed()
    summary.get_by_role("button", name="Numeric").click()
    wait_chart(nb, 3, "Histogram of mnth")
    nb.screenshot("summary-numeric")
    summary.get_by_role("button", name="Categorical").click()
    wait_chart(nb, 3, "Histogram of season")
    choose_dataset(nb, summary, "small_md")
    summary.locator("td", has_text="u: ").first.wait_for()
    wait_chart(nb, 3, "Histogram of g")
    nb.screenshot("summary-categorical-small")

    # data processing: select every feature and run
    prep = cells.nth(4)
    prep.scroll_into_view_if_needed()
    prep.locator(".v-data-table-header .v-simple-checkbox").first.click()
    prep.get_by_role("button", name="Process and register").click()
    page.locator(".v-dialog--active").get_by_role("button", name="Run").click()
    prep.get_by_text("Processing done.").wait_for()
    prep.scroll_into_view_if_needed()
    nb.screenshot("processing-done")

    # multivariate: correlation, PCA and UMAP on the small dataset
    multi = cells.nth(5)
    multi.scroll_into_view_if_needed()
    wait_chart(nb, 5, "Correlation Heatmap")
    choose_dataset(nb, multi, "small_md")
    multi.get_by_role("button", name="PCA").click()
    wait_chart(nb, 5, "PC Scatter Plot")
    nb.screenshot("multivariate-pca-small")
    multi.get_by_role("button", name="UMAP").click()
    # the wait shows a sign of life (looked at, not asserted: a warm cache makes it short)
    nb.screenshot("multivariate-umap-waiting")
    # UMAP's first run in a fresh environment compiles its numeric code first
    wait_chart(nb, 5, "Component Scatter Plot", timeout=300)
    look_at_chart(nb, 5, "multivariate-umap-small")

    # two- and three-dimensional charts after a dataset change
    two = cells.nth(6)
    two.scroll_into_view_if_needed()
    choose_dataset(nb, two, "small_md")
    wait_chart(nb, 6, "x:a")
    look_at_chart(nb, 6, "explore2d-small")
    three = cells.nth(7)
    three.scroll_into_view_if_needed()
    nb.screenshot("explore3d-tour")
    choose_dataset(nb, three, "small_md")
    wait_chart(nb, 7, "x:a")
    look_at_chart(nb, 7, "explore3d-small")
    labels = page.evaluate(GL_LABELS, 7)
    assert "a" in {label["text"] for label in labels}
    # an empty text (the vertical axis's first tick) has no height to cut
    cut = [label for label in labels if label["text"] and label["height"] < label["size"]]
    assert len(labels) > 6 and not cut, cut
