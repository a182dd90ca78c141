"""Fixtures of the Python tests: the build's programs and a small example.

TEXSHIFT_BUILD names the build folder (default build/release of this
checkout); PYTHONPATH must hold its python/ folder, where the module is built.
"""
import os
import shutil
import signal
import subprocess
import threading

import numpy as np
import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.abspath(os.environ.get("TEXSHIFT_BUILD", os.path.join(ROOT, "build", "release")))


def terminal_signals():
    """For preexec_fn: SIGINT and SIGQUIT back to their default actions, as a terminal's
    shell starts a program. A test run started as a background job (a CI runner, `cmd &`)
    inherits both ignored, and Python then leaves Ctrl-C ignored in its children too."""
    for number in (signal.SIGINT, signal.SIGQUIT):
        signal.signal(number, signal.SIG_DFL)


def tool(name):
    path = os.path.join(BUILD, name)
    if not os.path.exists(path):
        pytest.skip(f"{path} is not built")
    return path


def run_tool(*args, cwd=None):
    """Runs the command-line tool; returns (status, stdout, stderr)."""
    done = subprocess.run([tool("texshift"), *map(str, args)], capture_output=True, text=True, cwd=cwd,
                          timeout=300)
    return done.returncode, done.stdout, done.stderr


@pytest.fixture(scope="session")
def example(tmp_path_factory):
    """A small bumpy torus in two UV layouts (source.obj, target.obj) with D.exr, S.exr, R.exr
    in the source layout."""
    folder = tmp_path_factory.mktemp("example")
    subprocess.run([tool("texshift-example"), str(folder), "--pair", "retri", "--faces", "800", "--size", "64"],
                   check=True, capture_output=True, timeout=120)
    return folder


@pytest.fixture()
def work(tmp_path, example):
    """A fresh folder holding copies of the example's files."""
    for name in os.listdir(example):
        shutil.copy(example / name, tmp_path / name)
    return tmp_path


def random_image(shape, dtype, seed=1):
    """Random samples of `dtype` over its whole range (floats in [-0.25, 1.5])."""
    rng = np.random.default_rng(seed)
    if np.issubdtype(dtype, np.integer):
        return rng.integers(0, np.iinfo(dtype).max + 1, size=shape, dtype=np.uint32).astype(dtype)
    return rng.uniform(-0.25, 1.5, size=shape).astype(dtype)


def on_threads(work, count):
    """Calls work(0), ..., work(count - 1) each on a thread of its own, started together;
    returns what they raised."""
    failures, start = [], threading.Barrier(count)

    def one(k):
        try:
            start.wait()
            work(k)
        except Exception as e:  # kept for the caller to report
            failures.append(e)
    threads = [threading.Thread(target=one, args=(k,)) for k in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return failures


def pytest_configure(config):
    config.addinivalue_line("markers", "slow: builds the project again (a minute or more); deselect with -m 'not slow'")
