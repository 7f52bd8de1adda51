"""A test run without a browser says so at its end and fails, unless the user accepts the skip."""

import os
import pathlib
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
# the click test in both user interfaces and the aborted-request test: three browser tests
SMOKE = ["tests/browser/test_harness_smoke.py", "-k", "click or aborted"]


@pytest.mark.parametrize("env, workers, code, last", [
    ({}, [], 1, "browser tests: 3 skipped; they need chromium, which is not at {missing} (apt-get install "
                "chromium, or name it with BROWSER_CHROMIUM=/path/to/chromium). Install it, or set "
                "BROWSER_TESTS=skip to accept a run without them."),
    ({}, ["-n", "2"], 1, "browser tests: 3 skipped; they need chromium"),
    ({"BROWSER_TESTS": "skip"}, [], 0, "browser tests: 3 skipped; they need chromium"),
    # under CI the tests fail themselves: nothing skipped to count
    ({"CI": "true"}, [], 1, "3 errors"),
])
def test_a_run_without_chromium(tmp_path, env, workers, code, last):
    missing = tmp_path / "no-chromium"
    child = {k: v for k, v in os.environ.items()
             if not k.startswith(("PYTEST_", "BROWSER_")) and k != "CI"}
    child.update(BROWSER_CHROMIUM=str(missing), **env)
    out = subprocess.run([sys.executable, "-m", "pytest", "-p", "no:cacheprovider", *workers, *SMOKE],
                         cwd=ROOT, env=child, capture_output=True, text=True, timeout=600)
    assert out.returncode == code, out.stdout[-3000:]
    assert last.format(missing=missing) in out.stdout.rstrip().splitlines()[-1]
    if env.get("CI"):
        assert "CI must run them" in out.stdout and "browser tests: " not in out.stdout
