"""The exported report opened from disk with no network: every chart draws."""

import os
import pathlib
import subprocess
import sys

import pytest

import harness

pytestmark = pytest.mark.browser

QUICKSTART = harness.REPO / "examples" / "quickstart.py"


@pytest.fixture(scope="module")
def quickstart_report(tmp_path_factory):
    folder = tmp_path_factory.mktemp("quickstart")
    env = dict(os.environ, MLFLOW_HOME=str(folder / "mlflow"), OMP_NUM_THREADS="2", OPENBLAS_NUM_THREADS="2")
    subprocess.run([sys.executable, str(QUICKSTART)], cwd=str(folder), env=env, check=True,
                   stdout=subprocess.DEVNULL, timeout=600)
    return folder / "report.html"


def test_quickstart_report_draws_every_chart_offline(quickstart_report, offline_page):
    page_text = quickstart_report.read_text(encoding="utf-8")
    charts = page_text.count('class="vistana-option"')
    assert charts >= 3 and page_text.count('class="vistana-runtime"') == 1
    offline_page.goto(quickstart_report.as_uri())
    offline_page.wait_for_function(
        "(n) => document.querySelectorAll('.vistana-chart[data-vistana-ready]').length === n", arg=charts,
        timeout=60_000)
    drawn = offline_page.evaluate("() => Array.from(document.querySelectorAll('.vistana-chart'))"
                                  ".filter(el => el.querySelector('canvas')).length")
    assert drawn == charts
    assert offline_page.vistana_guard.blocked == []
    harness.save_screenshot(offline_page, "quickstart-report")


def test_static_report_holds_pictures_and_no_script(tmp_path):
    from plovix.dashboard.utils.report import create_html_reprt
    import json
    import vistana

    tree = vistana.barplot(x=["<img src=x onerror=alert(1)>", "b"], y=[1, 2]).render()
    entry = {"name": "t", "data": '"d"', "model": '"m"', "inputs": "{}", "tables": "[]",
             "plots": json.dumps([tree, tree])}
    page = create_html_reprt("s", [entry], static=True)
    assert "<script" not in page and page.count("<svg") == 2 and "onerror" not in page
