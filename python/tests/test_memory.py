"""The module's own allocations against the run's memory admission (TEXSHIFT_MEMORY_LIMIT): a
call too big is refused with one line naming what it is, before it allocates."""
import os
import re
import struct
import subprocess
import sys
import zlib

import numpy as np
import pytest
import texshift

from conftest import random_image

# Each case runs in a child whose address space is capped, so that a call that does allocate
# fails there instead of filling the machine; the child prints the error line, or "ok".
CHILD = r"""
import os, resource, sys
import numpy as np
import texshift

resource.setrlimit(resource.RLIMIT_AS, (6 << 30, 6 << 30))
s, t = texshift.Mesh.load("source.obj"), texshift.Mesh.load("target.obj")
size = tuple(int(v) for v in sys.argv[2].split("x"))
c = texshift.Correspondence(s, t, size, method=sys.argv[3])
os.environ["TEXSHIFT_MEMORY_LIMIT"] = sys.argv[4]
try:
    exec(sys.argv[1])
    print("ok")
except texshift.Error as e:
    print(e)
except MemoryError:
    print("MemoryError")
"""

GIB, MIB = "1073741824", str(64 << 20)
WIDE = "np.broadcast_to(np.float32(0.5), (30000, 30000, 4))"


def black_png(width, height):
    """A PNG file of width x height black RGB texels (small: its rows compress to almost nothing)."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    packer, rows = zlib.compressobj(9), b"\0" * (1 + 3 * width) * 256
    data = b"".join(packer.compress(rows) for _ in range(height // 256)) + packer.flush()
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", data) + chunk(b"IEND", b""))


@pytest.mark.parametrize("call, size, method, limit, line", [
    # The input: a broadcast array takes no memory, its planes would.
    (f"c.carry({WIDE})", "64x64", "texel", GIB,
     r"carry: a 30000 × 30000 × 4 array to a 64 × 64 × 4 result needs 14\.\d GiB, 1\.0 GiB available"),
    (f"c.carry({WIDE}[:, :, 0])", "64x64", "sample", GIB,
     r"carry: a 30000 × 30000 array to a 64 × 64 result needs 3\.\d GiB, 1\.0 GiB available"),
    # The result: a small image to a large correspondence.
    ("c.carry(np.zeros((64, 64, 4), np.float32))", "4096x4096", "texel", MIB,
     r"carry: a 64 × 64 × 4 array to a 4096 × 4096 × 4 result needs 5\d\d\.\d MiB, 64\.0 MiB available"),
    ("c.coverage", "4096x4096", "texel", MIB, r"coverage: a 4096 × 4096 mask needs \d+\.\d MiB, 64\.0 MiB available"),
    # Within the limit: carried.
    ("c.carry(np.zeros((64, 64, 4), np.float32))", "64x64", "texel", MIB, r"ok"),
    # The correspondence itself.
    ("texshift.Correspondence(s, t, (46000, 46000))", "64x64", "texel", GIB,
     r"Correspondence: size \(46000, 46000\) with the texel method needs \d+\.\d GiB, 1\.0 GiB available"),
    # Files: a header that claims more than the limit, an array too big to write.
    ("texshift.read_image('huge.png')", "64x64", "texel", GIB,
     r"huge\.png: a 8192 × 8192 × 3 image needs \d+\.\d GiB, 1\.0 GiB available"),
    (f"texshift.write_image('out.exr', {WIDE})", "64x64", "texel", GIB,
     r"out\.exr: a 30000 × 30000 × 4 array needs \d+\.\d GiB, 1\.0 GiB available"),
], ids=["wide-input", "wide-flat-input-sampled", "large-result", "coverage", "within", "correspondence",
        "read-header", "write"])
def test_a_call_beyond_the_memory_limit_is_refused_before_it_allocates(work, call, size, method, limit, line):
    if "huge.png" in call:
        (work / "huge.png").write_bytes(black_png(8192, 8192))
    module = os.path.dirname(os.path.dirname(os.path.abspath(texshift.__file__)))
    done = subprocess.run([sys.executable, "-c", CHILD, call, size, method, limit], cwd=work, capture_output=True,
                          text=True, timeout=300, env=dict(os.environ, PYTHONPATH=module))
    assert done.returncode == 0, done.stderr
    expected = "ok" if line == "ok" else "texshift: error: " + line
    assert re.fullmatch(expected, done.stdout.strip()), done.stdout
    assert not (work / "out.exr").exists()


@pytest.mark.parametrize("view", [
    lambda a: a[::-1, ::2],            # negative and doubled strides
    lambda a: a.transpose(1, 0, 2),    # columns before rows
    lambda a: np.broadcast_to(a[:1], a.shape),  # one row repeated, stride 0
], ids=["reversed-and-skipped", "transposed", "one-row-broadcast"])
def test_strided_arrays_are_read_as_their_copies(work, view):
    s, t = texshift.Mesh.load(work / "source.obj"), texshift.Mesh.load(work / "target.obj")
    c = texshift.Correspondence(s, t, (32, 32))
    for dtype in (np.uint8, np.uint16, np.float16, np.float32):
        image = view(random_image((48, 48, 3), dtype))
        assert not image.flags.c_contiguous
        assert np.array_equal(c.carry(image), c.carry(np.ascontiguousarray(image)), equal_nan=True)
