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


def test_tour_runs_headless(tmp_path, monkeypatch):
    monkeypatch.setenv("MLFLOW_HOME", str(tmp_path / "store"))
    monkeypatch.setenv("OMP_NUM_THREADS", "2")
    notebook = nbformat.read(str(TOUR), as_version=4)
    client = NotebookClient(notebook, timeout=600, kernel_name="python3", allow_errors=True,
                            resources={"metadata": {"path": str(tmp_path)}})
    client.execute()
    assert error_outputs(notebook) == []
    # every launcher cell showed its panel or named the panel this build lacks
    for cell in notebook.cells:
        if cell.cell_type == "code" and cell.source.startswith("open_panel("):
            assert cell.outputs, cell.source
    last = notebook.cells[-1].outputs
    assert any("application/vnd.jupyter.widget-view+json" in output.get("data", {}) for output in last)
