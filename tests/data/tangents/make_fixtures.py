# Makes the reference tangents of the tangent-frame tests, the tangents and
# bitangent signs a 3D suite computes for two small meshes of triangles:
#
#   bumpy_sphere.txt    a bumpy sphere, smooth shaded, with a mirrored UV
#                       layout (the half x < 0 reuses the UVs of the half
#                       x > 0, so its triangles turn the other way in UV
#                       space), a seam along the equator (the southern half's
#                       UVs are turned 90 degrees) and a fan of separate UVs
#                       at each pole;
#   collapsed_patch.txt a bumpy grid, smooth shaded, mirrored in U halfway
#                       across, where a few vertices take a neighbour's UV so
#                       that the triangles between them have UVs without area.
#
#   blender -b --factory-startup --python tests/data/tangents/make_fixtures.py -- OUTDIR
#
# Output, plain text, every float printed so that it reads back exactly:
#   v X Y Z            one line per vertex position
#   n X Y Z            one line per vertex: the suite's smooth vertex normal
#   c VI U V NX NY NZ TX TY TZ SIGN
#                      one line per triangle corner, three per triangle in
#                      order: its vertex, UV, corner normal, tangent, sign
import math
import os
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


def collapsed_patch():
    n = 8
    verts, uvs = [], []
    for i in range(n):
        for j in range(n):
            x, y = float(j), float(i)
            verts.append((x, y, 0.3 * math.sin(0.9 * x) * math.cos(0.7 * y)))
            # Mirrored in U about the column x = 4.
            uvs.append((0.1 * (4.0 - abs(x - 4.0)), 0.1 * y))
    # Vertices that take a neighbour's UV: an edge collapsed in UV space on
    # each side of the mirror, and two at once.
    for (i, j), (k, l) in [((2, 2), (2, 3)), ((5, 6), (6, 6)), ((6, 1), (5, 1)), ((6, 2), (5, 1))]:
        uvs[i * n + j] = uvs[k * n + l]
    faces = []
    for i in range(n - 1):
        for j in range(n - 1):
            a, b, c, d = i * n + j, i * n + j + 1, (i + 1) * n + j + 1, (i + 1) * n + j
            faces += [(a, b, c), (a, c, d)] if (i + j) % 2 == 0 else [(a, b, d), (b, c, d)]
    return verts, faces, [[uvs[v] for v in f] for f in faces]


def sphere():
    verts = [position(0.0, 0.0), position(math.pi, 0.0)]
    for i in range(1, N_LAT):
        for j in range(N_LON):
            verts.append(position(lat(i), lon(j)))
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
    return verts, faces, face_uvs


def write(name, verts, faces, face_uvs, out):
    mesh = bpy.data.meshes.new(name)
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

    with open(out, "w") as f:
        f.write("# %s, %d vertices, %d triangles; made by make_fixtures.py (Blender %s)\n"
                % (name, len(mesh.vertices), len(mesh.polygons), bpy.app.version_string))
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


outdir = sys.argv[sys.argv.index("--") + 1]
write("bumpy_sphere", *sphere(), os.path.join(outdir, "bumpy_sphere.txt"))
write("collapsed_patch", *collapsed_patch(), os.path.join(outdir, "collapsed_patch.txt"))
