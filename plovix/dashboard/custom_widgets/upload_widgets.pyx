"""A file input whose files stay in the browser; the kernel reads them in chunks on demand.

A read sends the browser one request for a byte range and waits, on the kernel's thread, for the
browser's chunk messages: while it waits it handles the kernel's pending widget messages itself
(a nested event loop does not receive them on current kernels)."""

import asyncio
import contextlib
import copy
import importlib
import io
import sys
import time

import ipyvuetify as v
import traitlets

# the browser answers a request in chunks of at most this many bytes
CHUNK_SIZE = 2 * 1024 * 1024
# default of PlovixFileInput.max_file_size
MAX_FILE_SIZE = 200 * 1000 * 1000

_NEST_ASYNCIO_MISSING = ("nest_asyncio is required for FileInput when an event loop is already running in the "
                         "current thread, please run 'pip install nest_asyncio'.")

# ids of the readers, unique across all widgets of the process
chunk_listener_id = 0


class UploadError(Exception):
    """A file cannot be read as the browser sent it, or is too large to be read."""


def _set_parent_sink(*args):
    return None


def _shell():
    try:
        from IPython import get_ipython
    except ImportError:
        return None
    return get_ipython()


_WIDGET_MESSAGES = ("comm_open", "comm_msg", "comm_close")


@contextlib.contextmanager
def _parents_kept(shell, kernel):
    """Messages handled inside leave the kernel's parent message, the parent headers of the output
    streams and the display publisher, and the shell's `set_parent`, as they were."""
    saved_ident = kernel._parent_ident["shell"]
    saved_parent = kernel.get_parent("shell")
    streams = [stream for stream in (sys.stdout, sys.stderr) if hasattr(stream, "parent_header")]
    saved_headers = [stream.parent_header for stream in streams]
    display_pub = getattr(shell, "display_pub", None)
    saved_display = getattr(display_pub, "parent_header", None)
    own_set_parent = "set_parent" in vars(shell)
    saved_set_parent = shell.set_parent
    try:
        # nested messages must not take over the output of the event that is reading
        shell.set_parent = _set_parent_sink
        yield
    finally:
        kernel.set_parent(saved_ident, saved_parent, "shell")
        for stream, header in zip(streams, saved_headers):
            stream.parent_header = header
        if display_pub is not None and hasattr(display_pub, "parent_header"):
            display_pub.parent_header = saved_display
        if own_set_parent:
            shell.set_parent = saved_set_parent
        else:
            del shell.set_parent


def _queued(kernel):
    # kernels before 7 put every incoming message on one queue
    return getattr(kernel, "msg_queue", None) is not None and hasattr(kernel, "do_one_iteration")


def _main_shell_stream(kernel):
    thread = getattr(kernel, "shell_channel_thread", None)
    if thread:
        # the shell channel thread forwards the main shell's messages through this pair
        return thread.manager._shell_channel_to_main.to_stream
    return getattr(kernel, "shell_stream", None)


def _is_widget_message(kernel, msg):
    try:
        _, frames = kernel.session.feed_identities(msg, copy=False)
        header = kernel.session.deserialize(frames, content=False, copy=False)["header"]
    except Exception:  # left to the kernel, which reports it
        return False
    return header.get("msg_type") in _WIDGET_MESSAGES


def _dispatch_now(kernel, msg):
    try:
        step = kernel.dispatch_shell(msg, subshell_id=None, concurrent=True)
    except TypeError:  # a kernel without concurrent dispatch
        step = kernel.dispatch_shell(msg)
    try:
        step.send(None)
    except StopIteration:
        return
    step.close()
    raise RuntimeError("A widget message could not be handled while the file is read.")


def _dispatch_widget_messages(kernel):
    """Handle the pending widget messages now; leave every other message (cells above all) to the
    kernel, in its order, for after the current event."""
    stream = _main_shell_stream(kernel)
    if stream is None or getattr(stream, "_recv_callback", None) is None:
        return
    import zmq  # the kernel's own messaging library

    original = stream._recv_callback
    widget, other = [], []
    stream.on_recv(lambda msg: (widget if _is_widget_message(kernel, msg) else other).append(msg), copy=False)
    try:
        stream.flush(zmq.POLLIN)
    finally:
        stream.on_recv(original, copy=False)
    for msg in other:
        stream._run_callback(original, msg)
    for msg in widget:
        _dispatch_now(kernel, msg)


