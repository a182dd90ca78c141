#!/usr/bin/python3
"""Angular error between two tangent-space normal maps of one layout.

    normal_error.py RESULT.png REFERENCE.png LAYOUT.obj [--inset PX]

Both maps are decoded as n = 2 c - 1 (c the sample scaled to [0, 1], +Y up)
and scaled to unit length; the angle between them is measured on every texel
whose centre lies inside a triangle of LAYOUT.obj's UV layout, at least PX
texels (default 1) from the layout's island borders, where a bake's edge
texels and a carried map's edge texels are both made up of partial samples.
Prints the texel count and the mean, median, 95th percentile and largest
angle in degrees, and with --json the same as one JSON object.

Reads the maps with the tool's Python module (texshift.read_image): run with
PYTHONPATH set to the build's python folder (e.g. build/release/python).
"""
import argparse
import json
import sys

import numpy as np
import texshift


def decode(path):
    image = texshift.read_image(path)
    if image.ndim == 2:
        image = image[:, :, None]
    if np.issubdtype(image.dtype, np.integer):
        c = image.astype(np.float64) / np.iinfo(image.dtype).max
    else:
        c = image.astype(np.float64)
    if c.shape[2] < 2:
        raise SystemExit(f"{path}: a normal map needs two or three channels")
    n = 2.0 * c[:, :, :3] - 1.0 if c.shape[2] >= 3 else 2.0 * c[:, :, :2] - 1.0
    if n.shape[2] == 2:
        z = np.sqrt(np.clip(1.0 - (n ** 2).sum(axis=2), 0.0, 1.0))
        n = np.concatenate([n, z[:, :, None]], axis=2)
    length = np.linalg.norm(n, axis=2, keepdims=True)
    return n / np.where(length > 0.0, length, 1.0)


def uv_triangles(obj_path):
    """The UV triangles of an OBJ file (polygons fanned), nF × 3 × 2."""
    vt, tris = [], []
    with open(obj_path) as f:
        for line in f:
            parts = line.split()
            if not parts:
                continue
            if parts[0] == "vt":
                vt.append((float(parts[1]), float(parts[2])))
            elif parts[0] == "f":
                idx = []
                for corner in parts[1:]:
                    fields = corner.split("/")
                    if len(fields) < 2 or not fields[1]:
                        raise SystemExit(f"{obj_path}: a face corner without a texture coordinate")
                    k = int(fields[1])
                    idx.append(k - 1 if k > 0 else len(vt) + k)
                for k in range(1, len(idx) - 1):
                    tris.append((idx[0], idx[k], idx[k + 1]))
    return np.asarray(vt)[np.asarray(tris)]


def island_mask(tris, width, height, inset):
    """Texels whose centre lies inside a UV triangle (row 0 at v = 1), less
    `inset` texels at the mask's borders."""
    mask = np.zeros((height, width), bool)
    px = tris[:, :, 0] * width - 0.5      # texel-centre coordinates
    py = (1.0 - tris[:, :, 1]) * height - 0.5
    for (x0, x1, x2), (y0, y1, y2) in zip(px, py):
        xa, xb = max(int(np.floor(min(x0, x1, x2))), 0), min(int(np.ceil(max(x0, x1, x2))), width - 1)
        ya, yb = max(int(np.floor(min(y0, y1, y2))), 0), min(int(np.ceil(max(y0, y1, y2))), height - 1)
        if xa > xb or ya > yb:
            continue
        xs, ys = np.meshgrid(np.arange(xa, xb + 1), np.arange(ya, yb + 1))
        d = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0)
        if d == 0.0:
            continue
        b1 = ((xs - x0) * (y2 - y0) - (x2 - x0) * (ys - y0)) / d
        b2 = ((x1 - x0) * (ys - y0) - (xs - x0) * (y1 - y0)) / d
        inside = (b1 >= 0) & (b2 >= 0) & (b1 + b2 <= 1)
        mask[ya:yb + 1, xa:xb + 1] |= inside
    for _ in range(inset):
        inner = mask.copy()
        inner[1:, :] &= mask[:-1, :]
        inner[:-1, :] &= mask[1:, :]
        inner[:, 1:] &= mask[:, :-1]
        inner[:, :-1] &= mask[:, 1:]
        mask = inner
    return mask


def angular_error(result_path, reference_path, obj_path, inset=1):
    a, b = decode(result_path), decode(reference_path)
    if a.shape != b.shape:
        raise SystemExit(f"{result_path}: {a.shape[1]} x {a.shape[0]}, but the reference is "
                         f"{b.shape[1]} x {b.shape[0]}")
    mask = island_mask(uv_triangles(obj_path), a.shape[1], a.shape[0], inset)
    cosine = np.clip((a * b).sum(axis=2), -1.0, 1.0)
    angles = np.degrees(np.arccos(cosine))[mask]
    return {"texels": int(angles.size), "mean": float(angles.mean()), "median": float(np.median(angles)),
            "p95": float(np.percentile(angles, 95)), "max": float(angles.max())}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("result")
    parser.add_argument("reference")
    parser.add_argument("layout")
    parser.add_argument("--inset", type=int, default=1)
    parser.add_argument("--json", action="store_true")
    args = parser.parse_args()
    e = angular_error(args.result, args.reference, args.layout, args.inset)
    if args.json:
        print(json.dumps(e))
    else:
        print(f"{e['texels']} texels: mean {e['mean']:.3f}°, median {e['median']:.3f}°, "
              f"95th percentile {e['p95']:.3f}°, max {e['max']:.3f}°")
    return 0


if __name__ == "__main__":
    sys.exit(main())
