"""texshift: carries textures from one UV layout of a surface to another."""
import os
from typing import Callable, Optional, Sequence, Tuple, TypedDict, Union

import numpy as np
import numpy.typing as npt

PathLike = Union[str, os.PathLike]

__version__: str  # the project's version (CMakeLists.txt), as `texshift --version` prints it

class Error(RuntimeError):
    """A failed step or a refused argument. str(error) is the tool's one
    error line, "texshift: error: <file>: <reason>" (or "texshift: error:
    <what>" for an option the command line would refuse)."""

class Distances(TypedDict):
    p50: Optional[float]       # median closest-point distance (None: nothing reached)
    p95: Optional[float]       # 95th percentile
    max: Optional[float]       # largest

class OutputReport(TypedDict, total=False):
    file: str                  # the output file (a tile of a set: its own file)
    size: Tuple[int, int]      # (width, height)
    covered: int               # texels reached (the alpha/coverage the tool writes)
    seconds: float             # from the start of the plan to this output's writing
    # The figures of run(), as --report writes them (README, "Reading the report and the warnings"):
    uv_texels: int             # texels the target's UVs cover
    reached: int               # of them, given a value by the transfer (before padding)
    reached_share: float       # the share of the target reached (texels; the sampling method: samples)
    unreached: int             # covered texels with no source point within max_distance
    distance: Distances        # as shares of the source's bounding-box diagonal
    distance_mesh_units: Distances
    flat: bool                 # every texel written holds one value

class RunReport(TypedDict, total=False):
    outputs: list[OutputReport]  # in writing order; the coverage mask is not listed
    seconds: float               # the whole call
    peak_memory: int             # the process's peak resident memory so far, in bytes
    meshes: dict                 # run(): {"source": {...}, "target": {...}}: faces, uvs, uvs_outside, uv_area, ...
    warnings: list[str]          # run(): each warning line without "texshift: warning: "

def run(source: PathLike, target: PathLike, maps: Sequence[Tuple[PathLike, PathLike]] = ...,
        normal_maps: Sequence[Tuple[PathLike, PathLike]] = ..., method: str = "texel",
        padding: Union[int, str] = 0, seed: Optional[int] = None, size: Optional[Tuple[int, int]] = None,
        threads: Optional[int] = None, max_distance: Union[None, float, str] = None, wrap: bool = False,
        clamp: bool = False, write_asset: Optional[PathLike] = None, progress: Optional[Callable[[float], None]] = None,
        coverage: Optional[PathLike] = None, verbose: bool = False,
        log: Optional[Callable[[str], None]] = None, uv_set: Optional[int] = None,
        allow_outside_files: bool = False, source_scale: Optional[float] = None,
        target_scale: Optional[float] = None, color_maps: Sequence[Tuple[PathLike, PathLike]] = ...,
        map_as_stored: bool = False, report: Optional[PathLike] = None,
        distance_map: Optional[PathLike] = None, strict: bool = False) -> RunReport:
    """Runs the extended command line
    ``texshift --map IN OUT ... --color-map IN OUT ... [--map-as-stored] --method M --padding P [--seed N] [--size WxH] [--threads N]
    [--max-distance D] [--wrap] [--clamp] [--coverage FILE] [--write-asset FILE] [--uv-set N] [--allow-outside-files]
    [--source-scale F] [--target-scale F] -- source target``: the same plan, executor and
    commit, so the same files with the same bytes. ``padding`` is a number of rings or "fill";
    ``max_distance`` a distance or a string such as "5%". The step log is dropped unless
    ``verbose`` (printed) or ``log`` (called with each line) asks for it; ``progress`` is called
    with the share of the transfers done, 0 to 1. The GIL is released while the run works.
    ``write_asset`` writes the target again as an asset naming the maps (an OBJ with its MTL, or a
    glTF/GLB); ``uv_set`` picks a glTF or FBX mesh's texture coordinates; ``allow_outside_files`` lets a glTF
    file's buffers and images be files outside its folder; ``source_scale`` and ``target_scale``
    multiply a mesh's positions once read (a positive number). ``color_maps`` are sRGB colour
    textures carried in linear light (``--color-map``), after every map of ``maps``; with
    ``map_as_stored`` the maps of ``maps`` keep their values as stored even for a material's
    colour texture (@baseColor, @emissive, @map_Kd, @map_Ke); ``report``, ``distance_map`` and
    ``strict`` are ``--report``, ``--distance-map`` and ``--strict`` (the returned report holds the
    figures either way; warnings are also printed on standard error). ``normal_maps`` raises
    Error ("... not supported yet") when given.
    Raises Error with the command line's error line when the run fails or an option is refused
    (no output is then put in place).
    A ``progress`` or ``log`` callback that raises, or returns False, stops the run as a signal
    stops the command line (nothing put in place, temporary files removed): run() raises the
    callback's exception, or for False Error("texshift: error: stopped: the progress callback
    returned False", or "the log callback"). While the run works, an ending signal left at its
    default action (SIGTERM's) removes the temporary files and ends the process of that
    signal; one with a Python handler (SIGINT's) has it run at the run's next step or progress
    (on the main thread), and what it raises (KeyboardInterrupt) stops the run and is raised
    from run(); ignored ones stay ignored. The earlier actions are put back on return."""

