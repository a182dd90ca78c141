"""One triangle mesh written as OBJ, glTF, GLB, PLY and FBX, for tests that check the module
reads every format the command line reads, into the same surface and layout."""
import base64
import json
import struct

import numpy as np


def read_obj(path):
    """(positions n x 3, uvs m x 2, faces k x 3, face_uvs k x 3, 0-based) of an OBJ file of
    triangles whose every corner has a texture coordinate."""
    positions, uvs, faces, face_uvs = [], [], [], []
    with open(path) as lines:
        for line in lines:
            words = line.split()
            if not words:
                continue
            if words[0] == "v":
                positions.append([float(w) for w in words[1:4]])
            elif words[0] == "vt":
                uvs.append([float(w) for w in words[1:3]])
            elif words[0] == "f":
                corners = [w.split("/") for w in words[1:]]
                assert len(corners) == 3, line
                faces.append([int(c[0]) - 1 for c in corners])
                face_uvs.append([int(c[1]) - 1 for c in corners])
    return (np.array(positions), np.array(uvs), np.array(faces, dtype=np.int32),
            np.array(face_uvs, dtype=np.int32))


def per_vertex_uv(mesh):
    """`mesh` (as read_obj gives) as float32 positions n x 3, uvs n x 2 and faces k x 3 with one
    vertex per distinct (position, texture coordinate) pair of its corners, in order of first
    use; texture coordinates rounded to multiples of 2^-16, so that glTF's 1 - v is exact."""
    positions, uvs, faces, face_uvs = mesh
    index, order = {}, []
    for corner in zip(faces.ravel().tolist(), face_uvs.ravel().tolist()):
        if corner not in index:
            index[corner] = len(order)
            order.append(corner)
    vertex = np.array([v for v, _ in order])
    uv = np.array([t for _, t in order])
    out_faces = np.array([index[c] for c in zip(faces.ravel().tolist(), face_uvs.ravel().tolist())],
                         dtype=np.int32).reshape(-1, 3)
    # Coordinates near 0 are made 0: FBX text readers drop the digits of 1e-16.
    points = np.where(np.abs(positions[vertex]) < 1e-6, 0.0, positions[vertex]).astype(np.float32)
    return points, (np.round(uvs[uv] * 65536) / 65536).astype(np.float32), out_faces


def _float(value):
    """A float32 in fixed notation with the digits it needs to come back (FBX text takes no
    exponents)."""
    value = float(value)
    if value == 0.0:
        return "0"
    decimals = max(0, 8 - int(np.floor(np.log10(abs(value)))))
    return f"{value:.{decimals}f}"


def write_obj(path, mesh):
    positions, uvs, faces = mesh
    lines = [f"v {x!r} {y!r} {z!r}" for x, y, z in positions.tolist()]
    lines += [f"vt {u!r} {v!r}" for u, v in uvs.tolist()]
    lines += ["f " + " ".join(f"{i + 1}/{i + 1}" for i in face) for face in faces.tolist()]
    path.write_text("\n".join(lines) + "\n")


def _gltf_parts(mesh, uv_set):
    """The glTF document of `mesh` and its one binary buffer (no uri set); the texture
    coordinates are TEXCOORD_<uv_set>, the sets before it all zeros."""
    positions, uvs, faces = mesh
    flipped = uvs.copy()
    flipped[:, 1] = 1 - flipped[:, 1]
    arrays = [(positions, 5126, "VEC3"), (faces.astype(np.uint32), 5125, "SCALAR")]
    arrays += [(np.zeros_like(uvs), 5126, "VEC2")] * uv_set + [(flipped, 5126, "VEC2")]
    data, views, accessors = b"", [], []
    for array, component, kind in arrays:
        views.append({"buffer": 0, "byteOffset": len(data), "byteLength": array.nbytes})
        accessor = {"bufferView": len(views) - 1, "componentType": component, "type": kind,
                    "count": len(array) if kind != "SCALAR" else array.size}
        if kind == "VEC3":
            accessor["min"], accessor["max"] = array.min(0).tolist(), array.max(0).tolist()
        accessors.append(accessor)
        data += array.tobytes()
    document = {
        "asset": {"version": "2.0"}, "scene": 0, "scenes": [{"nodes": [0]}], "nodes": [{"mesh": 0}],
        "meshes": [{"primitives": [{"attributes": dict({"POSITION": 0}, **{f"TEXCOORD_{k}": 2 + k
                                                                            for k in range(uv_set + 1)}),
                                    "indices": 1, "mode": 4}]}],
        "buffers": [{"byteLength": len(data)}], "bufferViews": views, "accessors": accessors,
    }
    return document, data


