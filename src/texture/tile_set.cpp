/*
 * Joins the tiles of one UDIM set into a single Texture whose input planes hold the tiles end to
 * end. The inspect functions give each tile's size and channels without adding anything to a set,
 * and WidenTileChannels folds those layouts one by one into one that suits them all. ReadTile then
 * decodes a tile into a temporary Texture, checks it against the inspected size and layout, and
 * copies its planes into the tile's range. Tile index 0 has to be read first, because that call
 * lays out and allocates the set; the call for the last index makes the result planes.
 */
#include "texture/tile_set.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "common/quoted.hpp"
#include "texture/exr_channels.hpp"
#include "texture/exr_header.hpp"
#include "texture/image_file.hpp"
#include "texture/map_file.hpp"
#include "texture/udim.hpp"

namespace texshift {

TileSize InspectTile(const std::string& pattern, std::int32_t number) {
  const std::string path = TilePath(pattern, number);
  if (IsExrPath(path)) {
    const ExrLayout layout = InspectExr(path.c_str(), false);
    return TileSize{layout.width, layout.height};
  }
  const ImageLayout layout = InspectImage(path.c_str());
  return TileSize{layout.width, layout.height};
}

namespace {

// Whether a layout is grey or colour, with alpha or without, and so can be
// widened to another such layout.
struct PlainLayout {
  bool colour = false;
  bool alpha = false;
};

// An unnamed layout is judged by its count alone: 2 gives grey with alpha, 3 gives colour without.
// A named one must match a list in exactly this order, since SourceChannel later relies on alpha
// following the grey or colour channels. `plain` is left untouched when the answer is false.
bool IsPlain(const TileChannels& t, PlainLayout& plain) {
  if (t.names.empty()) {
    if (t.channels < 1 || t.channels > 4) return false;
    plain = PlainLayout{t.channels >= 3, t.channels % 2 == 0};
    return true;
  }
  static const std::vector<std::string> kNamed[4] = {{"Y"}, {"Y", "A"}, {"R", "G", "B"}, {"R", "G", "B", "A"}};
  for (int i = 0; i < 4; ++i) {
    if (t.names == kNamed[i]) {
      plain = PlainLayout{i >= 2, i % 2 == 1};
      return true;
    }
  }
  return false;
}

std::string Describe(const TileChannels& t) {
  if (t.names.empty()) {
    static const char* const kPlain[4] = {"grey", "grey + alpha", "RGB", "RGBA"};
    return t.channels >= 1 && t.channels <= 4 ? kPlain[t.channels - 1] : std::to_string(t.channels) + " channels";
  }
  // Names come from the file: quoted as every user value in an error line.
  std::string out;
  for (const std::string& name : t.names) out += (out.empty() ? "" : " ") + name;
  return Quoted(out);
}

// Ranks are spelled out because the enum's own values do not follow the widening order: Half is
// its first enumerator, yet ranks above both UInt8 and UInt16.
int Rank(SampleType t) {
  switch (t) {
    case SampleType::UInt8: return 0;
    case SampleType::UInt16: return 1;
    case SampleType::Half: return 2;
    case SampleType::Float: return 3;
    case SampleType::UInt32: return 4;
  }
  return 3;
}

// The channel of `tile` (layout `from`) that channel c of the set (layout
// `to`, its widening) reads, or -1 for an alpha the tile lacks (1).
int SourceChannel(const TileChannels& to, const TileChannels& from, int c) {
  // Identical layouts map straight through, which also covers named channel sets that are not
  // plain. Past this line both layouts must be plain, as WidenTileChannels ensures.
  if (to.channels == from.channels && to.names == from.names) return c;
  PlainLayout wide, own;
  IsPlain(to, wide);
  IsPlain(from, own);
  const int colour = wide.colour ? 3 : 1;
  // A grey tile feeds its one plane to all three colours. For an RGBA set, a grey + alpha tile
  // gives sources 0, 0, 0, 1 and a plain grey tile 0, 0, 0, -1.
  if (c < colour) return own.colour ? c : 0;
  return own.alpha ? (own.colour ? 3 : 1) : -1;
}

// Fills the tile fields and sizes the input planes of `set` for `channels`.
void StartSet(Texture& set, int channels, const std::vector<std::int32_t>& numbers, const std::vector<TileSize>& sizes) {
  std::int64_t total = 0;
  set.tileExtents.assign(numbers.size(), Texture::TileExtent{});
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    // Each start is the running texel total: tiles of 2x2 and 4x4 start at 0 and 4, and the planes
    // hold 20 texels.
    set.tileExtents[i] = Texture::TileExtent{sizes[i].width, sizes[i].height, total};
    total += static_cast<std::int64_t>(sizes[i].width) * sizes[i].height;
  }
  // Checked before any plane is allocated.
  if (total > std::numeric_limits<std::int32_t>::max()) {
    throw std::runtime_error("the tiles of the set hold more than 2,147,483,647 texels together");
  }
  // Comes before the InPlane calls below, which need the channel count and the planes beyond the
  // fourth.
  MakeChannelPlanes(set, channels);
  set.width = sizes[0].width;
  set.height = sizes[0].height;
  set.tileNumbers = numbers;
  std::fill(std::begin(set.tileSlot), std::end(set.tileSlot), static_cast<std::int16_t>(-1));
  for (std::size_t i = 0; i < numbers.size(); ++i) set.tileSlot[numbers[i] - kFirstTile] = static_cast<std::int16_t>(i);
  for (int c = 0; c < set.channels; ++c) set.InPlane(c).assign(static_cast<std::size_t>(total), 0.0f);
}

// Widens the sample types of `set` (layout `to`) by those of `tile` (layout
// `from`); the tile's first, into a set that has none yet, when `first`.
void WidenSamples(Texture& set, const Texture& tile, const TileChannels& to, const TileChannels& from, bool first) {
  set.sampleType = first ? tile.sampleType : WiderSample(set.sampleType, tile.sampleType);
  if (to.names.empty()) return;
  // UInt8 has the lowest rank, so the first tile's own types replace it in the loop below.
  if (first) set.channelTypes.assign(to.names.size(), SampleType::UInt8);
  for (int c = 0; c < set.channels; ++c) {
    const int src = SourceChannel(to, from, c);
    // An alpha the tile lacks is filled with ones and says nothing about the stored type.
    if (src < 0) continue;
    const SampleType own =
        static_cast<std::size_t>(src) < tile.channelTypes.size() ? tile.channelTypes[static_cast<std::size_t>(src)] : tile.sampleType;
    SampleType& type = set.channelTypes[static_cast<std::size_t>(c)];
    type = WiderSample(type, own);
  }
}

}  // namespace

