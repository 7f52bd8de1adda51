"""The local experiment-tracking store: its location, opening, lock, run folders and clearing.

The store is one home folder holding an SQLite database and an artifact folder. Every path
of a run's files is resolved against the current home, never taken from the locations the
database recorded, so that a store copied or moved as a folder keeps working and nothing is
written, read or deleted outside it.
"""

import contextlib
import errno
import importlib
import logging
import os
import re
import shutil
import sqlite3
import threading
import time
import urllib.parse
import urllib.request
import uuid

from .helper import strict_args
from .lazy import lazy_module
from .settings import get_setting

try:
    import fcntl
except ImportError:  # Windows
    fcntl = None
    import msvcrt

_DEFAULT_HOME = os.path.join("~", "plovix_mlflow")
_DATABASE = "plovix.db"
_ARTIFACTS = "mlruns"
_LOCK = "plovix.lock"
# a database being built; it takes the database's name only once complete
_PARTIAL = _DATABASE + ".new-"
# What the store itself keeps in its home: the database (with SQLite's side
# files while it is open), the artifact folder and the lock file.
_STORE_ENTRIES = frozenset({_DATABASE, _DATABASE + "-journal", _DATABASE + "-wal",
                            _DATABASE + "-shm", _ARTIFACTS, _LOCK})
_SQLITE_HEADER = b"SQLite format 3\x00"
# tables every tracking database of ours holds
_STORE_TABLES = frozenset({"experiments", "runs", "alembic_version"})
# the tracking library's loggers that report the creation of the tables
_CREATION_LOGGERS = ("mlflow.store.db.utils", "alembic")
# experiment and run ids the store makes: digits or hexadecimal text
_STORE_ID = re.compile(r"[0-9A-Za-z][0-9A-Za-z_-]{0,127}\Z")
# longest file name of the usual file systems, in bytes
_NAME_MAX = 255
# what writing into a folder or file the process may only read fails with
_READ_ONLY_ERRORS = frozenset({errno.EROFS, errno.EACCES, errno.EPERM})

_ARTIFACT_PATH_MODULES = (
    "mlflow.store.tracking",
    "mlflow.store.model_registry",
    "mlflow.store.tracking.file_store",
    "mlflow.store.model_registry.file_store",
    "mlflow.tracking._tracking_service.utils",
)
mlflow = lazy_module("mlflow", *_ARTIFACT_PATH_MODULES)


def _absolute_home(path):
    """The home folder as an absolute path, created when missing.

    Made absolute so that the database URI, the artifact root and the artifact
    folder name the same place whatever the working folder of later calls.
    """
    if not path.strip():
        raise ValueError("The tracking-store home is empty (MLFLOW_HOME=%r): name a folder, or unset "
                         "MLFLOW_HOME for ~/plovix_mlflow." % path)
    path = os.path.expanduser(path)
    os.makedirs(path, exist_ok=True)
    return os.path.abspath(path)


def _artifact_root_uri(artifact_folder):
    if artifact_folder.startswith("/"):
        return "file://" + artifact_folder
    return "file:///" + artifact_folder


def get_mlflow_home():
    """Return the tracking-store home folder, creating it when missing.

    The folder is the environment variable MLFLOW_HOME, or ~/plovix_mlflow when
    it is not set, as an absolute path. MLflow's default local artifact location
    is pointed at its "mlruns" folder.
    """
    home = _absolute_home(os.environ.get("MLFLOW_HOME", _DEFAULT_HOME))
    uri = _artifact_root_uri(home + "/" + _ARTIFACTS)
    for name in _ARTIFACT_PATH_MODULES:
        importlib.import_module(name).DEFAULT_LOCAL_FILE_AND_ARTIFACT_PATH = uri
    return home


@strict_args
def set_mlflow_home(mlflow_home: str = None):
    """Move the tracking-store home folder.

    Parameters
    ----------
    mlflow_home : str, default=None
        The new home folder; None means ~/plovix_mlflow. It is made absolute,
        created when missing and stored in the environment variable
        MLFLOW_HOME, which holds for the rest of the process and for the
        processes it starts.
    """
    if mlflow_home is None:
        mlflow_home = _DEFAULT_HOME
    home = _absolute_home(mlflow_home)
    os.environ["MLFLOW_HOME"] = home


