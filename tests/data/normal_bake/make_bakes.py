# Makes the normal-map bake fixtures: one bumpy sphere in three UV layouts,
# each with the same detail normals baked into it by a 3D suite's own baker
# (Cycles, Normal pass, tangent space of the layout's UV map):
#
#   sphere_a.obj / .png     the sphere in 16 islands, one per cell of a 4 × 4
#                           grid (longitude in four bands, latitude in four);
#   sphere_b.obj / .png     the same triangles and vertex normals, each island
#                           moved to another cell and turned there by 0, 1, 2
#                           or 3 quarter turns, one island mirrored;
#   sphere_dec.obj / .png   a decimated re-triangulation of the same sphere
#                           (a quarter of its faces) with its own automatic
#                           layout (Smart UV Project).
#
# The detail is a field of object-space directions: the direction from the
# centre, tilted by a smooth noise of the position. As it depends on the point
# in space alone, every layout and every triangulation of the surface gets the
# same directions; each bake holds them in its own tangent frames. Baked at
# 256 × 256, one sample per texel (the Normal pass is not noisy), 8 texels of
# margin, written as 16-bit RGB PNG (c = (n + 1) / 2, +Y up).
#
#   blender -b --factory-startup --python-exit-code 1 \
#       -P tests/data/normal_bake/make_bakes.py -- OUTDIR
import math
import os
import struct
import sys
import zlib

import bpy
import numpy as np

SIZE = 256
N_LON = 48
N_LAT = 24
BANDS_LON = 4
BANDS_LAT = 4
CELL_MARGIN = 0.025


def radius(theta, phi):
    return 1.0 + 0.07 * math.sin(3.0 * phi) * math.sin(2.0 * theta) + 0.04 * math.cos(4.0 * theta)


def position(theta, phi):
    r = radius(theta, phi)
    return (r * math.sin(theta) * math.cos(phi), r * math.sin(theta) * math.sin(phi), r * math.cos(theta))


def sphere_triangles():
    """Vertices and triangles of the lat/long sphere; each triangle with its
    (longitude index, latitude index) grid coordinates per corner, which the
    layouts map to UVs."""
    verts = [position(0.0, 0.0), position(math.pi, 0.0)]
    for i in range(1, N_LAT):
        for j in range(N_LON):
            verts.append(position(math.pi * i / N_LAT, 2.0 * math.pi * j / N_LON))

    def vid(i, j):
        if i == 0:
            return 0
        if i == N_LAT:
            return 1
        return 2 + (i - 1) * N_LON + (j % N_LON)

    tris = []
    for i in range(N_LAT):
        for j in range(N_LON):
            a, b, c, d = (i, j), (i, j + 1), (i + 1, j + 1), (i + 1, j)
            if i == 0:
                # Pole fan: the pole corner sits in the middle of its column.
                tris.append([(0, j + 0.5), d, c])
            elif i == N_LAT - 1:
                tris.append([a, (N_LAT, j + 0.5), b])
            else:
                tris.append([a, d, c])
                tris.append([a, c, b])
    faces = [[vid(i, int(math.floor(j)) if i not in (0, N_LAT) else 0) for (i, j) in t] for t in tris]
    return verts, faces, tris


def island_of(tri):
    ic = sum(p[0] for p in tri) / 3.0
    jc = sum(p[1] for p in tri) / 3.0
    return int(jc * BANDS_LON / N_LON), min(int(ic * BANDS_LAT / N_LAT), BANDS_LAT - 1)


def local_uv(p, island):
    """Corner p (lat index, lon index) of a triangle of `island` as (s, t) in
    [0, 1]^2 across the island."""
    bl, bt = island
    s = (p[1] - bl * N_LON / BANDS_LON) / (N_LON / BANDS_LON)
    t = 1.0 - (p[0] - bt * N_LAT / BANDS_LAT) / (N_LAT / BANDS_LAT)
    return s, t