async def process_messages():
    """Let the kernel handle its pending widget messages (the browser's chunks among them), then put
    the kernel's parent message and the parent headers of the output streams back as they were."""
    shell = _shell()
    kernel = getattr(shell, "kernel", None)
    if kernel is None:  # no notebook kernel: nothing can be pending
        return
    with _parents_kept(shell, kernel):
        if _queued(kernel):
            # such kernels offer no way to take widget messages only: queued cells run here too
            while not kernel.msg_queue.empty():
                await kernel.do_one_iteration()
        else:
            _dispatch_widget_messages(kernel)


def drain_messages():
    """`process_messages` from synchronous code (a widget event handler or a cell)."""
    shell = _shell()
    kernel = getattr(shell, "kernel", None)
    if kernel is None:
        return
    if _queued(kernel):
        _run(process_messages())
        return
    with _parents_kept(shell, kernel):
        _dispatch_widget_messages(kernel)


def _nest_asyncio():
    try:
        return importlib.import_module("nest_asyncio")
    except ImportError:
        raise RuntimeError(_NEST_ASYNCIO_MISSING) from None


def _run(coroutine):
    """Run `coroutine` to its end from synchronous code, also inside the kernel's running loop."""
    try:
        loop = asyncio.get_running_loop()
    except RuntimeError:
        loop = None
    if loop is None:
        return asyncio.run(coroutine)
    try:
        nest = _nest_asyncio()
    except RuntimeError:
        coroutine.close()
        raise
    nest.apply(loop)
    return loop.run_until_complete(coroutine)


def _is_int(value):
    return type(value) is int