def get_mlflow_config():
    """Return (home folder, tracking URI, artifact folder) of the tracking store.

    The tracking URI names the SQLite database "plovix.db" in the home folder,
    the artifact folder is its "mlruns" folder.
    """
    home = get_mlflow_home()
    return home, "sqlite:///" + home + "/" + _DATABASE, home + "/" + _ARTIFACTS


# ------------------------------------------------------------------------------ lock

class _Held:
    __slots__ = ("guard", "fd", "depth")

    def __init__(self):
        self.guard = threading.RLock()
        self.fd = None
        self.depth = 0


_held = {}
_held_guard = threading.Lock()


def _try_lock(fd):
    try:
        if fcntl is not None:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        else:
            os.lseek(fd, 0, os.SEEK_SET)
            msvcrt.locking(fd, msvcrt.LK_NBLCK, 1)
    except OSError:
        return False
    return True


def _unlock(fd):
    if fd is None:  # a store nobody may write was read without a lock
        return
    try:
        if fcntl is not None:
            fcntl.flock(fd, fcntl.LOCK_UN)
        else:
            os.lseek(fd, 0, os.SEEK_SET)
            msvcrt.locking(fd, msvcrt.LK_UNLCK, 1)
    finally:
        os.close(fd)


def _same_file(fd, path):
    try:
        here, there = os.fstat(fd), os.stat(path)
    except OSError:
        return False
    return (here.st_dev, here.st_ino) == (there.st_dev, there.st_ino)


def _open_lock_file(path):
    """A descriptor of the lock file, made when missing; None when the store's folder is
    read-only and holds none (nothing can change the store then, so reading needs no lock)."""
    try:
        return os.open(path, os.O_RDWR | os.O_CREAT, 0o666)
    except OSError as exc:
        if exc.errno not in _READ_ONLY_ERRORS:
            raise
    try:
        # a lock is taken on a descriptor opened for reading as well
        return os.open(path, os.O_RDONLY)
    except FileNotFoundError:
        return None


def _acquire(home):
    path = os.path.join(home, _LOCK)
    timeout = get_setting("store_lock_timeout")
    deadline = time.monotonic() + timeout
    delay = 0.002
    while True:
        os.makedirs(home, exist_ok=True)
        fd = _open_lock_file(path)
        if fd is None:
            return None
        try:
            while not _try_lock(fd):
                if time.monotonic() >= deadline:
                    raise TimeoutError(
                        "The tracking store in '%s' is busy: another process has held its lock for "
                        "more than %g seconds (setting 'store_lock_timeout')." % (home, timeout))
                time.sleep(delay)
                delay = min(2 * delay, 0.05)
            # a store cleared meanwhile removed the file this lock was taken on
            if _same_file(fd, path):
                return fd
        except BaseException:
            os.close(fd)
            raise
        _unlock(fd)


@contextlib.contextmanager
def store_lock(home=None):
    """Hold the inter-process lock of the store in `home` (the current home by default).

    Processes that change the store's make-up (its creation, a name check followed by a
    registration, its clearing) take it in turn; the lock is re-entrant within a process
    and is released by the system when a process ends, however it ends.
    """
    if home is None:
        home = get_mlflow_home()
    key = os.path.realpath(home)
    with _held_guard:
        held = _held.get(key)
        if held is None:
            held = _held[key] = _Held()
    with held.guard:
        if held.depth == 0:
            held.fd = _acquire(home)
        held.depth += 1
        try:
            yield home
        finally:
            held.depth -= 1
            if held.depth == 0:
                fd, held.fd = held.fd, None
                _unlock(fd)


# -------------------------------------------------------------------------- database

def _locked(exc):
    return isinstance(exc, sqlite3.OperationalError) and "locked" in str(exc).lower()


