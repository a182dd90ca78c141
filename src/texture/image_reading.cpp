#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <OpenImageIO/imageio.h>
#include <half.h>
#include <sys/stat.h>

#include "common/input_file.hpp"
#include "texture/image_codec_parts.hpp"
#include "texture/quiet_libpng.hpp"
#include "texture/sample_values.hpp"

namespace texshift {
namespace image_codec {
namespace {

constexpr std::int64_t kMaxTexels = std::numeric_limits<std::int32_t>::max();

// Sample type of a file's data: what writing it back needs.
SampleType SampleTypeOf(OIIO::TypeDesc format) {
  switch (format.basetype) {
    case OIIO::TypeDesc::UINT8: return SampleType::UInt8;
    case OIIO::TypeDesc::UINT16: return SampleType::UInt16;
    case OIIO::TypeDesc::HALF: return SampleType::Half;
    default: return SampleType::Float;
  }
}

std::int64_t FileSize(const char* fileName) {
  struct stat st {};
  if (::stat(fileName, &st) != 0) throw std::runtime_error("cannot read the file's size");
  return static_cast<std::int64_t>(st.st_size);
}

// Reads `count` bytes at `offset` of the file; false if it is shorter.
bool ReadBytes(const char* fileName, long offset, unsigned char* out, std::size_t count) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(fileName, "rb"), &std::fclose);
  return f && std::fseek(f.get(), offset, SEEK_SET) == 0 && std::fread(out, 1, count, f.get()) == count;
}

// The most texels one byte of a file of this format and compression can
// describe, or 0 where the format sets no such bound (JPEG's entropy coding
// with runs of empty blocks, LZW, Radiance's run-length schemes, ...).
// Every layout of these formats spends at least one bit on a texel when
// uncompressed; deflate expands a byte at most 1032-fold, PackBits and the
// TGA run-length scheme at most 128-fold (two bytes for up to 128 texels).
std::int64_t TexelsPerByte(const std::string& format, const OIIO::ImageSpec& spec,
                           const char* fileName) {
  const std::string compression = spec.get_string_attribute("compression");
  if (format == "png") return 8 * 1032;
  if (format == "tiff") {
    if (compression == "none") return 8;
    if (compression == "zip" || compression == "deflate") return 8 * 1032;
    if (compression == "packbits") return 8 * 128;
    return 0;
  }
  if (format == "targa") return compression.empty() ? 8 : 128;
  if (format == "bmp") {
    // The header's compression field (offset 30): 0 plain, 3 bit fields;
    // the run-length kinds can skip texels, so they set no bound.
    unsigned char field[4];
    if (!ReadBytes(fileName, 30, field, 4)) return 0;
    const unsigned kind = field[0] | field[1] << 8 | field[2] << 16 | static_cast<unsigned>(field[3]) << 24;
    return kind == 0 || kind == 3 ? 8 : 0;
  }
  return 0;
}

// Walks the chunks of a PNG file: each is a 4-byte big-endian length, a
// 4-byte type, the data and a 4-byte checksum, the last of type IEND. A file
// that ends before its IEND chunk is refused here: libpng would find out
// only while decoding, through a read callback of OpenImageIO's that
// unwinds past memory it still holds.
void RequireCompletePng(const char* fileName) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(fileName, "rb"), &std::fclose);
  if (!f) throw std::runtime_error("cannot open the file");
  const std::int64_t size = FileSize(fileName);
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  unsigned char head[8];
  // Not a PNG at all: the reader says so.
  if (std::fread(head, 1, 8, f.get()) != 8 || std::memcmp(head, kSignature, 8) != 0) return;
  std::int64_t at = 8;
  for (;;) {
    if (at + 12 > size || std::fseek(f.get(), static_cast<long>(at), SEEK_SET) != 0 ||
        std::fread(head, 1, 8, f.get()) != 8) {
      throw std::runtime_error("truncated file: it ends before the PNG end chunk");
    }
    const std::int64_t length = std::int64_t{head[0]} << 24 | head[1] << 16 | head[2] << 8 | head[3];
    at += 12 + length;
    if (at > size) throw std::runtime_error("truncated file: a PNG chunk runs past the end of the file");
    if (std::memcmp(head + 4, "IEND", 4) == 0) return;
  }
}