def place(s, t, cell, turns, mirror):
    if mirror:
        s = 1.0 - s
    for _ in range(turns):
        s, t = 1.0 - t, s  # a quarter turn about the cell's centre
    cx, cy = cell % BANDS_LON, cell // BANDS_LON
    w = 1.0 / BANDS_LON
    inner = w - 2.0 * CELL_MARGIN
    return (cx * w + CELL_MARGIN + s * inner, cy * w + CELL_MARGIN + t * inner)


def layout(tris, turned):
    """Per corner UVs: layout A puts island k in cell k unturned; layout B
    moves it to cell (5 k + 3) mod 16, turned k mod 4 quarter turns, and
    mirrors island 6."""
    uvs = []
    for tri in tris:
        island = island_of(tri)
        k = island[1] * BANDS_LON + island[0]
        cell, turns, mirror = (k, 0, False) if not turned else ((5 * k + 3) % 16, k % 4, k == 6)
        for p in tri:
            s, t = local_uv(p, island)
            uvs.append(place(s, t, cell, turns, mirror))
    return uvs


def detail_material(name, image):
    mat = bpy.data.materials.new(name)
    mat.use_nodes = True
    nt = mat.node_tree
    nt.nodes.clear()
    node = nt.nodes.new
    coords = node("ShaderNodeTexCoord")
    noise = node("ShaderNodeTexNoise")
    noise.noise_dimensions = "3D"
    noise.inputs["Scale"].default_value = 2.5
    noise.inputs["Detail"].default_value = 0.0
    nt.links.new(coords.outputs["Object"], noise.inputs["Vector"])
    centred = node("ShaderNodeVectorMath")
    centred.operation = "SUBTRACT"
    centred.inputs[1].default_value = (0.5, 0.5, 0.5)
    nt.links.new(noise.outputs["Color"], centred.inputs[0])
    tilt = node("ShaderNodeVectorMath")
    tilt.operation = "SCALE"
    tilt.inputs["Scale"].default_value = 1.2
    nt.links.new(centred.outputs[0], tilt.inputs[0])
    radial = node("ShaderNodeVectorMath")
    radial.operation = "NORMALIZE"
    nt.links.new(coords.outputs["Object"], radial.inputs[0])
    summed = node("ShaderNodeVectorMath")
    summed.operation = "ADD"
    nt.links.new(radial.outputs[0], summed.inputs[0])
    nt.links.new(tilt.outputs[0], summed.inputs[1])
    unit = node("ShaderNodeVectorMath")
    unit.operation = "NORMALIZE"
    nt.links.new(summed.outputs[0], unit.inputs[0])
    encode = node("ShaderNodeVectorMath")
    encode.operation = "MULTIPLY_ADD"
    encode.inputs[1].default_value = (0.5, 0.5, 0.5)
    encode.inputs[2].default_value = (0.5, 0.5, 0.5)
    nt.links.new(unit.outputs[0], encode.inputs[0])
    nmap = node("ShaderNodeNormalMap")
    nmap.space = "OBJECT"
    nt.links.new(encode.outputs[0], nmap.inputs["Color"])
    bsdf = node("ShaderNodeBsdfDiffuse")
    nt.links.new(nmap.outputs["Normal"], bsdf.inputs["Normal"])
    out = node("ShaderNodeOutputMaterial")
    nt.links.new(bsdf.outputs[0], out.inputs["Surface"])
    target = node("ShaderNodeTexImage")
    target.image = image
    nt.nodes.active = target
    return mat


def mesh_object(name, verts, faces, uvs):
    mesh = bpy.data.meshes.new(name)
    mesh.from_pydata(verts, [], faces)
    mesh.update()
    layer = mesh.uv_layers.new(name="UV")
    for k, loop in enumerate(layer.data):
        loop.uv = uvs[k]
    for p in mesh.polygons:
        p.use_smooth = True
    obj = bpy.data.objects.new(name, mesh)
    bpy.context.scene.collection.objects.link(obj)
    return obj


