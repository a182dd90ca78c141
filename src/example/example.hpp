// Example generator: builds a bumpy torus in two UV layouts, paints known
// smooth colour fields into each layout and writes complete example cases
// (two OBJ meshes plus EXR textures) for trying out and checking texshift.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace texshift::example {

// A triangle mesh with UVs, 0-based indices, row-major flat arrays.
struct ExampleMesh {
  std::vector<double> V;   // nV × 3 positions
  std::vector<int> F;      // nF × 3 vertex indices
  std::vector<double> TC;  // nTC × 2 texture coordinates (u, v)
  std::vector<int> FTC;    // nF × 3 texcoord indices
};

// UV layouts of the torus. Grid: the (s, t) parameter square as one chart.
// Charts: four charts, one per quadrant, each placed with its own orientation.
enum class Layout { Grid, Charts };

// Bumpy torus (major radius 1, minor radius about 0.35) triangulated on a
// segU × segV grid of quads, 2 triangles each: segU·segV vertices and
// 2·segU·segV faces, watertight, outward winding. `flipDiagonal` picks the
// other diagonal of each quad; `layout` picks the UV layout.
// Throws std::invalid_argument unless segU, segV ≥ 3 and the face index count fits in an int.
ExampleMesh MakeTorus(int segU, int segV, Layout layout, bool flipDiagonal);

// Writes the mesh as OBJ text: "v x y z", "vt u v", "f a/ta b/tb c/tc" (1-based), one group.
// With `normals`, as modelling tools write a smooth object: numbers with fixed decimals,
// one "vn" per vertex, "mtllib", "o", "s 1" and "usemtl" lines, "f a/ta/a ...".
// Throws std::invalid_argument if the arrays are inconsistent or an index is out of
// range, std::runtime_error if the file cannot be written.
void WriteObj(const ExampleMesh& mesh, const std::string& path, bool normals = false);

// Checks that `mesh`'s flat arrays have whole rows (V: nV × 3, TC: nTC × 2,
// F and FTC: nF × 3 each) and that every index is in range; throws
// std::invalid_argument when not.
void CheckMesh(const ExampleMesh& mesh);

// Colour of example texture k (0, 1 or 2) at surface point (x, y, z); each channel in [0, 1]
// (non-finite input gives 0). Throws std::invalid_argument for any other k.
std::array<float, 3> SurfaceColour(int k, double x, double y, double z);

// An RGB image, row 0 at the top (v = 1), texel (x, y) at index x + y·width;
// `covered` is 1 where some face's UV triangle covers the texel centre, else 0.
struct Painting {
  int width = 0, height = 0;
  std::vector<float> r, g, b;
  std::vector<std::uint8_t> covered;
};

// Paints texture k in the mesh's UV layout into a width × height image: every texel whose
// centre (u, v) = ((x + 0.5)/W, 1 − (y + 0.5)/H) lies in a face's UV triangle gets the
// colour of the 3D point with the same barycentric coordinates in that face; the rest stay
// black and uncovered. Degenerate or non-finite UV triangles are skipped.
// Throws std::invalid_argument for k outside 0..2, width/height < 1 or an inconsistent mesh.
Painting PaintLayout(const ExampleMesh& mesh, int k, int width, int height);

// Writes the painting as an RGBA half EXR (alpha 1 where covered, else 0), data window
// (0,0)-(W-1,H-1); with `float32`, as 32-bit float channels without compression; without
// `alpha`, R, G and B only (an input map: its alpha would be carried as data).
// Throws std::invalid_argument if the painting's arrays do not match its size,
// std::runtime_error if the file cannot be written.
void WriteExr(const Painting& p, const std::string& path, bool float32 = false, bool alpha = true);

// The channels of a case's input maps: half R, G, B (or float with floatExr);
// one float channel Y (the painting's red); or two layers, half diffuse.R,
// .G, .B (the painting) and float specular.R, .G, .B (one minus it).
enum class MapChannels { Rgb, FloatY, Layers };

// Writes the painting as an EXR of `channels` (ZIP compressed, no alpha).
// Throws as WriteExr does.
void WriteChannelsExr(const Painting& p, const std::string& path, MapChannels channels);