// Refuses, before any texel is allocated, an image the tool cannot carry or
// whose header declares more than the file could possibly hold.
void VetHeader(const std::string& format, const OIIO::ImageSpec& spec, const char* fileName) {
  if (spec.deep) throw std::runtime_error("deep images are not textures");
  if (spec.depth != 1 || spec.z != 0) throw std::runtime_error("volume images are not textures");
  if (spec.nchannels < 1 || spec.nchannels > 4) {
    throw std::runtime_error("the image has " + std::to_string(spec.nchannels) +
                             " channels; textures have 1 to 4 (grey, grey + alpha, RGB, RGBA)");
  }
  const std::int64_t w = spec.width, h = spec.height;
  if (w < 1 || h < 1) throw std::runtime_error("empty image");
  if (w > kMaxTexels || h > kMaxTexels || w * h > kMaxTexels) {
    throw std::runtime_error("image of " + std::to_string(w) + " x " + std::to_string(h) +
                             " texels exceeds the limit of 2147483647 texels");
  }
  const std::int64_t perByte = TexelsPerByte(format, spec, fileName);
  if (perByte > 0) {
    const std::int64_t size = FileSize(fileName);
    if ((w * h + perByte - 1) / perByte > size) {
      throw std::runtime_error("truncated file: " + std::to_string(size) + " bytes cannot hold an image of " +
                               std::to_string(w) + " x " + std::to_string(h) + " texels");
    }
  }
}

// Opens `fileName` with the reader of its extension's format (that one only:
// a file named .png is decoded as PNG or not at all) and vets its header.
// Fills `spec` with the first image's description.
std::unique_ptr<OIIO::ImageInput> OpenVetted(const char* fileName, OIIO::ImageSpec& spec) {
  RequireRegularFile(fileName);
  const std::string format = RequireFormat(fileName);
  QuietLibpngErrors();
  TakeGlobalError();
  if (format == "png") RequireCompletePng(fileName);
  auto in = OIIO::ImageInput::create(format);
  if (!in) throw std::runtime_error(FirstLine(TakeGlobalError(), "no reader for the format"));
  in->threads(1);
  OIIO::ImageSpec config;
  // Alpha is data: keep colour as stored rather than premultiplied by it.
  config.attribute("oiio:UnassociatedAlpha", 1);
  if (!in->open(fileName, spec, config)) {
    throw std::runtime_error("cannot read the image: " + FirstLine(TakeError(*in), "unknown failure"));
  }
  VetHeader(format, spec, fileName);
  return in;
}

// Gives `texture` the size, channels and sample type of the image `spec`
// describes, its input, accumulation and weight planes zeroed.
void SizeInput(Texture& texture, const OIIO::ImageSpec& spec) {
  texture.width = texture.outWidth = spec.width;
  texture.height = texture.outHeight = spec.height;
  texture.channels = spec.nchannels;
  texture.sampleType = SampleTypeOf(spec.format);
  const std::size_t n = static_cast<std::size_t>(spec.width) * static_cast<std::size_t>(spec.height);
  for (int c = 0; c < spec.nchannels; ++c) {
    texture.InPlane(c).assign(n, 0.0f);
    texture.AccPlane(c).assign(n, 0.0f);
  }
  texture.weight.assign(n, 0.0f);
}

// For 8- and 16-bit integer samples, the float of each stored value k:
// k / 255 or k / 65535 (the float nearest to that quotient), or with
// `linear` the linear light of that sRGB-encoded value (LinearValue); empty
// for other types.
std::vector<float> UnitTable(OIIO::TypeDesc::BASETYPE base, bool linear) {
  std::vector<float> unit;
  if (base == OIIO::TypeDesc::UINT8 || base == OIIO::TypeDesc::UINT16) {
    const std::size_t levels = base == OIIO::TypeDesc::UINT8 ? 256 : 65536;
    const double max = static_cast<double>(levels - 1);
    unit.resize(levels);
    for (std::size_t k = 0; k < levels; ++k) {
      const auto stored = static_cast<std::uint32_t>(k);
      unit[k] = linear ? LinearValue(stored, max) : UnitValue(stored, max);
    }
  }
  return unit;
}

// Sample `s` of a block fetched as `base` (8- or 16-bit integers, halves or
// floats) as a float: integers through `table` (one entry per level), floats
// decoded from sRGB when `decodeFloat`.
inline float FetchedValue(const unsigned char* data, std::size_t s, OIIO::TypeDesc::BASETYPE base, const float* table,
                          bool decodeFloat) {
  if (base == OIIO::TypeDesc::UINT8) return table[data[s]];
  if (base == OIIO::TypeDesc::FLOAT) {
    float v;
    std::memcpy(&v, data + 4 * s, 4);
    return decodeFloat ? static_cast<float>(SrgbToLinear(v)) : v;
  }
  std::uint16_t k;
  std::memcpy(&k, data + 2 * s, 2);
  if (base == OIIO::TypeDesc::UINT16) return table[k];
  half h;
  h.setBits(k);
  return static_cast<float>(h);
}

}  // namespace

ImageLayout Inspect(const char* fileName) {
  OIIO::ImageSpec spec;
  auto in = OpenVetted(fileName, spec);
  in->close();
  TakeError(*in);
  return ImageLayout{spec.width, spec.height, spec.nchannels};
}

