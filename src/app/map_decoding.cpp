#include <cstdint>
#include <string>
#include <vector>

#include "app/execution.hpp"
#include "app/normal_maps.hpp"
#include "app/step.hpp"
#include "common/log.hpp"
#include "common/quoted.hpp"
#include "texture/map_file.hpp"
#include "texture/normal_scale.hpp"
#include "texture/tile_set.hpp"
#include "texture/udim.hpp"

namespace texshift {
namespace {

// The tiles of an @NAME map: its materials' textures, tile 1001 + s the
// file of slot s. Textures that differ in channels or sample type are
// widened to one layout (ReadTile); a single-file result without --size
// takes the size of the largest texture, said in one log line.
void DecodeMaterialMap(Execution& x, int k, bool logged) {
  Texture& t = MapTexture(x, k);
  const MaterialInput& in = x.data.materials->maps[static_cast<std::size_t>(k)];
  std::vector<std::int32_t> numbers;
  std::vector<TileSize> sizes;
  TileChannels widened;
  // Each tile named as the user knows it (MaterialInput::subjects), never
  // as the temporary copy of an embedded image.
  for (std::size_t s = 0; s < in.files.size(); ++s) {
    numbers.push_back(kFirstTile + static_cast<std::int32_t>(s));
    RunStep(in.subjects[s], [&] {
      sizes.push_back(InspectTile(in.files[s], kFirstTile));
      WidenTileChannels(widened, InspectTileChannels(in.files[s], t.format));
    }, in.contexts[s]);
  }
  std::size_t largest = 0;
  for (std::size_t s = 0; s < in.files.size(); ++s) {
    const std::string& path = in.files[s];
    const bool embedded = in.subjects[s] != path;
    if (logged) LogLine(LoadLabel(path), embedded ? in.subjects[s] + ": " + in.contexts[s] : path);
    RunStep(in.subjects[s], [&] { ReadTile(t, s, numbers, sizes, path, &widened); }, in.contexts[s]);
    if (logged) LogLine("Done!");
    const auto texels = [&](std::size_t i) { return std::int64_t{sizes[i].width} * sizes[i].height; };
    if (texels(s) > texels(largest)) largest = s;
  }
  const std::string& out = Map(x, k).out;
  if (x.o.outWidth > 0 || IsTilePattern(out)) return;
  RunStep(out, [&] { SizeResult(t, sizes[largest].width, sizes[largest].height); });
  if (logged) {
    LogLine("Size ", out + " " + std::to_string(sizes[largest].width) + "x" + std::to_string(sizes[largest].height) +
                         ": the largest texture, material \"" + Quoted(in.materialNames[largest]) + "\"");
  }
}

// Reads map k's input, a file or every tile of a set; tiles print their
// load lines as they are read when `logged`.
void ReadMapInput(Execution& x, int k, bool logged, bool useTeam) {
  Texture& t = MapTexture(x, k);
  const std::string& in = Map(x, k).in;
  t.format = MapFormatOf(x.o, k);
  if (IsMaterialInput(x.o, in)) {
    DecodeMaterialMap(x, k, logged);
    return;
  }
  if (!IsTilePattern(in)) {
    // Read only through the methods, which make the result planes. Normal
    // maps are decoded to vectors in their float planes first, so they are
    // read whole. A colour map's EXR channels are linear and read as stored,
    // so they too may stay halves.
    t.lean = !IsNormalKind(KindOf(x.o, k));
    RunStep(in, [&] { ReadMap(t, in.c_str(), useTeam); });
    // Repetition over UV space is a property of the file's texels.
    const std::size_t i = static_cast<std::size_t>(k);
    t.wrapIn = i < x.data.inputWrap.size() ? x.data.inputWrap[i] : x.o.wrap ? RepeatBoth() : ClampBoth();
    return;
  }
  std::vector<std::int32_t> numbers;
  std::vector<TileSize> sizes;
  RunStep(in, [&] { numbers = FindTiles(in); });
  for (const std::int32_t number : numbers) {
    RunStep(TilePath(in, number), [&] { sizes.push_back(InspectTile(in, number)); });
  }
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    const std::string path = TilePath(in, numbers[i]);
    if (logged) LogLine(LoadLabel(path), path);
    RunStep(path, [&] { ReadTile(t, i, numbers, sizes, path); });
    if (logged) LogLine("Done!");
  }
}

}  // namespace

// Reads map k's input (ReadMapInput; a colour map's sRGB samples come out
// in linear light, as its format says); a normal map's values then become
// unit vectors.
void DecodeMap(Execution& x, int k, bool logged, bool useTeam) {
  ReadMapInput(x, k, logged, useTeam);
  if (!IsNormalKind(KindOf(x.o, k))) return;
  RunStep(Map(x, k).in, [&] {
    x.normalIn[static_cast<std::size_t>(k)] = DecodeNormalInput(MapTexture(x, k), x.o.normalY, useTeam);
    // A glTF normal texture's scale belongs to its vectors: applied once
    // read, so the output (whose scale an asset gives as 1) holds them.
    if (KindOf(x.o, k) == MapKind::TangentNormal && IsMaterialInput(x.o, Map(x, k).in) && x.data.materials != nullptr) {
      ScaleNormalTiles(MapTexture(x, k), x.data.materials->maps[static_cast<std::size_t>(k)].normalScales);
    }
  });
}

}  // namespace texshift