class ClientSideFile(io.RawIOBase):
    """A read-only, seekable binary file whose bytes the browser sends when they are read."""

    def __init__(self, widget, file_index, timeout=30):
        global chunk_listener_id
        super().__init__()
        entry = widget.file_info[file_index]
        size = entry.get("size") if isinstance(entry, dict) else None
        if not _is_int(size) or size < 0:
            raise UploadError("The browser reported no valid size for file %d: %r." % (file_index, size))
        self.id = chunk_listener_id
        chunk_listener_id += 1
        self.widget = widget
        self.version = widget.version
        self.file_index = file_index
        self.timeout = timeout
        self.valid = True
        self.offset = 0
        self.size = size
        self.name = str(entry.get("name", ""))
        self.chunk_queue = []
        # bytes held in chunk_queue: never more than the file's declared size
        self.queued_bytes = 0
        self.overflow = False
        self.waits = 0
        widget.chunk_listeners[self.id] = self

    def handle_chunk(self, content, buffer):
        try:
            length = memoryview(buffer).nbytes
        except TypeError:
            length = 0
        if self.overflow or self.queued_bytes + length > self.size:
            # a browser sends no more than the file holds: whatever exceeds it is not kept
            self.overflow = True
            self.chunk_queue = []
            self.queued_bytes = 0
            return None
        content["buffer"] = buffer
        self.chunk_queue.append(content)
        self.queued_bytes += length
        return None

    def readable(self):
        return True

    def seekable(self):
        return True

    def seek(self, offset, whence=io.SEEK_SET):
        if whence == io.SEEK_SET:
            self.offset = offset
        elif whence == io.SEEK_CUR:
            self.offset = self.offset + offset
        elif whence == io.SEEK_END:
            self.offset = self.size + offset
        else:
            raise ValueError("whence " + str(whence) + " invalid")
        return None

    def tell(self):
        return self.offset

    def readall(self):
        return self.read(max(0, self.size - self.offset))

    def _refuse(self, text):
        # chunks still in flight would land on a reader whose state is no longer known
        self.valid = False
        self.chunk_queue = []
        self.queued_bytes = 0
        raise UploadError("Upload of '%s' refused: %s" % (self.name, text))

    def _take_chunk(self, position, end):
        """The queued chunk that starts at `position`, removed from the queue, or None; a chunk that
        cannot belong to the range [position, end) refuses the upload."""
        found = None
        for index, chunk in enumerate(self.chunk_queue):
            offset, length = chunk.get("offset"), chunk.get("length")
            if chunk.get("file_index") != self.file_index:
                self._refuse("a chunk of another file arrived.")
            if not _is_int(offset) or not _is_int(length):
                self._refuse("a chunk without a valid offset or length arrived.")
            try:
                data = memoryview(chunk["buffer"]).cast("B")
            except (KeyError, TypeError, ValueError):
                self._refuse("a chunk without its bytes arrived.")
            if len(data) != length:
                self._refuse("a chunk announced %d bytes and carried %d; the file may have changed in the "
                             "browser." % (length, len(data)))
            if length == 0 or offset < position or offset + length > end:
                self._refuse("a chunk of bytes %d to %d does not fit the bytes %d to %d still expected."
                             % (offset, offset + length, position, end))
            if offset == position and found is None:
                found = index, data
        if found is None:
            return None
        del self.chunk_queue[found[0]]
        self.queued_bytes -= len(found[1])
        return found[1]

    def readinto(self, buffer):
        if not self.valid:
            raise UploadError("Invalid file state")
        if self.overflow:
            self._refuse("more bytes arrived than the %d bytes the file holds." % self.size)
        limit = self.widget.max_file_size
        if self.size > limit:
            raise UploadError("'%s' has %d bytes, more than the upload limit of %d bytes (the file input's "
                              "max_file_size)." % (self.name, self.size, limit))
        if self.offset < 0:
            raise ValueError("negative position %d" % self.offset)
        view = memoryview(buffer).cast("B")
        start = self.offset
        n = min(len(view), max(0, self.size - start))
        self.widget.send({"method": "read", "args": [{"file_index": self.file_index, "offset": start,
                                                      "length": n, "id": self.id}]})
        if n == 0:
            return 0
        sleep_interval = 0.01
        max_iterations = self.timeout / sleep_interval
        end = start + n

        placed = 0
        while placed < n:
            iterations = 0
            data = self._take_chunk(start + placed, end)
            while data is None:
                iterations += 1
                if self.version != self.widget.version:
                    self.valid = False
                    raise UploadError("File changed")
                if iterations > max_iterations:
                    self.valid = False
                    raise UploadError("Timeout")
                time.sleep(sleep_interval)
                drain_messages()
                data = self._take_chunk(start + placed, end)
            self.waits += iterations
            size = len(data)
            # bounded by the checks of _take_chunk: the chunk fits the space still expected
            view[placed:placed + size] = data
            placed += size
            self.offset += size
            self.widget.update_stats(self.file_index, size)
            drain_messages()
        return n


