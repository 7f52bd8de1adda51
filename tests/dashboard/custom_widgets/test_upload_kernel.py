"""A read inside a widget event of a real kernel: chunks are handled during the wait, cells after it."""

import json
import sys
import time

import pytest

pytest.importorskip("ipykernel")
manager = pytest.importorskip("jupyter_client.manager")

_SETUP = r'''
import json, sys
import ipyvuetify as v, traitlets
from plovix.dashboard.custom_widgets import PlovixFileInput
upload = PlovixFileInput()
upload.file_info = [{"name": "a.csv", "size": 10}]
LOG = []
class Go(v.VuetifyTemplate):
    template = traitlets.Unicode("<div/>").tag(sync=True)
    def vue_go(self, data):
        reader = upload.get_files(timeout=5)[0]["file_obj"]
        LOG.append(reader.read())
        LOG.append(json.dumps(get_ipython().kernel.get_parent("shell")["header"]["msg_type"]))
go = Go()
print(json.dumps([upload.comm.comm_id, go.comm.comm_id]))
'''


@pytest.fixture
def kernel(tmp_path):
    spec_dir = tmp_path / "kernels" / "python3"
    spec_dir.mkdir(parents=True)
    # this interpreter, whatever the machine's default kernel is
    (spec_dir / "kernel.json").write_text(json.dumps({
        "argv": [sys.executable, "-m", "ipykernel_launcher", "-f", "{connection_file}"],
        "display_name": "Python 3", "language": "python"}))
    from jupyter_client.kernelspec import KernelSpecManager

    km = manager.KernelManager(kernel_name="python3",
                               kernel_spec_manager=KernelSpecManager(kernel_dirs=[str(tmp_path / "kernels")]))
    km.start_kernel(cwd=str(tmp_path))
    kc = km.client()
    kc.start_channels()
    try:
        kc.wait_for_ready(timeout=60)
        yield kc
    finally:
        kc.stop_channels()
        km.shutdown_kernel(now=True)


def _run(kc, code):
    texts = []
    kc.execute_interactive(code, timeout=60, output_hook=lambda msg: texts.append(
        msg["content"].get("text", "")) if msg["msg_type"] == "stream" else None)
    return "".join(texts)


def test_chunks_arrive_during_a_click_and_cells_wait(kernel):
    upload_id, go_id = json.loads(_run(kernel, _SETUP))

    def comm(comm_id, content, buffers=()):
        msg = kernel.session.msg("comm_msg", {"comm_id": comm_id, "data": {"method": "custom", "content": content}})
        kernel.session.send(kernel.shell_channel.socket, msg, buffers=list(buffers))

    comm(go_id, {"event": "go", "data": {}})
    time.sleep(0.3)
    kernel.execute("LOG.append('cell')")  # queued while the click reads
    time.sleep(0.3)
    comm(upload_id, {"event": "upload", "data": {"id": 0, "file_index": 0, "offset": 0, "length": 10}},
         [b"0123456789"])
    log = json.loads(_run(kernel, "print(json.dumps([str(x) for x in LOG]))"))
    # the read finished inside the click, which kept its own parent message; the cell ran after
    assert log == [str(b"0123456789"), '"comm_msg"', "cell"]

