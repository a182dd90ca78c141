#include "app/tile_run.hpp"

#include <array>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/admission.hpp"
#include "app/pipeline.hpp"
#include "app/progress.hpp"
#include "app/step.hpp"
#include "common/log.hpp"
#include "texture/map_file.hpp"
#include "texture/padding.hpp"
#include "texture/replace_file.hpp"
#include "texture/texture.hpp"
#include "texture/tile_set.hpp"
#include "texture/udim.hpp"
#include "sampling/correspondence.hpp"
#include "sampling/match_and_scatter.hpp"
#include "sampling/splat.hpp"
#include "sampling/tile_match.hpp"
#include "search/source_search.hpp"
#include "texel/texel_transfer.hpp"
#include "texel/tile_faces.hpp"

namespace texshift {
namespace {

// Ends the progress line however the transfer ends.
struct ProgressLine {
  ProgressBar bar;
  ~ProgressLine() { EndProgress(bar); }
};

// Reads the map `in` into the empty `texture`: every tile of a tile set, one
// after another, or the one file.
void LoadInput(Texture& texture, const std::string& in, bool wrap) {
  if (!IsTilePattern(in)) {
    RunStep(in, [&] { LoadMap(texture, in.c_str()); });
    texture.wrapInput = wrap;
    return;
  }
  std::vector<std::int32_t> numbers;
  std::vector<TileSize> sizes;
  RunStep(in, [&] { numbers = FindTiles(in); });
  for (const std::int32_t number : numbers) {
    RunStep(TilePath(in, number), [&] { sizes.push_back(InspectTile(in, number)); });
  }
  for (std::size_t k = 0; k < numbers.size(); ++k) {
    const std::string path = TilePath(in, numbers[k]);
    RunStep(path, [&] {
      LogLine(LoadLabel(path), path);
      ReadTile(texture, k, numbers, sizes, path);
      LogLine("Done!");
    });
  }
}

// Writes `texture`'s result to a temporary file beside `path`, with the
// map's log lines; the caller puts it in place.
std::unique_ptr<PendingFile> WriteBeside(Texture& texture, const std::string& path) {
  std::unique_ptr<PendingFile> pending;
  RunStep(path, [&] {
    LogLine(WriteLabel(path), path);
    pending = std::make_unique<PendingFile>();
    WriteReplacement(path, *pending, [&](const PendingFile& p) { EncodeMap(texture, p, true); });
    // The encoder's buffer of one output's size is not kept for the next.
    texture.pixels.resizeErase(0, 0);
    LogLine("Done!");
  });
  return pending;
}

// The same for the coverage mask of `texture`.
std::unique_ptr<PendingFile> WriteCoverageBeside(const Texture& texture, const std::string& path) {
  std::unique_ptr<PendingFile> pending;
  RunStep(path, [&] {
    LogLine("WriteCoverage ", path);
    pending = std::make_unique<PendingFile>();
    WriteReplacement(path, *pending, [&](const PendingFile& p) { EncodeCoverage(texture, p, true); });
    LogLine("Done!");
  });
  return pending;
}

// Frees the result planes of `texture` once written.
void ReleaseResult(Texture& texture) {
  for (int c = 0; c < 4; ++c) Texture::Plane().swap(texture.AccPlane(c));
  Texture::Plane().swap(texture.weight);
}

// The size of `texture`'s result in tile `tile`: the run's --size, else the
// input tile of that number, else the first input tile (the input's own size
// when it is not a tile set).
void SizeForTile(Texture& texture, const Options& o, std::int32_t tile) {
  std::int32_t W = o.outWidth, H = o.outHeight;
  if (W == 0) {
    // width × height is a set's first tile.
    W = texture.width;
    H = texture.height;
    const std::int32_t k = texture.tileNumbers.empty() ? -1 : texture.tileSlot[tile - kFirstTile];
    if (k >= 0) {
      W = texture.tileExtents[static_cast<std::size_t>(k)].width;
      H = texture.tileExtents[static_cast<std::size_t>(k)].height;
    }
  }
  SizeResult(texture, W, H);
  texture.outTile = tile;
}

}  // namespace

bool UsesTiles(const Options& o) {
  if (o.wrap) return true;
  for (const MapFiles& m : o.maps) {
    if (IsTilePattern(m.in) || IsTilePattern(m.out)) return true;
  }
  return false;
}

int RunTiled(const Options& o) {
  const int count = static_cast<int>(o.maps.size());
  try {
    std::array<Texture, kMaxMaps> textures;
    // Maps written as single files, and maps written as tiles.
    Texture* whole[kMaxMaps];
    Texture* tiled[kMaxMaps];
    int wholeCount = 0, tiledCount = 0;
    std::vector<std::unique_ptr<PendingFile>> written;

    // A file name no format answers to is refused before any file is opened;
    // a coverage mask follows the first map, one file or one per tile.
    for (const MapFiles& map : o.maps) {
      RunStep(map.in, [&] { CheckMapExtension(map.in, false); });
      RunStep(map.out, [&] { CheckMapExtension(map.out, true); });
    }
    if (!o.coverage.empty()) {
      RunStep(o.coverage, [&] {
        CheckMapExtension(o.coverage, true);
        if (IsTilePattern(o.coverage) != IsTilePattern(o.maps[0].out)) {
          throw std::runtime_error("the coverage mask is a tile set exactly when the first map's output is");
        }
      });
    }

    LoadMeshes(o.sourceMesh.c_str(), o.targetMesh.c_str());
    LogLine("load texture");
    {
      // Refused up front when the decoded tiles would not fit.
      std::vector<TileRunMap> admitted;
      for (const MapFiles& m : o.maps) admitted.push_back(TileRunMap{m.in, o.outWidth, o.outHeight});
      AdmitTileRun(admitted, sourceMesh.nV, sourceMesh.nF, targetMesh.nF);
    }
    for (int k = 0; k < count; ++k) {
      const MapFiles& m = o.maps[static_cast<std::size_t>(k)];
      Texture& t = textures[static_cast<std::size_t>(k)];
      LoadInput(t, m.in, o.wrap);
      if (IsTilePattern(m.out)) {
        tiled[tiledCount++] = &t;
      } else {
        whole[wholeCount++] = &t;
      }
    }
    TargetTiles tiles;
    if (tiledCount > 0) {
      RunStep(o.targetMesh, [&] { AssignFacesToTiles(targetMesh, tiles); });
      if (tiles.acrossBorder > 0) {
        std::fflush(stdout);
        std::fprintf(stderr,
                     "texshift: warning: %s: %lld faces cross a UV tile border; each is clipped to the "
                     "tile of its UV centre\n",
                     o.targetMesh.c_str(), static_cast<long long>(tiles.acrossBorder));
        std::fflush(stderr);
      }
    }
    const BatchSeeds seeds = o.seeded ? SeedBatches(o.seed) : DrawBatchSeeds();
    const double limit = MaxDistanceOf(o, sourceMesh);

    if (wholeCount > 0) {
      for (int i = 0; i < wholeCount; ++i) {
        Texture& t = *whole[i];
        if (o.outWidth > 0) RunStep(o.maps[static_cast<std::size_t>(&t - textures.data())].out, [&] { SizeResult(t, o.outWidth, o.outHeight); });
        t.wrapOutput = o.wrap;
      }
      RunStep(o.sourceMesh, [&] {
        LogLine("Texshift");
        if (o.method == Method::Texel) {
          // Repetition: every face is copied into the unit square as often
          // as it reaches into it.
          Mesh wrapped;
          std::vector<std::int32_t> from;
          if (o.wrap) MakeWrappedMesh(targetMesh, wrapped, from);
          TransferByTexels({sourceMesh, o.wrap ? wrapped : targetMesh, whole, wholeCount, limit});
        } else {
          ProgressLine progress;
          StartProgress(progress.bar, o.progress);
          MatchAndScatter({sourceMesh, targetMesh, seeds, whole, wholeCount, &targetUVBatches, &sourceUVBatches,
                           kFacesPerRange, limit, nullptr,
                           [&](std::int32_t done, std::int32_t total) { ShowProgress(progress.bar, done, total); }});
          EndProgress(progress.bar);
          FinishTexels(whole, wholeCount);
        }
        // The six classic operands keep the classic step labels.
        if (o.classicOperands) {
          LogLine("fill_in_texelsD");
          LogLine("fill_in_texelsS");
          LogLine("fill_in_texelsR");
        }
        PadTextures(whole, wholeCount, o.padding);
        LogLine("Done!");
      }, "transfer to " + o.targetMesh);
      for (int i = 0; i < wholeCount; ++i) {
        const std::size_t k = static_cast<std::size_t>(whole[i] - textures.data());
        written.push_back(WriteBeside(*whole[i], o.maps[k].out));
        if (k == 0 && !o.coverage.empty()) written.push_back(WriteCoverageBeside(*whole[i], o.coverage));
        ReleaseResult(*whole[i]);
      }
    }

    if (tiledCount > 0 && !tiles.numbers.empty()) {
      // The search over the source is built once for all tiles.
      SourceSearch search;
      CorrespondenceRun run;
      RunStep(o.sourceMesh, [&] { StartSourceSearch(sourceMesh, limit, search); }, "transfer to " + o.targetMesh);
      for (const std::int32_t tile : tiles.numbers) {
        const std::string number = std::to_string(tile);
        for (int i = 0; i < tiledCount; ++i) {
          const std::size_t k = static_cast<std::size_t>(tiled[i] - textures.data());
          RunStep(TilePath(o.maps[k].out, tile), [&] { SizeForTile(*tiled[i], o, tile); });
        }
        RunStep(o.sourceMesh, [&] {
          LogLine("Texshift tile ", number);
          if (o.method == Method::Texel) {
            Mesh tileMesh;
            MakeTileMesh(targetMesh, tiles, tile, tileMesh);
            TransferByTexels({sourceMesh, tileMesh, tiled, tiledCount, limit, &search});
          } else {
            ProgressLine progress;
            StartProgress(progress.bar, o.progress);
            StartCorrespondences(search, seeds, run);
            MatchAndScatterTile({sourceMesh, targetMesh, seeds, tiled, tiledCount, &targetUVBatches, &sourceUVBatches,
                                 kFacesPerRange, limit, &search,
                                 [&](std::int32_t done, std::int32_t total) { ShowProgress(progress.bar, done, total); }},
                                run, tiles.faceTile, tile);
            EndProgress(progress.bar);
            FinishTexels(tiled, tiledCount);
          }
          PadTextures(tiled, tiledCount, o.padding);
          LogLine("Done!");
        }, "transfer to " + o.targetMesh);
        for (int i = 0; i < tiledCount; ++i) {
          const std::size_t k = static_cast<std::size_t>(tiled[i] - textures.data());
          written.push_back(WriteBeside(*tiled[i], TilePath(o.maps[k].out, tile)));
          if (k == 0 && !o.coverage.empty()) {
            written.push_back(WriteCoverageBeside(*tiled[i], TilePath(o.coverage, tile)));
          }
        }
      }
    }

    // Every output is finished before any is put in place.
    for (const auto& pending : written) {
      RunStep(pending->finalPath, [&] { CommitReplacement(*pending); });
    }
  } catch (const StepFailure& failure) {
    ReportFailure(failure);
    return 1;
  }
  return 0;
}

}  // namespace texshift