void Read(Texture& texture, const char* fileName, bool useTeam) {
  OIIO::ImageSpec spec;
  auto in = OpenVetted(fileName, spec);

  const std::int32_t W = spec.width, H = spec.height, nc = spec.nchannels;
  SizeInput(texture, spec);

  // Decoded a block of rows at a time (whole tile rows for tiled files) and
  // spread over the planes, so no second copy of the image is held. Samples
  // of the common types are fetched as they are stored, which lets the
  // library decode straight into the block: 8- and 16-bit integers k become
  // k / 255 and k / 65535 here (each the float nearest to that quotient),
  // half floats become floats. The library converts other types to float.
  const OIIO::TypeDesc::BASETYPE base = static_cast<OIIO::TypeDesc::BASETYPE>(spec.format.basetype);
  const bool asStored = spec.channelformats.empty() &&
                        (base == OIIO::TypeDesc::UINT8 || base == OIIO::TypeDesc::UINT16 ||
                         base == OIIO::TypeDesc::HALF || base == OIIO::TypeDesc::FLOAT);
  const OIIO::TypeDesc fetched = asStored ? OIIO::TypeDesc(base) : OIIO::TypeDesc(OIIO::TypeDesc::FLOAT);
  const OIIO::TypeDesc::BASETYPE fetchedBase = static_cast<OIIO::TypeDesc::BASETYPE>(fetched.basetype);
  // A colour map's 8- and 16-bit colour channels are decoded from sRGB to
  // linear light here, through a table of their own when fetched as stored;
  // an alpha and float samples stay as stored.
  const bool decode = texture.format.srgb &&
                      (texture.sampleType == SampleType::UInt8 || texture.sampleType == SampleType::UInt16);
  const std::vector<float> unit = UnitTable(fetchedBase, false);
  const std::vector<float> linear = UnitTable(decode ? fetchedBase : OIIO::TypeDesc::FLOAT, true);
  const float* tables[4] = {};
  bool decodeFloats[4] = {};
  for (int c = 0; c < nc; ++c) {
    const bool colour = decode && !IsAlphaChannel(nc, c);
    tables[c] = colour && !linear.empty() ? linear.data() : unit.data();
    decodeFloats[c] = colour && linear.empty();
  }
  const bool tiled = spec.tile_width > 0;
  const std::int32_t rows = tiled ? std::max(1, spec.tile_height) : BlockRows(W);
  const std::size_t sampleBytes = fetched.size();
  std::vector<unsigned char> block(static_cast<std::size_t>(std::min(rows, H)) * static_cast<std::size_t>(W) *
                                   static_cast<std::size_t>(nc) * sampleBytes);
  float* planes[4] = {};
  for (int c = 0; c < nc; ++c) planes[c] = texture.InPlane(c).data();
  for (std::int32_t y0 = 0; y0 < H; y0 += rows) {
    const std::int32_t y1 = std::min(H, y0 + rows);
    // Native samples are asked for as such (type unknown), so that the
    // library reads them straight into the block with no buffer of its own.
    const OIIO::TypeDesc asked = asStored ? OIIO::TypeDesc(OIIO::TypeDesc::UNKNOWN) : fetched;
    const bool ok = tiled ? in->read_tiles(0, 0, spec.x, spec.x + W, spec.y + y0, spec.y + y1, spec.z,
                                           spec.z + 1, 0, nc, asked, block.data())
                          : in->read_scanlines(0, 0, spec.y + y0, spec.y + y1, spec.z, 0, nc, asked,
                                               block.data());
    if (!ok) throw std::runtime_error("cannot read the image: " + FirstLine(TakeError(*in), "damaged file"));
    const unsigned char* data = block.data();
#pragma omp parallel for schedule(static) if (useTeam)
    for (std::int32_t y = y0; y < y1; ++y) {
      const std::size_t row = static_cast<std::size_t>(y - y0) * static_cast<std::size_t>(W) * nc;
      for (std::int32_t x = 0; x < W; ++x) {
        const std::int32_t i = x + y * W;
        for (int c = 0; c < nc; ++c) {
          const std::size_t s = row + static_cast<std::size_t>(x) * nc + c;
          planes[c][i] = FetchedValue(data, s, fetchedBase, tables[c], decodeFloats[c]);
        }
      }
    }
  }
  // Some decoders report damage (a JPEG cut short, say) and still deliver
  // an image, filled with grey where data was missing: that is a failure.
  if (in->has_error()) {
    throw std::runtime_error("cannot read the image: " + FirstLine(TakeError(*in), "damaged file"));
  }
  in->close();
  TakeError(*in);
}

}  // namespace image_codec
}  // namespace texshift
