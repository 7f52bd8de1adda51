"""Size and drawing time of the exported HTML report, against the static (SVG picture) report.

Measures, for the quickstart's report and for a report of 20 results: the file size, and the time
from page load to the last chart drawn in headless chromium (the interactive report; the static
report draws nothing, so its time is the page load). Also the size of one chart output in a
notebook once the runtime is in the page. Needs chromium (Debian's) and playwright.
Run with the installed build: python benchmarks/report.py
"""

import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np

import vistana
from plovix.dashboard.utils.report import create_html_reprt
from vistana.render import utils as render

REPO = pathlib.Path(__file__).resolve().parents[1]


def twenty_results():
    rng = np.random.default_rng(0)
    entries = []
    for i in range(20):
        names = ["f%d" % j for j in range(12)]
        bars = vistana.barplot(x=names, y=rng.random(12).round(4).tolist())
        bars.set_title("Result %d" % i)
        line = vistana.lineplot(np.linspace(0, 1, 50), np.cumsum(rng.normal(size=50)))
        table = {"index": list(range(5)), "columns": ["a", "b", "c"], "data": rng.random((5, 3)).round(4).tolist()}
        entries.append({"name": "result-%d" % i, "data": '"ds"', "model": '"m"', "inputs": "{}",
                        "tables": json.dumps([table]), "plots": json.dumps([bars.render(), line.render()])})
    return entries


def quickstart(folder):
    env = dict(os.environ, MLFLOW_HOME=str(folder / "mlflow"))
    subprocess.run([sys.executable, str(REPO / "examples" / "quickstart.py")], cwd=str(folder), env=env,
                   check=True, stdout=subprocess.DEVNULL)
    return folder / "report.html"


def static_copy(path):
    """The same report as SVG pictures: re-export from the quickstart's store."""
    from plovix.testsuite.validation_suite import ValidationSuite

    suite = ValidationSuite(name="quickstart")
    out = path.with_name("report-static.html")
    suite.export_report(path=str(out), static=True)
    return out


def draw_time(page, path):
    charts = path.read_text(encoding="utf-8").count('class="vistana-option"')
    start = time.perf_counter()
    page.goto(path.as_uri(), wait_until="load")
    if charts:
        page.wait_for_function("(n) => document.querySelectorAll('.vistana-chart[data-vistana-ready]').length === n",
                               arg=charts, polling="raf", timeout=120_000)
    return time.perf_counter() - start, charts


def main():
    chromium = shutil.which("chromium")
    folder = pathlib.Path(tempfile.mkdtemp(prefix="report-bench-"))
    reports = {}
    reports["quickstart"] = quickstart(folder)
    os.environ["MLFLOW_HOME"] = str(folder / "mlflow")
    reports["quickstart static"] = static_copy(reports["quickstart"])
    entries = twenty_results()
    for name, static in (("20 results", False), ("20 results static", True)):
        path = folder / (name.replace(" ", "-") + ".html")
        path.write_text(create_html_reprt("bench", entries, static=static), encoding="utf-8")
        reports[name] = path

    timings = {}
    if chromium:
        from playwright.sync_api import sync_playwright

        with sync_playwright() as p:
            args = ["--no-sandbox"] if os.geteuid() == 0 else []
            browser = p.chromium.launch(executable_path=chromium, headless=True, args=args)
            context = browser.new_context()
            context.route("**/*", lambda route: route.continue_() if route.request.url.startswith("file:")
                          else route.abort())
            page = context.new_page()
            for name, path in reports.items():
                draw_time(page, path)  # warm the browser's caches once
                timings[name] = min(draw_time(page, path)[0] for _ in range(3))
            browser.close()
    else:
        print("chromium not found: sizes only")

    print("%-20s %12s %10s %16s" % ("report", "size (KiB)", "charts", "load->drawn (s)"))
    for name, path in reports.items():
        text = path.read_text(encoding="utf-8")
        print("%-20s %12.1f %10d %16s" % (name, len(text.encode()) / 1024, text.count('class="vistana-option"')
                                          or text.count("<svg"),
                                          "%.3f" % timings[name] if name in timings else "-"))
    for base in ("quickstart", "20 results"):
        size = reports[base].stat().st_size / reports[base + " static"].stat().st_size
        line = "%s: interactive / static size ratio %.2f" % (base, size)
        if base in timings:
            line += ", time ratio %.2f" % (timings[base] / timings[base + " static"])
        print(line)

    tree = vistana.barplot(x=["f%d" % j for j in range(12)], y=list(range(12))).render()
    chart = render.chart_html(tree)
    data = len(render.script_json(tree))
    print("notebook chart output once the runtime is loaded: %.1f KiB, of which %.1f KiB its own data"
          % (len(chart) / 1024, data / 1024))
    shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
