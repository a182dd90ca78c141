"""Stopping texshift.run: the ending signals in a child process signalled mid-run, and the
signal actions a run leaves behind."""
import ctypes
import glob
import os
import signal
import subprocess
import sys
import time

import pytest
import texshift

from conftest import terminal_signals

# The child: its handler for the signal set as the case asks, then one run big enough to be
# caught mid-way; says "started" when the transfer starts and how the run ended.
CHILD = r"""
import resource, signal, sys
import texshift

resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
setup, number = sys.argv[1], int(sys.argv[2])


class Stopped(Exception):
    pass


def raise_stopped(signum, frame):
    raise Stopped()


if setup == "raise":
    signal.signal(number, raise_stopped)
elif setup == "ignore":
    signal.signal(number, signal.SIG_IGN)
elif setup == "default":
    signal.signal(number, signal.SIG_DFL)
told = []


def progress(share):
    if not told:
        told.append(share)
        print("started", flush=True)


try:
    texshift.run("source.obj", "target.obj", maps=[("D.exr", "o1.png"), ("S.exr", "o2.png"), ("R.exr", "o3.png")],
                 size=(2048, 2048), progress=progress)
    print("finished", flush=True)
except BaseException as e:
    print(type(e).__name__, flush=True)
"""


def leftovers(folder):
    return glob.glob(os.path.join(folder, ".*.tmp-*")) + glob.glob(os.path.join(folder, ".*.old-*"))


@pytest.mark.parametrize("number, setup, when, outcome", [
    # Python's handler (KeyboardInterrupt): raised from run() once the run has stopped.
    (signal.SIGINT, "python", "carry", "KeyboardInterrupt"),
    (signal.SIGINT, "python", "write", "KeyboardInterrupt"),
    # A handler of the program's own: its exception, the same way.
    (signal.SIGTERM, "raise", "write", "Stopped"),
    # The default action: the process ends of the signal, as the command line does.
    (signal.SIGTERM, "python", "carry", -signal.SIGTERM),
    (signal.SIGTERM, "python", "write", -signal.SIGTERM),
    (signal.SIGHUP, "python", "write", -signal.SIGHUP),
    (signal.SIGQUIT, "python", "write", -signal.SIGQUIT),
    (signal.SIGINT, "default", "write", -signal.SIGINT),
    # Ignored stays ignored: the run ends as without the signal.
    (signal.SIGHUP, "ignore", "write", "finished"),
])
def test_a_signal_mid_run_leaves_no_temporary_file(work, number, setup, when, outcome):
    (work / "o1.png").write_bytes(b"old")
    module = os.path.dirname(os.path.dirname(os.path.abspath(texshift.__file__)))
    child = subprocess.Popen([sys.executable, "-c", CHILD, setup, str(int(number))], cwd=work,
                             stdout=subprocess.PIPE, text=True, env=dict(os.environ, PYTHONPATH=module),
                             preexec_fn=terminal_signals)
    try:
        assert child.stdout.readline() == "started\n"
        if when == "write":
            # While the outputs are being written beside their destinations.
            deadline = time.monotonic() + 120
            while not glob.glob(os.path.join(work, ".*.tmp-*")):
                assert child.poll() is None and time.monotonic() < deadline
                time.sleep(0.001)
        child.send_signal(number)
        out, _ = child.communicate(timeout=300)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    if isinstance(outcome, int):
        assert child.returncode == outcome
    else:
        assert (child.returncode, out.split()) == (0, [outcome])
    assert not leftovers(work)
    if outcome == "finished":
        assert texshift.read_image(work / "o1.png").shape == (2048, 2048, 3)
    else:
        assert (work / "o1.png").read_bytes() == b"old"
        assert not (work / "o2.png").exists() and not (work / "o3.png").exists()


class _Sigaction(ctypes.Structure):
    _fields_ = [("handler", ctypes.c_void_p), ("mask", ctypes.c_ulong * 16), ("flags", ctypes.c_int),
                ("restorer", ctypes.c_void_p)]


def actions(numbers):
    """The C library's action of each signal: its handler and flags."""
    libc = ctypes.CDLL(None, use_errno=True)
    found = []
    for number in numbers:
        a = _Sigaction()
        assert libc.sigaction(int(number), None, ctypes.byref(a)) == 0
        found.append((a.handler, a.flags & ~0x04000000))  # less SA_RESTORER, which the C library adds
    return found


def test_the_signal_actions_are_put_back_after_a_run(work):
    numbers = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGUSR1, signal.SIGPIPE]
    kept = {n: signal.getsignal(n) for n in numbers}
    try:
        signal.signal(signal.SIGTERM, lambda s, f: None)
        signal.signal(signal.SIGHUP, signal.SIG_IGN)
        before = actions(numbers)

        def broken(line):
            raise KeyError("from the callback")
        texshift.run(work / "source.obj", work / "target.obj", maps=[(work / "D.exr", work / "o.exr")])
        assert actions(numbers) == before
        with pytest.raises(KeyError):
            texshift.run(work / "source.obj", work / "target.obj", maps=[(work / "D.exr", work / "o.exr")],
                         log=broken)
        assert actions(numbers) == before
    finally:
        for n, handler in kept.items():
            signal.signal(n, handler)


@pytest.mark.parametrize("handler, raised", [
    (lambda s, f: None, None),             # a handler that returns lets the run go on
    (lambda s, f: 1 / 0, ZeroDivisionError),  # one that raises stops it
], ids=["returns", "raises"])
def test_a_python_handler_decides_whether_the_run_stops(work, handler, raised):
    kept = signal.getsignal(signal.SIGUSR1)
    signal.signal(signal.SIGUSR1, handler)
    sent = []

    def progress(share):
        if not sent:
            sent.append(share)
            os.kill(os.getpid(), signal.SIGUSR1)
    try:
        run = lambda: texshift.run(work / "source.obj", work / "target.obj", maps=[(work / "D.exr", work / "o.exr")],
                                   progress=progress)
        if raised is None:
            run()
            assert (work / "o.exr").exists()
        else:
            with pytest.raises(raised):
                run()
            assert not (work / "o.exr").exists()
    finally:
        signal.signal(signal.SIGUSR1, kept)
    assert sent and not leftovers(work)
