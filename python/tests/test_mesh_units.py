"""Mesh scales from Python: run()'s source_scale and target_scale keywords, and the batch
manifest's options passing them on; FBX units converted as the command line converts them."""
import json
import os
import subprocess

import numpy as np
import pytest
import texshift

from conftest import BUILD
from mesh_files import per_vertex_uv, read_obj, write_fbx, write_obj

PYTHON = "/usr/bin/python3"


@pytest.fixture(scope="module")
def scaled(tmp_path_factory, example):
    """folder, the example pair as split OBJ files, the same pair written twice and four times as
    large, and the per-texel output of D.exr on the plain pair."""
    folder = tmp_path_factory.mktemp("scales")
    for side, factor in (("source", 2), ("target", 4)):
        positions, uvs, faces = per_vertex_uv(read_obj(example / f"{side}.obj"))
        write_obj(folder / f"{side}.obj", (positions, uvs, faces))
        write_obj(folder / f"big_{side}.obj", (positions * factor, uvs, faces))
    texshift.run(folder / "source.obj", folder / "target.obj", maps=[(example / "D.exr", folder / "plain.exr")])
    return folder, (folder / "plain.exr").read_bytes()


def test_run_scales_undo_the_sizes(scaled, example):
    folder, plain = scaled
    out = folder / "scaled.exr"
    texshift.run(folder / "big_source.obj", folder / "big_target.obj", maps=[(example / "D.exr", out)],
                 source_scale=0.5, target_scale=0.25)
    assert out.read_bytes() == plain


@pytest.mark.parametrize("value", [0, -1.0, float("inf"), float("nan"), "two"])
def test_run_refuses_a_bad_scale(scaled, example, value):
    folder, _ = scaled
    with pytest.raises(texshift.Error, match="--target-scale: expected a positive number"):
        texshift.run(folder / "source.obj", folder / "target.obj", maps=[(example / "D.exr", folder / "never.exr")],
                     target_scale=value)
    assert not (folder / "never.exr").exists()


def test_batch_passes_the_scales_on(scaled, example):
    folder, plain = scaled
    job = {"source": "big_source.obj", "target": "big_target.obj", "maps": [[str(example / "D.exr"), "batch.exr"]],
           "options": {"source_scale": 0.5, "target_scale": 0.25}}
    manifest = folder / "scales.jsonl"
    manifest.write_text(json.dumps(job) + "\n")
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([os.path.join(BUILD, "python"), env.get("PYTHONPATH", "")])
    done = subprocess.run([PYTHON, "-m", "texshift.batch", str(manifest), "--shard", "0/1", "--memory-limit", "1GB"],
                          capture_output=True, text=True, env=env, timeout=300)
    assert done.returncode == 0, done.stderr
    assert (folder / "batch.exr").read_bytes() == plain


def test_mesh_load_reads_a_centimetre_fbx_in_metres(tmp_path, example):
    """write_fbx declares metres; the same surface with numbers a hundred times as large, declared
    centimetres, loads as the OBJ's corners within a rounding."""
    positions, uvs, faces = per_vertex_uv(read_obj(example / "source.obj"))
    write_obj(tmp_path / "source.obj", (positions, uvs, faces))
    path = tmp_path / "source_cm.fbx"
    write_fbx(path, (positions * 100, uvs, faces))
    metres = '"UnitScaleFactor", "double", "Number", "", 100'
    assert metres in path.read_text()
    path.write_text(path.read_text().replace(metres, '"UnitScaleFactor", "double", "Number", "", 1'))
    obj, mesh = texshift.Mesh.load(tmp_path / "source.obj"), texshift.Mesh.load(path)
    np.testing.assert_allclose(mesh.positions[mesh.faces.ravel()], obj.positions[obj.faces.ravel()],
                               rtol=1e-6, atol=1e-9)
