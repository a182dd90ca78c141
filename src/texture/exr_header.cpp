#include "texture/exr_header.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <ImfChannelList.h>
#include <ImfHeader.h>
#include <ImfPartType.h>
#include <ImfStdIO.h>
#include <ImfTileDescription.h>
#include <ImfVersion.h>
#include <openexr.h>
#include <sys/stat.h>

#include "common/input_file.hpp"

namespace texshift {
namespace {

constexpr std::int64_t kMaxTexels = std::numeric_limits<std::int32_t>::max();

// The core library reports details only through a callback, on the thread
// that hit the problem; the first message of a call is kept here.
thread_local std::string coreMessage;

void KeepCoreMessage(exr_const_context_t, exr_result_t, const char* msg) {
  if (coreMessage.empty() && msg) coreMessage = msg;
}

std::string CoreReason(exr_result_t code) {
  std::string reason = coreMessage.empty() ? exr_get_default_error_message(code) : coreMessage;
  for (char& c : reason) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return reason;
}

// Closes the context however the inspection ends.
struct Context {
  exr_context_t ctx = nullptr;
  ~Context() {
    if (ctx) exr_finish(&ctx);
  }
};

void Require(exr_result_t code) {
  if (code == EXR_ERR_SUCCESS) return;
  if (code == EXR_ERR_OUT_OF_MEMORY) throw std::bad_alloc();
  throw std::runtime_error(CoreReason(code));
}

// The headers as the full reader (Imf::RgbaInputFile) parses them: magic
// number and version field, then one header, or for a multi-part file
// headers up to the empty one that ends the list. Fills `version`.
std::vector<Imf::Header> ReadFullReaderHeaders(const char* fileName, int& version) {
  Imf::StdIFStream is(fileName);
  unsigned char field[8];
  is.read(reinterpret_cast<char*>(field), 8);
  if (!Imf::isImfMagic(reinterpret_cast<const char*>(field))) {
    throw std::runtime_error("not an OpenEXR file");
  }
  version = static_cast<int>(static_cast<std::uint32_t>(field[4]) |
                             static_cast<std::uint32_t>(field[5]) << 8 |
                             static_cast<std::uint32_t>(field[6]) << 16 |
                             static_cast<std::uint32_t>(field[7]) << 24);
  const bool multiPart = Imf::isMultiPart(version);
  std::vector<Imf::Header> headers;
  for (;;) {
    Imf::Header header;
    header.readFrom(is, version);
    if (multiPart && header.readsNothing()) break;
    headers.push_back(header);
    if (!multiPart) break;
  }
  return headers;
}

bool IsTiled(const Imf::Header& header, int version) {
  if (header.hasType()) return Imf::isTiled(header.type());
  return Imf::isTiled(version);
}

// Throws unless part `p` reads the same in both libraries in everything the
// full reader sizes its allocations by: storage, window, compression, tiling
// and channels. The checks below rely on the core library's figures, so the
// two must agree; a damaged header can make them part ways.
void RequireSameLayout(exr_const_context_t ctx, int p, const Imf::Header& header, int version) {
  const std::string where = "damaged header: part " + std::to_string(p) + " ";
  exr_storage_t storage = EXR_STORAGE_LAST_TYPE;
  Require(exr_get_storage(ctx, p, &storage));
  const bool deep = storage == EXR_STORAGE_DEEP_SCANLINE || storage == EXR_STORAGE_DEEP_TILED;
  const bool tiled = storage == EXR_STORAGE_TILED || storage == EXR_STORAGE_DEEP_TILED;
  const bool fullDeep = header.hasType() && Imf::isDeepData(header.type());
  if (deep != fullDeep || tiled != IsTiled(header, version)) {
    throw std::runtime_error(where + "storage reads differently");
  }

  exr_attr_box2i_t window{};
  Require(exr_get_data_window(ctx, p, &window));
  const Imath::Box2i& fullWindow = header.dataWindow();
  if (window.min.x != fullWindow.min.x || window.min.y != fullWindow.min.y ||
      window.max.x != fullWindow.max.x || window.max.y != fullWindow.max.y) {
    throw std::runtime_error(where + "data window reads differently");
  }

  exr_compression_t compression = EXR_COMPRESSION_LAST_TYPE;
  Require(exr_get_compression(ctx, p, &compression));
  if (static_cast<int>(compression) != static_cast<int>(header.compression())) {
    throw std::runtime_error(where + "compression reads differently");
  }

  if (tiled) {
    std::uint32_t xSize = 0, ySize = 0;
    exr_tile_level_mode_t level = EXR_TILE_LAST_TYPE;
    exr_tile_round_mode_t round = EXR_TILE_ROUND_LAST_TYPE;
    Require(exr_get_tile_descriptor(ctx, p, &xSize, &ySize, &level, &round));
    if (!header.hasTileDescription()) throw std::runtime_error(where + "tiling reads differently");
    const Imf::TileDescription& tiles = header.tileDescription();
    if (xSize != tiles.xSize || ySize != tiles.ySize || static_cast<int>(level) != tiles.mode ||
        static_cast<int>(round) != tiles.roundingMode) {
      throw std::runtime_error(where + "tiling reads differently");
    }
  }

  const exr_attr_chlist_t* channels = nullptr;
  Require(exr_get_channels(ctx, p, &channels));
  int i = 0;
  for (auto c = header.channels().begin(); c != header.channels().end(); ++c, ++i) {
    if (!channels || i >= channels->num_channels) break;
    const exr_attr_chlist_entry_t& e = channels->entries[i];
    const std::string name = e.name.str ? std::string(e.name.str, static_cast<std::size_t>(
                                                                      e.name.length > 0 ? e.name.length : 0))
                                        : std::string();
    if (name != c.name() || static_cast<int>(e.pixel_type) != static_cast<int>(c.channel().type) ||
        e.x_sampling != c.channel().xSampling || e.y_sampling != c.channel().ySampling) {
      throw std::runtime_error(where + "channel list reads differently");
    }
  }
  if (!channels || i != channels->num_channels) {
    throw std::runtime_error(where + "channel list reads differently");
  }
}

// Refuses a file with none of the channels the colour is read from (R, G, B
// or the luminance Y): the RGBA reader would fill the colour with zeros, a
// black texture that looks like a result. The reason names what it has.
// A tiled part read by scan lines is decoded a row of tiles at a time, into
// one buffer as wide as the data window (in whole tiles) and as tall as a
// tile: a tile height of millions would ask for gigabytes from a file of a
// few hundred bytes. Refuses rows beyond what the reader holds as one
// buffer (the same int limit its decompressors have).
void RequireTileRowsFit(const Imf::Header& header, int p) {
  const Imf::TileDescription& tiles = header.tileDescription();
  const Imath::Box2i& window = header.dataWindow();
  std::uint64_t pixelBytes = 0;
  for (Imf::ChannelList::ConstIterator c = header.channels().begin(); c != header.channels().end(); ++c) {
    pixelBytes += c.channel().type == Imf::HALF ? 2 : 4;
  }
  const std::uint64_t w = static_cast<std::uint64_t>(std::int64_t{window.max.x} - window.min.x + 1);
  const std::uint64_t tx = std::max<std::uint64_t>(1, tiles.xSize), ty = std::max<std::uint64_t>(1, tiles.ySize);
  const std::uint64_t rowBytes = (w + tx - 1) / tx * tx * ty * pixelBytes;
  if (rowBytes > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
    throw std::runtime_error("part " + std::to_string(p) + " has tiles of " + std::to_string(tiles.xSize) + " x " +
                             std::to_string(tiles.ySize) + " texels, whose rows of " + std::to_string(rowBytes) +
                             " bytes are more than the reader can decode");
  }
}

void RequireColour(const Imf::Header& header) {
  const Imf::ChannelList& channels = header.channels();
  for (const char* name : {"R", "G", "B", "Y"}) {
    if (channels.findChannel(name) != nullptr) return;
  }
  std::string has;
  for (auto it = channels.begin(); it != channels.end(); ++it) {
    has += (has.empty() ? "" : ", ") + std::string(it.name());
  }
  throw std::runtime_error("no R, G, B or Y channel (has " + (has.empty() ? std::string("none") : has) + ")");
}

}  // namespace

ExrLayout InspectExr(const char* fileName, bool needColour) {
  RequireRegularFile(fileName);
  coreMessage.clear();
  ExrLayout layout;
  struct stat st {};
  if (::stat(fileName, &st) != 0) throw std::runtime_error("cannot read the file's size");
  const std::int64_t fileSize = static_cast<std::int64_t>(st.st_size);

  exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
  init.error_handler_fn = &KeepCoreMessage;
  Context context;
  Require(exr_start_read(&context.ctx, fileName, &init));
  // The library may report a damaged header through the callback and still
  // return success, with defaults in place of what it could not parse.
  if (!coreMessage.empty()) throw std::runtime_error(CoreReason(EXR_ERR_UNKNOWN));

  int parts = 0;
  Require(exr_get_count(context.ctx, &parts));
  if (parts < 1) throw std::runtime_error("the file holds no image part");

  exr_attr_box2i_t window{};
  Require(exr_get_data_window(context.ctx, 0, &window));
  const std::int64_t w = std::int64_t{window.max.x} - window.min.x + 1;
  const std::int64_t h = std::int64_t{window.max.y} - window.min.y + 1;
  if (w < 1 || h < 1) throw std::runtime_error("empty data window");
  if (w > kMaxTexels || h > kMaxTexels || w * h > kMaxTexels) {
    throw std::runtime_error("data window of " + std::to_string(w) + " x " + std::to_string(h) +
                             " texels exceeds the limit of 2147483647 texels");
  }

  // Only now, with every size the core library read checked against the
  // file's length, is the full reader's header parser given the file.
  int version = 0;
  const std::vector<Imf::Header> headers = ReadFullReaderHeaders(fileName, version);
  if (headers.size() != static_cast<std::size_t>(parts)) {
    throw std::runtime_error("damaged header: the number of parts reads differently");
  }

  std::int64_t tableBytes = 0;
  for (int p = 0; p < parts; ++p) {
    RequireSameLayout(context.ctx, p, headers[static_cast<std::size_t>(p)], version);
    exr_storage_t storage = EXR_STORAGE_LAST_TYPE;
    Require(exr_get_storage(context.ctx, p, &storage));
    if (storage != EXR_STORAGE_SCANLINE && storage != EXR_STORAGE_TILED) {
      throw std::runtime_error("part " + std::to_string(p) +
                               " holds deep data, which is not a texture");
    }
    std::int32_t chunks = 0;
    Require(exr_get_chunk_count(context.ctx, p, &chunks));
    if (chunks < 0) throw std::runtime_error("invalid chunk count");
    tableBytes += 8 * static_cast<std::int64_t>(chunks);
    // The full reader decodes one chunk at a time into buffers of this size,
    // and its decompressors take sizes as int.
    std::uint64_t chunkBytes = 0;
    Require(exr_get_chunk_unpacked_size(context.ctx, p, &chunkBytes));
    if (p == 0) {
      layout.chunkBytes = chunkBytes;
      layout.chunks = chunks;
    }
    if (chunkBytes > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
      throw std::runtime_error("part " + std::to_string(p) + " has chunks of " +
                               std::to_string(chunkBytes) +
                               " bytes, more than the reader can decode");
    }
    if (storage == EXR_STORAGE_TILED) RequireTileRowsFit(headers[static_cast<std::size_t>(p)], p);
  }

  // Every chunk has an 8-byte entry in an offset table at the file's start;
  // a file too short for its tables is truncated or lies about its size, and
  // the reader would allocate the tables before noticing.
  if (tableBytes > fileSize) {
    throw std::runtime_error("truncated file: its chunk offset tables need " +
                             std::to_string(tableBytes) + " bytes but the file has " +
                             std::to_string(fileSize));
  }
  if (needColour) RequireColour(headers[0]);
  layout.width = static_cast<std::int32_t>(w);
  layout.height = static_cast<std::int32_t>(h);
  return layout;
}

}  // namespace texshift
