"""What this kernel session has sent to the page: the runtime goes with the first chart only."""

from . import page


class _Session:
    """What this process (a kernel session) has already sent to the page."""

    def __init__(self):
        self.sent = set()

    def pending(self, gl):
        kinds = {"echarts", "echarts_gl"} if gl else {"echarts"}
        return kinds - self.sent


session = _Session()


def reset_runtime():
    """Forget that the runtime was sent: the next chart output carries it again."""
    session.sent.clear()


def load_runtime(gl=True):
    """Show the runtime in the current output (a page that lost it, e.g. after a reload)."""
    from IPython.display import HTML, display

    display(HTML(page.runtime_script(gl=gl)))
    session.sent.update({"echarts", "echarts_gl"} if gl else {"echarts"})


def take_runtime(tree):
    """True once per session (and again for GL): the chart output that must carry the runtime."""
    gl = page.needs_gl(tree)
    if not session.pending(gl):
        return False
    session.sent.update({"echarts", "echarts_gl"} if gl else {"echarts"})
    return True
