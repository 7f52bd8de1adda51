"""Fixtures of the browser tests: ``jupyter_server``, ``browser``, ``page``, ``notebook``, ``prepared_store``.

See harness.py for a usage example. Every test in this folder is marked ``browser``.
"""

import fcntl
import os
import pathlib
import shutil
import subprocess
import sys
import threading
import uuid

import pytest

# the tests of this folder import the harness as a plain module
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

_HERE = pathlib.Path(__file__).resolve().parent


def pytest_configure(config):
    config.addinivalue_line("markers", "browser: runs JupyterLab and headless chromium (tests/browser)")


def _long(item):
    # walking the tour notebook or working on a prepared store takes a test a minute or so
    return "prepared_store" in getattr(item, "fixturenames", ()) or hasattr(item.module, "TOUR")


def pytest_collection_modifyitems(config, items):
    ours = []
    for item in items:
        if _HERE in pathlib.Path(str(item.fspath)).resolve().parents:
            item.add_marker(pytest.mark.browser)
            ours.append(item)
    # the long tests first: spread over the workers (pytest-xdist's "load"), the short ones then
    # fill the gaps, and no worker is left with a long test at the end while the others idle.
    # Of those, the ones that need no prepared store start while it is being made.
    if ours and len(ours) == len(items):
        items.sort(key=lambda item: (not _long(item), "prepared_store" in getattr(item, "fixturenames", ())))


