"""The module reads every mesh format the command line reads: texshift.run and Mesh.load on glTF,
GLB, PLY and FBX files written by the test from the example's OBJ pair."""
import numpy as np
import pytest
import texshift

from conftest import run_tool
from mesh_files import per_vertex_uv, read_obj, write_glb, write_gltf, write_pair

FORMATS = [".gltf", ".glb", ".ply", ".fbx"]


@pytest.fixture(scope="module")
def pairs(tmp_path_factory, example):
    """folder, and the example pair in every format (OBJ too) keyed by extension."""
    folder = tmp_path_factory.mktemp("formats")
    return folder, {ext: write_pair(folder, example, ext) for ext in [".obj"] + FORMATS}


@pytest.fixture(scope="module")
def reference(pairs, example):
    """What the per-texel method writes for D.exr on the OBJ pair."""
    folder, files = pairs
    texshift.run(*files[".obj"], maps=[(example / "D.exr", folder / "obj.exr")])
    return (folder / "obj.exr").read_bytes()


def corners(mesh):
    """Each face corner's position and texture coordinate: the same surface and layout whether a
    reader shares vertices between faces (OBJ, glTF, PLY) or not (FBX)."""
    return mesh.positions[mesh.faces.ravel()], mesh.uvs[mesh.face_uvs.ravel()]


@pytest.mark.parametrize("ext", FORMATS)
def test_run_reads_each_format_as_its_obj_twin(pairs, reference, example, ext):
    folder, files = pairs
    out = folder / f"out{ext}.exr"
    lines = []
    texshift.run(*files[ext], maps=[(example / "D.exr", out)], log=lines.append)
    assert out.read_bytes() == reference
    assert lines[:2] == [f"LoadMesh {files[ext][0]}", f"Load Vertex {files[ext][0]}"]


@pytest.mark.parametrize("ext", FORMATS)
def test_mesh_load_reads_each_format_as_its_obj_twin(pairs, ext):
    _, files = pairs
    obj, mesh = texshift.Mesh.load(files[".obj"][0]), texshift.Mesh.load(files[ext][0])
    assert mesh.name == str(files[ext][0])
    assert len(mesh.faces) == len(obj.faces)
    for got, want in zip(corners(mesh), corners(obj)):
        np.testing.assert_array_equal(got, want)


@pytest.mark.parametrize("write", [write_gltf, write_glb])
def test_mesh_load_reads_the_uv_set_asked_for(tmp_path, example, write):
    mesh = per_vertex_uv(read_obj(example / "source.obj"))
    path = tmp_path / f"two_sets.{'gltf' if write is write_gltf else 'glb'}"
    write(path, mesh, uv_set=1)
    np.testing.assert_array_equal(texshift.Mesh.load(path, uv_set=1).uvs, mesh[1])
    assert not texshift.Mesh.load(path).uvs[:, 0].any()  # set 0 holds zeros


@pytest.mark.parametrize("name, text", [
    ("obj_inside.gltf", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 1/1 2/1 3/1\n"),  # not read as OBJ
    ("cut.glb", "glTF"),
    ("bad.ply", "ply\nformat ascii 1.0\nelement vertex 3\nend_header\n"),
    ("bad.fbx", "; FBX 7.4.0 project file\nObjects:  {\n"),
])
def test_a_bad_file_raises_the_command_lines_line(work, name, text):
    (work / name).write_text(text)
    status, _, err = run_tool("--map", "D.exr", "o.exr", name, "target.obj", cwd=work)
    assert status == 1
    with pytest.raises(texshift.Error) as caught:
        texshift.Mesh.load(work / name)
    assert str(caught.value) == err.strip().replace(name, str(work / name), 1)


@pytest.mark.parametrize("name, uv_set, reason", [
    ("mesh.stl", 0, 'unknown mesh extension ".stl" (known: .obj, .gltf, .glb, .ply, .fbx)'),
    ("mesh", 0, "no file extension (known: .obj, .gltf, .glb, .ply, .fbx)"),
    ("source.ply", 1, "a PLY file has one set of texture coordinates, 0"),
    ("source.obj", 1, "an OBJ file has one set of texture coordinates, 0"),
    ("source.gltf", 8, "uv_set 8: expected 0 to 7"),
    ("source.gltf", -1, "uv_set -1: expected 0 to 7"),
])
def test_names_and_uv_sets_refused_before_reading(pairs, name, uv_set, reason):
    folder, _ = pairs
    with pytest.raises(texshift.Error) as caught:
        texshift.Mesh.load(folder / name, uv_set=uv_set)
    assert str(caught.value).startswith(f"texshift: error: {folder / name}: ")
    assert str(caught.value).endswith(reason)
