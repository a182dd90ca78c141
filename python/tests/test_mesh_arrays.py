"""texshift.Mesh from arrays as numpy and the mesh libraries make them: every integer dtype for
indices, float32 or float64 coordinates, any memory layout, read as the int32 / float64 C-order
arrays with the same values; and one line for each array it refuses."""
import tracemalloc

import numpy as np
import pytest
import texshift

from conftest import random_image

INDEX_DTYPES = ["int8", "int16", "int32", "int64", "uint8", "uint16", "uint32", "uint64"]
COORDINATE_DTYPES = ["float32", "float64"]
COORDINATES = ("positions", "uvs", "normals")
INDICES = ("faces", "face_uvs")


def grid():
    """A bent 3 x 3 grid of 8 triangles: 9 positions with normals, 10 uvs (the last unused, so
    that indices into positions and into uvs differ), every value exact in float32."""
    y, x = np.mgrid[0:3, 0:3].reshape(2, -1).astype(np.float64)
    positions = np.stack([x / 2, y / 2, x * y / 8], axis=1)
    normals = np.stack([-y / 8, -x / 8, np.ones(9)], axis=1)
    uvs = np.vstack([np.stack([x / 4, 1 - y / 4], axis=1), [[0.875, 0.125]]])
    faces = []
    for r in range(2):
        for c in range(2):
            a = 3 * r + c
            faces += [[a, a + 1, a + 4], [a, a + 4, a + 3]]
    faces = np.array(faces, dtype=np.int32)
    face_uvs = (faces + 1) % 9  # another layout: each corner's uv is the next position's
    return {"positions": positions, "uvs": uvs, "faces": faces, "face_uvs": face_uvs, "normals": normals}


def unaligned(a):
    """a's values in an array starting one byte into its buffer."""
    buffer = np.zeros(a.nbytes + 1, dtype=np.uint8)
    view = np.frombuffer(buffer.data, dtype=a.dtype, count=a.size, offset=1).reshape(a.shape)
    view[...] = a
    assert a.itemsize == 1 or not view.flags.aligned
    return view


def apart(a):
    """a's values as a view with gaps between its rows and between its columns."""
    base = np.zeros((2 * a.shape[0], 3 * a.shape[1]), dtype=a.dtype)
    base[::2, ::3] = a
    return base[::2, ::3]


# Each layout makes a view (or array) of a's values, broadcast views holding a's first row in
# every row. The C-order int32 / float64 arrays of the same values are the reference.
LAYOUTS = {
    "C order": lambda a: a,
    "Fortran order": np.asfortranarray,
    "rows and columns apart": apart,
    "rows reversed": lambda a: a[::-1].copy()[::-1],
    "other byte order": lambda a: a.astype(a.dtype.newbyteorder()),
    "unaligned": unaligned,
    "broadcast": lambda a: np.broadcast_to(a[:1], a.shape),
}


def read_back(mesh):
    return {name: getattr(mesh, name) for name in ("positions", "uvs", "faces", "face_uvs", "normals")}


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("dtype", INDEX_DTYPES + COORDINATE_DTYPES)
def test_every_dtype_and_layout_makes_the_mesh_of_its_values(dtype, layout):
    kind = INDICES if np.dtype(dtype).kind in "iu" else COORDINATES
    arrays = {name: LAYOUTS[layout](a.astype(dtype) if name in kind else a) for name, a in grid().items()}
    reference = {name: np.ascontiguousarray(a, dtype=np.int32 if name in INDICES else np.float64)
                 for name, a in arrays.items()}
    assert all(r.flags.c_contiguous for r in reference.values())
    got = read_back(texshift.Mesh(**arrays))
    want = read_back(texshift.Mesh(**reference))
    for name in got:
        assert got[name].dtype == want[name].dtype, name
        np.testing.assert_array_equal(got[name], want[name], err_msg=name)
        np.testing.assert_array_equal(got[name], reference[name], err_msg=name)