// A UV layout spread over UV tiles: the (s, t) square cut into `tiles` charts
// (4: 2 × 2 charts in tiles 1001, 1002, 1011, 1012; 10: 5 × 2 charts in tiles
// 1001 to 1010), each chart filling its tile with a margin. `reversed` puts
// chart c in the tile chart tiles − 1 − c would take, so that two tiled
// layouts differ. Positions and faces are MakeTorus(segU, segV, Grid,
// flipDiagonal)'s. Throws std::invalid_argument unless tiles is 4 or 10 and
// the grid has at least one quad per chart (segU ≥ 5 for 10 tiles).
ExampleMesh MakeTiledTorus(int segU, int segV, int tiles, bool reversed, bool flipDiagonal);

// The tile numbers (1001 + ⌊u⌋ + 10·⌊v⌋) that faces of `mesh` with finite UVs
// lie in, by their first corner's UV, ascending; tiles outside 1001 to 1100
// are left out.
std::vector<int> TilesOf(const ExampleMesh& mesh);

// Paints texture k into tile `tile` of a tiled UV layout: PaintLayout of the
// mesh with its UVs moved by whole units so that the tile's square is [0, 1]².
Painting PaintTile(const ExampleMesh& mesh, int k, int tile, int width, int height);

// Which sides of an example case are laid out over UV tiles.
enum class Tiling { None, Source, Target, Both };

// Which pair of meshes an example case uses. SameGeometry: identical surface, Grid source,
// Charts target with faces reordered. Retriangulated: coarser Grid source, finer Charts
// target with the other quad diagonal.
enum class Pair { SameGeometry, Retriangulated };

// One triangle (corners (-1.4, -1.4, 0), (1.4, -1.4, 0), (0, 1.6, 0), UVs (0, 0),
// (1, 0), (0.5, 1)) repeated `layers` times, each copy with its own vertices, every
// coordinate of every copy moved by a uniform draw in [-jitter, jitter] (none when jitter is
// 0: exact copies), from a fixed seed. A stack of coincident or near-coincident layers, as
// overlapping scan fragments make. Throws std::invalid_argument unless 1 ≤ layers ≤ 10^7
// and jitter ≥ 0.
ExampleMesh MakeStack(int layers, double jitter);

// `mesh` repeated `copies` times in one mesh, each copy with its own vertices and texture
// coordinates, appended in order: doubled geometry, as messy exports have. Throws
// std::invalid_argument unless copies ≥ 1 and the result's indices fit in an int.
ExampleMesh Repeat(const ExampleMesh& mesh, int copies);

// How an example case's files are written.
struct CaseOptions {
  bool normals = false;           // OBJ files with normals (see WriteObj)
  MapChannels channels = MapChannels::Rgb;
  bool floatExr = false;          // input textures as 32-bit float, uncompressed
  std::array<int, 3> sizes{};     // side of D, S, R; 0 takes the case's size
  // The side(s) laid out by MakeTiledTorus with `tiles` tiles (the source's
  // reversed): a tiled source's textures are D.<tile>.exr ..., one file of
  // the texture's size per tile it uses, a tiled target's truth
  // truth_D.<tile>.exr ... likewise.
  Tiling tiling = Tiling::None;
  int tiles = 4;
  // A crowded source. copies > 1: the case's source repeated (Repeat).
  // stack > 0: instead, MakeStack(stack, jitter) against the case's target.
  int copies = 1;
  int stack = 0;
  double jitter = 0.0;
};

// Writes a whole example case into directory `dir` (must exist): source.obj, target.obj,
// D.exr, S.exr, R.exr (textures 0, 1, 2 in the source layout, size × size unless
// options.sizes says otherwise) and, when `withTruth`, truth_D.exr, truth_S.exr,
// truth_R.exr painted in the target layout (half, the inputs' sizes).
// `faces` is the approximate target face count. Returns the names of the files
// written, in order. Throws on invalid size or I/O failure.
std::vector<std::string> WriteCase(const std::string& dir, Pair pair, int faces, int size, bool withTruth,
                                   const CaseOptions& options = {});

// Writes only a case's source.obj and target.obj into `dir` (must exist), as WriteCase does.
void WriteMeshes(const std::string& dir, Pair pair, int faces, const CaseOptions& options = {});

// Grid resolution for about `faces` triangles on the torus (segU ≈ 2·segV, 2·segU·segV ≈ faces):
// fills segU, segV ≥ 3. Any `faces` is accepted; small or negative values give 3 × 3.
void GridForFaces(int faces, int& segU, int& segV);

}  // namespace texshift::example
