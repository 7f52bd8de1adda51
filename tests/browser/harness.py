"""Browser tests of notebooks: a private JupyterLab server, a headless chromium page, notebook runs.

One server serves the whole test run (one per pytest-xdist worker); each test module's notebooks
live in a folder of their own on it, ``notebook.root``, the working folder of their kernels, and
the kernels of a test are shut down when it ends. Kernels are forked from one interpreter that
imported their common libraries once (kernel_zygote.py). The worker's page keeps JupyterLab
loaded from one test to the next: a test that passed leaves it with no notebook open, no chart
runtime and no widget left (``clear_lab``), or it is closed and the next test gets a new one.
``prepared_store(folder)`` copies a tracking store that already holds the built-in samples to
``folder``, for tests that need no empty one; it is made once per run.

Usage (the fixtures come from tests/browser/conftest.py)::

    import pytest

    pytestmark = pytest.mark.browser

    def test_button_click(notebook, tmp_path):
        nb = notebook.run(["import ipyvuetify as v", "b = v.Btn(children=['Go']); b"], ui="lab")
        nb.page.get_by_role("button", name="Go").click()
        nb.wait_for("() => document.querySelectorAll('.v-btn').length == 1")
        assert nb.output_text(1) == ""          # text of cell 1's outputs
        nb.screenshot("button")                 # build/browser-screenshots/<test>-button.png

``notebook.run`` writes the cells into a notebook in the module's folder, opens it (``ui="lab"``
or ``ui="notebook"`` for Notebook 7), waits for the kernel, runs every cell and waits until all of
them have finished; ``check=True`` (the default) fails on a cell that raised. ``nb.run_cell(i)``
runs one cell again. Every wait is a bounded wait on a condition; there is no fixed sleep.

The page reaches only the Jupyter server: any other request is aborted and fails the test, as do
page errors, dialogs (``alert``...) and console errors other than the known harmless ones. A
failing test leaves a screenshot in the screenshot folder (``BROWSER_SCREENSHOT_DIR``, default
``build/browser-screenshots`` of the checkout). Chromium is Debian's (``/usr/bin/chromium``, or
``BROWSER_CHROMIUM``); where it is missing the browser tests skip, except under ``CI=true``, and the
run ends with a line counting them and fails unless ``BROWSER_TESTS=skip`` accepts the skip.
"""

import json
import os
import pathlib
import re
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request
import uuid

REPO = pathlib.Path(__file__).resolve().parents[2]
SCREENSHOT_DIR = pathlib.Path(os.environ.get("BROWSER_SCREENSHOT_DIR") or REPO / "build" / "browser-screenshots")

# Console messages the front ends print on every page, with or without our widgets.
HARMLESS_CONSOLE = (
    re.compile(r"Unsatisfied version .* of shared singleton module"),
    re.compile(r"Not same Y\.Doc"),
    re.compile(r"[Dd]uplicate(d)? .*menu|menu.*already"),
    re.compile(r"Cannot read properties of undefined \(reading 'schema'\)"),
    re.compile(r"file ?browser", re.I),
    re.compile(r"Failed to load resource: the server responded with a status of 404"),
)
HARMLESS_PAGE_ERRORS = (
    re.compile(r"Cannot read properties of undefined \(reading 'schema'\)"),
)


def find_chromium():
    """Path of the chromium executable, or None."""
    given = os.environ.get("BROWSER_CHROMIUM")
    if given:
        return given if os.path.exists(given) else None
    for name in ("chromium", "chromium-browser"):
        found = shutil.which(name)
        if found:
            return found
    return None


PORT_ATTEMPTS = 3  # servers started on a new free port when the last one was taken meanwhile


def _free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(condition, timeout, what, interval=0.1):
    """Poll ``condition()`` until it is true; raise TimeoutError naming ``what`` after ``timeout`` s."""
    end = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise TimeoutError("timed out after %.0f s waiting for %s" % (timeout, what))
        time.sleep(interval)


