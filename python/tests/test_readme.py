"""The README's first-run command and manifest example, run word for word.

The commands are read out of README.md itself, so that the README cannot
drift from the tool: a renamed option or a changed default breaks this test,
not a new user's first try. They run in a scratch folder holding the files
they name, with the build's programs first on PATH as an install puts them.
"""
import json
import os
import re
import shutil
import subprocess

import numpy as np
import pytest
import texshift

from conftest import BUILD, ROOT, tool

README = os.path.join(ROOT, "README.md")


def section(title):
    """The text of README section `title` (a `## ` heading), up to the next one."""
    text = open(README, encoding="utf-8").read()
    match = re.search(rf"^## {re.escape(title)}\n(.*?)(?=^## )", text, re.S | re.M)
    assert match, f"README.md has no section '{title}'"
    return match.group(1)


def code_blocks(text):
    return re.findall(r"^```[a-z]*\n(.*?)^```", text, re.S | re.M)


def command_lines(block):
    """The block's commands, one per line, without trailing comments."""
    return [line.split("  #")[0].strip() for line in block.splitlines() if line.strip()]


def shell(command, cwd):
    """Runs `command` as a user's shell would, with the built programs on PATH and no
    PYTHONPATH: an installed texshift-batch must find its module by itself."""
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["PATH"] = BUILD + os.pathsep + env.get("PATH", "/usr/bin:/bin")
    return subprocess.run(["bash", "-c", command], cwd=cwd, env=env, capture_output=True, text=True,
                          timeout=600)


@pytest.fixture()
def painted(example, tmp_path):
    """The example's meshes under the README's names, and an 8-bit albedo.png painted in
    the source layout."""
    tool("texshift")
    for old, new in [("source.obj", "old.obj"), ("target.obj", "new.obj"),
                     ("source.obj", "a.obj"), ("target.obj", "b.obj")]:
        shutil.copy(example / old, tmp_path / new)
    y, x = np.mgrid[0:64, 0:64]
    image = np.stack([x * 4, y * 4, (x ^ y) * 4], axis=-1).astype(np.uint8)
    texshift.write_image(str(tmp_path / "albedo.png"), image)
    return tmp_path


def test_first_run_command_runs_as_written(painted):
    blocks = code_blocks(section("Your first run"))
    first = command_lines(blocks[0])
    assert first == ["texshift old.obj new.obj --color-map albedo.png albedo_new.png"], first
    done = shell(first[0], painted)
    assert done.returncode == 0, done.stderr
    assert (painted / "albedo_new.png").stat().st_size > 0


def test_manifest_example_runs_as_written(painted):
    text = section("Python")
    blocks = code_blocks(text)
    manifest = next(b for b in blocks if b.lstrip().startswith("{"))
    local = next(line for b in blocks for line in command_lines(b)
                 if line.startswith("texshift-batch") and "--scheduler" not in line)
    for line in manifest.splitlines():
        json.loads(line)  # the example is valid JSON as printed
    (painted / "jobs.jsonl").write_text(manifest, encoding="utf-8")
    outputs = [pair[1] for line in manifest.splitlines() for pair in json.loads(line)["maps"]]
    assert not any((painted / out).exists() for out in outputs)
    done = shell(local, painted)
    assert done.returncode == 0, done.stdout + done.stderr
    for out in outputs:
        assert (painted / out).stat().st_size > 0, out
    results = (painted / "jobs.jsonl.results.jsonl").read_text(encoding="utf-8").splitlines()
    assert [json.loads(r).get("status") for r in results] == ["ok"] * len(results)