def _refuse_locked(path, timeout):
    raise TimeoutError(
        "The tracking-store database '%s' is locked: another process using this store (a "
        "notebook, a registration or a panel of another session) has held it for more than %g "
        "seconds (setting 'store_lock_timeout'). Wait until it is done, or end it, and try "
        "again." % (path, timeout))


def _damaged(exc):
    """True when SQLite found no database, or a damaged one, in the file; False when
    reading failed for another cause (a write or recovery that could not be made)."""
    code = getattr(exc, "sqlite_errorcode", None)
    if code is None:
        return "not a database" in str(exc) or "malformed" in str(exc)
    return code & 0xFF in (sqlite3.SQLITE_NOTADB, sqlite3.SQLITE_CORRUPT)


def _tables(path):
    # Opened for writing (never created): a process killed inside a write leaves a hot
    # journal that SQLite rolls back only on a connection that may write.
    uri = "file:" + urllib.request.pathname2url(path) + "?mode=rw"
    timeout = get_setting("store_lock_timeout")
    try:
        connection = sqlite3.connect(uri, uri=True, timeout=timeout)
    except sqlite3.Error as exc:
        raise RuntimeError("The tracking-store database '%s' cannot be opened (%s)." % (path, exc))
    try:
        rows = connection.execute("SELECT name FROM sqlite_master WHERE type = 'table'").fetchall()
    except sqlite3.Error as exc:
        if _locked(exc):
            _refuse_locked(path, timeout)
        if _damaged(exc):
            raise RuntimeError("The file '%s' is no readable SQLite database (%s); it is left as it "
                               "is. Move it away or point MLFLOW_HOME at another folder." % (path, exc))
        # Reading may first roll back what a killed writer left in the journal: a full
        # disk, a file-size limit or a folder that may not be written stop that, and the
        # store is sound once the cause is gone.
        raise RuntimeError("The tracking-store database '%s' cannot be read now: SQLite could not "
                           "write or recover it (%s). The store is left as it is and nothing is "
                           "lost; free disk space, lift a file-size limit or make the folder "
                           "writable, then try again." % (path, exc))
    finally:
        connection.close()
    return {row[0] for row in rows}


def _database_is_ours(path):
    """False when there is no database yet, True for a store database; refuses anything else."""
    try:
        size = os.path.getsize(path)
    except FileNotFoundError:
        return False
    if size == 0:
        raise RuntimeError("The tracking-store database '%s' is an empty file; it is left as it is "
                           "rather than made into a new store. Delete it if it holds nothing of "
                           "yours, or point MLFLOW_HOME at another folder." % path)
    with open(path, "rb") as handle:
        header = handle.read(len(_SQLITE_HEADER))
    if header != _SQLITE_HEADER:
        raise RuntimeError("The file '%s' is no SQLite database; it is left as it is. Move it away "
                           "or point MLFLOW_HOME at another folder." % path)
    missing = _STORE_TABLES - _tables(path)
    if missing:
        raise RuntimeError("The SQLite database '%s' is no tracking store of this system (it lacks "
                           "the tables %s); it is left as it is. Point MLFLOW_HOME at another "
                           "folder." % (path, ", ".join(sorted(missing))))
    return True


@contextlib.contextmanager
def _quiet_creation():
    if get_setting("store_messages"):
        yield
        return
    loggers = [logging.getLogger(name) for name in _CREATION_LOGGERS]
    levels = [logger.level for logger in loggers]
    for logger in loggers:
        if logger.getEffectiveLevel() < logging.WARNING:
            logger.setLevel(logging.WARNING)
    try:
        yield
    finally:
        for logger, level in zip(loggers, levels):
            logger.setLevel(level)