def test_what_numpy_and_mesh_libraries_give_carries_as_int32_and_float64():
    # trimesh's faces are int64, Open3D's vertices float64 and its triangles int32, a file read
    # with numpy often float32 and uint32; lists become int64 and float64 arrays.
    arrays = grid()
    reference = texshift.Mesh(**arrays)
    target = texshift.Mesh(**{**arrays, "face_uvs": arrays["faces"], "uvs": arrays["positions"][:, :2] * 2 - 0.25})
    image = random_image((32, 32, 3), np.dtype("uint8"))
    want = texshift.Correspondence(reference, target, size=(32, 32)).carry(image)
    assert want.any()
    for given in [
        {**arrays, "faces": arrays["faces"].astype(np.int64), "face_uvs": arrays["face_uvs"].astype(np.int64)},
        {**arrays, "positions": arrays["positions"].astype(np.float32), "faces": arrays["faces"].astype(np.uint32)},
        {name: a.tolist() for name, a in arrays.items()},
    ]:
        source = texshift.Mesh(**given)
        np.testing.assert_array_equal(texshift.Correspondence(source, target, size=(32, 32)).carry(image), want)


@pytest.mark.parametrize("dtype", COORDINATE_DTYPES)
def test_non_finite_coordinates_are_kept_as_a_file_reader_keeps_them(tmp_path, dtype):
    # The OBJ reader reads a number beyond double's range as infinite and keeps it, as the
    # other readers keep what a file holds; arrays keep NaN and infinities the same way.
    (tmp_path / "far.obj").write_text("v 0 0 0\nv 1 0 0\nv 1e999 1 0\nv 0 1 0\n"
                                      "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nf 1/1 2/2 3/3\nf 1/1 3/3 4/4\n")
    loaded = texshift.Mesh.load(tmp_path / "far.obj")
    assert np.isinf(loaded.positions[2, 0])
    given = texshift.Mesh(loaded.positions.astype(dtype), loaded.uvs.astype(dtype), loaded.faces.astype(np.int64),
                          loaded.face_uvs)
    for name, a in read_back(loaded).items():
        np.testing.assert_array_equal(getattr(given, name), a, err_msg=name)
    with_nan = texshift.Mesh(**{**grid(), "positions": np.where(np.arange(9)[:, None] == 4, np.nan,
                                                                  grid()["positions"]).astype(dtype)})
    assert np.isnan(with_nan.positions[4]).all() and np.isfinite(np.delete(with_nan.positions, 4, 0)).all()
    # A surface holding them is matched and carried as a file's is, by either method.
    target = texshift.Mesh(**grid())
    for source in (given, with_nan):
        for method in ("texel", "sample"):
            c = texshift.Correspondence(source, target, size=(16, 16), method=method, seed=1)
            assert c.carry(np.ones((8, 8), np.float32)).shape == (16, 16)


def fortran_with_two_bad_indices():
    """faces in Fortran order with bad values at [0, 2] and [1, 0]: memory order meets [1, 0]
    first, row order [0, 2]."""
    faces = np.asfortranarray(grid()["faces"])
    faces[0, 2], faces[1, 0] = 20, 30
    return faces


