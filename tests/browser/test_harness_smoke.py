import json

import pytest

pytestmark = pytest.mark.browser


@pytest.mark.parametrize("ui", ["lab", "notebook"])
def test_widget_click_reaches_the_kernel(notebook, ui):
    log = notebook.root / ("clicks-%s.jsonl" % ui)
    nb = notebook.run([
        "import json, ipyvuetify as v\n"
        "btn = v.Btn(children=['Press me'], class_='smoke-btn')\n"
        "def on_click(widget, event, data):\n"
        "    with open(%r, 'a') as f:\n"
        "        f.write(json.dumps({'clicked': True}) + '\\n')\n"
        "btn.on_event('click', on_click)\n"
        "btn" % str(log),
        "print(1 + 1)",
    ], ui=ui)
    assert nb.output_text(1).strip() == "2"
    nb.page.locator(".smoke-btn").click()
    from harness import wait_until

    wait_until(lambda: log.exists() and log.read_text().strip(), 30, "the click handler's line")
    assert [json.loads(x) for x in log.read_text().splitlines()] == [{"clicked": True}]
    shot = nb.screenshot("button")
    assert shot.exists()


def test_requests_leaving_the_server_are_aborted(notebook):
    nb = notebook.run(["from IPython.display import HTML\n"
                       "HTML('<img id=\"ext\" src=\"http://198.51.100.7/x.png\">')"])
    guard = nb.guard
    from harness import wait_until

    wait_until(lambda: guard.blocked, 30, "the blocked request")
    assert guard.blocked == ["http://198.51.100.7/x.png"]
    # the test itself expected this one
    guard.problems.clear()


def test_server_moves_to_another_port_when_its_own_was_taken():
    import shutil
    import socket

    import harness

    base = harness.temp_base()
    server = harness.JupyterServer(base)
    taken = server.port
    # another process binds the chosen free port before the server does
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as other:
        other.bind(("127.0.0.1", taken))
        other.listen(1)
        try:
            server.start()
            assert server.port != taken
            assert server.api("GET", "/api/status") is not None
            assert "is not available" in server.log_path.read_text(errors="replace")
        finally:
            server.stop()
            shutil.rmtree(base, ignore_errors=True)