# every chart drawn in the page stands still (the test pages draw charts without animation, see
# conftest.py, but a redraw or a hover effect takes a frame or more), and the page painted since
_CHARTS_STILL = """() => (window.__vistana ? window.__vistana.instances() : [])
  .every(chart => chart.getZr().animation.isFinished())"""
_TWO_FRAMES = "() => new Promise(done => requestAnimationFrame(() => requestAnimationFrame(() => done(true))))"


def painted(page):
    """Return once ``page`` has painted twice: what a change of its document shows is on screen."""
    page.evaluate(_TWO_FRAMES)


def charts_still(page, timeout=30):
    """Wait until no chart of ``page`` moves and the page has painted what it shows."""
    page.wait_for_function(_CHARTS_STILL, timeout=1000 * timeout, polling="raf")
    painted(page)


_ZYGOTE_SCRIPT = pathlib.Path(__file__).resolve().parent / "kernel_zygote.py"


# installed front-end extensions that no widget or page of ours uses
UNUSED_EXTENSIONS = ("jupyterlab-plotly", "catboost-widget")


_EXTENSIONS_CONFIG = """
import sys
sys.path.insert(0, %(harness)r)
from harness import _link_extensions
c.LabApp.labextensions_path = c.JupyterNotebookApp.labextensions_path = [_link_extensions(%(folder)r)]
"""


def _link_extensions(folder):
    """Fill ``folder`` with links to the installed front-end extensions, less the unused ones."""
    from jupyter_core.paths import jupyter_path

    folder = pathlib.Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    for root in map(pathlib.Path, jupyter_path("labextensions")):
        for package in sorted(root.glob("*/package.json")) + sorted(root.glob("@*/*/package.json")):
            name = package.parent.relative_to(root).as_posix()
            link = folder / name
            if name in UNUSED_EXTENSIONS or link.exists():
                continue  # the first folder on the path wins, as in the server's own search
            link.parent.mkdir(parents=True, exist_ok=True)
            link.symlink_to(package.parent, target_is_directory=True)
    return str(folder)


