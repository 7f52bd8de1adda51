"""Kernels of the test server forked from one interpreter that has imported their libraries once.

Every browser test starts a kernel, and most of them import the tracking library, scikit-learn
and pandas before they draw anything: seconds of a core per kernel. The server's kernelspec runs
``kernel_zygote.py launch SOCKET -f CONNECTION_FILE``, a small launcher that asks the zygote
(``kernel_zygote.py serve SOCKET``, started with the server) for a kernel: the zygote forks, the
child takes the launcher's environment, working folder and standard streams and runs ipykernel as
``python -m ipykernel_launcher`` would. The launcher stands for the kernel towards the server: it
passes on the signals it gets (an interrupt, a shutdown), ends when the kernel ends, and the kernel
ends when its launcher is killed. Without a zygote the launcher becomes a plain kernel.

Only libraries that create nothing at import are loaded before the fork: no widget library of the
dashboard (one makes a widget at import, which needs the kernel's comm) and nothing that reads the
store. The tracking library does import the widget library itself, whose comm targets are then
registered as the kernel starts.
"""

import json
import os
import signal
import socket
import sys
import time

# loaded once by the zygote; what a kernel imports beyond these it imports itself
PRELOAD = ("ipykernel.kernelapp", "ipykernel.ipkernel", "IPython", "numpy", "pandas", "scipy.stats",
           "sklearn.base", "sklearn.model_selection", "sklearn.preprocessing", "sklearn.metrics",
           "sqlalchemy", "mlflow", "mlflow.tracking", "mlflow.store.tracking.sqlalchemy_store",
           "mlflow.store.model_registry.sqlalchemy_store")

_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGUSR1, signal.SIGUSR2)


def _plain_kernel(argv):
    os.execv(sys.executable, [sys.executable, "-m", "ipykernel_launcher"] + argv)


def launch(path, argv):
    try:
        conn = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        # the zygote may still be importing when the first kernel is asked for
        deadline = time.monotonic() + 120
        while True:
            try:
                conn.connect(path)
                break
            except (FileNotFoundError, ConnectionRefusedError):
                if time.monotonic() > deadline or not os.path.exists(path + ".starting"):
                    raise
                time.sleep(0.05)
        job = json.dumps({"argv": argv, "env": dict(os.environ), "cwd": os.getcwd(), "launcher": os.getpid()})
        socket.send_fds(conn, [job.encode()], [0, 1, 2])
        pid = int(conn.makefile().readline())
        conn.close()
    except (OSError, ValueError):
        _plain_kernel(argv)

    def forward(signum, frame):
        try:
            os.kill(pid, signum)
        except ProcessLookupError:
            pass

    for signum in _SIGNALS:
        signal.signal(signum, forward)
    while True:
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return
        time.sleep(0.1)


def _kernel(job, fds):
    for target, fd in enumerate(fds):
        os.dup2(fd, target)
        os.close(fd)
    sys.stdin = open(0, "r", closefd=False)
    sys.stdout = open(1, "w", closefd=False)
    sys.stderr = open(2, "w", closefd=False)
    os.environ.clear()
    os.environ.update(job["env"])
    os.chdir(job["cwd"])
    launcher = job["launcher"]

    def watch():
        while True:
            try:
                os.kill(launcher, 0)
            except ProcessLookupError:
                os._exit(1)
            time.sleep(0.5)

    import threading

    threading.Thread(target=watch, name="launcher-watch", daemon=True).start()
    import ipykernel_launcher
    from ipykernel import kernelapp

    sys.argv = [ipykernel_launcher.__file__] + job["argv"]
    app = kernelapp.IPKernelApp.instance()
    app.initialize()
    # the tracking library imports the widget library, which, imported in a kernel, registers
    # its comm targets there: imported before the kernel was, it registers them now
    widgets = sys.modules.get("ipywidgets")
    if widgets is not None:
        widgets.register_comm_target()
    app.start()


def serve(path):
    import importlib

    # the launchers wait for the socket while this marker, made by whoever starts the zygote, is
    # there; a zygote that cannot start leaves them to start plain kernels
    try:
        for name in PRELOAD:
            importlib.import_module(name)
        server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        server.bind(path)
        server.listen(16)
    finally:
        os.remove(path + ".starting")
    # forked kernels are reaped at once; their launchers tell the server that they ended
    signal.signal(signal.SIGCHLD, signal.SIG_IGN)
    while True:
        conn, _ = server.accept()
        try:
            msg, fds, _, _ = socket.recv_fds(conn, 1 << 22, 3)
            while not msg.endswith(b"}"):
                more = conn.recv(1 << 22)
                if not more:
                    break
                msg += more
            job = json.loads(msg)
        except (OSError, ValueError):
            conn.close()
            continue
        sys.stdout.flush()
        sys.stderr.flush()
        pid = os.fork()
        if pid == 0:
            try:
                server.close()
                conn.close()
                signal.signal(signal.SIGCHLD, signal.SIG_DFL)
                _kernel(job, fds)
            finally:
                os._exit(0)
        for fd in fds:
            os.close(fd)
        try:
            conn.sendall(b"%d\n" % pid)
        except OSError:
            pass
        conn.close()


if __name__ == "__main__":
    if sys.argv[1] == "serve":
        serve(sys.argv[2])
    else:
        launch(sys.argv[2], sys.argv[3:])