def run_classic(source: PathLike, target: PathLike, D: PathLike, S: PathLike, R: PathLike,
                Do: PathLike, So: PathLike, Ro: PathLike, seed: Optional[int] = None,
                verbose: bool = False, log: Optional[Callable[[str], None]] = None,
                progress: Optional[Callable[[float], None]] = None) -> RunReport:
    """The eight-argument form ``texshift source target D S R Do So Ro`` (with ``seed``:
    ``... --seed N``, which keeps that form's log and bytes): three EXR maps carried by the
    sampling method, the first object of each mesh. As ``run`` otherwise."""

class Mesh:
    """A triangle mesh with its UV layout."""
    def __init__(self, positions: npt.ArrayLike, uvs: npt.ArrayLike, faces: npt.ArrayLike,
                 face_uvs: npt.ArrayLike, normals: Optional[npt.ArrayLike] = None) -> None:
        """From arrays, as numpy and mesh libraries (trimesh, Open3D, ...) give them: positions
        n x 3, uvs m x 2 (v upward, as in OBJ files) and normals n x 3 (one per position) or None,
        float32 or float64; faces and face_uvs k x 3 of any integer dtype (int8 to int64, uint8
        to uint64), 0-based indices into positions and uvs, stored as 32-bit indices. Any memory
        layout (C or Fortran order, slices, broadcast views, either byte order) is read through
        its strides: nothing is copied besides the mesh made. NaN and infinite coordinates are
        kept, as the file readers keep them. Raises Error with one line naming the argument:
        another dtype (bool, complex, object, floats as indices, integers as coordinates), a
        shape other than N x 3 (N x 2 for uvs) or a row count that does not match, an index
        below 0 or not below its array's row count (the line gives its [row, column] and value),
        or a mesh larger than the memory a run may count on (TEXSHIFT_MEMORY_LIMIT), before
        anything is allocated; then validated as a file's mesh is."""
    @staticmethod
    def load(path: PathLike, uv_set: int = 0) -> "Mesh":
        """Reads a mesh file as the extended command line does: the reader its extension names
        (.obj, .gltf, .glb, .ply, .fbx; any other is refused), every object and group,
        texture-coordinate set ``uv_set`` (0 to 7, as --uv-set; OBJ and PLY files have 0 only)."""
    @property
    def positions(self) -> npt.NDArray[np.float64]: """n x 3, a copy."""
    @property
    def uvs(self) -> npt.NDArray[np.float64]: """m x 2, a copy."""
    @property
    def faces(self) -> npt.NDArray[np.int32]: """k x 3 position indices, a copy."""
    @property
    def face_uvs(self) -> npt.NDArray[np.int32]: """k x 3 uv indices, a copy."""
    @property
    def normals(self) -> Optional[npt.NDArray[np.float64]]: """The normals given or read, or None."""
    @property
    def name(self) -> str: """The file, or "mesh arrays": what error lines name."""

class Correspondence:
    """The target layout's covered texels and their source points, matched once for one
    output size; images are then carried through it as a run of the tool carries them."""
    def __init__(self, source: Mesh, target: Mesh, size: Tuple[int, int], method: str = "texel",
                 max_distance: Union[None, float, str] = None, seed: Optional[int] = None) -> None:
        """``size`` is the output's (W, H). ``method`` "texel" or "sample" (``seed`` seeds the
        latter as --seed does; without it, the system's random device). ``max_distance`` as
        --max-distance: a distance or "N%" of the source's bounding-box diagonal. Releases the GIL."""
    def carry(self, image: npt.ArrayLike, color: bool = False) -> np.ndarray:
        """Carries an H x W x C image (or H x W for one channel) of uint8, uint16, float16 or
        float32 samples (C = 1 to 4), in the source layout, row 0 at the top (v = 1), to an
        image of the correspondence's size in the target layout, same dtype and channels. Values
        are those the command line writes for that image without padding: integers read as
        k / 255 or k / 65535 and rounded back to nearest, halves rounded to nearest; texels not
        reached are 0. With ``color``, as ``--color-map`` writes it: the colour channels of
        uint8 and uint16 images (not an alpha, the last of 2 or 4) are decoded from sRGB, averaged
        in linear light and encoded back; float images are linear already and carried as without. Any strides are read as they are (a broadcast view is not copied).
        Releases the GIL; threads may carry at once. Raises Error ("carry: a H × W × C array
        to a ... result needs N GiB, M GiB available") before allocating when its peak exceeds
        what the machine can give, capped by TEXSHIFT_MEMORY_LIMIT; so do the constructor, the
        coverage, read_image (from the file's header) and write_image."""
    def carry_normals(self, image: npt.ArrayLike) -> np.ndarray:
        """Not supported yet: raises Error."""
    @property
    def coverage(self) -> npt.NDArray[np.bool_]:
        """H x W, True where carry gives a value (the texels the tool's alpha and --coverage
        mark); row 0 is the image's top row (v = 1), column 0 its left (u = 0)."""
    @property
    def size(self) -> Tuple[int, int]: """(W, H)."""
    @property
    def method(self) -> str: """"texel" or "sample"."""

def read_image(path: PathLike) -> np.ndarray:
    """Reads a map file with the tool's reader: H x W x C of its stored samples (EXR: the
    three colour channels as float16; other formats their own channels and sample type)."""

def write_image(path: PathLike, image: npt.ArrayLike) -> None:
    """Writes an H x W x C image as the tool writes a result of that dtype and channels in the
    format of the path's extension (EXR: half RGBA, alpha 1). Replaces the file atomically."""