BIG = np.int64(2) ** 31
# (the arrays changed, the error line)
REFUSALS = [
    # Types: coordinates float32 or float64, indices any integer type, nothing else.
    ({"faces": grid()["faces"].astype(np.float64)},
     "faces must hold integer indices (int8 to int64 or uint8 to uint64), got float64"),
    ({"face_uvs": grid()["face_uvs"].astype(np.float32)},
     "face_uvs must hold integer indices (int8 to int64 or uint8 to uint64), got float32"),
    ({"faces": grid()["faces"].astype(bool)},
     "faces must hold integer indices (int8 to int64 or uint8 to uint64), got bool"),
    ({"positions": grid()["positions"].astype(np.complex128)},
     "positions must hold float32 or float64 values, got complex128"),
    ({"positions": grid()["positions"].astype(object)}, "positions must hold float32 or float64 values, got object"),
    ({"positions": grid()["positions"].astype(np.int64)}, "positions must hold float32 or float64 values, got int64"),
    ({"uvs": grid()["uvs"].astype(np.float16)}, "uvs must hold float32 or float64 values, got float16"),
    ({"normals": grid()["normals"].astype(bool)}, "normals must hold float32 or float64 values, got bool"),
    ({"faces": [[0, 1, 2], [0, 1]]}, "faces must be N × 3, got a list numpy makes no array of"),
    ({"uvs": "uvs"}, "uvs must hold float32 or float64 values, got <U3"),
    # Shapes.
    ({"faces": np.zeros((5, 4), np.int64)}, "faces must be N × 3, got (5, 4)"),
    ({"positions": np.zeros(27)}, "positions must be N × 3, got (27,)"),
    ({"uvs": np.zeros((10, 3))}, "uvs must be N × 2, got (10, 3)"),
    ({"normals": np.zeros((9, 3, 1))}, "normals must be N × 3, got (9, 3, 1)"),
    ({"face_uvs": grid()["face_uvs"][:7]}, "face_uvs must be N × 3 with one row per face (8), got (7, 3)"),
    ({"normals": grid()["normals"][:8]}, "normals must be N × 3 with one row per position (9), got (8, 3)"),
    # Values: the first bad index in row order, its value as given.
    ({"faces": np.full((8, 3), -1, np.int8)}, "faces[0, 0] is -1, outside [0, 9) (the rows of positions)"),
    ({"faces": np.where(np.arange(24).reshape(8, 3) == 17, 9, grid()["faces"]).astype(np.uint16)},
     "faces[5, 2] is 9, outside [0, 9) (the rows of positions)"),
    ({"faces": fortran_with_two_bad_indices()}, "faces[0, 2] is 20, outside [0, 9) (the rows of positions)"),
    ({"face_uvs": np.where(np.arange(24).reshape(8, 3) == 4, 10, grid()["face_uvs"])},
     "face_uvs[1, 1] is 10, outside [0, 10) (the rows of uvs)"),
    ({"faces": grid()["faces"] + BIG}, "faces[0, 0] is 2147483648, outside [0, 9) (the rows of positions)"),
    ({"faces": grid()["faces"] - BIG - 1}, "faces[0, 0] is -2147483649, outside [0, 9) (the rows of positions)"),
    ({"face_uvs": np.full((8, 3), np.iinfo(np.uint64).max, np.uint64)},
     "face_uvs[0, 0] is 18446744073709551615, outside [0, 10) (the rows of uvs)"),
    ({"face_uvs": np.full((8, 3), np.uint32(2**32 - 1))},
     "face_uvs[0, 0] is 4294967295, outside [0, 10) (the rows of uvs)"),
    ({"positions": np.zeros((0, 3)), "normals": None}, "faces[0, 0] is 0, outside [0, 0) (the rows of positions)"),
]


@pytest.mark.parametrize("changes, reason", REFUSALS, ids=[r for _, r in REFUSALS])
def test_each_refused_array_is_one_line_naming_it(changes, reason):
    with pytest.raises(texshift.Error) as caught:
        texshift.Mesh(**{**grid(), **changes})
    assert str(caught.value) == "texshift: error: Mesh: " + reason


def test_the_converted_mesh_is_counted_against_the_runs_admission(monkeypatch):
    # Broadcast views of a million rows take no memory; the mesh made of them would.
    rows = 1_000_000
    arrays = {"positions": np.broadcast_to(np.float32(0.5), (rows, 3)), "uvs": np.broadcast_to(0.5, (rows, 2)),
              "faces": np.broadcast_to(np.int64(0), (rows, 3)), "face_uvs": np.broadcast_to(np.uint8(0), (rows, 3))}
    monkeypatch.setenv("TEXSHIFT_MEMORY_LIMIT", str(32 << 20))
    with pytest.raises(texshift.Error) as caught:
        texshift.Mesh(**arrays)
    assert str(caught.value) == ("texshift: error: Mesh: a mesh of 1000000 positions, 1000000 uvs and 1000000 faces "
                                 "needs 61.0 MiB, 32.0 MiB available")
    with pytest.raises(texshift.Error, match=r"with normals needs 95\.4 MiB, 32\.0 MiB available$"):
        texshift.Mesh(**arrays, normals=arrays["positions"])
    monkeypatch.setenv("TEXSHIFT_MEMORY_LIMIT", str(64 << 20))
    assert texshift.Mesh(**arrays).faces.shape == (rows, 3)


def test_views_are_read_in_place_without_copies():
    # numpy's allocations are traced; the mesh's own arrays are not. A copy of a view made to
    # read it (numpy.ascontiguousarray, astype) would show as tens of megabytes.
    rows = 1_000_000
    positions = np.broadcast_to(np.float32(0.25), (rows, 3))
    faces = np.asfortranarray(np.zeros((rows, 3), np.int64))[::-1]
    uvs = np.zeros((rows, 4))[:, 1:3]
    tracemalloc.start()
    try:
        mesh = texshift.Mesh(positions, uvs, faces, faces, normals=positions)
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert peak < 1 << 20, peak
    del mesh