TileChannels InspectTileChannels(const std::string& path, const MapFormat& format) {
  if (IsExrPath(path) && format.exrChannels) {
    const ExrChannelSet set = ExrChannelsOf(path.c_str(), format.layer);
    // A subsampled file is reported as three unnamed channels, the same layout as an EXR read the
    // classic way.
    if (set.subsampled) return TileChannels{3, {}};
    return TileChannels{static_cast<std::int32_t>(set.names.size()), set.names};
  }
  if (IsExrPath(path)) return TileChannels{3, {}};
  return TileChannels{InspectImage(path.c_str()).channels, {}};
}

void WidenTileChannels(TileChannels& set, const TileChannels& tile) {
  // Zero channels marks a set with no tile yet; the first layout is taken as it is, plain or not.
  if (set.channels == 0) {
    set = tile;
    return;
  }
  if (set.channels == tile.channels && set.names == tile.names) return;
  PlainLayout a, b;
  if (!IsPlain(set, a) || !IsPlain(tile, b)) {
    throw std::runtime_error("its channels (" + Describe(tile) + ") cannot be joined with those of the textures before it (" +
                             Describe(set) + "): only grey, grey + alpha, RGB and RGBA widen to one another");
  }
  // Colour and alpha are joined separately, so grey + alpha with RGB gives RGBA, a layout neither
  // tile had. One named side is enough to make the result named.
  const bool colour = a.colour || b.colour, alpha = a.alpha || b.alpha;
  const bool named = !set.names.empty() || !tile.names.empty();
  set.channels = (colour ? 3 : 1) + (alpha ? 1 : 0);
  set.names.clear();
  if (named) {
    set.names = colour ? std::vector<std::string>{"R", "G", "B"} : std::vector<std::string>{"Y"};
    if (alpha) set.names.push_back("A");
  }
}

