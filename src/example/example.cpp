// Example generator: the cases, two OBJ meshes and their EXR textures, made
// from the bumpy torus meshes (example_meshes.cpp), written as OBJ
// (example_obj.cpp) and painted (example_painting.cpp) into EXR files
// (example_exr.cpp).
#include "example.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace texshift::example {
namespace {

// The source and target meshes of a case, the source crowded as `options` asks.
void MakePair(Pair pair, int faces, const CaseOptions& options, ExampleMesh& source,
              ExampleMesh& target) {
  int segU = 3, segV = 3;
  GridForFaces(faces, segU, segV);
  const bool tiledSource = options.tiling == Tiling::Source || options.tiling == Tiling::Both;
  const bool tiledTarget = options.tiling == Tiling::Target || options.tiling == Tiling::Both;
  const int tiles = options.tiles;
  if (pair == Pair::SameGeometry) {
    source = tiledSource ? MakeTiledTorus(segU, segV, tiles, true, false) : MakeTorus(segU, segV, Layout::Grid, false);
    // Same surface and triangles, other layout; faces reversed and corners
    // rotated (a, b, c) → (b, c, a) so that nothing lines up by face order.
    const ExampleMesh charts = tiledTarget ? MakeTiledTorus(segU, segV, tiles, false, false)
                                           : MakeTorus(segU, segV, Layout::Charts, false);
    target.V = charts.V;
    target.TC = charts.TC;
    const std::size_t nF = charts.F.size() / 3;
    target.F.resize(charts.F.size());
    target.FTC.resize(charts.FTC.size());
    for (std::size_t f = 0; f < nF; ++f) {
      const std::size_t from = 3 * (nF - 1 - f);
      for (int c = 0; c < 3; ++c) {
        target.F[3 * f + c] = charts.F[from + (c + 1) % 3];
        target.FTC[3 * f + c] = charts.FTC[from + (c + 1) % 3];
      }
    }
  } else {
    // A coarser source (about 0.8× the faces) and the other quad diagonal in the target.
    const int srcU = std::max(3, static_cast<int>(std::lround(0.9 * segU)));
    const int srcV = std::max(3, static_cast<int>(std::lround(0.9 * segV)));
    source = tiledSource ? MakeTiledTorus(srcU, srcV, tiles, true, false) : MakeTorus(srcU, srcV, Layout::Grid, false);
    target = tiledTarget ? MakeTiledTorus(segU, segV, tiles, false, true) : MakeTorus(segU, segV, Layout::Charts, true);
  }
  if (options.stack > 0) {
    source = MakeStack(options.stack, options.jitter);
  } else if (options.copies > 1) {
    source = Repeat(source, options.copies);
  }
}

}  // namespace

void WriteMeshes(const std::string& dir, Pair pair, int faces, const CaseOptions& options) {
  ExampleMesh source, target;
  MakePair(pair, faces, options, source, target);
  const std::filesystem::path base(dir);
  WriteObj(source, (base / "source.obj").string(), options.normals);
  WriteObj(target, (base / "target.obj").string(), options.normals);
}

std::vector<std::string> WriteCase(const std::string& dir, Pair pair, int faces, int size, bool withTruth,
                                   const CaseOptions& options) {
  if (size < 1) throw std::invalid_argument("WriteCase: texture size must be positive");
  for (const int s : options.sizes) {
    if (s < 0) throw std::invalid_argument("WriteCase: texture size must be positive");
  }
  ExampleMesh source, target;
  MakePair(pair, faces, options, source, target);
  const std::filesystem::path base(dir);
  std::vector<std::string> names = {"source.obj", "target.obj"};
  WriteObj(source, (base / "source.obj").string(), options.normals);
  WriteObj(target, (base / "target.obj").string(), options.normals);
  static const char* const kNames[3] = {"D", "S", "R"};
  // Writes texture k of `mesh`'s layout as prefix + letter (+ "." + tile) + ".exr";
  // input maps without alpha, truths with their coverage as alpha.
  auto writeTextures = [&](const ExampleMesh& mesh, bool tiled, const std::string& prefix, bool floatExr) {
    const bool alpha = !prefix.empty();
    for (int k = 0; k < 3; ++k) {
      const int side = options.sizes[k] > 0 ? options.sizes[k] : size;
      const std::string stem = prefix + kNames[k];
      if (!tiled) {
        const Painting painting = PaintLayout(mesh, k, side, side);
        if (!alpha && options.channels != MapChannels::Rgb) {
          WriteChannelsExr(painting, (base / (stem + ".exr")).string(), options.channels);
        } else {
          WriteExr(painting, (base / (stem + ".exr")).string(), floatExr, alpha);
        }
        names.push_back(stem + ".exr");
        continue;
      }
      for (int tile : TilesOf(mesh)) {
        const std::string name = stem + "." + std::to_string(tile) + ".exr";
        WriteExr(PaintTile(mesh, k, tile, side, side), (base / name).string(), floatExr, alpha);
        names.push_back(name);
      }
    }
  };
  writeTextures(source, options.tiling == Tiling::Source || options.tiling == Tiling::Both, "", options.floatExr);
  if (withTruth) {
    writeTextures(target, options.tiling == Tiling::Target || options.tiling == Tiling::Both, "truth_", false);
  }
  return names;
}

}  // namespace texshift::example
