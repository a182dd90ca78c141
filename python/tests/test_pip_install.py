"""`pip install .` of a copy of the checkout into a fresh venv, offline: setup.py's CMake build of
the module in a scratch folder (nothing of the developer's build tree), then the module and
texshift-batch from the venv."""
import os
import shutil
import subprocess

import pytest

from conftest import ROOT
from mesh_files import write_pair

PYTHON = "/usr/bin/python3"


def ignore_build_products(folder, names):
    """What a copy of the checkout leaves out: the build trees, git's files, Python's caches."""
    skip = {"__pycache__", ".pytest_cache"}
    if os.path.samefile(folder, ROOT):
        skip |= {"build", ".git", "dist"}
    return [n for n in names if n in skip or n.endswith(".egg-info")]


@pytest.mark.slow
def test_pip_install_into_a_fresh_venv(tmp_path, example):
    checkout = tmp_path / "checkout"
    shutil.copytree(ROOT, checkout, ignore=ignore_build_products, symlinks=True)
    venv = tmp_path / "venv"
    subprocess.run([PYTHON, "-m", "venv", "--system-site-packages", str(venv)], check=True, timeout=120)
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PYTHONHOME", "PIP_INDEX_URL")}
    env.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", "4")
    env["PIP_DISABLE_PIP_VERSION_CHECK"] = "1"
    # --no-index: any download the build tried would fail it.
    done = subprocess.run([str(venv / "bin" / "python"), "-m", "pip", "install", "--no-build-isolation", "--no-index",
                           str(checkout)], capture_output=True, text=True, env=env, timeout=1800)
    assert done.returncode == 0, done.stdout[-3000:] + done.stderr[-3000:]
    assert (checkout / "build").is_dir()  # built in the copy

    # The module from the venv, reading a mesh format and an image format that come from
    # libraries the tool keeps in plug-ins.
    source, target = write_pair(tmp_path, example, ".glb")
    script = ("import sys, texshift\n"
              "print(texshift.__file__)\n"
              "texshift.run(sys.argv[1], sys.argv[2], maps=[(sys.argv[3], sys.argv[4])])\n"
              "print(texshift.Mesh.load(sys.argv[1]).faces.shape[0])\n")
    out = tmp_path / "out.png"
    used = subprocess.run([str(venv / "bin" / "python"), "-c", script, str(source), str(target),
                           str(example / "D.exr"), str(out)], capture_output=True, text=True, env=env,
                          cwd=tmp_path, timeout=120)
    assert used.returncode == 0, used.stderr
    module, faces = used.stdout.split()
    assert module.startswith(str(venv / "lib")) and int(faces) > 0
    assert out.stat().st_size > 0

    helped = subprocess.run([str(venv / "bin" / "texshift-batch"), "--help"], capture_output=True, text=True,
                            env=env, cwd=tmp_path, timeout=60)
    assert helped.returncode == 0, helped.stderr
    assert helped.stdout.startswith("usage: texshift-batch")
