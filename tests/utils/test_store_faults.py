"""The tracking store under concurrent first use, copying, moving, interrupts and damaged files."""

import hashlib
import json
import os
import select
import shutil
import signal
import sqlite3
import subprocess
import sys
import time
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LinearRegression

import plovix.data.base as data_base
from plovix.data.dataset_store import DatasetStore
from plovix.models.model_shelf import ModelShelf
from plovix.models.wrappers.sklearn import PxSKLearnRegressor
from plovix.testsuite.validation_suite import ValidationSuite
from plovix.utils import mlflow as store
from plovix.utils import registry as store_registry
from plovix.utils.results import ValidationResult
from plovix.utils.settings import reset_setting, set_setting

CHILD_TIMEOUT = 180


@pytest.fixture(scope="module")
def template(tmp_path_factory):
    """One freshly made store database: copying it is quicker than making one per test."""
    home = tmp_path_factory.mktemp("template")
    with pytest.MonkeyPatch.context() as mp:
        mp.setenv("MLFLOW_HOME", str(home))
        store.open_store()
    return home / "plovix.db"


def new_home(path, template, monkeypatch):
    path.mkdir()
    shutil.copyfile(template, path / "plovix.db")
    monkeypatch.setenv("MLFLOW_HOME", str(path))
    return path


@pytest.fixture
def home(tmp_path, template, monkeypatch):
    return new_home(tmp_path / "store", template, monkeypatch)


def frame(n=30, seed=0):
    rng = np.random.default_rng(seed)
    return pd.DataFrame({"a": rng.normal(size=n), "b": rng.integers(0, 9, size=n).astype(float),
                         "y": rng.normal(size=n)})


def dataset(name="d", n=30, seed=0):
    ds = DatasetStore(name=name)
    ds.load_dataframe(frame(n, seed))
    ds.set_random_split(test_ratio=0.3, random_state=0)
    return ds


def dataset_runs(ds):
    """Every active run of the dataset registry, complete or not."""
    experiment = ds.mlflow_client.get_experiment_by_name("plovix.dataset")
    return ds.mlflow_client.search_runs([experiment.experiment_id])


def snapshot(folder):
    out = {}
    for root, _, files in os.walk(folder):
        for name in files:
            full = os.path.join(root, name)
            with open(full, "rb") as handle:
                out[os.path.relpath(full, folder)] = hashlib.sha1(handle.read()).hexdigest()
    return out


# ------------------------------------------------------------------ first use by several processes

# the children's imports, and the tracking library a dataset loads on its first use: made once,
# before the children fork (importing touches no store), so that they race on the store itself
RACE_IMPORTS = """
import pandas as pd
from plovix.data.dataset_store import DatasetStore
import mlflow.store.model_registry.sqlalchemy_store, mlflow.store.tracking.sqlalchemy_store
import plovix.utils.mlflow
"""

RACE = """
import os, sys, time
i, sync = int(sys.argv[1]), sys.argv[2]
open(os.path.join(sync, "ready-%d" % i), "w").close()
while not os.path.exists(os.path.join(sync, "go")):
    time.sleep(0.002)
ds = DatasetStore(name="race")
ds.load_dataframe(pd.DataFrame({"a": [i, 1.0, 2.0, 3.0], "y": [0.0, 1.0, 0.0, 1.0]}))
try:
    ds.register(name="race")
    print("registered")
except ValueError as exc:
    print("taken" if "registered before" in str(exc) else "error %s" % exc)
ds.register(name="shared", override=True)
print("overridden")
"""