@pytest.hookimpl(hookwrapper=True, tryfirst=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    rep = outcome.get_result()
    setattr(item, "rep_" + rep.when, rep)


def _need_browser():
    # each reason starts with "browser tests need ", which the closing line of a run counts
    chromium = harness.find_chromium()
    if chromium is None:
        given = os.environ.get("BROWSER_CHROMIUM")
        _skip_or_fail("browser tests need chromium, which is %s (apt-get install chromium, or name it with "
                      "BROWSER_CHROMIUM=/path/to/chromium)" % ("not at %s" % given if given else "not installed"))
    try:
        import playwright.sync_api  # noqa: F401
        import jupyterlab  # noqa: F401
    except ImportError as missing:
        _skip_or_fail("browser tests need %s (pip install \"plovix[test]\")" % missing.name)
    return chromium


def _skip_or_fail(reason):
    if os.environ.get("CI", "").lower() == "true":
        pytest.fail(reason + "; CI must run them", pytrace=False)
    pytest.skip(reason)


@pytest.fixture(scope="session")
def chromium_path():
    return _need_browser()


@pytest.fixture(scope="session")
def jupyter_server(request, chromium_path, _store_maker):
    """A JupyterLab server for the test run (also serves Notebook 7 pages).

    Starting one takes seconds, so every test module shares it; each module's notebooks, and
    the files its kernels write, live in a folder of their own (``notebook.root``).
    """
    # a prepared store that a test of this run will need is made meanwhile: starting the server
    # and the first page leave the cores idle for much of the time
    if any("prepared_store" in getattr(item, "fixturenames", ()) for item in request.session.items):
        _store_maker.start()
    base = harness.temp_base()
    server = harness.JupyterServer(base)
    try:
        server.start()
        yield server
    finally:
        server.stop()
        shutil.rmtree(base, ignore_errors=True)


_PREPARE_STORE = """
from plovix.dashboard.experiment import _BUILTIN_DATASETS
from plovix.data.dataset_store import DatasetStore
for register_name, builtin_name in _BUILTIN_DATASETS:
    store = DatasetStore()
    store.load(builtin_name)
    store.register(name=register_name)
"""


class _StoreMaker:
    """Makes the prepared store once for the whole run: the first pytest-xdist worker to take the
    lock makes it, in a child process started in the background; the others find it made."""

    def __init__(self, root):
        self.root = root
        self.home = root / "store"
        self.done = root / "done"
        self.thread = None
        self.child = None
        self.error = None

    def start(self):
        if self.thread is None:
            self.root.mkdir(parents=True, exist_ok=True)
            self.thread = threading.Thread(target=self._make, name="prepared-store", daemon=True)
            self.thread.start()

    def _make(self):
        try:
            with open(self.root / "lock", "w") as lock:
                fcntl.flock(lock, fcntl.LOCK_EX)
                if self.done.exists():
                    return
                shutil.rmtree(self.home, ignore_errors=True)
                self.child = subprocess.Popen(
                    [sys.executable, "-c", _PREPARE_STORE], cwd=str(self.root),
                    env=dict(os.environ, MLFLOW_HOME=str(self.home)), stdin=subprocess.DEVNULL,
                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                out, _ = self.child.communicate(timeout=600)
                if self.child.returncode != 0:
                    raise RuntimeError("making the prepared store failed:\n" + out.decode(errors="replace")[-3000:])
                self.done.touch()
        except BaseException as exc:  # reported by wait(), in the test that needs the store
            self.error = exc

    def wait(self):
        self.start()
        self.thread.join(timeout=900)
        if self.error is not None:
            raise self.error
        if not self.done.exists():
            raise TimeoutError("the prepared store was not made within 900 s")
        return self.home

    def stop(self):
        if self.child is not None and self.child.poll() is None:
            self.child.kill()


@pytest.fixture(scope="session")
def _store_maker(tmp_path_factory):
    # the workers of one run share the parent of their own temporary folders
    base = tmp_path_factory.getbasetemp()
    maker = _StoreMaker((base.parent if os.environ.get("PYTEST_XDIST_WORKER") else base) / "prepared_store")
    yield maker
    maker.stop()


@pytest.fixture(scope="session")
def prepared_store(_store_maker):
    """``prepared_store(folder)`` copies a tracking store that already holds the built-in samples,
    as a first experiment leaves it, to ``folder`` and returns it.

    Making a store and registering the samples takes a kernel half a minute; the store is made
    once per run, and each test that needs no empty store gets a copy of its own.
    """
    home = _store_maker.wait()

    def copy_to(folder):
        folder = pathlib.Path(folder)
        shutil.copytree(home, folder)
        return folder

    return copy_to


@pytest.fixture(scope="session")
def browser(chromium_path):
    from playwright.sync_api import sync_playwright

    with sync_playwright() as p:
        args = ["--disable-gpu", "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--no-first-run", "--disable-dev-shm-usage"]
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            args.append("--no-sandbox")
        b = p.chromium.launch(executable_path=chromium_path, headless=True, args=args)
        try:
            yield b
        finally:
            b.close()


# CSS animations and transitions (spinners while a kernel works, fading menus and dialogs) and
# chart animations make a headless page paint every frame in software: they end at once, and the
# page holds its final looks for every check and screenshot.
_NO_MOTION = """(() => {
  const css = '*, *::before, *::after { animation-duration: 0s !important; animation-delay: 0s !important;'
            + ' transition-duration: 0s !important; transition-delay: 0s !important; }';
  const add = () => {
    const style = document.createElement('style');
    style.textContent = css;
    (document.head || document.documentElement).appendChild(style);
  };
  if (document.documentElement) { add(); } else { document.addEventListener('DOMContentLoaded', add); }
  // charts likewise: an animated chart repaints its canvas every frame for a second or more
  // (growing bars, moving lines, hover effects); each chart runtime a kernel brings draws at once
  window.addEventListener('vistana-runtime', () => {
    const e = window.echarts;
    if (e && e.registerPreprocessor && !e.__stillCharts) {
      e.__stillCharts = true;
      e.registerPreprocessor(option => { if (option && typeof option === 'object') { option.animation = false; } });
    }
  });
})();"""


def _new_context(browser):
    context = browser.new_context(viewport={"width": 1280, "height": 900}, reduced_motion="reduce")
    context.add_init_script(_NO_MOTION)
    return context


class _LabPage:
    """The worker's page, kept with JupyterLab loaded from one test to the next.

    Loading JupyterLab costs a page seconds of a core; a test that passed leaves the page with its
    notebooks closed, no chart runtime and nothing of its widgets left, and the next test opens
    its notebook in the same JupyterLab, as a user opens one notebook after another. A page that
    failed or keeps anything of the last test is closed instead. A page that passed on another
    front end of this server (Notebook 7) is loaded afresh by the next test, in the same browser
    context: what that has cached of the server's scripts halves the load's work.
    """

    def __init__(self, browser, server):
        self.browser = browser
        self.server = server
        self.context = self.page = self.guard = None
        self.fresh = True

    def take(self):
        carried = self.page is not None
        if not carried:
            self.context = _new_context(self.browser)
            self.context.route("**/*", lambda route: self.guard.route(route))
            self.page = self.context.new_page()
            self.page.set_default_timeout(60_000)
        self.guard = harness.PageGuard(self.page, self.server.url, carried=carried)
        self.page.vistana_guard = self.guard
        return self.page

    def release(self, keep):
        self.guard.detach()
        left = harness.clear_lab(self.page, self.server) if keep else "the test failed"
        elsewhere = keep and left == "another page" and self.page.url.startswith(self.server.url + "/")
        if left and not elsewhere:
            self.context.close()
            self.context = self.page = None
        # the server outlives the test: its kernels go with it
        self.server.shutdown_kernels()
        return left


@pytest.fixture(scope="session")
def _lab_page(browser, jupyter_server):
    lab = _LabPage(browser, jupyter_server)
    yield lab
    if lab.context is not None:
        lab.context.close()


@pytest.fixture
def page(request, _lab_page):
    """A page whose requests can reach only the Jupyter server; problems fail the test.

    It may hold JupyterLab already, with no notebook open (see ``_LabPage``)."""
    pg = _lab_page.take()
    guard = pg.vistana_guard
    yield pg
    failed = getattr(request.node, "rep_call", None)
    if failed is not None and failed.failed:
        try:
            path = harness.save_screenshot(pg, request.node.name + "-failure")
            print("screenshot of the failure:", path)
            print("last console messages:\n  " + "\n  ".join(guard.console[-30:]))
        except Exception as exc:  # a crashed page cannot be photographed
            print("no screenshot:", exc)
    passed = failed is not None and not failed.failed
    _lab_page.release(keep=passed)
    if passed:
        guard.check()


@pytest.fixture
def offline_page(request, browser):
    """A page for files opened from disk: every network request fails the test."""
    context = _new_context(browser)
    pg = context.new_page()
    guard = harness.PageGuard(pg, "file://")
    context.route("**/*", guard.route)
    pg.vistana_guard = guard
    yield pg
    failed = getattr(request.node, "rep_call", None)
    if failed is not None and failed.failed:
        try:
            print("screenshot of the failure:", harness.save_screenshot(pg, request.node.name + "-failure"))
            print("last console messages:\n  " + "\n  ".join(guard.console[-30:]))
        except Exception as exc:  # a crashed page cannot be photographed
            print("no screenshot:", exc)
    context.close()
    if failed is not None and not failed.failed:
        guard.check()


class _Notebooks:
    def __init__(self, page, server, test_name, folder):
        self.page = page
        self.server = server
        self.test_name = test_name
        self.guard = page.vistana_guard
        self.folder = folder
        (server.root / folder).mkdir(exist_ok=True)

    @property
    def root(self):
        """The test module's folder on the server, where its notebooks and their kernels run."""
        return self.server.root / self.folder

    def open(self, cells, name=None, ui="lab", timeout=90):
        name = "%s/%s" % (self.folder, name or "nb_%s.ipynb" % uuid.uuid4().hex[:8])
        return harness.open_notebook(self.page, self.server, self.guard, cells, name=name, ui=ui,
                                     test_name=self.test_name, timeout=timeout)

    def run(self, cells, name=None, ui="lab", check=True, timeout=90):
        nb = self.open(cells, name=name, ui=ui, timeout=timeout)
        nb.run_all(check=check)
        return nb


@pytest.fixture
def notebook(page, jupyter_server, request):
    """Open and run notebooks of given cells: ``notebook.run([...cells], ui="lab")``."""
    return _Notebooks(page, jupyter_server, request.node.name, request.module.__name__.rpartition(".")[2])
