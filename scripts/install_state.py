"""Tells whether the plovix installed in this interpreter was built from this checkout as it is now.

    python scripts/install_state.py check STAMP EXTRAS   exit 0 when the install is current
    python scripts/install_state.py write STAMP EXTRAS   record the install just made
    python scripts/install_state.py requires             the build tools to install first, one a line

The stamp holds a digest of every file the build reads (sources, build files, pyproject.toml),
the extras, the interpreter and the installed distribution's file list, so an install made by
hand, a removed package or another venv all count as not current.
"""

import hashlib
import json
import os
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
# what the build and the installed package are made of; tests, benchmarks and the README (the
# package description only) are read in place
BUILD_INPUTS = ("plovix", "vistana", "src", "meson.build", "pyproject.toml")
SKIP_DIRS = {"__pycache__", "build", ".git"}
# The install runs without build isolation, so the dependencies that come only as source
# distributions (lime) are built with the tools of the venv itself: the setuptools of a new
# venv (65.5 on Python 3.11) has no bdist_wheel without the wheel package.
SOURCE_BUILD_TOOLS = ("setuptools>=70.1", "wheel")


def source_digest():
    digest = hashlib.sha256()
    paths = []
    for name in BUILD_INPUTS:
        top = ROOT / name
        if top.is_file():
            paths.append(top)
            continue
        for folder, dirs, files in os.walk(top):
            dirs[:] = sorted(d for d in dirs if d not in SKIP_DIRS)
            paths.extend(pathlib.Path(folder) / f for f in files if not f.endswith((".pyc", ".so")))
    for path in sorted(paths):
        digest.update(str(path.relative_to(ROOT)).encode() + b"\0")
        digest.update(hashlib.sha256(path.read_bytes()).digest())
    return digest.hexdigest()


def installed_record():
    """Digest of the installed plovix's file list, or None when plovix is not installed here."""
    from importlib import metadata

    try:
        dist = metadata.distribution("plovix")
    except metadata.PackageNotFoundError:
        return None
    record = dist.read_text("RECORD")
    url = dist.read_text("direct_url.json")
    if record is None or url is None:
        return None
    info = json.loads(url)
    if info.get("dir_info", {}).get("editable"):
        return None  # an editable install serves its own build folder, not this check's
    return hashlib.sha256(record.encode()).hexdigest()


def state(extras):
    record = installed_record()
    if record is None:
        return None
    return {"sources": source_digest(), "extras": ",".join(sorted(filter(None, extras.split(",")))),
            "python": sys.executable, "record": record}


def build_requires():
    text = (ROOT / "pyproject.toml").read_text()
    try:
        import tomllib
    except ImportError:  # Python 3.10: the table is a plain list of strings
        block = re.search(r"^\[build-system\].*?^requires\s*=\s*\[(.*?)\]", text, re.S | re.M)
        return re.findall(r'"([^"]+)"', block.group(1)) if block else []
    return tomllib.loads(text)["build-system"]["requires"]


def main(argv):
    if argv[:1] == ["requires"]:
        print("\n".join(build_requires() + list(SOURCE_BUILD_TOOLS)))
        return 0
    if len(argv) not in (2, 3) or argv[0] not in ("check", "write"):
        print(__doc__, file=sys.stderr)
        return 2
    stamp = pathlib.Path(argv[1])
    extras = argv[2] if len(argv) == 3 else ""
    now = state(extras)
    if argv[0] == "write":
        if now is None:
            print("install: plovix is not installed in %s" % sys.executable, file=sys.stderr)
            return 1
        stamp.parent.mkdir(parents=True, exist_ok=True)
        stamp.write_text(json.dumps(now, indent=1))
        return 0
    try:
        before = json.loads(stamp.read_text())
    except (OSError, ValueError):
        return 1
    if now is None or not isinstance(before, dict):
        return 1
    wanted = set(filter(None, now.pop("extras").split(",")))
    had = set(filter(None, str(before.pop("extras", "")).split(",")))
    # an install with more extras serves a call that asks for fewer
    return 0 if now == before and wanted <= had else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
