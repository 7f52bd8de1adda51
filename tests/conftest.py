import json
import os
import pathlib
import signal
import sys

import pytest

_ROOT = pathlib.Path(__file__).resolve().parent.parent

# `python -m pytest` and `python -c` put the working directory first on sys.path, where the
# checkout's plovix/ (sources only) would shadow the installed build: keep it off, here and
# in every interpreter the tests start.
sys.path[:] = [p for p in sys.path if pathlib.Path(p or ".").resolve() != _ROOT]
os.environ["PYTHONSAFEPATH"] = "1"

import plovix.utils.helper  # noqa: E402

# A run started in the background of a script inherits Ctrl-C ignored, and so would every process
# the tests start: the tests that interrupt a long kernel or fit would see it run to the end.
if signal.getsignal(signal.SIGINT) is signal.SIG_IGN:
    signal.signal(signal.SIGINT, signal.default_int_handler)


def pytest_configure(config):
    # Tests must run against the compiled, installed package, never the sources.
    here = pathlib.Path(plovix.utils.helper.__file__).resolve()
    if here.suffix not in (".so", ".pyd"):
        raise pytest.UsageError(f"plovix is not a compiled build: {here}")


# Test files whose tests start processes of their own or run the tour take half a minute or more
# each: run first, so that the last files of a parallel run are short ones and no worker waits
# long on another at the end.
_LONG_FILES = ("dashboard/test_experiment_faults.py", "dashboard/test_tour.py", "utils/test_store_faults.py",
               "dashboard/test_experiment.py", "utils/test_kernels.py", "test_package.py",
               "testsuite/compare/test_compare_suite.py")


def pytest_collection_modifyitems(config, items):
    def rank(item):
        path = pathlib.Path(str(item.fspath)).resolve()
        name = path.relative_to(_ROOT / "tests").as_posix() if _ROOT / "tests" in path.parents else ""
        return _LONG_FILES.index(name) if name in _LONG_FILES else len(_LONG_FILES)

    items.sort(key=rank)


# The browser tests skip where chromium or their Python packages are missing (except under CI,
# where they fail): a run that skipped them says so last and does not pass for a whole one unless
# the user accepts the skip with BROWSER_TESTS=skip.
BROWSER_NEED = "browser tests need "  # how every such skip's reason starts (tests/browser/conftest.py)
_browser_needs = {}


def pytest_runtest_logreport(report):
    if report.skipped and report.when == "setup":
        reason = report.longrepr[2] if isinstance(report.longrepr, tuple) else str(report.longrepr)
        if BROWSER_NEED in reason:
            _browser_needs[report.nodeid] = reason[reason.index(BROWSER_NEED) + len(BROWSER_NEED):]


@pytest.hookimpl(hookwrapper=True, tryfirst=True)
def pytest_sessionfinish(session):
    # outermost, so that the line comes after pytest's own closing line
    yield
    if not _browser_needs or hasattr(session.config, "workerinput"):
        return
    accepted = os.environ.get("BROWSER_TESTS", "").lower() == "skip"
    line = ("browser tests: %d skipped; they need %s. %s" % (
        len(_browser_needs), "; ".join(sorted(set(_browser_needs.values()))),
        "Skipped as BROWSER_TESTS=skip asks." if accepted
        else "Install it, or set BROWSER_TESTS=skip to accept a run without them."))
    reporter = session.config.pluginmanager.get_plugin("terminalreporter")
    if reporter is not None:
        reporter.write_line(line)
    else:
        print(line, file=sys.stderr)
    if not accepted and session.exitstatus == 0:
        session.exitstatus = pytest.ExitCode.TESTS_FAILED


def _copy_prepared_database(template_home, create):
    """A stand-in for the store's database creation: the first new store of the process is made
    as usual (in ``template_home``), every later one is a copy of it, with the one path it
    records (the default experiment's artifact folder) pointed at its own home.

    Migrating a new database takes seconds and the tests make stores by the dozen; the copy
    goes through the same partial-file-then-rename step, under the same lock, as a creation."""
    import sqlite3
    import shutil
    import time
    import uuid

    from plovix.utils import mlflow as store

    template = os.path.join(template_home, store._DATABASE)

    def create_database(home, path):
        if not os.path.exists(template):
            os.makedirs(template_home, exist_ok=True)
            create(template_home, template)
        partial = "%s%d-%s" % (os.path.join(home, store._PARTIAL), os.getpid(), uuid.uuid4().hex[:8])
        try:
            shutil.copyfile(template, partial)
            now = int(time.time() * 1000)
            connection = sqlite3.connect(partial)
            try:
                with connection:
                    connection.execute(
                        "UPDATE experiments SET artifact_location = ?, creation_time = ?, last_update_time = ? "
                        "WHERE experiment_id = 0",
                        (store._artifact_root_uri(home + "/" + store._ARTIFACTS) + "/0", now, now))
            finally:
                connection.close()
            os.replace(partial, path)
        finally:
            if os.path.exists(partial):
                os.remove(partial)

    return create_database


