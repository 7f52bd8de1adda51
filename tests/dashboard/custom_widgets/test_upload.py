"""The browser file reader, its chunk checks, the message draining and the file input widget."""

import asyncio
import io
import sys
import threading
import types

import pytest

from plovix.dashboard.custom_widgets import upload_widgets
from plovix.dashboard.custom_widgets.upload_widgets import (CHUNK_SIZE, ClientSideFile, PlovixFileInput,
                                                            UploadError, process_messages)


def _arun(coroutine):
    """asyncio.run in a thread of its own: a session-wide browser driver may hold a loop in this one."""
    out = {}

    def target():
        try:
            out["value"] = asyncio.run(coroutine)
        except BaseException as exc:  # handed to the test's thread
            out["error"] = exc

    thread = threading.Thread(target=target)
    thread.start()
    thread.join()
    if "error" in out:
        raise out["error"]
    return out.get("value")


class Browser:
    """Stands in for the template script: answers each read request with chunks of `data`,
    shaped by `plan(request)`, which returns a list of (offset, length, bytes) triples."""

    def __init__(self, widget, files, plan=None):
        self.widget, self.files, self.requests = widget, files, []
        self.plan = plan or self.in_order
        widget.send = self.send
        widget.file_info = [{"name": name, "size": len(data), "lastModified": 0, "type": "text/csv"}
                            for name, data in files]

    def in_order(self, request):
        data = self.files[request["file_index"]][1]
        chunks, offset, end = [], request["offset"], request["offset"] + request["length"]
        while offset < end:
            length = min(CHUNK_SIZE, end - offset)
            chunks.append((offset, length, data[offset:offset + length]))
            offset += length
        return chunks

    def send(self, message):
        if message["method"] != "read":
            self.requests.append(message)
            return
        request = message["args"][0]
        self.requests.append(request)
        for offset, length, data in self.plan(request):
            self.widget.vue_upload({"id": request["id"], "file_index": request["file_index"],
                                    "offset": offset, "length": length}, [memoryview(data)])