def _forget_store(uri):
    """Drop the tracking library's cached connections and stores of `uri` in this process.

    A database deleted or replaced on disk would otherwise be reached through connections to
    the file that is gone.
    """
    from mlflow.store.model_registry.sqlalchemy_store import SqlAlchemyStore as RegistryStore
    from mlflow.store.tracking.sqlalchemy_store import SqlAlchemyStore as TrackingStore

    for cls in (TrackingStore, RegistryStore):
        engines = getattr(cls, "_engine_map", None)
        if isinstance(engines, dict) and uri in engines:
            engines.pop(uri).dispose()
    registry = getattr(mlflow.tracking._tracking_service.utils, "_tracking_store_registry", None)
    cached = getattr(registry, "_get_store_with_resolved_uri", None)
    if hasattr(cached, "cache_clear"):
        cached.cache_clear()
    try:
        import mlflow.tracking._model_registry.utils as registry_utils
    except ImportError:
        return
    registry = getattr(registry_utils, "_model_registry_store_registry", None)
    cached = getattr(registry, "_get_store_with_resolved_uri", None)
    if hasattr(cached, "cache_clear"):
        cached.cache_clear()


def _remove_partials(home):
    for entry in os.listdir(home):
        if entry.startswith(_PARTIAL):
            try:
                os.remove(os.path.join(home, entry))
            except OSError:
                pass


def _create_database(home, path):
    from mlflow.store.tracking.sqlalchemy_store import SqlAlchemyStore

    # Built under another name and renamed once complete, so that an interrupted creation
    # leaves no half-made store behind.
    partial = "%s%d-%s" % (os.path.join(home, _PARTIAL), os.getpid(), uuid.uuid4().hex[:8])
    partial_uri = "sqlite:///" + partial
    try:
        with _quiet_creation():
            store = SqlAlchemyStore(partial_uri, _artifact_root_uri(home + "/" + _ARTIFACTS))
        store.engine.dispose()
        engines = getattr(SqlAlchemyStore, "_engine_map", None)
        if isinstance(engines, dict):
            engines.pop(partial_uri, None)
        os.replace(partial, path)
    finally:
        for leftover in (partial, partial + "-journal"):
            if os.path.exists(leftover):
                os.remove(leftover)


def open_store():
    """Make sure the store of the current home exists; return (home, tracking URI, artifact folder).

    A store that does not exist yet is created under the store's lock, so that processes
    opening a new store at the same moment wait for one another and then share it. An empty
    file, a file that is no SQLite database, or a database of another program in the place of
    the store's database is refused with a RuntimeError and left untouched.
    """
    home, uri, artifacts = get_mlflow_config()
    path = os.path.join(home, _DATABASE)
    if not _database_is_ours(path):
        if store_read_only(home):
            raise read_only_refusal(home, "it holds no store yet")
        with store_lock(home):
            if not _database_is_ours(path):
                _remove_partials(home)
                _forget_store(uri)
                _create_database(home, path)
    return home, uri, artifacts


def store_read_only(home=None):
    """True when this process may read the store in `home` (the current home by default)
    but not change it: its folder or its database cannot be written (a read-only mount,
    a copy without write permission)."""
    if home is None:
        home = get_mlflow_home()
    path = os.path.join(home, _DATABASE)
    # SQLite writes its journal next to the database, so the folder must be writable too
    return not os.access(home, os.W_OK) or (os.path.exists(path) and not os.access(path, os.W_OK))


def read_only_refusal(home, what):
    """The error for a change that a read-only store cannot take."""
    return RuntimeError("The tracking store in '%s' may be read but not written by this process, "
                        "and %s. Open it where it may be written, or copy the folder to a writable "
                        "place and point MLFLOW_HOME there." % (home, what))


def active_experiment_id(name):
    """The id of the active experiment `name` of the current store, or None; writes nothing."""
    record = mlflow.get_experiment_by_name(name)
    if record is None or record.lifecycle_stage != "active":
        return None
    return record.experiment_id


def open_tracking_client():
    """Open the store (see `open_store`), point the tracking library at it and return a client."""
    from mlflow.tracking import MlflowClient

    _, uri, _ = open_store()
    mlflow.set_tracking_uri(uri)
    return MlflowClient()


# ----------------------------------------------------------------------- run folders

def store_id(value, what):
    """`value` as text when it is an identifier the store makes (no path of any kind)."""
    text = str(value)
    if not _STORE_ID.match(text):
        raise ValueError("The tracking store holds the %s %r, which is no plain identifier." % (what, text))
    return text