def write_gltf(path, mesh, uv_set=0):
    document, data = _gltf_parts(mesh, uv_set)
    document["buffers"][0]["uri"] = "data:application/octet-stream;base64," + base64.b64encode(data).decode()
    path.write_text(json.dumps(document))


def write_glb(path, mesh, uv_set=0):
    document, data = _gltf_parts(mesh, uv_set)
    text = json.dumps(document).encode()
    text += b" " * (-len(text) % 4)
    data += b"\0" * (-len(data) % 4)
    chunks = struct.pack("<I4s", len(text), b"JSON") + text + struct.pack("<I4s", len(data), b"BIN\0") + data
    path.write_bytes(struct.pack("<4sII", b"glTF", 2, 12 + len(chunks)) + chunks)


def write_ply(path, mesh):
    positions, uvs, faces = mesh
    header = ["ply", "format ascii 1.0", f"element vertex {len(positions)}", "property float x",
              "property float y", "property float z", "property float s", "property float t",
              f"element face {len(faces)}", "property list uchar int vertex_indices", "end_header"]
    rows = [" ".join(repr(value) for value in p + t) for p, t in zip(positions.tolist(), uvs.tolist())]
    rows += ["3 " + " ".join(map(str, face)) for face in faces.tolist()]
    path.write_text("\n".join(header + rows) + "\n")


def write_fbx(path, mesh):
    """An FBX 7.4 text file in metres: one mesh geometry with its UVs by polygon corner, and its model."""
    positions, uvs, faces = mesh
    corners = faces.ravel()
    polygon = corners.copy()
    polygon[2::3] = -polygon[2::3] - 1  # a polygon's last corner is stored as -(index + 1)

    def array(name, values, fmt, indent):
        values = list(values)
        return (f"{indent}{name}: *{len(values)} {{\n{indent}\ta: " + ",".join(fmt(v) for v in values) +
                f"\n{indent}}}")
    text = "\n".join([
        "; FBX 7.4.0 project file",
        "FBXHeaderExtension:  {", "\tFBXHeaderVersion: 1003", "\tFBXVersion: 7400", "}",
        "GlobalSettings:  {", "\tVersion: 1000", "\tProperties70:  {",
        *(f'\t\tP: "{axis}", "int", "Integer", "", {value}' for axis, value in
          [("UpAxis", 1), ("UpAxisSign", 1), ("FrontAxis", 2), ("FrontAxisSign", 1), ("CoordAxis", 0),
           ("CoordAxisSign", 1)]),
        '\t\tP: "UnitScaleFactor", "double", "Number", "", 100', "\t}", "}",
        "Objects:  {",
        '\tGeometry: 1000, "Geometry::surface", "Mesh" {',
        array("Vertices", positions.ravel().tolist(), _float, "\t\t"),
        array("PolygonVertexIndex", polygon.tolist(), str, "\t\t"),
        "\t\tGeometryVersion: 124",
        "\t\tLayerElementUV: 0 {", "\t\t\tVersion: 101", '\t\t\tName: "UVMap"',
        '\t\t\tMappingInformationType: "ByPolygonVertex"', '\t\t\tReferenceInformationType: "IndexToDirect"',
        array("UV", uvs.ravel().tolist(), _float, "\t\t\t"),
        array("UVIndex", corners.tolist(), str, "\t\t\t"),
        "\t\t}",
        "\t\tLayer: 0 {", "\t\t\tVersion: 100", "\t\t\tLayerElement:  {", '\t\t\t\tType: "LayerElementUV"',
        "\t\t\t\tTypedIndex: 0", "\t\t\t}", "\t\t}",
        "\t}",
        '\tModel: 2000, "Model::surface", "Mesh" {', "\t\tVersion: 232", "\t}",
        "}",
        "Connections:  {", '\tC: "OO",1000,2000', '\tC: "OO",2000,0', "}",
    ])
    path.write_text(text + "\n")


WRITERS = {".obj": write_obj, ".gltf": write_gltf, ".glb": write_glb, ".ply": write_ply, ".fbx": write_fbx}


def write_pair(folder, example, ext):
    """The example's source and target split to one texture coordinate per vertex, written as
    folder/source<ext> and folder/target<ext>; returns their paths."""
    paths = []
    for side in ("source", "target"):
        path = folder / f"{side}{ext}"
        WRITERS[ext](path, per_vertex_uv(read_obj(example / f"{side}.obj")))
        paths.append(path)
    return paths
