#!/usr/bin/python3
"""The README's normal-map picture: two islands of the bake fixtures, each
row the island in the input (layout A) and, in layout B (where it is moved
and turned), the map carried as colours, the map re-expressed in B's frames,
and B's own bake.

    make_picture.py COLOURS.png REEXPRESSED.png OUT.png

COLOURS and REEXPRESSED are sphere_a.png carried onto sphere_b.obj with
--map and with --normal-map. Run with PYTHONPATH set to the build's python
folder (texshift.read_image / write_image).
"""
import os
import sys

import numpy as np
import texshift

HERE = os.path.dirname(os.path.abspath(__file__))
CELLS = 4          # the layouts' islands lie in a 4 × 4 grid of cells
ZOOM = 2
GAP = 6


def to8(image):
    if np.issubdtype(image.dtype, np.integer):
        image = image.astype(np.float64) / np.iinfo(image.dtype).max
    return np.clip(np.rint(image[:, :, :3] * 255.0), 0, 255).astype(np.uint8)


def cell(image, k):
    size = image.shape[0] // CELLS
    cx, cy = k % CELLS, k // CELLS
    top = (CELLS - 1 - cy) * size  # row 0 of the image is v = 1
    crop = image[top:top + size, cx * size:(cx + 1) * size]
    return crop.repeat(ZOOM, axis=0).repeat(ZOOM, axis=1)


def main():
    colours, reexpressed, out = sys.argv[1:4]
    source = to8(texshift.read_image(os.path.join(HERE, "sphere_a.png")))
    target = to8(texshift.read_image(os.path.join(HERE, "sphere_b.png")))
    carried = [to8(texshift.read_image(p)) for p in (colours, reexpressed)]
    rows = []
    # Island 5 turns a quarter turn, island 6 is mirrored and turned twice
    # (make_bakes.py: island k goes to cell (5 k + 3) mod 16).
    for k in (5, 6):
        moved = (5 * k + 3) % 16
        crops = [cell(source, k)] + [cell(c, moved) for c in carried] + [cell(target, moved)]
        size = crops[0].shape[0]
        row = np.full((size, 4 * size + 3 * GAP, 3), 255, np.uint8)
        for i, c in enumerate(crops):
            row[:, i * (size + GAP):i * (size + GAP) + size] = c
        rows.append(row)
    picture = np.full((2 * rows[0].shape[0] + GAP, rows[0].shape[1], 3), 255, np.uint8)
    picture[:rows[0].shape[0]] = rows[0]
    picture[rows[0].shape[0] + GAP:] = rows[1]
    texshift.write_image(out, picture)
    return 0


if __name__ == "__main__":
    sys.exit(main())