def check_file_name(name, suffix, what):
    """The file name `name` + `suffix`, refused with a ValueError unless it is one plain name.

    Blank names, path separators, parent-folder steps and names longer than the file system
    allows are refused, before anything is written.
    """
    if (not name or not name.strip() or "\x00" in name or "/" in name or "\\" in name
            or name in (".", "..") or (os.altsep and os.altsep in name)):
        raise ValueError("Invalid %s %r: it must be a plain name without path separators." % (what, name))
    file_name = name + suffix
    try:
        size = len(os.fsencode(file_name))
    except UnicodeError:
        raise ValueError("Invalid %s %r: it cannot be a file name on this system." % (what, name))
    if size > _NAME_MAX:
        raise ValueError("Invalid %s: %r is %d bytes long as a file name, more than the %d the "
                         "file system allows." % (what, name[:40] + "...", size, _NAME_MAX))
    return file_name


def _recorded_parts(uri):
    if not uri:
        return []
    parsed = urllib.parse.urlparse(uri)
    if parsed.scheme not in ("", "file"):
        return []
    path = urllib.request.url2pathname(parsed.path)
    return [part for part in re.split(r"[\\/]", path) if part]


def inside_store(path):
    """True when `path`, symbolic links followed, lies inside the current artifact folder."""
    root = os.path.realpath(get_mlflow_config()[2])
    target = os.path.realpath(path)
    return target != root and os.path.commonpath([root, target]) == root


def run_folder(run_info):
    """The folder of one run inside the current store's artifact folder.

    Runs of an experiment kept in its own folder live in artifact folder / experiment id /
    run id; runs of an experiment rooted at the artifact folder itself in artifact folder /
    run id. The layout is read from the location the run recorded; the folder itself is
    always under the current home.
    """
    artifacts = get_mlflow_config()[2]
    run_id = store_id(run_info.run_id, "run id")
    experiment_id = store_id(run_info.experiment_id, "experiment id")
    parts = _recorded_parts(run_info.artifact_uri)
    if len(parts) >= 2 and parts[-2:] == [run_id, "artifacts"] and (
            len(parts) < 3 or parts[-3] != experiment_id):
        folder = os.path.join(artifacts, run_id)
    else:
        folder = os.path.join(artifacts, experiment_id, run_id)
    if not inside_store(folder):
        raise ValueError("The files of run %s lead outside the tracking store." % run_id)
    return folder


def run_file(run_info, file_name):
    """The path of the artifact `file_name` of a run, refused when it leads outside the store."""
    path = os.path.join(run_folder(run_info), "artifacts", file_name)
    if not inside_store(path):
        raise ValueError("The file %r of run %s leads outside the tracking store; it is not read."
                         % (file_name, run_info.run_id))
    return path


@contextlib.contextmanager
def writing_run_file(run_info, file_name):
    """Yield a path to write; when the block ends without error it becomes the run's artifact
    `file_name` in one step, otherwise it is removed."""
    folder = os.path.join(run_folder(run_info), "artifacts")
    os.makedirs(folder, exist_ok=True)
    target = os.path.join(folder, file_name)
    if not inside_store(folder) or os.path.dirname(os.path.abspath(target)) != os.path.abspath(folder):
        raise ValueError("The file %r of run %s would lead outside the tracking store."
                         % (file_name, run_info.run_id))
    partial = os.path.join(folder, ".partial-%s-%s" % (uuid.uuid4().hex[:12], file_name[:100]))
    try:
        yield partial
        os.replace(partial, target)
    finally:
        if os.path.lexists(partial):
            os.remove(partial)


def copy_run_file(run_info, source, file_name=None):
    """Copy the local file `source` into the run's artifacts (as `file_name`, default its own name)."""
    if file_name is None:
        file_name = os.path.basename(source)
    with writing_run_file(run_info, file_name) as path:
        shutil.copyfile(source, path)


