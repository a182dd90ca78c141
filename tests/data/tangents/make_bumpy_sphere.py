# Makes bumpy_sphere.txt, the reference tangents of the tangent-frame tests:
# a bumpy sphere of triangles, smooth shaded, with a mirrored UV layout (the
# half x < 0 reuses the UVs of the half x > 0, so its triangles turn the other
# way in UV space), a seam along the equator (the southern half's UVs are
# turned 90 degrees) and a fan of separate UVs at each pole. The tangents
# and bitangent signs are those a 3D suite computes for it.
#
#   blender -b --factory-startup --python tests/data/tangents/make_bumpy_sphere.py -- OUT.txt
#
# Output, plain text, every float printed so that it reads back exactly:
#   v X Y Z            one line per vertex position
#   n X Y Z            one line per vertex: the suite's smooth vertex normal
#   c VI U V NX NY NZ TX TY TZ SIGN
#                      one line per triangle corner, three per triangle in
#                      order: its vertex, UV, corner normal, tangent, sign
import math
import sys

import bpy

N_LON = 24
N_LAT = 12


def radius(theta, phi):
    return 1.0 + 0.08 * math.sin(3.0 * phi) * math.sin(2.0 * theta) + 0.05 * math.cos(4.0 * theta)


def position(theta, phi):
    r = radius(theta, phi)
    return (r * math.sin(theta) * math.cos(phi), r * math.sin(theta) * math.sin(phi), r * math.cos(theta))


# Grid vertices: the poles, then rings 1 .. N_LAT-1, columns 0 .. N_LON-1 at
# longitude -90 + 360 j / N_LON degrees.
def lon(j):
    return -0.5 * math.pi + 2.0 * math.pi * j / N_LON


def lat(i):
    return math.pi * i / N_LAT


verts = [position(0.0, 0.0), position(math.pi, 0.0)]
for i in range(1, N_LAT):
    for j in range(N_LON):
        verts.append(position(lat(i), lon(j)))


def vid(i, j):
    if i == 0:
        return 0
    if i == N_LAT:
        return 1
    return 2 + (i - 1) * N_LON + (j % N_LON)


def uv_of(theta, phi, phi_centre, north):
    # Mirror: the half x < 0 (centre longitude beyond 90 degrees) takes the
    # UVs of its reflection in the plane x = 0.
    if phi_centre > 0.5 * math.pi:
        phi = math.pi - phi
    s = 0.4 * phi / math.pi          # -0.2 .. 0.2 across the half
    t = (theta - 0.5 * math.pi) / math.pi  # -0.5 (north) .. 0.5 (south)
    if north:
        return (0.3 + s, 0.55 - t)
    # The southern half is turned 90 degrees and moved aside: a seam.
    return (0.75 - t, 0.4 - s)


faces = []
face_uvs = []
for i in range(N_LAT):
    for j in range(N_LON):
        # (ring, column) of the quad's corners, unwrapped in longitude.
        a, b, c, d = (i, j), (i, j + 1), (i + 1, j + 1), (i + 1, j)
        if i == 0:
            tris = [(a, d, c)]
        elif i == N_LAT - 1:
            tris = [(a, d, b)]
        elif (i + j) % 2 == 0:
            tris = [(a, d, c), (a, c, b)]
        else:
            tris = [(a, d, b), (b, d, c)]
        phi_centre = lon(j + 0.5)
        north = 2 * i + 1 < N_LAT
        for tri in tris:
            faces.append(tuple(vid(r, k) for r, k in tri))
            uvs = []
            for r, k in tri:
                phi = lon(k)
                if r == 0 or r == N_LAT:
                    phi = phi_centre  # each pole corner has its own UV
                uvs.append(uv_of(lat(r), phi, phi_centre, north))
            face_uvs.append(uvs)

mesh = bpy.data.meshes.new("bumpy_sphere")
mesh.from_pydata(verts, [], faces)
mesh.update()
for p in mesh.polygons:
    p.use_smooth = True
uv_layer = mesh.uv_layers.new(name="UV")
for p, uvs in zip(mesh.polygons, face_uvs):
    for k, li in enumerate(p.loop_indices):
        uv_layer.data[li].uv = uvs[k]
mesh.calc_normals_split()
mesh.calc_tangents(uvmap="UV")
uv_layer = mesh.uv_layers["UV"]  # looked up again: the computation may move the layer's data

out = sys.argv[sys.argv.index("--") + 1]
with open(out, "w") as f:
    f.write("# bumpy sphere, %d vertices, %d triangles; made by make_bumpy_sphere.py (Blender %s)\n"
            % (len(mesh.vertices), len(mesh.polygons), bpy.app.version_string))
    for v in mesh.vertices:
        f.write("v %.9g %.9g %.9g\n" % tuple(v.co))
    for v in mesh.vertices:
        f.write("n %.9g %.9g %.9g\n" % tuple(v.normal))
    for p in mesh.polygons:
        assert p.loop_total == 3
        for li in p.loop_indices:
            loop = mesh.loops[li]
            uv = uv_layer.data[li].uv
            f.write("c %d %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g %g\n"
                    % ((loop.vertex_index, uv[0], uv[1]) + tuple(loop.normal) + tuple(loop.tangent)
                       + (loop.bitangent_sign,)))
