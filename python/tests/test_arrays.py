"""Meshes from arrays and Correspondence.carry against the command line's values."""
import numpy as np
import pytest
import texshift

from conftest import random_image, run_tool

# Every sample type a numpy image may have, in a format that keeps it, with
# each channel count.
CASES = [(dtype, channels, ext)
         for dtype, ext in [("uint8", "png"), ("uint16", "png"), ("float16", "tif"), ("float32", "tif")]
         for channels in (1, 2, 3, 4)]


@pytest.fixture(scope="module")
def meshes(example):
    return texshift.Mesh.load(example / "source.obj"), texshift.Mesh.load(example / "target.obj")


@pytest.mark.parametrize("color", [False, True])
@pytest.mark.parametrize("method, seed", [("texel", None), ("sample", 5)])
def test_carry_gives_the_command_lines_values(work, meshes, method, seed, color):
    size = (40, 56)  # W x H, unlike the input's 64 x 64
    images, args = {}, ["--method", method, "--size", "40x56"]
    for dtype, channels, ext in CASES:
        name = f"{dtype}_{channels}"
        images[name] = random_image((64, 64, channels), np.dtype(dtype))
        texshift.write_image(work / f"in_{name}.{ext}", images[name])
        args += ["--color-map" if color else "--map", f"in_{name}.{ext}", f"out_{name}.{ext}"]
    if seed is not None:
        args += ["--seed", str(seed)]
    # One run carries every case, as the correspondence does.
    status, _, err = run_tool(*args, "source.obj", "target.obj", cwd=work)
    assert status == 0, err
    c = texshift.Correspondence(*meshes, size=size, method=method, seed=seed)
    for dtype, channels, ext in CASES:
        name = f"{dtype}_{channels}"
        got = c.carry(images[name], color=color)
        assert got.dtype == np.dtype(dtype) and got.shape == (56, 40, channels)
        np.testing.assert_array_equal(got, texshift.read_image(work / f"out_{name}.{ext}"), err_msg=name)


def test_carry_of_an_exr_map_matches_the_exr_output(work, meshes):
    status, _, _ = run_tool("--method", "texel", "--map", "D.exr", "out.exr", "--coverage", "mask.png",
                            "source.obj", "target.obj", cwd=work)
    assert status == 0
    c = texshift.Correspondence(*meshes, size=(64, 64))
    np.testing.assert_array_equal(c.carry(texshift.read_image(work / "D.exr")), texshift.read_image(work / "out.exr"))
    # The mask's rows run as the image's: row 0 at the top.
    np.testing.assert_array_equal(c.coverage, texshift.read_image(work / "mask.png")[:, :, 0] == 255)


def test_a_flat_image_and_a_strided_one_are_carried_as_their_copies(meshes):
    c = texshift.Correspondence(*meshes, size=(32, 32))
    image = random_image((64, 128, 3), np.dtype("float32"))
    strided = image[:, ::2, :]
    np.testing.assert_array_equal(c.carry(strided), c.carry(np.ascontiguousarray(strided)))
    flat = c.carry(image[:, :64, 0])
    assert flat.shape == (32, 32)
    np.testing.assert_array_equal(flat, c.carry(image[:, :64, :1])[:, :, 0])


def grid_obj(path, cells=40):
    """Writes the unit square as cells x cells squares of two triangles, UVs equal to
    positions, as an OBJ file; returns the mesh read from it."""
    lines = [f"v {i / cells!r} {j / cells!r} 0" for j in range(cells + 1) for i in range(cells + 1)]
    lines += [f"vt {i / cells!r} {j / cells!r}" for j in range(cells + 1) for i in range(cells + 1)]
    for j in range(cells):
        for i in range(cells):
            a, b = 1 + i + j * (cells + 1), 2 + i + j * (cells + 1)
            c, d = b + cells + 1, a + cells + 1
            lines += [f"f {a}/{a} {b}/{b} {c}/{c}", f"f {a}/{a} {c}/{c} {d}/{d}"]
    path.write_text("\n".join(lines) + "\n")
    return texshift.Mesh.load(path)


@pytest.mark.parametrize("method", ["texel", "sample"])
def test_carry_of_a_colour_checker_halves_its_light(tmp_path, method):
    # A one-texel checker of black and white in every channel, shrunk 2x: half the light
    # (188 of 255) in its colour, the mean of the levels (127.5) in its alpha and without
    # `color`; floats are linear light already and come out as without it.
    square = grid_obj(tmp_path / "square.obj")
    c = texshift.Correspondence(square, square, size=(8, 8), method=method, seed=3)
    checker = np.indices((16, 16)).sum(axis=0) % 2
    for dtype, top in [("uint8", 255), ("uint16", 65535)]:
        image = np.repeat((checker * top).astype(dtype)[:, :, None], 4, axis=2)
        # As 8-bit levels: a 16-bit value to the nearest of them.
        colour, stored = (np.round(c.carry(image, color=True) / (top / 255)), np.round(c.carry(image) / (top / 255)))
        assert 187 <= colour[:, :, :3].min() and colour[:, :, :3].max() <= 189, dtype
        assert 127 <= colour[:, :, 3].min() and colour[:, :, 3].max() <= 128, dtype
        assert 127 <= stored.min() and stored.max() <= 128, dtype
    floats = np.repeat(checker.astype("float32")[:, :, None], 3, axis=2)
    np.testing.assert_array_equal(c.carry(floats, color=True), c.carry(floats))