def remove_run_folder(run_info):
    """Delete the files of one run; only ever its own folder inside the store."""
    try:
        folder = run_folder(run_info)
    except ValueError:
        return
    if os.path.islink(folder):
        os.remove(folder)
    elif os.path.isdir(folder):
        shutil.rmtree(folder, ignore_errors=True)


# -------------------------------------------------------------------------- clearing

def _store_ids(path):
    uri = "file:" + urllib.request.pathname2url(path) + "?mode=ro"
    connection = sqlite3.connect(uri, uri=True, timeout=60)
    try:
        experiments = {str(row[0]) for row in connection.execute("SELECT experiment_id FROM experiments")}
        runs = {str(row[0]) for row in connection.execute("SELECT run_uuid FROM runs")}
    finally:
        connection.close()
    return experiments, runs


def _refuse_clear(home, reason):
    raise RuntimeError("Refusing to delete the tracking-store home '%s': %s" % (home, reason))


def _shown(entries):
    entries = sorted(entries)
    return ", ".join(entries[:5]) + (", ..." if len(entries) > 5 else "")


def clear_mlflow_home():
    """Delete the tracking store of the current home: database, artifacts, then the folder.

    Only a folder that is a store of this system is emptied: its database must be present and
    recognised, and the folder and its artifact folder must hold nothing but what the store
    made (the database with SQLite's side files, the lock, the folders of the store's
    experiments and runs). Anything else makes it refuse, with a RuntimeError and before
    deleting anything, so that a home pointed at a folder in use (the user's home, a project,
    another tool's store) is never emptied. An empty folder is simply removed.
    """
    home = get_mlflow_home()
    lock = os.path.join(home, _LOCK)
    had_lock = os.path.exists(lock)
    try:
        _clear(home)
    except RuntimeError:
        # a refused folder keeps no trace of the attempt
        if not had_lock and os.path.exists(lock):
            os.remove(lock)
        raise
    try:
        os.rmdir(home)
    except OSError:
        # a process waiting for the lock has already begun a new store here
        if not os.listdir(home):
            raise


def _clear(home):
    path = os.path.join(home, _DATABASE)
    uri = "sqlite:///" + path
    with store_lock(home):
        entries = [entry for entry in os.listdir(home) if entry != _LOCK]
        if entries:
            foreign = [entry for entry in entries
                       if entry not in _STORE_ENTRIES and not entry.startswith(_PARTIAL)]
            if foreign:
                _refuse_clear(home, "it holds entries that do not belong to the store (%s)."
                              % _shown(foreign))
            try:
                ours = _database_is_ours(path)
            except RuntimeError as exc:
                _refuse_clear(home, str(exc))
            if not ours:
                _refuse_clear(home, "it holds no database of a tracking store.")
            experiments, runs = _store_ids(path)
            artifacts = os.path.join(home, _ARTIFACTS)
            removable = []
            if os.path.lexists(artifacts):
                if os.path.islink(artifacts) or not os.path.isdir(artifacts):
                    _refuse_clear(home, "its artifact folder is no plain folder.")
                strange = []
                for entry in os.listdir(artifacts):
                    full = os.path.join(artifacts, entry)
                    if entry in runs:
                        removable.append(full)
                    elif entry in experiments and os.path.isdir(full) and not os.path.islink(full):
                        strange.extend(os.path.join(entry, inner) for inner in os.listdir(full)
                                       if inner not in runs)
                        removable.append(full)
                    else:
                        strange.append(entry)
                if strange:
                    _refuse_clear(home, "its artifact folder holds entries that the store did not "
                                  "make (%s)." % _shown(strange))
            _forget_store(uri)
            for full in removable:
                if os.path.islink(full) or not os.path.isdir(full):
                    os.remove(full)
                else:
                    shutil.rmtree(full)
            if os.path.isdir(artifacts):
                os.rmdir(artifacts)
            for entry in entries:
                full = os.path.join(home, entry)
                if os.path.lexists(full) and entry != _ARTIFACTS:
                    os.remove(full)
        lock = os.path.join(home, _LOCK)
        if os.path.exists(lock):
            os.remove(lock)
