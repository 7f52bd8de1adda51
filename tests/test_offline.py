"""Nothing leaves the machine by default: the quickstart's road, run where outside connections fail."""

import json
import os
import pathlib
import subprocess
import sys

import pytest

QUICKSTART = pathlib.Path(__file__).resolve().parent.parent / "examples" / "quickstart.py"

# Run first in the child: every name resolution and connection to a host outside the loopback
# range is written down and refused, as on a machine without a route out.
GUARD = r'''
import atexit, errno, ipaddress, json, os, socket

_attempts = []

def _outside(host):
    if isinstance(host, bytes):
        host = host.decode()
    if host is None or host in ("", "localhost"):
        return False
    try:
        return not ipaddress.ip_address(str(host).split("%")[0]).is_loopback
    except ValueError:
        return True

def _refuse(kind, host):
    _attempts.append([kind, str(host)])
    if kind == "resolve":
        raise socket.gaierror(socket.EAI_NONAME, "no outside network here")
    raise OSError(errno.ENETUNREACH, "no outside network here")

def _resolver(real):
    def resolve(host, *args, **kwargs):
        if _outside(host):
            _refuse("resolve", host)
        return real(host, *args, **kwargs)
    return resolve

for _name in ("getaddrinfo", "gethostbyname", "gethostbyname_ex"):
    setattr(socket, _name, _resolver(getattr(socket, _name)))

def _connector(real):
    def connect(self, address):
        if self.family in (socket.AF_INET, socket.AF_INET6) and _outside(address[0]):
            _refuse("connect", address[0])
        return real(self, address)
    return connect

socket.socket.connect = _connector(socket.socket.connect)
socket.socket.connect_ex = _connector(socket.socket.connect_ex)

@atexit.register  # registered first, so it runs after the libraries' own exit flushes
def _write():
    with open(os.environ["GUARD_LOG"], "w") as f:
        json.dump(_attempts, f)
'''

QUICKSTART_RUN = "import runpy; runpy.run_path(%r, run_name='__main__')" % str(QUICKSTART)
# the calls of the store a user's first session makes, short
STORE_CALLS = """
from plovix.utils.mlflow import open_tracking_client
client = open_tracking_client()
client.create_experiment("first")
client.search_experiments()
"""
# variables by which the tracking library takes the process for a CI run or a test, and keeps
# quiet whatever plovix does
_QUIET_MARKERS = ("CI", "PYTEST_CURRENT_TEST", "GITHUB_ACTIONS", "GITLAB_CI", "CIRCLECI", "JENKINS_URL",
                  "TRAVIS", "BUILDKITE", "TEAMCITY_VERSION", "DO_NOT_TRACK", "MLFLOW_DISABLE_TELEMETRY")


def _guarded_run(tmp_path, code, env=None, timeout=900):
    home = tmp_path / "home"
    home.mkdir()
    log = tmp_path / "attempts.json"
    child = {k: v for k, v in os.environ.items() if k not in _QUIET_MARKERS}
    child.update(HOME=str(home), MLFLOW_HOME=str(tmp_path / "store"), GUARD_LOG=str(log),
                 OMP_NUM_THREADS="2", **(env or {}))
    out = subprocess.run([sys.executable, "-c", GUARD + code], cwd=tmp_path, env=child,
                         capture_output=True, text=True, timeout=timeout)
    assert out.returncode == 0, out.stderr[-3000:]
    return json.loads(log.read_text()), home, out


def test_the_quickstart_attempts_no_outside_connection(tmp_path):
    attempts, home, out = _guarded_run(tmp_path, QUICKSTART_RUN)
    assert attempts == []
    assert "report written to report.html" in out.stdout and (tmp_path / "report.html").stat().st_size > 0
    # nor does the library leave an installation id for its reports in the user's home
    assert [p.name for p in home.rglob("*")] == []


@pytest.mark.parametrize("code, env, reports", [
    # the tracking library imported before plovix: the client it made is dropped
    ("import mlflow\n" + STORE_CALLS, {}, False),
    (STORE_CALLS, {}, False),
    # the user's own setting wins, and the guard sees the library's reports
    (STORE_CALLS, {"MLFLOW_DISABLE_TELEMETRY": "false"}, True),
    ("import mlflow\n" + STORE_CALLS, {"MLFLOW_DISABLE_TELEMETRY": "false"}, True),
])
def test_the_store_reports_only_when_the_user_turned_it_on(tmp_path, code, env, reports):
    # the library asks for its report settings from a thread of its own: the child waits for an
    # attempt (the long wait only where one must come) before it exits
    wait = "\nimport time\nend = time.time() + %d\nwhile not _attempts and time.time() < end:\n    time.sleep(0.05)\n"
    attempts, _, _ = _guarded_run(tmp_path, code + wait % (30 if reports else 3), env)
    assert bool(attempts) is reports, attempts