def decimated(source):
    obj = source.copy()
    obj.data = source.data.copy()
    obj.name = obj.data.name = "sphere_dec"
    bpy.context.scene.collection.objects.link(obj)
    bpy.context.view_layer.objects.active = obj
    for o in bpy.context.scene.objects:
        o.select_set(o == obj)
    mod = obj.modifiers.new("decimate", "DECIMATE")
    mod.decimate_type = "COLLAPSE"
    mod.ratio = 0.25
    bpy.ops.object.modifier_apply(modifier=mod.name)
    mod = obj.modifiers.new("triangulate", "TRIANGULATE")
    bpy.ops.object.modifier_apply(modifier=mod.name)
    bpy.ops.object.mode_set(mode="EDIT")
    bpy.ops.mesh.select_all(action="SELECT")
    bpy.ops.uv.smart_project(angle_limit=math.radians(66.0), island_margin=0.02)
    bpy.ops.object.mode_set(mode="OBJECT")
    for p in obj.data.polygons:
        p.use_smooth = True
    return obj


def write_png16(path, rgb):
    """rgb: rows × cols × 3 in [0, 1], top row first; 16-bit PNG with every
    row's bytes filtered by their left neighbour (filter 1), which the smooth
    maps compress well under."""
    h, w, _ = rgb.shape
    words = np.clip(np.rint(rgb * 65535.0), 0, 65535).astype(">u2")
    raw = words.reshape(h, w * 3).view(np.uint8).reshape(h, w * 6)
    filtered = raw.copy()
    filtered[:, 6:] = raw[:, 6:] - raw[:, :-6]
    rows = np.concatenate([np.ones((h, 1), np.uint8), filtered], axis=1)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 16, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(rows.tobytes(), 9)))
        f.write(chunk(b"IEND", b""))


def bake(obj, outdir):
    image = bpy.data.images.new(obj.name, SIZE, SIZE, float_buffer=True)
    image.colorspace_settings.name = "Non-Color"
    obj.data.materials.clear()
    obj.data.materials.append(detail_material(obj.name, image))
    for o in bpy.context.scene.objects:
        o.hide_render = o != obj
        o.select_set(o == obj)
    bpy.context.view_layer.objects.active = obj
    bpy.ops.object.bake(type="NORMAL", normal_space="TANGENT", margin=8, use_clear=True)
    pixels = np.empty(SIZE * SIZE * 4, np.float32)
    image.pixels.foreach_get(pixels)
    rgb = pixels.reshape(SIZE, SIZE, 4)[::-1, :, :3]
    print(obj.name, "baked: mean colour", rgb.mean(axis=(0, 1)))
    write_png16(os.path.join(outdir, obj.name + ".png"), rgb)


def export_obj(obj, outdir):
    for o in bpy.context.scene.objects:
        o.select_set(o == obj)
    bpy.context.view_layer.objects.active = obj
    bpy.ops.wm.obj_export(filepath=os.path.join(outdir, obj.name + ".obj"), export_selected_objects=True,
                          export_uv=True, export_normals=True, export_materials=False,
                          export_triangulated_mesh=True, forward_axis="Y", up_axis="Z",
                          apply_modifiers=True)


def main():
    outdir = sys.argv[sys.argv.index("--") + 1]
    os.makedirs(outdir, exist_ok=True)
    bpy.ops.wm.read_factory_settings(use_empty=True)
    scene = bpy.context.scene
    scene.render.engine = "CYCLES"
    scene.cycles.device = "CPU"
    scene.cycles.samples = 1
    scene.cycles.use_denoising = False  # the denoiser is not built in everywhere; a bake then stays empty
    scene.render.threads_mode = "FIXED"
    scene.render.threads = 2
    verts, faces, tris = sphere_triangles()
    a = mesh_object("sphere_a", verts, faces, layout(tris, False))
    b = mesh_object("sphere_b", verts, faces, layout(tris, True))
    dec = decimated(a)
    for obj in (a, b, dec):
        export_obj(obj, outdir)
        bake(obj, outdir)
    print("made", outdir, "with Blender", bpy.app.version_string,
          "faces:", len(a.data.polygons), len(dec.data.polygons))


main()