@pytest.fixture(scope="session", autouse=True)
def _prepared_store_database(tmp_path_factory):
    # only this process's stores: the processes a test starts create theirs as a user's would
    from plovix.utils import mlflow as store

    create = store._create_database
    with pytest.MonkeyPatch.context() as mp:
        mp.setattr(store, "_create_database",
                   _copy_prepared_database(str(tmp_path_factory.mktemp("template_store")), create))
        yield create


@pytest.fixture
def real_store_creation(_prepared_store_database, monkeypatch):
    """New stores of this test are created by the store's own code, not copied."""
    from plovix.utils import mlflow as store

    monkeypatch.setattr(store, "_create_database", _prepared_store_database)


@pytest.fixture(scope="session", autouse=True)
def _private_default_store(tmp_path_factory):
    # A test that names no store must not write into the user's own (~/plovix_mlflow).
    with pytest.MonkeyPatch.context() as mp:
        mp.setenv("MLFLOW_HOME", str(tmp_path_factory.mktemp("default_store")))
        yield


@pytest.fixture
def mlflow_home(tmp_path, monkeypatch):
    """A private tracking-store home for one test."""
    home = tmp_path / "mlflow_home"
    monkeypatch.setenv("MLFLOW_HOME", str(home))
    return home


def _series_colours(tree):
    """(colour, opacity) of each series of a chart tree that draws in one plain colour."""
    palette = tree.get("color") or []
    mapped = set()
    maps = tree.get("visualMap")
    for vm in ([maps] if isinstance(maps, dict) else (maps or [])):
        index = vm.get("seriesIndex")
        mapped.update(range(len(tree.get("series") or [])) if index is None else
                      ([index] if isinstance(index, int) else index))
    out = []
    for i, s in enumerate(tree.get("series") or []):
        if i in mapped or s.get("type") not in ("bar", "line", "scatter", "boxplot") or not s.get("data"):
            continue
        style = s.get("lineStyle") if s.get("type") == "line" else s.get("itemStyle")
        colour = (style or {}).get("color") or (palette[i % len(palette)] if palette else None)
        items = [d for d in s["data"] if isinstance(d, dict) and (d.get("itemStyle") or {}).get("color")]
        if isinstance(colour, str) and colour.startswith("#") and len(colour) == 7 and not items:
            out.append((colour, float((style or {}).get("opacity", 1.0))))
    return out


def check_picture(path, width, height, tree=None):
    """What a saved chart picture must hold: its size in pixels, more than a blank page, and a
    patch of every single-coloured series' colour when the chart's tree is given."""
    import numpy as np
    from PIL import Image

    with Image.open(path) as im:
        assert im.size == (round(width), round(height)), (path, im.size)
        px = np.asarray(im.convert("RGB"), dtype=int)
    inked = (np.abs(px - 255).sum(axis=2) > 60).mean()
    assert inked > 0.005 and np.unique(px.reshape(-1, 3), axis=0).shape[0] > 8, (path, inked)
    for colour, opacity in _series_colours(tree or {}):
        # drawn over the white page
        rgb = np.array([int(colour[k:k + 2], 16) for k in (1, 3, 5)]) * opacity + 255 * (1 - opacity)
        assert (np.abs(px - rgb).sum(axis=2) < 40).sum() >= 4, (path, "no series drawn in", colour)


@pytest.fixture
def picture_check():
    """``picture_check(path, width, height, tree=None)``: see ``check_picture``."""
    return check_picture