def _reader(plan=None, size=5 * 1024 * 1024 + 7, timeout=30):
    widget = PlovixFileInput()
    data = bytes(range(256)) * (size // 256) + b"x" * (size % 256)
    browser = Browser(widget, [("a.csv", data)], plan)
    return widget, browser, data, widget.get_files(timeout=timeout)[0]["file_obj"]


def test_read_whole_file_in_chunks():
    widget, browser, data, reader = _reader()
    calls = []
    widget.update_stats = lambda index, n: calls.append(n) or PlovixFileInput.update_stats(widget, index, n)
    assert reader.read() == data
    assert browser.requests == [{"file_index": 0, "offset": 0, "length": len(data), "id": reader.id}]
    assert calls == [CHUNK_SIZE, CHUNK_SIZE, len(data) - 2 * CHUNK_SIZE]
    assert reader.tell() == len(data) and widget.total_progress == 100 and reader.valid
    assert reader.read() == b"" and browser.requests[-1]["length"] == 0  # at the end: one empty request


def test_partial_reads_and_seek():
    widget, browser, data, reader = _reader(size=5000)
    reader.seek(4500)
    buffer = bytearray(1000)
    assert reader.readinto(buffer) == 500 and bytes(buffer[:500]) == data[4500:]
    reader.seek(-10, io.SEEK_END)
    reader.seek(5, io.SEEK_CUR)
    assert reader.tell() == 4995
    with pytest.raises(ValueError, match="whence 3 invalid"):
        reader.seek(0, 3)
    assert reader.tell() == 4995 and reader.read(3) == data[4995:4998]
    reader.seek(9000)
    assert reader.read() == b""
    reader.seek(-1)
    with pytest.raises(ValueError):
        reader.read(4)  # a negative position would make the browser slice from the end


def _reverse(browser_plan):
    return lambda request: list(reversed(browser_plan(request)))


@pytest.mark.parametrize("shape", ["reversed", "split"])
def test_chunks_out_of_order_or_smaller_are_placed_by_offset(shape):
    size = 3 * CHUNK_SIZE
    holder = {}

    def plan(request):
        chunks = holder["browser"].in_order(request)
        if shape == "reversed":
            return list(reversed(chunks))
        offset, length, data = chunks[0]
        half = length // 2
        return [(offset + half, length - half, data[half:]), (offset, half, data[:half])] + chunks[1:]

    widget = PlovixFileInput()
    data = bytes(range(256)) * (size // 256)
    holder["browser"] = Browser(widget, [("a.csv", data)], plan)
    assert widget.get_files()[0]["file_obj"].read() == data


def _bad_plan(kind):
    def plan(request):
        good = [(request["offset"], request["length"], b"y" * request["length"])]
        offset, length = request["offset"], request["length"]
        if kind == "oversize":
            return [(offset, length + 10, b"y" * (length + 10))]
        if kind == "short":  # the bytes fall short of the announced length
            return [(offset, length, b"y" * (length - 1))]
        if kind == "long":  # more bytes than announced
            return [(offset, length - 5, b"y" * length)]
        if kind == "stray":  # a chunk from before the requested range
            return [(offset - 100, 50, b"z" * 50)] + good
        if kind == "duplicate":
            return good + [(offset, 10, b"y" * 10)]
        if kind == "empty":
            return [(offset, 0, b"")] + good
        if kind == "other file":
            return [dict(zip(("offset", "length", "data"), (offset, length, b"y" * length)))]
        raise AssertionError(kind)
    return plan


@pytest.mark.parametrize("kind, message", [
    ("oversize", "does not fit"), ("short", "announced"), ("long", "announced"), ("stray", "does not fit"),
    ("empty", "does not fit"),
])
def test_chunks_that_do_not_fit_are_refused(kind, message):
    widget, browser, data, reader = _reader(_bad_plan(kind), size=1000)
    reader.seek(200)
    buffer = bytearray(500)
    with pytest.raises(UploadError, match=message):
        reader.readinto(buffer)
    assert bytes(buffer) == bytes(500)  # nothing of a refused chunk was copied
    assert not reader.valid and reader.chunk_queue == []
    with pytest.raises(Exception, match="Invalid file state"):
        reader.read()


def test_duplicate_chunk_after_a_read_refuses_the_next_read():
    widget, browser, data, reader = _reader(_bad_plan("duplicate"), size=1000)
    assert reader.read(100) == b"y" * 100
    with pytest.raises(UploadError):
        reader.read(100)


def test_chunk_of_another_file_is_refused():
    widget = PlovixFileInput()
    browser = Browser(widget, [("a.csv", b"a" * 10), ("b.csv", b"b" * 10)])
    reader = widget.get_files()[0]["file_obj"]
    widget.send = lambda message: widget.vue_upload(
        {"id": reader.id, "file_index": 1, "offset": 0, "length": 10}, [b"b" * 10])
    with pytest.raises(UploadError, match="another file"):
        reader.read()


def test_declared_size_above_the_limit_is_refused_before_any_request():
    widget, browser, data, reader = _reader(size=2000)
    widget.max_file_size = 1999
    with pytest.raises(UploadError, match="upload limit of 1999 bytes"):
        reader.read()
    assert browser.requests == [] and reader.valid
    widget.max_file_size = 2000
    assert reader.read() == data
    assert PlovixFileInput().max_file_size == 200 * 1000 * 1000


@pytest.mark.parametrize("size", [None, -1, "12", 1.5, True])
def test_invalid_declared_size(size):
    widget = PlovixFileInput()
    widget.file_info = [{"name": "a", "size": size}]
    with pytest.raises(UploadError, match="no valid size"):
        widget.get_files()


def test_timeout_per_chunk_and_file_changed():
    widget, browser, data, reader = _reader(lambda request: [], size=10, timeout=0.05)
    with pytest.raises(UploadError, match="Timeout"):
        reader.read()
    assert not reader.valid

    widget = PlovixFileInput()
    Browser(widget, [("a.csv", b"abc")])
    reader = widget.get_files()[0]["file_obj"]
    widget.send = lambda message: setattr(widget, "file_info", [{"name": "b", "size": 5}])  # a new selection
    with pytest.raises(UploadError, match="File changed"):
        reader.read()
    with pytest.raises(UploadError, match="Invalid file state"):
        reader.read()


def test_forged_chunks_beyond_the_declared_size_are_not_kept():
    widget, browser, data, reader = _reader(size=1000)
    forged = {"id": reader.id, "file_index": 0, "offset": 0, "length": 400}
    for _ in range(2):
        widget.vue_upload(dict(forged), [b"z" * 400])
    assert reader.queued_bytes == 800
    for _ in range(50):
        widget.vue_upload(dict(forged), [b"z" * 400])
    assert reader.chunk_queue == [] and reader.queued_bytes == 0
    with pytest.raises(UploadError, match="more bytes arrived than the 1000 bytes"):
        reader.read()
    assert not reader.valid


def test_late_chunks_of_an_old_selection_are_dropped():
    widget = PlovixFileInput()
    Browser(widget, [("a.csv", b"abc")])
    old = widget.get_files()[0]["file_obj"]
    widget.file_info = [{"name": "b", "size": 3}]
    widget.vue_upload({"id": old.id, "file_index": 0, "offset": 0, "length": 3}, [b"abc"])
    assert old.id not in widget.chunk_listeners and old.chunk_queue == []
    widget.vue_upload({"id": 10 ** 9, "offset": 0}, [b"x"])  # nobody's chunk: ignored
    widget.vue_upload("not a mapping", [b"x"])


def test_reading_inside_a_running_event_loop(monkeypatch):
    widget, browser, data, reader = _reader(size=3000)

    async def cell():
        return reader.read()

    monkeypatch.setitem(sys.modules, "nest_asyncio", None)  # needed only by kernels that queue messages
    assert _arun(cell()) == data
    _shell(monkeypatch, _Kernel())
    reader.seek(0)
    with pytest.raises(RuntimeError, match="pip install nest_asyncio"):
        _arun(cell())
    assert reader.valid


def test_widget_selection_stats_and_callback():
    widget = PlovixFileInput(label="CSV File", placeholder="Select a csv file")
    assert widget.file_info == [] and widget.version == 0 and widget.get_files() == []
    heard = []
    widget.on_event("change", lambda *args: heard.append(args))
    with pytest.raises(ValueError):
        widget.on_event("click", print)
    widget.file_info = [{"name": "a", "size": 1000}, {"name": "b", "size": 3000}]
    assert heard == [(widget, "change", widget.file_info)]
    assert widget.version == 1 and widget.stats == [0, 0] and widget.total_size_inner == 4000
    widget.update_stats(1, 3000)
    assert widget.total_progress == 75
    widget.update_stats(0, 1000)
    widget.update_stats(0, 1000)
    assert widget.total_progress == 125  # reading twice counts twice
    files = widget.get_files(timeout=5)
    readers = [item["file_obj"] for item in files]
    assert [r.file_index for r in readers] == [0, 1] and readers[1].id == readers[0].id + 1
    assert readers[0].timeout == 5
    files[0]["name"] = "changed"
    assert widget.file_info[0]["name"] == "a"
    sent = []
    widget.send = sent.append
    widget.clear()
    assert widget.total_progress == 0 and sent == [{"method": "clear", "args": []}]


@pytest.mark.parametrize("read, percent", [(1, 12), (3, 38)])
def test_progress_rounds_half_to_even(read, percent):
    widget = PlovixFileInput()
    widget.file_info = [{"name": "a", "size": 8}]
    widget.update_stats(0, read)
    assert widget.total_progress == percent


def test_template_keeps_names_as_text():
    template = PlovixFileInput().template
    assert "v-html" not in template and "jupyter_read" in template and "this.upload(" in template


class _Queue:
    def __init__(self, items):
        self.items = list(items)

    def empty(self):
        return not self.items


class _Kernel:
    def __init__(self, messages=()):
        self._parent_ident = {"shell": b"cell"}
        self.parent = {"header": {"msg_id": "cell"}}
        self.msg_queue = _Queue(messages)
        self.handled = []

    def get_parent(self, channel="shell"):
        return self.parent

    def set_parent(self, ident, parent, channel="shell"):
        self._parent_ident = {"shell": ident}
        self.parent = parent

    async def do_one_iteration(self):
        message = self.msg_queue.items.pop(0)
        self.handled.append(message)
        # a nested message takes over the parents, as the kernel does
        self.set_parent(b"nested", {"header": {"msg_id": message}})
        self.shell.set_parent({"header": {"msg_id": message}})
        sys.stdout.parent_header = {"msg_id": message}
        if message == "boom":
            raise RuntimeError("handler failed")


class _Stream(io.StringIO):
    parent_header = {"msg_id": "cell"}


def _shell(monkeypatch, kernel):
    shell = types.SimpleNamespace(kernel=kernel, display_pub=types.SimpleNamespace(parent_header={"msg_id": "cell"}))
    own = []
    shell.set_parent = own.append
    kernel.shell = shell
    import IPython
    monkeypatch.setattr(IPython, "get_ipython", lambda: shell)
    monkeypatch.setattr(sys, "stdout", _Stream())
    return shell, own


@pytest.mark.parametrize("messages, error", [([], None), (["chunk", "chunk"], None), (["chunk", "boom"], RuntimeError)])
def test_process_messages_restores_the_parents(monkeypatch, messages, error):
    kernel = _Kernel(messages)
    shell, own = _shell(monkeypatch, kernel)
    original = shell.set_parent
    if error:
        with pytest.raises(error):
            _arun(process_messages())
    else:
        _arun(process_messages())
    assert kernel.handled == messages
    assert kernel._parent_ident == {"shell": b"cell"} and kernel.parent == {"header": {"msg_id": "cell"}}
    assert sys.stdout.parent_header == {"msg_id": "cell"} and shell.display_pub.parent_header == {"msg_id": "cell"}
    assert shell.set_parent is original and own == []  # nested messages never reached the shell's own


def test_process_messages_on_a_kernel_without_a_queue(monkeypatch):
    kernel = _Kernel()
    del kernel.msg_queue  # newer kernels dispatch widget messages themselves while a handler runs
    shell, own = _shell(monkeypatch, kernel)
    _arun(process_messages())
    assert kernel.parent == {"header": {"msg_id": "cell"}} and "set_parent" in vars(shell)


def test_reader_ids_grow_across_widgets():
    first = PlovixFileInput()
    first.file_info = [{"name": "a", "size": 1}]
    second = PlovixFileInput()
    second.file_info = [{"name": "b", "size": 1}]
    a = first.get_files()[0]["file_obj"]
    b = second.get_files()[0]["file_obj"]
    assert b.id > a.id and upload_widgets.chunk_listener_id == b.id + 1