def quad(**changes):
    """A unit square of two triangles, its arrays replaced by `changes`."""
    arrays = {
        "positions": np.array([[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0]], dtype=np.float64),
        "uvs": np.array([[0, 0], [1, 0], [1, 1], [0, 1]], dtype=np.float64),
        "faces": np.array([[0, 1, 2], [0, 2, 3]], dtype=np.int32),
        "face_uvs": np.array([[0, 1, 2], [0, 2, 3]], dtype=np.int32),
    }
    arrays.update(changes)
    return arrays


def test_a_mesh_from_arrays_carries_as_its_file_does(work, meshes):
    source, target = meshes
    copy = texshift.Mesh(source.positions, source.uvs, source.faces, source.face_uvs)
    image = random_image((64, 64, 3), np.dtype("uint8"))
    a = texshift.Correspondence(copy, target, size=(64, 64)).carry(image)
    b = texshift.Correspondence(source, target, size=(64, 64)).carry(image)
    np.testing.assert_array_equal(a, b)
    # A non-contiguous array is read through its strides, not refused.
    m = texshift.Mesh(**quad(positions=np.asfortranarray(quad()["positions"])))
    np.testing.assert_array_equal(m.positions, quad()["positions"])


@pytest.mark.parametrize("changes, message", [
    ({"faces": np.array([[0, 1, 2], [0, 2, 4]], dtype=np.int32)},
     "texshift: error: Mesh: faces[1, 2] is 4, outside [0, 4) (the rows of positions)"),
    ({"face_uvs": np.array([[0, 1, -1], [0, 2, 3]], dtype=np.int32)},
     "texshift: error: Mesh: face_uvs[0, 2] is -1, outside [0, 4) (the rows of uvs)"),
    ({"faces": np.array([[0, 1, 2], [0, 2, 3]], dtype=np.float64)},
     "texshift: error: Mesh: faces must hold integer indices (int8 to int64 or uint8 to uint64), got float64"),
    ({"positions": np.zeros((4, 2))},
     "texshift: error: Mesh: positions must be N × 3, got (4, 2)"),
    ({"face_uvs": np.array([[0, 1, 2]], dtype=np.int32)},
     "texshift: error: Mesh: face_uvs must be N × 3 with one row per face (2), got (1, 3)"),
    ({"normals": np.zeros((3, 3))}, "texshift: error: Mesh: normals must be N × 3 with one row per position (4), got (3, 3)"),
])
def test_bad_arrays_raise_one_clear_error(changes, message):
    with pytest.raises(texshift.Error) as caught:
        texshift.Mesh(**quad(**changes))
    assert str(caught.value) == message


@pytest.mark.parametrize("image, message", [
    (np.zeros((4, 4, 3), dtype=np.float64), "texshift: error: image: expected uint8, uint16, float16 or float32 samples, got float64"),
    (np.zeros((4, 4, 5), dtype=np.uint8), "texshift: error: image: expected 1 to 4 channels, got shape (4, 4, 5)"),
    (np.zeros((4,), dtype=np.uint8), "texshift: error: image: expected an H x W x C image, got shape (4,)"),
    (np.zeros((0, 4, 3), dtype=np.uint8), "texshift: error: image: expected 1 to 65536 rows and columns"),
])
def test_bad_images_raise_one_clear_error(meshes, image, message):
    c = texshift.Correspondence(*meshes, size=(8, 8))
    with pytest.raises(texshift.Error) as caught:
        c.carry(image)
    assert str(caught.value).startswith(message)


def test_a_bad_file_raises_the_command_lines_line(work):
    (work / "bad.obj").write_text("v 0 0 0\nvt 0 0\nf 1/1 2/1 3/1\n")
    status, _, err = run_tool("--map", "D.exr", "o.exr", "bad.obj", "target.obj", cwd=work)
    with pytest.raises(texshift.Error) as caught:
        texshift.Mesh.load(str(work / "bad.obj"))
    assert status == 1
    assert str(caught.value) == err.strip().replace("bad.obj", str(work / "bad.obj"))


def test_a_source_without_faces_is_refused(meshes):
    empty = texshift.Mesh(**quad(faces=np.zeros((0, 3), dtype=np.int32), face_uvs=np.zeros((0, 3), dtype=np.int32)))
    with pytest.raises(texshift.Error, match="mesh arrays: the file has no faces"):
        texshift.Correspondence(empty, meshes[1], size=(8, 8))


@pytest.mark.parametrize("kwargs, message", [
    ({"method": "nearest"}, "texshift: error: method: expected 'sample' or 'texel', got 'nearest'"),
    ({"size": (0, 8)}, "texshift: error: size: expected (W, H) with W and H from 1 to 65536"),
    ({"max_distance": "far"}, "texshift: error: max_distance: expected a distance"),
    ({"max_distance": -1.0}, "texshift: error: max_distance: expected a distance"),
    ({"method": "sample", "seed": -1}, "texshift: error: seed: expected a whole number"),
])
def test_bad_correspondence_arguments_raise_one_clear_error(meshes, kwargs, message):
    kwargs = dict({"size": (8, 8)}, **kwargs)
    with pytest.raises(texshift.Error) as caught:
        texshift.Correspondence(*meshes, **kwargs)
    assert str(caught.value).startswith(message)
