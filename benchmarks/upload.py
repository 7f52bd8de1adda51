"""Upload of a 100 MB CSV through the dashboard's file input, against pandas reading it from disk.

A private JupyterLab server and headless chromium (the browser-test harness) run a notebook with
a `PlovixFileInput` and a button whose click reads the chosen file whole, as the registry panel
does. Printed: seconds per MB of the upload (kernel time of the read inside the click) and of
`pandas.read_csv` on the same file from disk, their ratio, and the kernel's peak of traced Python
memory during the read in copies of the file (at most two: the read buffer and the bytes).
Run with the installed build: python benchmarks/upload.py [size in MB, default 100]
"""

import json
import os
import pathlib
import shutil
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "browser"))
import harness  # noqa: E402

CELL = r'''
import json, time, tracemalloc
import pandas as pd
import ipyvuetify as v
from plovix.dashboard.custom_widgets import PlovixFileInput
OUT, SOURCE = %r, %r
upload = PlovixFileInput()
upload.max_file_size = 10 ** 10
def read(widget, event, data):
    reader = upload.get_files()[0]["file_obj"]
    tracemalloc.start()
    start = time.perf_counter()
    content = reader.read()
    seconds = time.perf_counter() - start
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    start = time.perf_counter()
    pd.read_csv(SOURCE)
    pandas_seconds = time.perf_counter() - start
    with open(OUT, "w") as f:
        json.dump({"size": len(content), "seconds": seconds, "peak": peak, "pandas": pandas_seconds}, f)
button = v.Btn(children=["Read"], class_="read-btn")
button.on_event("click", read)
v.Container(children=[upload, button])
'''


def make_csv(path, size):
    row = "%d,alpha,%.6f,beta gamma,%d\n"
    with open(path, "w") as out:
        i = 0
        while out.tell() < size:
            out.writelines(row % (j, j / 7, j % 13) for j in range(i, i + 10000))
            i += 10000


def main():
    megabytes = float(sys.argv[1]) if len(sys.argv) > 1 else 100.0
    chromium = harness.find_chromium()
    if chromium is None:
        sys.exit("chromium is not installed (apt-get install chromium)")
    from playwright.sync_api import sync_playwright

    base = pathlib.Path(harness.temp_base("upload-bench-"))
    server = harness.JupyterServer(base)
    try:
        source = base / "data.csv"
        make_csv(source, int(megabytes * 1e6))
        result = base / "result.json"
        server.start()
        with sync_playwright() as p:
            args = ["--no-sandbox"] if os.geteuid() == 0 else []
            browser = p.chromium.launch(executable_path=chromium, headless=True, args=args)
            page = browser.new_page()
            guard = harness.PageGuard(page, server.url)
            page.context.route("**/*", guard.route)
            nb = harness.open_notebook(page, server, guard, [CELL % (str(result), str(source))], timeout=120)
            nb.run_all()
            page.locator("input[type=file]").set_input_files(str(source))
            page.wait_for_timeout(1000)
            page.locator(".read-btn").click()
            # calls into Playwright let the page's routed blob reads go on
            harness.wait_until(lambda: page.wait_for_timeout(100) or result.exists(), 1800, "the read")
            browser.close()
        out = json.loads(result.read_text())
        size_mb = out["size"] / 1e6
        print("file: %.1f MB" % size_mb)
        print("upload through the browser: %.4f s/MB (%.2f s)" % (out["seconds"] / size_mb, out["seconds"]))
        print("pandas.read_csv from disk:  %.4f s/MB (%.2f s)" % (out["pandas"] / size_mb, out["pandas"]))
        print("ratio upload / pandas: %.2f" % (out["seconds"] / out["pandas"]))
        print("peak traced kernel memory during the read: %.2f copies of the file" % (out["peak"] / out["size"]))
    finally:
        server.stop()
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    main()