// On equal rank `a` is kept.
SampleType WiderSample(SampleType a, SampleType b) { return Rank(b) > Rank(a) ? b : a; }

void ReadTile(Texture& set, std::size_t k, const std::vector<std::int32_t>& numbers,
              const std::vector<TileSize>& sizes, const std::string& path, const TileChannels* widened) {
  Texture tile;
  // Set before ReadMap, which decodes by it. `lean` stays false, so the tile's channels arrive as
  // floats in the planes copied below.
  tile.format = set.format;
  ReadMap(tile, path.c_str(), true);
  const TileChannels own{tile.channels, tile.channelNames};
  if (k == 0) {
    StartSet(set, widened != nullptr ? widened->channels : tile.channels, numbers, sizes);
    set.channelNames = widened != nullptr ? widened->names : tile.channelNames;
    // With no widened layout, the first tile's types stand for the whole set; otherwise
    // WidenSamples gathers them tile by tile.
    if (widened == nullptr) {
      set.channelTypes = tile.channelTypes;
      set.sampleType = tile.sampleType;
    }
  } else if (widened == nullptr && (tile.channels != set.channels || tile.channelNames != set.channelNames)) {
    throw std::runtime_error("tile has " + std::to_string(tile.channels) + " channels, but the set's first tile has " +
                             std::to_string(set.channels) + ": the tiles of one set must match");
  }
  const TileChannels to = widened != nullptr ? *widened : own;
  if (widened != nullptr) {
    // The file may have changed since its header was read.
    TileChannels check = to;
    // Widening the agreed layout by the tile's real one must change nothing. If RGB was agreed and
    // the file now decodes as RGBA, the result grows to four channels and the tile is refused.
    WidenTileChannels(check, own);
    if (check.channels != to.channels || check.names != to.names) {
      throw std::runtime_error("its channels (" + Describe(own) + ") are not those its header gave");
    }
    WidenSamples(set, tile, to, own, k == 0);
  }
  const Texture::TileExtent& extent = set.tileExtents[k];
  // The copy below writes as many texels as the tile really has, so a size other than the
  // inspected one would run into the next tile's range or past the end of the plane.
  if (tile.width != extent.width || tile.height != extent.height) {
    throw std::runtime_error("tile is " + std::to_string(tile.width) + "x" + std::to_string(tile.height) +
                             " but its header said " + std::to_string(extent.width) + "x" +
                             std::to_string(extent.height));
  }
  const auto at = set.tileExtents[k].start;
  for (int c = 0; c < set.channels; ++c) {
    auto into = set.InPlane(c).begin() + static_cast<std::ptrdiff_t>(at);
    const int src = SourceChannel(to, own, c);
    if (src < 0) {
      // A tile without alpha counts as fully opaque.
      std::fill(into, into + static_cast<std::ptrdiff_t>(tile.InPlane(0).size()), 1.0f);
      continue;
    }
    const Texture::Plane& from = tile.InPlane(src);
    std::copy(from.begin(), from.end(), into);
  }
  // The result planes wait until the last tile is in, so they take no memory while tiles are
  // decoded. They start at the first tile's size.
  if (k + 1 == numbers.size()) SizeResult(set, set.width, set.height);
}

}  // namespace texshift