class JupyterServer:
    """A JupyterLab server on 127.0.0.1 with its own token, port, root and config folders."""

    def __init__(self, base_dir):
        self.base = pathlib.Path(base_dir)
        self.root = self.base / "root"
        self.root.mkdir(parents=True, exist_ok=True)
        self.token = secrets.token_hex(24)
        self.port = _free_port()
        self.url = "http://127.0.0.1:%d" % self.port
        self.proc = None
        self.log_path = self.base / "server.log"
        self._shutdowns = []
        self.zygote_socket = self.base / "kernels.sock"
        self.zygote = None

    def _environment(self):
        env = dict(os.environ)
        dirs = {}
        for key in ("JUPYTER_CONFIG_DIR", "JUPYTER_DATA_DIR", "JUPYTERLAB_SETTINGS_DIR", "JUPYTER_RUNTIME_DIR",
                    "JUPYTERLAB_WORKSPACES_DIR", "IPYTHONDIR"):
            dirs[key] = self.base / key.lower()
            dirs[key].mkdir(exist_ok=True)
            env[key] = str(dirs[key])
        settings = dirs["JUPYTERLAB_SETTINGS_DIR"] / "@jupyterlab" / "apputils-extension"
        settings.mkdir(parents=True, exist_ok=True)
        (settings / "notification.jupyterlab-settings").write_text(
            json.dumps({"fetchNews": "false", "checkForUpdates": False}))
        # no look-ups of news, announcements or the extension index from a closed network
        labconfig = dirs["JUPYTER_CONFIG_DIR"] / "labconfig"
        labconfig.mkdir(exist_ok=True)
        (labconfig / "page_config.json").write_text(json.dumps({"disabledExtensions": {
            "@jupyterlab/apputils-extension:announcements": True,
            "@jupyterlab/extensionmanager-extension": True,
            "@jupyterlab/extensionmanager-extension:plugin": True}}))
        # the front end loads every installed extension's code on each page load: those no test
        # uses (megabytes of script each) are left out. The server's interpreter, which may not be
        # this one, knows where its extensions are, so its own config file picks them.
        (dirs["JUPYTER_CONFIG_DIR"] / "jupyter_server_config.py").write_text(_EXTENSIONS_CONFIG % {
            "harness": str(pathlib.Path(__file__).resolve().parent), "folder": str(self.base / "labextensions")})
        # kernels run this interpreter (the one with the package under test), whatever runs the server
        kernel = dirs["JUPYTER_DATA_DIR"] / "kernels" / "python3"
        kernel.mkdir(parents=True, exist_ok=True)
        # and are forked from one that made their imports once (see kernel_zygote.py)
        (kernel / "kernel.json").write_text(json.dumps({
            "argv": [sys.executable, "-S", "-E", str(_ZYGOTE_SCRIPT), "launch", str(self.zygote_socket),
                     "-f", "{connection_file}"],
            "display_name": "Python 3 (ipykernel)", "language": "python"}))
        env.pop("JUPYTER_TOKEN", None)
        env["PYTHONUNBUFFERED"] = "1"
        return env

    def start(self, timeout=90):
        # `jupyter lab` finds the front end's files where JupyterLab is installed (a venv over the
        # system site-packages has none of its own); kernels get this interpreter by their kernelspec
        cmd = [sys.executable, "-m", "jupyter", "lab", "--no-browser",
               "--ServerApp.ip=127.0.0.1", "--ServerApp.port_retries=0",
               "--IdentityProvider.token=%s" % self.token,
               "--ServerApp.root_dir=%s" % self.root,
               "--LabApp.expose_app_in_browser=True",
               "--JupyterNotebookApp.expose_app_in_browser=True",
               "--LabApp.news_url=", "--LabApp.check_for_updates_class=jupyterlab.NeverCheckForUpdate",
               "--LabApp.extension_manager=readonly",
               "--ServerApp.disable_check_xsrf=False"]
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            cmd.append("--allow-root")
        # every writer appends, so the zygote's lines and each server attempt's never overwrite each other
        self.log_path.write_bytes(b"")
        log = open(self.log_path, "ab")
        env = self._environment()
        # the kernels' zygote imports while the server starts; its kernels are of its process group
        pathlib.Path(str(self.zygote_socket) + ".starting").touch()
        self.zygote = subprocess.Popen([sys.executable, str(_ZYGOTE_SCRIPT), "serve", str(self.zygote_socket)],
                                       cwd=str(self.root), env=env, stdout=log, stderr=subprocess.STDOUT,
                                       stdin=subprocess.DEVNULL, start_new_session=True)
        log.close()

        def up():
            if self.proc.poll() is not None:
                raise RuntimeError("jupyter lab exited with %s:\n%s" % (self.proc.returncode, self.log()))
            try:
                self.api("GET", "/api/status")
                return True
            except (OSError, urllib.error.URLError):
                return False

        for attempt in range(PORT_ATTEMPTS):
            with open(self.log_path, "ab") as log:
                start_of_attempt = log.tell()
                # its own session: the pid is the process group id that teardown signals
                self.proc = subprocess.Popen(cmd + ["--ServerApp.port=%d" % self.port], cwd=str(self.root),
                                             env=env, stdout=log, stderr=subprocess.STDOUT,
                                             stdin=subprocess.DEVNULL, start_new_session=True)
            try:
                wait_until(up, timeout, "the Jupyter server at %s" % self.url, interval=0.25)
                return self
            except RuntimeError:
                taken = "is not available" in self.log_path.read_bytes()[start_of_attempt:].decode(errors="replace")
                if not taken or attempt + 1 == PORT_ATTEMPTS:
                    raise
            # another process took the free port between its choice and the server's bind
            self.port = _free_port()
            self.url = "http://127.0.0.1:%d" % self.port

    def log(self):
        try:
            return self.log_path.read_text(errors="replace")[-4000:]
        except OSError:
            return ""

    def api(self, method, path, body=None, timeout=10):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.url + path, data=data, method=method,
                                     headers={"Authorization": "token " + self.token,
                                              "Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=timeout) as resp:
            text = resp.read()
        return json.loads(text) if text else None

    def page_url(self, name, ui="lab"):
        if ui == "lab":
            # a fresh workspace: a restored one could show another notebook
            return "%s/lab/workspaces/w%s/tree/%s?reset&token=%s" % (self.url, uuid.uuid4().hex[:8], name, self.token)
        if ui == "notebook":
            return "%s/notebooks/%s?token=%s" % (self.url, name, self.token)
        raise ValueError("ui must be 'lab' or 'notebook'")

    def shutdown_kernels(self, wait=False):
        """Shut down the kernels and sessions there are now.

        A kernel that worked takes seconds to end, which the next test need not wait for: the
        ones listed now are shut down in the background (``wait`` waits for every one)."""
        try:
            kernels = [k["id"] for k in self.api("GET", "/api/kernels") or []]
            sessions = [s["id"] for s in self.api("GET", "/api/sessions") or []]
        except (OSError, urllib.error.URLError):
            return

        def delete():
            for kind, ids in (("kernels", kernels), ("sessions", sessions)):
                for ident in ids:
                    try:
                        self.api("DELETE", "/api/%s/%s" % (kind, ident), timeout=60)
                    except (OSError, urllib.error.URLError):
                        pass

        if kernels or sessions:
            shutdown = threading.Thread(target=delete, name="kernel-shutdown", daemon=True)
            shutdown.start()
            self._shutdowns = [t for t in self._shutdowns if t.is_alive()] + [shutdown]
        if wait:
            for shutdown in self._shutdowns:
                shutdown.join(timeout=60)

    def stop(self):
        if self.proc is None:
            self._stop_zygote()
            return
        if self.proc.poll() is None:
            self.shutdown_kernels(wait=True)
            for sig, grace in ((signal.SIGTERM, 15), (signal.SIGKILL, 10)):
                try:
                    os.killpg(self.proc.pid, sig)
                except ProcessLookupError:
                    break
                try:
                    self.proc.wait(timeout=grace)
                    break
                except subprocess.TimeoutExpired:
                    continue
        # kernels were deleted through the API; anything left in the group goes too
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.proc = None
        self._stop_zygote()

    def _stop_zygote(self):
        # after the server: its kernels were shut down through it; any left go with the zygote
        if self.zygote is None:
            return
        try:
            os.killpg(self.zygote.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.zygote.wait()
        self.zygote = None


def write_notebook(path, cells):
    """Write ``cells`` (code texts) as a notebook with a Python 3 kernel."""
    import nbformat

    nb = nbformat.v4.new_notebook()
    nb.metadata["kernelspec"] = {"name": "python3", "display_name": "Python 3", "language": "python"}
    nb.cells = [nbformat.v4.new_code_cell(c) for c in cells]
    nbformat.write(nb, str(path))
    return path


class PageGuard:
    """Collects what must fail a browser test: page errors, dialogs, console errors, outside requests."""

    def __init__(self, page, allowed_origin, carried=False):
        self.page = page
        self.allowed = allowed_origin
        # the page comes from an earlier test (see clear_lab)
        self.carried = carried
        self.problems = []
        self.blocked = []
        self.console = []
        self.attach()

    def _handlers(self):
        return (("pageerror", self._page_error), ("dialog", self._dialog), ("console", self._console))

    def attach(self):
        for event, handler in self._handlers():
            self.page.on(event, handler)

    def detach(self):
        """Stop listening to the page (which may serve the next test, or leave a test's last one)."""
        for event, handler in self._handlers():
            self.page.remove_listener(event, handler)

    def _page_error(self, error):
        text = str(error)
        if not any(p.search(text) for p in HARMLESS_PAGE_ERRORS):
            self.problems.append("page error: " + text)

    def _dialog(self, dialog):
        self.problems.append("dialog (%s): %s" % (dialog.type, dialog.message))
        try:
            dialog.dismiss()
        except Exception:  # the page may be closing
            pass

    def _console(self, msg):
        text = msg.text
        self.console.append("%s: %s" % (msg.type, text))
        if msg.type != "error" or any(p.search(text) for p in HARMLESS_CONSOLE):
            return
        if "net::ERR_FAILED" in text and self.blocked:
            return  # reported once as the blocked request itself
        self.problems.append("console error: " + text)

    def route(self, route):
        url = route.request.url
        if url.startswith(self.allowed + "/") or url == self.allowed or url.startswith(("data:", "blob:")):
            route.continue_()
            return
        # an output drawn again asks for its image again: one blocked address, listed once
        if url not in self.blocked:
            self.blocked.append(url)
            self.problems.append("request left the server: " + url)
        route.abort()

    def check(self):
        if self.problems:
            raise AssertionError("browser page problems:\n  " + "\n  ".join(self.problems[:20]))


_CELLS_JS = """() => {
  const w = window.jupyterapp && window.jupyterapp.shell.currentWidget;
  if (!w || !w.content || !w.content.model || !w.sessionContext) { return null; }
  const k = w.sessionContext.session && w.sessionContext.session.kernel;
  const cells = [];
  const list = w.content.model.cells;
  for (let i = 0; i < list.length; i++) {
    const c = list.get(i);
    cells.push({type: c.type, count: c.type === 'code' ? c.executionCount : null,
                outputs: c.type === 'code' ? c.outputs.toJSON() : []});
  }
  return {kernel: k ? k.status : null, cells: cells};
}"""


# the chart under a page point counts the pointer moves over its items from now on
_ARM_HOVER = """([x, y]) => {
  const el = document.elementFromPoint(x, y), box = el && el.closest('.vistana-chart');
  const chart = box && window.echarts && window.echarts.getInstanceByDom(box);
  if (!chart) { return false; }
  if (!box.__hovers) { box.__hovers = [0]; chart.on('mousemove', () => { box.__hovers[0] += 1; }); }
  box.__hovers[0] = 0;
  return true;
}"""
_HOVERED = """([x, y]) => {
  const el = document.elementFromPoint(x, y), box = el && el.closest('.vistana-chart');
  return !!(box && box.__hovers && box.__hovers[0] > 0);
}"""


class NotebookRun:
    """One notebook opened in the page; helpers to run cells and read their outputs."""

    def __init__(self, page, server, name, guard, test_name, timeout):
        self.page = page
        self.server = server
        self.name = name
        self.guard = guard
        self.test_name = test_name
        self.timeout = timeout

    # -- reading state
    def state(self):
        return self.page.evaluate(_CELLS_JS)

    def outputs(self, index):
        """The outputs of code cell ``index`` as nbformat dicts."""
        return self.state()["cells"][index]["outputs"]

    def output_text(self, index):
        """Text of the stream and text/plain outputs of cell ``index``, joined."""
        parts = []
        for out in self.outputs(index):
            if out.get("output_type") == "stream":
                text = out.get("text", "")
                parts.append("".join(text) if isinstance(text, list) else text)
            elif "data" in out and "text/plain" in out["data"]:
                text = out["data"]["text/plain"]
                parts.append("".join(text) if isinstance(text, list) else text)
        return "".join(parts)

    def errors(self):
        found = []
        for i, cell in enumerate(self.state()["cells"]):
            for out in cell["outputs"]:
                if out.get("output_type") == "error":
                    found.append("cell %d: %s: %s" % (i, out.get("ename"), out.get("evalue")))
        return found

    # -- waiting
    def wait_for(self, js, arg=None, timeout=None):
        """Wait until the JavaScript function text ``js`` returns a truthy value; return it."""
        handle = self.page.wait_for_function(js, arg=arg, timeout=1000 * (timeout or self.timeout),
                                             polling=100)
        return handle.json_value()

    def click_chart(self, xy, timeout=30):
        """Click the chart item drawn at page point ``xy`` once it is there.

        Items grow in from their axis after a chart is drawn, and until one covers the point a
        click there hits nothing: hover over the point until the chart reports an item under the
        pointer, as a user would, then click.
        """
        x, y = float(xy[0]), float(xy[1])
        self.page.mouse.move(0, 0)
        wait_until(lambda: self.page.evaluate(_ARM_HOVER, [x, y]), timeout, "a chart at (%.0f, %.0f)" % (x, y))
        nudge = [0]

        def hovered():
            nudge[0] ^= 1
            self.page.mouse.move(x + nudge[0], y)
            return self.page.evaluate(_HOVERED, [x, y])

        wait_until(hovered, timeout, "a chart item under the pointer at (%.0f, %.0f)" % (x, y))
        self.page.mouse.click(x, y)

    def wait_idle(self, timeout=None):
        self.wait_for("() => { const w = window.jupyterapp && window.jupyterapp.shell.currentWidget;"
                      " const k = w && w.sessionContext && w.sessionContext.session"
                      " && w.sessionContext.session.kernel; return !!k && k.status === 'idle'; }",
                      timeout=timeout)

    def _max_count(self):
        counts = [c["count"] or 0 for c in self.state()["cells"] if c["type"] == "code"]
        return max(counts or [0])

    def _wait_counts(self, indices, above, timeout):
        # execution counts only grow within a kernel session: a cell has run again when its count passed `above`
        self.wait_for("([ix, above]) => { const w = window.jupyterapp.shell.currentWidget;"
                      " const cells = w.content.model.cells;"
                      " const k = w.sessionContext.session && w.sessionContext.session.kernel;"
                      " if (!k || k.status !== 'idle') { return false; }"
                      " const failed = ix.some(i => cells.get(i).outputs.toJSON().some(o => o.output_type === 'error'));"
                      " return failed || ix.every(i => (cells.get(i).executionCount || 0) > above); }",
                      arg=[indices, above], timeout=timeout)

    def run_all(self, check=True, timeout=None):
        above = self._max_count()
        code = [i for i, c in enumerate(self.state()["cells"]) if c["type"] == "code"]
        self.page.evaluate("() => window.jupyterapp.commands.execute('notebook:run-all-cells')")
        self._wait_counts(code, above, timeout or self.timeout)
        if check:
            self.check_cells()
        return self

    def run_cell(self, index, check=True, timeout=None):
        """Run code cell ``index`` again and wait for it."""
        above = self._max_count()
        self.page.evaluate("(i) => { const w = window.jupyterapp.shell.currentWidget;"
                           " w.content.activeCellIndex = i;"
                           " return window.jupyterapp.commands.execute('notebook:run-cell'); }", index)
        self._wait_counts([index], above, timeout or self.timeout)
        if check:
            self.check_cells()
        return self

    def check_cells(self):
        errors = self.errors()
        if errors:
            raise AssertionError("cells raised:\n  " + "\n  ".join(errors))

    def screenshot(self, label):
        """Save a screenshot of the page as ``<test>-<label>.png`` in the screenshot folder."""
        return save_screenshot(self.page, "%s-%s" % (self.test_name, label))


def save_screenshot(page, name):
    SCREENSHOT_DIR.mkdir(parents=True, exist_ok=True)
    path = SCREENSHOT_DIR / ("%s.png" % re.sub(r"[^A-Za-z0-9_.-]+", "_", name))
    page.screenshot(path=str(path), full_page=True)
    return path


# JupyterLab with no document open
_EMPTY_LAB = ("() => !!window.jupyterapp && window.jupyterapp.name === 'JupyterLab'"
              " && Array.from(window.jupyterapp.shell.widgets('main')).length === 0")

# Closes every document of a JupyterLab page without asking to save, takes the chart runtime away
# (a new kernel's first chart must bring it again, as on a fresh page) and tells what is left.
_CLEAR_LAB = """async () => {
  const app = window.jupyterapp;
  if (!app || app.name !== 'JupyterLab') { return 'another front end'; }
  for (const area of ['main', 'down']) {
    for (const w of Array.from(app.shell.widgets(area))) {
      if (w.context && w.context.model) { w.context.model.dirty = false; }
      w.dispose();
    }
  }
  // a chart drawn just before asks the kernel for the runtime half a second later unless the page
  // has it: with the runtime gone, a closed chart would call its closed kernel
  await new Promise(resolve => setTimeout(resolve, 800));
  delete window.echarts; delete window['echarts-gl']; delete window.__vistanaRuntime;
  const left = ['.jp-NotebookPanel', '.jp-OutputArea', '.jp-LogConsolePanel', '.jp-Dialog', '.jupyter-widgets',
                '.v-application:not(:empty)', '.v-menu__content', '.v-dialog__content', '.v-overlay', '.vistana-chart']
    .filter(sel => document.querySelector(sel));
  return left.length ? 'left on the page: ' + left.join(', ') : '';
}"""


def clear_lab(page, server):
    """Make a JupyterLab page of ``server`` ready for another test; '' when done, else what stops it."""
    try:
        if not page.url.startswith(server.url + "/lab"):
            return "another page"
        return page.evaluate(_CLEAR_LAB)
    except Exception as exc:  # a closed or crashed page
        return "page error: %s" % exc


def open_notebook(page, server, guard, cells, name=None, ui="lab", test_name="test", timeout=90):
    """Write ``cells`` into a new notebook, open it in ``page`` and wait for its kernel to be idle.

    A page that already shows this server's JupyterLab (with no notebook open) opens it there."""
    name = name or "nb_%s.ipynb" % uuid.uuid4().hex[:8]
    write_notebook(server.root / name, cells)
    carried, guard.carried = guard.carried, False
    reused = ui == "lab" and page.url.startswith(server.url + "/lab") and page.evaluate(_EMPTY_LAB)
    if reused:
        page.evaluate("(n) => window.jupyterapp.commands.execute('docmanager:open', {path: n}).then(() => true)",
                      name)
    else:
        if carried:
            # what the last test's page says while it goes is not this test's
            guard.detach()
            page.goto("about:blank")
            guard.attach()
        page.goto(server.page_url(name, ui=ui), wait_until="domcontentloaded", timeout=1000 * timeout)
    run = NotebookRun(page, server, name, guard, test_name, timeout)
    run.wait_for("(n) => { const w = window.jupyterapp && window.jupyterapp.shell.currentWidget;"
                 " return !!w && !!w.context && w.context.path.endsWith(n) && !!w.content.model"
                 " && w.content.model.cells.length > 0; }", arg=name)
    if reused:
        # a kept page once saw its new kernel reported dead as it started: load the page afresh then
        run.wait_for(_KERNEL_SETTLED)
        if page.evaluate(_KERNEL_DEAD):
            guard.detach()
            page.goto("about:blank")
            guard.attach()
            server.shutdown_kernels()
            page.goto(server.page_url(name, ui=ui), wait_until="domcontentloaded", timeout=1000 * timeout)
            run = NotebookRun(page, server, name, guard, test_name, timeout)
    run.wait_idle()
    return run


_KERNEL_STATUS = ("const w = window.jupyterapp && window.jupyterapp.shell.currentWidget;"
                  " const k = w && w.sessionContext && w.sessionContext.session && w.sessionContext.session.kernel;")
_KERNEL_SETTLED = "() => { %s return !!k && (k.status === 'idle' || k.status === 'dead'); }" % _KERNEL_STATUS
_KERNEL_DEAD = "() => { %s return !!k && k.status === 'dead'; }" % _KERNEL_STATUS


def temp_base(prefix="browser-"):
    return tempfile.mkdtemp(prefix=prefix)
