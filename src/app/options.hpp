#pragma once
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "texture/map_format.hpp"
#include "texture/normal_encoding.hpp"

namespace texshift {

// Most maps one run carries.
constexpr int kMaxMaps = 64;

// One texture to carry: read from `in` (source layout), written to `out`
// (target layout). An `in` of the form "@NAME" names no file: each source
// face reads texture NAME of its own material (see material_inputs.hpp).
struct MapFiles {
  std::string in;
  std::string out;
};

// What a map's values are: colours (any data carried value by value, as
// stored), a tangent-space normal map (unit vectors in the frame of the
// layout they were made in, re-expressed in the target's frames), an
// object-space normal map (unit vectors carried as vectors, no change of
// frame), or sRGB-encoded colour (carried value by value in linear light:
// see MapFormat::srgb).
enum class MapKind : std::uint8_t { Color, TangentNormal, ObjectNormal, SrgbColor };

// Whether maps of `kind` hold unit vectors rather than values.
inline bool IsNormalKind(MapKind kind) { return kind == MapKind::TangentNormal || kind == MapKind::ObjectNormal; }

// How the textures are carried: random samples of the target surface
// splatted into the texels (the classic method), or one exact lookup per
// target texel.
enum class Method { Sample, Texel };

// What an extended command line asks for, every value checked.
struct Options {
  std::string sourceMesh;
  std::string targetMesh;
  std::vector<MapFiles> maps;  // 1 to kMaxMaps, in the order given
  // Per map, in order: its kind (--map, --normal-map, --object-normal-map,
  // --color-map; a --map of a material's colour texture, @baseColor say, is
  // SrgbColor unless mapAsStored); maps past the end are colours.
  std::vector<MapKind> kinds;
  // --map-as-stored: every --map carries its values as stored, the
  // materials' colour textures included.
  bool mapAsStored = false;
  // --normal-y, --normal-y-out: which way the green channel of normal-map
  // inputs and of normal-map outputs points.
  NormalGreen normalY = NormalGreen::Up;
  NormalGreen normalYOut = NormalGreen::Up;
  // The maps came as the six classic operands D S R Do So Ro, so the run
  // keeps the classic step labels.
  bool classicOperands = false;
  bool seeded = false;
  std::uint64_t seed = 0;       // when seeded
  std::int32_t padding = 0;     // rings to grow; kPadUntilFull for "fill"
  std::int32_t outWidth = 0;    // both 0: each map keeps its input size
  std::int32_t outHeight = 0;
  std::string coverage;         // mask file of the first map's coverage; empty: none
  int threads = 0;              // 0: the OpenMP runtime's default
  bool progress = false;
  bool wrap = false;            // repeat maps that are not tile sets, whatever the files declare
  bool clamp = false;           // hold every map at its edge texels, whatever the files declare
  Method method = Method::Sample;
  // --max-distance: samples and texels whose closest source point lies
  // farther than this get no colour. A distance, or with maxDistancePercent
  // a percentage of the source mesh's bounding-box diagonal; infinity: no limit.
  double maxDistance = std::numeric_limits<double>::infinity();
  bool maxDistancePercent = false;
  // EXR outputs: compression (with its DWA level) and a forced sample type;
  // --mipmap: tiled outputs with every MIP level.
  ExrCompression exrCompression = ExrCompression::Piz;
  float exrDwaLevel = 45.0f;
  ExrType exrType = ExrType::Keep;
  bool mipmap = false;
  // Per map, in order: the EXR layer its IN names as FILE.exr[LAYER] (its
  // `in` is then FILE.exr), or empty for every channel; maps past the end
  // have none.
  std::vector<std::string> layers;
  // --uv-set: which texture coordinates of a glTF or FBX mesh are the layout
  // (TEXCOORD_N, UV channel N); an OBJ or PLY file has set 0 only.
  std::int32_t uvSet = 0;
  // --source-scale, --target-scale: factors every position of the source and
  // of the target mesh is multiplied by once read (after an FBX file's own
  // units are applied); positive and finite, 1 leaves the mesh as read.
  double sourceScale = 1.0;
  double targetScale = 1.0;
  // --write-asset: the target written again as a mesh file that uses the
  // maps (an OBJ file and its MTL file, or a glTF file); empty: none.
  std::string writeAsset;
  // --allow-outside-files: a glTF file's buffer and image URIs may name
  // files outside its folder (absolute paths, "..", links leading out).
  bool allowOutsideFiles = false;
  // --report: the run's figures (run_figures.hpp) written as JSON to this
  // file, put in place with the outputs; empty: none. --distance-map: each
  // texel of the first map's output, its closest-point distance as an image
  // (a float EXR in mesh units, or a colour-ramped PNG); empty: none.
  // --strict: every warning fails the run instead.
  std::string report;
  std::string distanceMap;
  bool strict = false;
};

// Whether map input `in` of a run of `options` names the source materials'
// textures ("@NAME") rather than a file. The six classic operands are
// always files.
inline bool IsMaterialInput(const Options& options, const std::string& in) {
  return !options.classicOperands && in.size() > 1 && in[0] == '@';
}

// Whether @NAME names a material's sRGB colour texture, which --map carries
// as a colour map unless --map-as-stored: a glTF (or FBX) source's baseColor
// or emissive, an MTL file's map_Kd or map_Ke, in any case.
bool IsColourTexture(const std::string& name);

// The kind of map `map` of `options` (Color for the classic operands).
inline MapKind KindOf(const Options& options, int map) {
  const std::size_t k = static_cast<std::size_t>(map);
  return k < options.kinds.size() ? options.kinds[k] : MapKind::Color;
}

// How map `map` of `options` is read and written: the classic EXR handling
// for the classic operands, else every EXR channel by name, with the
// options' EXR and MIP settings and the map's layer.
MapFormat MapFormatOf(const Options& options, int map);

struct Mesh;

// The run's distance limit once the source mesh is loaded: options.maxDistance,
// or that percentage of `source`'s bounding-box diagonal (BoundingBoxDiagonal);
// infinity when no limit was asked for.
double MaxDistanceOf(const Options& options, const Mesh& source);

// Whether the command line uses the extended form: some argument after the
// program name starts with '-'. Without one it is the classic form.
bool HasOptions(int argc, char** argv);

// Whether some argument after the program name is the empty string: no
// form takes one, so such a command line goes to ParseOptions, which
// refuses it.
bool HasEmptyArgument(int argc, char** argv);

// Parses an extended command line (argv[0] is the program) into `options`.
// Returns -1 when the run is to go ahead. Otherwise returns the exit status
// after printing what was asked: 0 after the usage with every option (-h,
// --help) or the version line (--version) on standard output; 2 after one line
// "texshift: error: <what>" on standard error for an unknown option, a missing
// or malformed value, an empty argument, a map, mask or mesh file name of an
// extension the tool does not know (meshes: with --map; the six classic
// operands read OBJ whatever their names), a --uv-set the mesh files cannot
// have, or operands that fit neither form.
// Opens no file.
int ParseOptions(int argc, char** argv, Options& options);

}  // namespace texshift