def test_processes_opening_a_new_store_at_once_share_it(forked_python, tmp_path, monkeypatch):
    home = tmp_path / "new-store"
    sync = tmp_path / "sync"
    sync.mkdir()
    env = dict(os.environ, MLFLOW_HOME=str(home), OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1")
    n = 3
    procs = [forked_python(RACE_IMPORTS).start(RACE, (i, sync), env=env) for i in range(n)]
    try:
        deadline = time.monotonic() + CHILD_TIMEOUT
        while len(list(sync.glob("ready-*"))) < n:
            assert time.monotonic() < deadline and all(p.poll() is None for p in procs), \
                [p.communicate() for p in procs if p.poll() is not None]
            time.sleep(0.01)
        (sync / "go").touch()
        results = [p.communicate(timeout=CHILD_TIMEOUT) for p in procs]
    finally:
        for p in procs:
            p.kill()
    codes = [p.returncode for p in procs]
    assert codes == [0] * n, results
    outcomes = sorted(out.split()[0] for out, _ in results)
    # the name check and the creation are one step: exactly one process gets the name
    assert outcomes == ["registered"] + ["taken"] * (n - 1), results
    assert all("overridden" in out for out, _ in results)
    monkeypatch.setenv("MLFLOW_HOME", str(home))
    ds = DatasetStore()
    listing = ds.list_registered_data()
    assert sorted(listing["Name"]) == ["race", "shared"]
    assert len(dataset_runs(ds)) == 2
    ds.load_registered_data("race")
    assert ds.shape == (4, 2)


def test_creation_is_quiet_unless_asked(real_store_creation, tmp_path, monkeypatch, capfd):
    monkeypatch.setenv("MLFLOW_HOME", str(tmp_path / "quiet"))
    store.open_tracking_client()
    assert "Creating initial" not in capfd.readouterr().err
    monkeypatch.setenv("MLFLOW_HOME", str(tmp_path / "talkative"))
    set_setting("store_messages", True)
    try:
        store.open_tracking_client()
    finally:
        reset_setting("store_messages")
    assert "Creating initial" in capfd.readouterr().err


def _foreign_database(path):
    connection = sqlite3.connect(path)
    connection.execute("CREATE TABLE people (name TEXT)")
    connection.execute("INSERT INTO people VALUES ('ann')")
    connection.commit()
    connection.close()


@pytest.mark.parametrize("make, message", [
    (lambda p: p.write_bytes(b""), "empty file"),
    (lambda p: p.write_text("notes of mine"), "no SQLite database"),
    (_foreign_database, "no tracking store"),
])
def test_an_odd_database_file_is_refused_and_left_alone(tmp_path, monkeypatch, make, message):
    home = tmp_path / "odd"
    home.mkdir()
    make(home / "plovix.db")
    before = (home / "plovix.db").read_bytes()
    monkeypatch.setenv("MLFLOW_HOME", str(home))
    for opening in (DatasetStore, lambda: ValidationSuite(name="s")):
        with pytest.raises(RuntimeError, match=message):
            opening()
    with pytest.raises(RuntimeError, match=message):
        store.clear_mlflow_home()
    assert (home / "plovix.db").read_bytes() == before


# ------------------------------------------------------------------------------- clearing

@pytest.mark.parametrize("layout, message", [
    ({"mlruns/0/meta.yaml": "another tool"}, "no database"),
    ({"plovix.db": None, "mlruns/notes.txt": "mine"}, "notes.txt"),
    ({"plovix.db": None, "mlruns/0/keep/me.txt": "mine"}, "keep"),
    ({"plovix.db": None, "project.py": "code"}, "project.py"),
])
def test_clear_empties_only_a_store_of_ours(tmp_path, template, monkeypatch, layout, message):
    home = tmp_path / "h"
    home.mkdir()
    for relative, text in layout.items():
        path = home / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        if text is None:
            shutil.copyfile(template, path)
        else:
            path.write_text(text)
    before = snapshot(home)
    monkeypatch.setenv("MLFLOW_HOME", str(home))
    with pytest.raises(RuntimeError, match=message):
        store.clear_mlflow_home()
    assert snapshot(home) == before


# ------------------------------------------------------------------- copied and moved stores

def _register_all(name):
    ds = dataset(name)
    ds.register(name=name)
    shelf = ModelShelf(ds, name="shelf")
    shelf.add_model(PxSKLearnRegressor(LinearRegression(), name="lr"))
    shelf.train("lr")
    shelf.register("lr", register_name="m-" + name)
    suite = ValidationSuite(name="suite")
    suite.register(name="t-" + name, test_result=ValidationResult("k-" + name))
    return ds, shelf, suite


def test_copied_and_moved_stores_keep_working_and_never_touch_the_original(tmp_path, template,
                                                                           monkeypatch):
    a = new_home(tmp_path / "A", template, monkeypatch)
    _register_all("one")
    b = tmp_path / "B"
    shutil.copytree(a, b)
    before = snapshot(a)
    monkeypatch.setenv("MLFLOW_HOME", str(b))
    ds, shelf, suite = _register_all("two")
    for name in ("one", "two"):
        ds.load_registered_data(name)
        assert shelf.load_registered_model("m-" + name).name == "m-%s-1" % name
        assert suite.load_registered_test("t-" + name)["key"] == "k-" + name
    ds.delete_registered_data("one")
    suite.delete_registed_test("t-one")
    assert snapshot(a) == before
    c = tmp_path / "C"
    shutil.move(str(b), str(c))
    monkeypatch.setenv("MLFLOW_HOME", str(c))
    ds = DatasetStore()
    ds.load_registered_data("two")
    assert ModelShelf(ds, name="shelf").load_registered_model("m-two").name == "m-two-1"
    assert ValidationSuite(name="suite").load_registered_test("t-two")["key"] == "k-two"
    ds.register(name="three")
    assert not b.exists() and snapshot(a) == before


# ---------------------------------------------------------------------- interrupted registration

def test_an_interrupted_dataset_registration_leaves_nothing(home, monkeypatch):
    ds = dataset("kept")
    ds.register(name="kept")
    real = data_base._write_document

    def interrupted(run_info, file_name, document):
        real(run_info, file_name, document)
        if file_name == "data.json":
            raise KeyboardInterrupt

    other = dataset("kept", n=12, seed=1)
    with monkeypatch.context() as patch:
        patch.setattr(data_base, "_write_document", interrupted)
        with pytest.raises(KeyboardInterrupt):
            other.register(name="kept", override=True)
        with pytest.raises(KeyboardInterrupt):
            other.register(name="new")
    assert len(dataset_runs(ds)) == 1
    assert list(ds.list_registered_data()["Name"]) == ["kept"]
    fresh = DatasetStore()
    fresh.load_registered_data("kept")
    pd.testing.assert_frame_equal(fresh.data, ds.data)
    assert os.listdir(home / "mlruns") == [dataset_runs(ds)[0].info.run_id]


KILLED = """
import sys, time
import numpy as np, pandas as pd
import plovix.data.base as base
from plovix.data.dataset_store import DatasetStore
ds = DatasetStore(name="kept")
ds.load_dataframe(pd.DataFrame({"a": np.arange(12.0), "y": np.arange(12.0) % 2}))
ds.register(name="kept")
real = base._write_document
def stalled(run_info, file_name, document):
    real(run_info, file_name, document)
    if file_name == "data.json":
        print("stalled", flush=True)
        time.sleep(600)
base._write_document = stalled
ds.load_dataframe(pd.DataFrame({"a": np.arange(5.0), "y": np.arange(5.0) % 2}))
ds.register(name="kept", override=True)
"""


def test_a_registration_killed_midway_is_ignored_and_cleaned_up(home):
    proc = subprocess.Popen([sys.executable, "-c", KILLED], env=dict(os.environ), text=True,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        line = ""
        deadline = time.monotonic() + CHILD_TIMEOUT
        while "stalled" not in line and proc.poll() is None:
            remaining = deadline - time.monotonic()
            assert remaining > 0, "the child gave no sign within %d s" % CHILD_TIMEOUT
            # wait for output without blocking past the deadline
            if select.select([proc.stdout], [], [], remaining)[0]:
                line = proc.stdout.readline()
        assert "stalled" in line, proc.stderr.read()
    finally:
        proc.send_signal(signal.SIGKILL)
        proc.wait(timeout=30)
    ds = DatasetStore()
    assert len(dataset_runs(ds)) == 2  # the stalled run is in the database ...
    assert len(ds.list_registered_data()) == 1  # ... but no registration
    ds.load_registered_data("kept")
    assert ds.shape == (12, 2)
    ds.register(name="kept", override=True)
    assert len(dataset_runs(ds)) == 1 and len(os.listdir(home / "mlruns")) == 1


def test_failed_model_registrations_leave_no_run(home):
    ds = dataset()
    shelf = ModelShelf(ds, name="failing")
    shelf.add_model(PxSKLearnRegressor(LinearRegression(), name="lr"))
    shelf.train("lr")
    bad = PxSKLearnRegressor(LinearRegression(), name="bad")
    bad.unpicklable = lambda: None
    shelf.add_model(bad)
    runs = lambda: shelf.mlflow_client.search_runs([shelf.experiment_id])  # noqa: E731
    for kwargs, error in [({"register_name": "   "}, ValueError), ({"register_name": "m" * 300}, ValueError),
                          ({"name": "bad"}, Exception)]:
        with pytest.raises(error):
            shelf.register(**dict({"name": "lr"}, **kwargs))
    assert runs() == [] and shelf.list_registered_models().empty
    assert not os.path.exists(home / "mlruns" / shelf.experiment_id) or \
        os.listdir(home / "mlruns" / shelf.experiment_id) == []


# ------------------------------------------------------------------------- damaged stored files

def _data_file(ds, name):
    return os.path.join(store.run_folder(ds._registered_runs(name)[0].info), "artifacts", "data.json")


def test_a_damaged_dataset_file_is_reported_and_older_files_still_load(home, tmp_path):
    ds = dataset("cut", n=40)
    for name in ("cut", "short", "old", "linked"):
        ds.register(name=name)
    path = _data_file(ds, "cut")
    text = open(path).read()
    with open(path, "w") as handle:
        handle.write(text[: len(text) // 2])
    # a file of the earlier format (no row count) with rows missing, and one intact
    for name, keep in (("short", 25), ("old", 40)):
        path = _data_file(ds, name)
        document = json.load(open(path))
        del document["n_rows"]
        document["data"] = document["data"][:keep]
        json.dump(document, open(path, "w"))
    outside = tmp_path / "outside.json"
    shutil.copyfile(_data_file(ds, "old"), outside)
    os.remove(_data_file(ds, "linked"))
    os.symlink(outside, _data_file(ds, "linked"))
    fresh = DatasetStore()
    for name, message in (("cut", "damaged: its file data.json cannot be read"),
                          ("short", "damaged: its file data.json holds 25 rows"),
                          ("linked", "outside the tracking store")):
        with pytest.raises(ValueError, match=message):
            fresh.load_registered_data(name)
        assert fresh.shape == (0, 0)
    fresh.load_registered_data("old")
    pd.testing.assert_frame_equal(fresh.data, ds.data)
    assert fresh.get_X_y_data("test")[0].shape == ds.get_X_y_data("test")[0].shape


def test_unreadable_results_are_left_out_of_the_report_with_a_note(home, tmp_path):
    suite = ValidationSuite(name="report")
    for name in ("good", "broken", "linked", "missing", "hollow"):
        suite.register(name=name, test_result=ValidationResult("k-" + name))
    folder = lambda name: os.path.join(  # noqa: E731
        store.run_folder(suite._find_run(name, None).info), "artifacts")
    with open(os.path.join(folder("broken"), "broken.json"), "w") as handle:
        handle.write('{"key": "k-broken", "inputs": ')
    with open(os.path.join(folder("hollow"), "hollow.json"), "w") as handle:
        handle.write('{"key": "x"}')
    outside = tmp_path / "outside.json"
    shutil.copyfile(os.path.join(folder("good"), "good.json"), outside)
    os.remove(os.path.join(folder("linked"), "linked.json"))
    os.symlink(outside, os.path.join(folder("linked"), "linked.json"))
    os.remove(os.path.join(folder("missing"), "missing.json"))
    with pytest.raises(ValueError, match="outside the tracking store"):
        suite.load_registered_test("linked")
    report = tmp_path / "report.html"
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        suite.export_report(path=str(report))
    left_out = sorted(str(w.message).split("'")[1] for w in caught if "left out" in str(w.message))
    assert left_out == ["broken", "hollow", "linked", "missing"]
    page = report.read_text()
    # the missing file is left out of the listing already, the other three get a note
    assert page.count("could not be read and is left out") == 3
    assert page.count("the file holds no test result") == 1
    assert "<h2>good</h2>" in page and "<h2>missing</h2>" not in page


def test_a_copy_lacking_result_files_lists_and_loads_what_it_holds(home, tmp_path, monkeypatch):
    suite = ValidationSuite(name="copied")
    for name in ("kept", "lost", "cut"):
        suite.register(name=name, test_result=ValidationResult("k-" + name, value={"n": 1}))
    # a copy taken while results were written: one file not there yet, one cut short
    copy = tmp_path / "copy"
    shutil.copytree(home, copy)
    monkeypatch.setenv("MLFLOW_HOME", str(copy))
    suite = ValidationSuite(name="copied")
    folder = lambda name: os.path.join(  # noqa: E731
        store.run_folder(suite._find_run(name, None).info), "artifacts")
    os.remove(os.path.join(folder("lost"), "lost.json"))
    with open(os.path.join(folder("cut"), "cut.json"), "r+") as handle:
        handle.truncate(10)
    with pytest.warns(UserWarning, match=r"registered test 'lost' \(run \w+\) is left out: its file "
                                         r"mlruns/.*/lost.json is missing"):
        listed = list(suite.list_registered_tests()["Name"])
    assert listed == ["kept", "cut"]
    assert suite.load_registered_test("kept")["value"] == {"n": 1}
    with pytest.raises(ValueError, match=r"lost.json of the registered test 'lost' .* is missing"):
        suite.load_registered_test("lost")
    with pytest.raises(ValueError, match=r"cut.json of the registered test 'cut' .* cannot be read \(JSONDecodeError"):
        suite.load_registered_test("cut")
    # the original keeps every file
    monkeypatch.setenv("MLFLOW_HOME", str(home))
    assert list(ValidationSuite(name="copied").list_registered_tests()["Name"]) == ["kept", "lost", "cut"]


def test_a_copy_lacking_a_model_file_lists_the_models_it_holds(home, tmp_path, monkeypatch):
    ds = dataset("models")
    ds.register(name="models")
    shelf = ModelShelf(ds, name="shelf")
    shelf.add_model(PxSKLearnRegressor(LinearRegression(), name="lr"))
    shelf.train("lr")
    for register_name in ("kept", "lost", "lost"):
        shelf.register("lr", register_name=register_name)
    copy = tmp_path / "copy"
    shutil.copytree(home, copy)
    monkeypatch.setenv("MLFLOW_HOME", str(copy))
    shelf = ModelShelf(ds, name="shelf")
    # the copy was taken before the second version of "lost" was written out
    source = shelf.mlflow_client.get_model_version("lost", 2)
    os.remove(store.run_file(shelf.mlflow_client.get_run(source.run_id).info, "lost.pkl"))
    with pytest.warns(UserWarning, match=r"registered model 'lost' version 2 is left out: its file "
                                         r"mlruns/.*/lost.pkl is missing"):
        versions = shelf.list_registered_models(flat=True)
    assert sorted(zip(versions["Name"], versions["Version"])) == [("kept", 1), ("lost", 1)]
    with pytest.raises(ValueError, match=r"lost.pkl of registered model lost version 2 is missing"):
        shelf.load_registered_model("lost", version=2)
    assert shelf.load_registered_model("lost", version=1).name == "lost-1"
    # a model none of whose versions has its file is no row of the model list
    source = shelf.mlflow_client.get_model_version("lost", 1)
    os.remove(store.run_file(shelf.mlflow_client.get_run(source.run_id).info, "lost.pkl"))
    with pytest.warns(UserWarning, match="left out"):
        assert list(shelf.list_registered_models()["Name"]) == ["kept"]

# ------------------------------------------------------------- killed writers and held locks

WRITER = """
import sqlite3, sys, time
connection = sqlite3.connect(sys.argv[1], isolation_level=None)
connection.execute("PRAGMA cache_size = 1")
connection.execute("BEGIN IMMEDIATE")
for i in range(2000):
    connection.execute("INSERT INTO experiment_tags VALUES (?, ?, ?)", ("k%d" % i, "x" * 500, 0))
if sys.argv[2] == "hold":
    connection.execute("COMMIT")
    connection.execute("BEGIN EXCLUSIVE")
print("holding", flush=True)
time.sleep(600)
"""


def _child_holding(path, mode):
    proc = subprocess.Popen([sys.executable, "-c", WRITER, str(path), mode], text=True,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    ready, _, _ = select.select([proc.stdout], [], [], CHILD_TIMEOUT)
    assert ready and "holding" in proc.stdout.readline(), proc.stderr.read()
    return proc


def test_a_writer_killed_midway_leaves_a_store_that_recovers(home):
    dataset("kept").register(name="kept")
    proc = _child_holding(home / "plovix.db", "kill")
    proc.send_signal(signal.SIGKILL)
    proc.wait(timeout=30)
    assert (home / "plovix.db-journal").stat().st_size > 0  # the journal the write left behind
    ds = DatasetStore()
    ds.load_registered_data("kept")
    assert ds.shape == (30, 3)
    with sqlite3.connect(home / "plovix.db") as connection:
        assert connection.execute("SELECT count(*) FROM experiment_tags WHERE key LIKE 'k%'").fetchone()[0] == 0


def test_a_locked_database_is_reported_as_locked_after_the_timeout(home):
    proc = _child_holding(home / "plovix.db", "hold")
    set_setting("store_lock_timeout", 0.5)
    try:
        start = time.monotonic()
        with pytest.raises(TimeoutError, match="is locked: another process .* more than 0.5 seconds"):
            store.open_store()
        assert time.monotonic() - start >= 0.4
    finally:
        reset_setting("store_lock_timeout")
        proc.kill()
        proc.wait(timeout=30)
    assert store.open_store()[0] == str(home)


def test_a_huge_hand_edited_split_tag_is_read_by_the_capped_parser(home):
    ds = dataset("edited")
    ds.register(name="edited")
    huge = "{'main': [" + "1, " * 3_500_000 + "]}"
    with sqlite3.connect(home / "plovix.db") as connection:
        assert connection.execute("UPDATE tags SET value = ? WHERE key = 'data_splits'", (huge,)).rowcount == 1
    start = time.monotonic()
    fresh = DatasetStore()
    fresh.load_registered_data("edited")
    assert time.monotonic() - start < 5
    pd.testing.assert_frame_equal(fresh.data, ds.data)
    with pytest.raises(ValueError, match="too long"):
        store_registry.parse_literal(huge)


# ------------------------------------------------------------- stores that may not be written

READ_ONLY_CHILD = """
import warnings
from plovix.dashboard.experiment import Experiment
from plovix.dashboard.panels.catalog_board import CatalogBoard
from plovix.data.dataset_store import DatasetStore
exp = Experiment("kept")
print("raw", exp.ds.name, exp.ds.shape)
print("tests", list(exp.list_testsuite()["Name"]))
board = CatalogBoard()
board.show_panel()
board._get_all_datasets()
print("panel", sorted(row["Name"] for row in board.all_dataset_list))
try:
    Experiment("new")
except RuntimeError as exc:
    print("new", exc)
"""


def _run_read_only(home, code):
    """Run `code` in a child that sees the store folder `home` read-only."""
    command = [sys.executable, "-c", code]
    if os.geteuid() != 0:
        for root, folders, files in os.walk(home):
            for entry in folders + files:
                os.chmod(os.path.join(root, entry), 0o555 if entry in folders else 0o444)
        os.chmod(home, 0o555)
        try:
            return subprocess.run(command, capture_output=True, text=True, timeout=CHILD_TIMEOUT)
        finally:
            for root, folders, files in os.walk(home):
                os.chmod(root, 0o755)
    # a superuser writes through permissions: the child gets a read-only mount of the folder
    mount = "mount --bind '%s' '%s' && mount -o remount,bind,ro '%s' && exec \"$@\"" % (home, home, home)
    probe = subprocess.run(["unshare", "-m", "sh", "-c", mount, "sh", "true"], capture_output=True)
    if probe.returncode != 0:
        pytest.skip("no way to make a read-only view of a folder here")
    return subprocess.run(["unshare", "-m", "sh", "-c", mount, "sh"] + command, capture_output=True,
                          text=True, timeout=CHILD_TIMEOUT)


def test_a_read_only_store_is_opened_for_reading(home):
    from plovix.dashboard.experiment import Experiment

    exp = Experiment("kept")
    exp.data_load("Demo-CalHouse")
    exp.register_testsuite("t1", ValidationResult(key="k", data="Demo-CalHouse", model="m", inputs={}))
    # the registry panel's own experiment is made only when it first opens: not here
    before = snapshot(home)
    out = _run_read_only(home, READ_ONLY_CHILD)
    assert out.returncode == 0, out.stderr[-3000:]
    lines = out.stdout.splitlines()
    assert "raw Demo-CalHouse (20000, 9)" in lines and "tests ['t1']" in lines
    assert any(line.startswith("panel [") and "'Demo-CalHouse'" in line for line in lines)
    refusal = [line for line in lines if line.startswith("new ")]
    assert refusal and "may be read but not written" in refusal[0] and "'new' is not in it" in refusal[0]
    assert "OSError" not in out.stderr and "Traceback" not in out.stderr
    assert snapshot(home) == before


SIZE_LIMITED = """
import resource
resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))
from plovix.utils import mlflow as store
try:
    store.open_store()
except RuntimeError as exc:
    print(exc)
"""


def test_a_recovery_stopped_by_a_file_size_limit_is_no_damaged_store(home):
    dataset("kept").register(name="kept")
    proc = _child_holding(home / "plovix.db", "kill")
    proc.send_signal(signal.SIGKILL)
    proc.wait(timeout=30)
    out = subprocess.run([sys.executable, "-c", SIZE_LIMITED], capture_output=True, text=True,
                         timeout=CHILD_TIMEOUT)
    assert "cannot be read now: SQLite could not write or recover it" in out.stdout, out.stderr[-2000:]
    assert "nothing is lost" in out.stdout and "Move it away" not in out.stdout
    # once the limit is gone the journal is rolled back and the store reads as before
    ds = DatasetStore()
    ds.load_registered_data("kept")
    assert ds.shape == (30, 3)
