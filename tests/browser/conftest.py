"""Fixtures of the browser tests: ``jupyter_server``, ``browser``, ``page``, ``notebook``, ``prepared_store``.

See harness.py for a usage example. Every test in this folder is marked ``browser``.
"""

import os
import pathlib
import shutil
import subprocess
import sys
import uuid

import pytest

# the tests of this folder import the harness as a plain module
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

_HERE = pathlib.Path(__file__).resolve().parent


def pytest_configure(config):
    config.addinivalue_line("markers", "browser: runs JupyterLab and headless chromium (tests/browser)")


def pytest_collection_modifyitems(config, items):
    for item in items:
        if _HERE in pathlib.Path(str(item.fspath)).resolve().parents:
            item.add_marker(pytest.mark.browser)


@pytest.hookimpl(hookwrapper=True, tryfirst=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    rep = outcome.get_result()
    setattr(item, "rep_" + rep.when, rep)


def _need_browser():
    chromium = harness.find_chromium()
    if chromium is None:
        reason = "chromium is not installed (apt-get install chromium); browser tests need it"
        if os.environ.get("CI", "").lower() == "true":
            pytest.fail(reason + " and CI must run them", pytrace=False)
        pytest.skip(reason)
    try:
        import playwright.sync_api  # noqa: F401
        import jupyterlab  # noqa: F401
    except ImportError as missing:
        if os.environ.get("CI", "").lower() == "true":
            pytest.fail("browser tests need %s in CI" % missing.name, pytrace=False)
        pytest.skip("browser tests need %s" % missing.name)
    return chromium


@pytest.fixture(scope="session")
def chromium_path():
    return _need_browser()


@pytest.fixture(scope="session")
def jupyter_server(chromium_path):
    """A JupyterLab server for the test run (also serves Notebook 7 pages).

    Starting one takes seconds, so every test module shares it; each module's notebooks, and
    the files its kernels write, live in a folder of their own (``notebook.root``).
    """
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


@pytest.fixture(scope="session")
def prepared_store(tmp_path_factory):
    """``prepared_store(folder)`` copies a tracking store that already holds the built-in samples,
    as a first experiment leaves it, to ``folder`` and returns it.

    Making a store and registering the samples takes a kernel half a minute; the store is made
    once per run, and each test that needs no empty store gets a copy of its own.
    """
    home = tmp_path_factory.mktemp("prepared_store") / "store"
    subprocess.run([sys.executable, "-c", _PREPARE_STORE], check=True, cwd=str(home.parent),
                   env=dict(os.environ, MLFLOW_HOME=str(home)), capture_output=True, timeout=600)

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


@pytest.fixture
def page(request, browser, jupyter_server):
    """A fresh page whose requests can reach only the Jupyter server; problems fail the test."""
    context = browser.new_context(viewport={"width": 1280, "height": 900})
    pg = context.new_page()
    guard = harness.PageGuard(pg, jupyter_server.url)
    context.route("**/*", guard.route)
    pg.set_default_timeout(60_000)
    pg.vistana_guard = guard
    yield pg
    failed = getattr(request.node, "rep_call", None)
    if failed is not None and failed.failed:
        try:
            path = harness.save_screenshot(pg, request.node.name + "-failure")
            print("screenshot of the failure:", path)
            print("last console messages:\n  " + "\n  ".join(pg.vistana_guard.console[-30:]))
        except Exception as exc:  # a crashed page cannot be photographed
            print("no screenshot:", exc)
    context.close()
    # the server outlives the test: its kernels go with it
    jupyter_server.shutdown_kernels()
    if failed is not None and not failed.failed:
        guard.check()


@pytest.fixture
def offline_page(request, browser):
    """A page for files opened from disk: every network request fails the test."""
    context = browser.new_context(viewport={"width": 1280, "height": 900})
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
