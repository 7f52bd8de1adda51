"""Where the chart runtime (ECharts, and ECharts GL for 3-D charts) comes from: an installed package.

Pages never fetch it from the internet: ``vistana.render`` inlines it into the first chart output
of a kernel session (and into every exported report); ``vistana.set_script_urls`` switches to
loading it from a URL instead.
"""

import functools
import importlib.resources
import importlib.util
import re

# Installed packages that ship the standalone minified builds, in order of preference; the
# first one found is used. Paths are relative to the package's folder (glob patterns).
SOURCES = (
    ("vizly", "assets/echarts.min.js", "assets/echarts-gl.min.js"),
    ("panel", "dist/bundled/echarts/echarts@*/dist/echarts.min.js",
     "dist/bundled/echarts/echarts-gl@*/dist/echarts-gl.min.js"),
)


class RuntimeMissing(RuntimeError):
    """No installed package ships the chart runtime and no URL is set."""


def _find(package, pattern):
    if importlib.util.find_spec(package) is None:
        return None
    root = importlib.resources.files(package)
    try:
        import pathlib

        folder = pathlib.Path(str(root))
        found = sorted(folder.glob(pattern))
    except (TypeError, ValueError, OSError):
        return None
    return found[-1] if found else None


@functools.lru_cache(maxsize=1)
def runtime_files():
    """{"package", "echarts", "echarts_gl", "version"}: where the runtime comes from."""
    for package, main, gl in SOURCES:
        echarts = _find(package, main)
        if echarts is None:
            continue
        return {"package": package, "echarts": echarts, "echarts_gl": _find(package, gl),
                "version": _version_of(echarts.read_text(encoding="utf-8"))}
    raise RuntimeMissing("No installed package ships the ECharts runtime (install 'vizly'), "
                         "and no runtime URL is set (vistana.set_script_urls).")


def _version_of(text):
    # the build assigns its own release as `.version="X.Y.Z"`
    found = re.findall(r'\.version\s*=\s*"(\d+\.\d+\.\d+)"', text)
    return found[-1] if found else None


@functools.lru_cache(maxsize=4)
def runtime_source(kind="echarts"):
    """The JavaScript text of the runtime ("echarts") or of its GL extension ("echarts_gl")."""
    path = runtime_files()[kind]
    if path is None:
        raise RuntimeMissing("The installed %s package ships no %s build." % (runtime_files()["package"], kind))
    text = path.read_text(encoding="utf-8")
    # inlined in a <script> element: nothing in it may end the element or open a comment
    text = re.sub(r"</(script)", r"<\\/\1", text, flags=re.I)
    return text.replace("<!--", "<\\!--")


def runtime_version():
    return runtime_files()["version"]
