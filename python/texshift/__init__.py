"""texshift: carries textures from one UV layout of a surface to another.

One more caller of the tool's library: ``run`` makes exactly the run the
command line makes with the same options (same files, same bytes);
``Mesh`` and ``Correspondence`` carry numpy images in memory. Every failure
raises ``texshift.Error`` whose message is the tool's one error line.
"""
import os
import sys

from ._build_info import python as _built_for
from ._build_info import python_executable as _built_with
from ._build_info import version as __version__

# The compiled module loads only into the Python it was built for; any other
# would say no more than that texshift._texshift is not there.
if sys.version_info[:2] != _built_for:
    raise ImportError(f"texshift {__version__} was built for Python {_built_for[0]}.{_built_for[1]} ({_built_with}), "
                      f"not for this Python {sys.version_info[0]}.{sys.version_info[1]} ({sys.executable})")

from ._texshift import Correspondence, Error, Mesh, read_image, write_image  # noqa: E402
from ._texshift import _run  # noqa: E402

__all__ = ["Correspondence", "Error", "Mesh", "read_image", "write_image", "run", "run_classic"]


def _path(value):
    return os.fspath(value)


def _not_supported(what):
    raise Error(f"texshift: error: {what}: not supported yet")


def _scale(value):
    """A scale keyword as the option's text: a number in full (repr), anything else as it is,
    for the tool to refuse."""
    if isinstance(value, (int, float)) and not isinstance(value, bool):
        return repr(float(value))
    return str(value)


def run(source, target, maps=(), normal_maps=(), method="texel", padding=0, seed=None, size=None,
        threads=None, max_distance=None, wrap=False, clamp=False, write_asset=None, progress=None, coverage=None,
        verbose=False, log=None, uv_set=None, allow_outside_files=False,
        source_scale=None, target_scale=None, color_maps=(), map_as_stored=False, report=None,
        distance_map=None, strict=False):
    """Runs the extended command line with these options; returns the report (see __init__.pyi)."""
    if normal_maps:
        _not_supported("normal_maps")
    words = []
    for option, name, pairs in (("--map", "maps", maps), ("--color-map", "color_maps", color_maps)):
        for pair in pairs:
            if len(pair) != 2:
                raise Error(f"texshift: error: {name}: expected (IN, OUT) pairs, got {pair!r}")
            words += [option, _path(pair[0]), _path(pair[1])]
    if map_as_stored:
        words.append("--map-as-stored")
    words += ["--method", str(method), "--padding", str(padding)]
    if seed is not None:
        words += ["--seed", str(seed)]
    if size is not None:
        width, height = size
        words += ["--size", f"{width}x{height}"]
    if threads is not None:
        words += ["--threads", str(threads)]
    if max_distance is not None:
        words += ["--max-distance", str(max_distance)]
    if wrap:
        words.append("--wrap")
    if clamp:
        words.append("--clamp")
    if coverage is not None:
        words += ["--coverage", _path(coverage)]
    if write_asset:
        words += ["--write-asset", _path(write_asset)]
    if uv_set is not None:
        words += ["--uv-set", str(uv_set)]
    if allow_outside_files:
        words.append("--allow-outside-files")
    if source_scale is not None:
        words += ["--source-scale", _scale(source_scale)]
    if target_scale is not None:
        words += ["--target-scale", _scale(target_scale)]
    if report is not None:
        words += ["--report", _path(report)]
    if distance_map is not None:
        words += ["--distance-map", _path(distance_map)]
    if strict:
        words.append("--strict")
    words += ["--", _path(source), _path(target)]
    return _run(words, log=log, verbose=verbose, progress=progress)


def run_classic(source, target, D, S, R, Do, So, Ro, seed=None, verbose=False, log=None, progress=None):
    """The eight-argument form: three EXR maps carried by sampling (see __init__.pyi)."""
    words = [_path(p) for p in (source, target, D, S, R, Do, So, Ro)]
    if seed is not None:
        words += ["--seed", str(seed)]
    return _run(words, log=log, verbose=verbose, progress=progress)
