"""The tour notebook runs headless without an error output."""

import pathlib

import nbformat
import pytest
from nbclient import NotebookClient

TOUR = pathlib.Path(__file__).resolve().parents[2] / "examples" / "tour.ipynb"


def error_outputs(notebook):
    found = []
    for index, cell in enumerate(notebook.cells):
        for output in cell.get("outputs", []):
            if output.get("output_type") == "error":
                found.append("cell %d: %s: %s" % (index, output.get("ename"), output.get("evalue")))
            elif output.get("name") == "stderr" and "Traceback" in output.get("text", ""):
                found.append("cell %d: %s" % (index, output["text"][-500:]))
    return found


class CellOutputClient(NotebookClient):
    """Keeps what output areas capture in the cell's own outputs.

    nbclient's stand-in for Output widgets stalls after an output area is cleared and refilled
    inside one cell (the cell's reply never arrives); in the cell's outputs, errors raised inside
    an output area are checked too.
    """

    def handle_comm_msg(self, outs, msg, cell_index):
        pass


def test_tour_runs_headless(tmp_path, monkeypatch):
    monkeypatch.setenv("MLFLOW_HOME", str(tmp_path / "store"))
    monkeypatch.setenv("OMP_NUM_THREADS", "2")
    notebook = nbformat.read(str(TOUR), as_version=4)
    client = CellOutputClient(notebook, timeout=600, kernel_name="python3", allow_errors=True,
                            resources={"metadata": {"path": str(tmp_path)}})
    client.execute()
    assert error_outputs(notebook) == []
    # every launcher cell showed its panel or named the panel this build lacks
    for cell in notebook.cells:
        if cell.cell_type == "code" and cell.source.startswith("open_panel("):
            assert cell.outputs, cell.source
    last = notebook.cells[-1].outputs
    assert any("application/vnd.jupyter.widget-view+json" in output.get("data", {}) for output in last)


def test_tour_is_committed_without_outputs_and_says_how_to_keep_them_out():
    notebook = nbformat.read(str(TOUR), as_version=4)
    code = [cell for cell in notebook.cells if cell.cell_type == "code"]
    assert all(cell.outputs == [] and cell.execution_count is None for cell in code)
    assert "clear-output" in notebook.cells[0].source and "copy" in notebook.cells[0].source
    # the processing step comes before the model panels, and the registry is on the road
    sources = [cell.source for cell in code]
    assert sources.index("open_panel(exp.data_process)") < sources.index("open_panel(exp.model_train)")
    assert any("CatalogBoard().show_panel" in source for source in sources)


def store_contents():
    """What a run of the tour leaves in the store: datasets, model versions, test results, tags."""
    from plovix.dashboard.experiment import Experiment
    from plovix.data.dataset_store import DatasetStore
    from plovix.models.model_shelf import ModelShelf

    exp = Experiment(name="Tour")
    tags = dict(exp.get_mlflow_experiment().tags)
    datasets = sorted(set(DatasetStore().list_registered_data()["Name"]))
    shelf = ModelShelf(exp.get_dataset(processed=True), experiment_name=exp.md_data_name + ":Tour")
    versions = sorted((name, len(shelf.list_registered_models(name)))
                      for name in shelf.list_registered_models()["Name"])
    tests = sorted(exp.list_testsuite()["Name"])
    return {"raw": tags["raw_dataset"], "md": tags["md_datasets"], "models": sorted(tags["models"].split(",")),
            "datasets": datasets, "versions": versions, "tests": tests}


def test_tour_runs_twice_and_keeps_what_the_first_run_made(tmp_path, monkeypatch):
    monkeypatch.setenv("MLFLOW_HOME", str(tmp_path / "store"))
    monkeypatch.setenv("OMP_NUM_THREADS", "2")
    seen = []
    for _ in range(2):
        notebook = nbformat.read(str(TOUR), as_version=4)
        client = CellOutputClient(notebook, timeout=600, kernel_name="python3", allow_errors=True,
                                  resources={"metadata": {"path": str(tmp_path)}})
        client.execute()
        assert error_outputs(notebook) == []
        seen.append(store_contents())
        said = "".join(output.get("text", "") for output in notebook.cells[1].outputs)
        assert ("already works on" in said) == (len(seen) == 2)
    first, second = seen
    assert first["versions"] == [("HGB", 1), ("Linear", 1)] and first["tests"] == ["data-summary"]
    # nothing deleted, nothing made twice
    assert second == first