class PlovixFileInput(v.VuetifyTemplate):
    """A file picker with an optional progress bar. The chosen files stay in the browser: `file_info`
    lists them and `get_files` hands out a reader for each."""

    data = traitlets.Unicode("{myfiles: undefined}").tag(sync=True)
    file_info = traitlets.List().tag(sync=True)
    version = traitlets.Int(0).tag(sync=True)
    multiple = traitlets.Bool(True).tag(sync=True)
    disabled = traitlets.Bool(False).tag(sync=True)
    directory = traitlets.Bool(False).tag(sync=True)
    accept = traitlets.Unicode("").tag(sync=True)
    total_progress = traitlets.Int(0).tag(sync=True)
    show_progress = traitlets.Bool(False).tag(sync=True)
    progress_indeterminate = traitlets.Bool(False).tag(sync=True)
    class_ = traitlets.Unicode("").tag(sync=True)
    style_ = traitlets.Unicode("").tag(sync=True)
    loading = traitlets.Bool(False).tag(sync=True)
    hide_details = traitlets.Bool(True).tag(sync=True)
    show_size = traitlets.Bool(False).tag(sync=True)
    placeholder = traitlets.Unicode("").tag(sync=True)
    # the largest file, in bytes, that a reader reads; the kernel holds up to two copies of a file
    max_file_size = traitlets.Int(MAX_FILE_SIZE)

    total_progress_inner = 0
    total_size_inner = 0

    def __init__(self, **kwargs):
        self.chunk_listeners = {}
        self.stats = []
        super().__init__(**kwargs)

    def on_event(self, event, func):
        """Call `func(widget, "change", file_info)` on every new selection; "change" is the only event."""
        if event != "change":
            raise ValueError("Only the event 'change' is supported, not %r." % (event,))

        def change_func(data):
            func(self, "change", data)

        self.vue_change_func = change_func
        return None

    def get_files(self, timeout=30):
        """One entry per chosen file: a copy of its `file_info` entry with a new reader under "file_obj"."""
        files = []
        for index, entry in enumerate(self.file_info):
            item = copy.deepcopy(entry)
            item["file_obj"] = ClientSideFile(self, index, timeout)
            files.append(item)
        return files

    def clear(self):
        """Forget the chosen files, here and in the browser."""
        self.reset_stats()
        self.send({"method": "clear", "args": []})
        return None

    def reset_stats(self):
        self.stats = [0 for _ in self.file_info]
        self.total_progress = 0
        self.total_progress_inner = 0
        self.total_size_inner = sum(entry["size"] for entry in self.file_info
                                    if isinstance(entry, dict) and _is_int(entry.get("size")))
        return None

    def update_stats(self, file_index, bytes_read):
        self.stats[file_index] = self.stats[file_index] + bytes_read
        tot = sum(self.stats) / self.total_size_inner
        percent = round(tot * 100)
        if percent != self.total_progress_inner:
            self.total_progress_inner = percent
            self.total_progress = percent
        return None

    def vue_upload(self, content, buffers):
        if not isinstance(content, dict) or not buffers:
            return None
        listener = self.chunk_listeners.get(content.get("id"))
        if listener is None:
            return None
        if listener.version != self.version:
            del self.chunk_listeners[listener.id]
            return None
        listener.handle_chunk(content, buffers[0])
        return None

    @traitlets.observe("file_info")
    def _file_info_changed(self, change):
        self.version = self.version + 1
        self.reset_stats()
        callback = getattr(self, "vue_change_func", None)
        if callback is not None:
            callback(self.file_info)

    @traitlets.default("template")
    def _template(self):
        return """
<template>
  <div>
    <v-file-input v-model="myfiles" :disabled="disabled" :multiple="multiple" :counter="multiple"
        :webkitdirectory="directory" :directory="directory" :accept="accept" :class="class_" :style="style_"
        :loading="loading" :hide-details="hide_details" :show-size="show_size" :placeholder="placeholder"
        outlined clearable dense chips @change="setFiles"></v-file-input>
    <v-progress-linear v-if="(total_progress > 0 || progress_indeterminate) && show_progress"
        :indeterminate="progress_indeterminate" :value="progress_indeterminate ? 0 : total_progress"></v-progress-linear>
  </div>
</template>
<script>
module.exports = {
  created() {
    this.chunk_size = 2 * 1024 * 1024;
  },
  methods: {
    setFiles(e) {
      if (!e) {
        this.native_file_info = [];
        this.file_info = [];
        return;
      }
      this.native_file_info = e instanceof File ? [e] : e;
      this.file_info = this.native_file_info.map(function (f) {
        return {name: f.name, size: f.size, lastModified: f.lastModified, type: f.type};
      });
    },
    jupyter_clear() {
      this.myfiles = undefined;
      this.setFiles(false);
    },
    jupyter_read(request) {
      let toDo = request.length;
      let subOffset = request.offset;
      const send = async () => {
        while (toDo > 0) {
          const subLength = Math.min(toDo, this.chunk_size);
          // looked up again for every chunk: the selection may change meanwhile
          const file = this.native_file_info[request.file_index];
          const bytes = await file.slice(subOffset, subOffset + subLength).arrayBuffer();
          this.upload({id: request.id, file_index: request.file_index, offset: subOffset, length: subLength},
                      [bytes]);
          toDo -= subLength;
          subOffset += subLength;
        }
      };
      send();
    },
  },
};
</script>
"""