# A clean interpreter that runs a prelude (the imports of a family of child processes) once and
# then forks a child per piece of code: each child still runs alone, so that a crash or a hang
# fails its own case only, without paying the imports again. Requests and replies are JSON lines
# on a pipe to the zygote and on its stdout; a child writes its output to files of its own.
_ZYGOTE = r"""
import json, os, signal, sys, tempfile, time, traceback
channel = os.fdopen(os.dup(1), "w")
null = os.open(os.devnull, os.O_RDWR)
os.dup2(null, 0)
os.dup2(null, 1)
requests = os.fdopen(int(sys.argv[1]), "r")
space = {"__name__": "__main__"}
exec(compile(json.loads(requests.readline()), "<prelude>", "exec"), space)
children = {}


def reply(obj):
    channel.write(json.dumps(obj) + "\n")
    channel.flush()


def start(job):
    outs = [tempfile.TemporaryFile(), tempfile.TemporaryFile()]
    sys.stdout.flush()
    sys.stderr.flush()
    pid = os.fork()
    if pid:
        children[pid] = {"outs": outs, "status": None}
        return pid
    code = 1
    try:
        os.dup2(outs[0].fileno(), 1)
        os.dup2(outs[1].fileno(), 2)
        sys.stdout = open(1, "w", closefd=False)
        sys.stderr = open(2, "w", closefd=False)
        if job["env"] is not None:
            os.environ.clear()
            os.environ.update(job["env"])
        sys.argv = ["-c"] + job["argv"]
        exec(compile(job["code"], "<string>", "exec"), space)
        code = 0
    except SystemExit as stop:
        code = stop.code if isinstance(stop.code, int) else (0 if stop.code is None else 1)
    except BaseException:
        traceback.print_exc()
    finally:
        try:
            sys.stdout.flush()
            sys.stderr.flush()
        finally:
            os._exit(code)


def poll(pid):
    child = children[pid]
    if child["status"] is None:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            child["status"] = os.waitstatus_to_exitcode(status)
    return child["status"]


def finish(pid, timeout):
    end = time.monotonic() + timeout
    while poll(pid) is None:
        if time.monotonic() > end:
            return {"timed_out": True}
        time.sleep(0.005)
    child = children.pop(pid)
    texts = []
    for out in child["outs"]:
        out.seek(0)
        texts.append(out.read().decode("utf-8", "replace"))
        out.close()
    return {"timed_out": False, "returncode": child["status"], "stdout": texts[0], "stderr": texts[1]}


reply("ready")
for line in requests:
    job = json.loads(line)
    if job["op"] == "start":
        reply(start(job))
    elif job["op"] == "poll":
        reply(poll(job["pid"]))
    elif job["op"] == "wait":
        reply(finish(job["pid"], job["timeout"]))
"""


class _Forked:
    """A child of the zygote, as much of ``subprocess.Popen`` as the tests use."""

    def __init__(self, zygote, pid, args):
        self._zygote, self.pid, self.args = zygote, pid, args
        self.returncode = None

    def poll(self):
        if self.returncode is None:
            self.returncode = self._zygote._ask({"op": "poll", "pid": self.pid})
        return self.returncode

    def communicate(self, timeout=None):
        import subprocess

        reply = self._zygote._ask({"op": "wait", "pid": self.pid, "timeout": 1e9 if timeout is None else timeout})
        if reply["timed_out"]:
            raise subprocess.TimeoutExpired(self.args, timeout)
        self.returncode = reply["returncode"]
        self._out = (reply["stdout"], reply["stderr"])
        return self._out

    def kill(self):
        # a child already waited for is gone, and its number may serve another process
        if self.poll() is None:
            try:
                os.kill(self.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


class _Zygote:
    def __init__(self, prelude):
        import subprocess

        self.prelude = prelude
        read, write = os.pipe()
        self._proc = subprocess.Popen([sys.executable, "-c", _ZYGOTE, str(read)], stdout=subprocess.PIPE,
                                      text=True, pass_fds=(read,))
        os.close(read)
        self._requests = os.fdopen(write, "w")
        if self._ask(prelude) != "ready":
            raise RuntimeError("the prelude of the forked children failed (its error is above)")

    def _ask(self, obj):
        self._requests.write(json.dumps(obj) + "\n")
        self._requests.flush()
        line = self._proc.stdout.readline()
        if not line:
            raise RuntimeError("the zygote of the forked children ended (its error is above)")
        return json.loads(line)

    def start(self, code, args=(), env=None):
        """Like ``subprocess.Popen([python, "-c", prelude + code, *args], stdout=PIPE, stderr=PIPE, text=True)``."""
        args = [str(a) for a in args]
        pid = self._ask({"op": "start", "code": code, "argv": args, "env": env})
        return _Forked(self, pid, [sys.executable, "-c", code] + args)

    def run(self, code, args=(), env=None, timeout=120):
        """Like ``subprocess.run([python, "-c", prelude + code, *args], capture_output=True, text=True)``."""
        import subprocess

        child = self.start(code, args, env)
        try:
            out, err = child.communicate(timeout=timeout)
        finally:
            child.kill()
        return subprocess.CompletedProcess(child.args, child.returncode, out, err)

    def close(self):
        # its children were all waited for, and it holds nothing to save: ending it at once spares
        # the seconds its libraries take to shut down
        self._requests.close()
        self._proc.kill()
        self._proc.wait()
        self._proc.stdout.close()


@pytest.fixture(scope="module")
def forked_python():
    """``forked_python(prelude)``: ``.run(code)`` or ``.start(code)`` a child process that runs
    ``prelude`` then ``code``, forked from one interpreter that ran the prelude once (``_ZYGOTE``)."""
    zygotes = {}

    def get(prelude):
        if prelude not in zygotes:
            zygotes[prelude] = _Zygote(prelude)
        return zygotes[prelude]

    yield get
    for zygote in zygotes.values():
        zygote.close()
