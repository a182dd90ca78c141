#include "texture/image_codec.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>
#include <half.h>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/input_file.hpp"
#include "common/output_file.hpp"
#include "texture/image_formats.hpp"
#include "texture/quiet_libpng.hpp"
#include "texture/sample_values.hpp"

namespace texshift {
namespace {

constexpr std::int64_t kMaxTexels = std::numeric_limits<std::int32_t>::max();

const char* RequireFormat(const std::string& path) {
  const char* name = ImageFormatName(path);
  if (!name) throw std::runtime_error(UnknownExtensionReason(path));
  return name;
}

// A library message fit for one line: its first line, or `fallback`.
std::string FirstLine(const std::string& message, const char* fallback) {
  std::string line = message.substr(0, message.find('\n'));
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
  return line.empty() ? fallback : line;
}

// Takes (and so clears) the messages OpenImageIO keeps for the calling
// thread, so that none is left over for a later call to report.
std::string TakeGlobalError() { return OIIO::geterror(true); }

template <typename Io>
std::string TakeError(Io& io) {
  std::string message = io.geterror(true);
  TakeGlobalError();
  return message;
}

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

// Rows per block of decoding and encoding: enough for the libraries to work
// in long runs, small enough to keep the interleaved buffer modest.
std::int32_t BlockRows(std::int32_t width) {
  return std::max<std::int32_t>(1, std::min<std::int32_t>(256, (1 << 22) / std::max(1, width)));
}

// ---- writing

// How the planes map to the file's channels: file channel k takes plane
// source[k]. HDR and JPEG cannot hold every layout.
struct Layout {
  int channels = 0;
  int source[4] = {0, 1, 2, 3};
  bool alpha = false;  // the last file channel is an alpha
  OIIO::TypeDesc type = OIIO::TypeDesc::UINT8;
};

OIIO::TypeDesc TypeFor(const std::string& format, SampleType sample) {
  if (format == "jpeg" || format == "targa" || format == "bmp") return OIIO::TypeDesc::UINT8;
  if (format == "hdr") return OIIO::TypeDesc::FLOAT;
  if (format == "png") return sample == SampleType::UInt8 ? OIIO::TypeDesc::UINT8 : OIIO::TypeDesc::UINT16;
  switch (sample) {  // TIFF holds them all
    case SampleType::UInt8: return OIIO::TypeDesc::UINT8;
    case SampleType::UInt16: return OIIO::TypeDesc::UINT16;
    case SampleType::Half: return OIIO::TypeDesc::HALF;
    case SampleType::Float:
    case SampleType::UInt32: break;
  }
  return OIIO::TypeDesc::FLOAT;
}

Layout LayoutFor(const std::string& format, int channels, SampleType sample) {
  Layout layout;
  layout.type = TypeFor(format, sample);
  layout.channels = channels;
  layout.alpha = channels == 2 || channels == 4;
  if (format == "jpeg" && layout.alpha) {  // no alpha: drop it
    layout.channels = channels - 1;
    layout.alpha = false;
  } else if (format == "hdr") {  // RGB only
    layout.channels = 3;
    layout.alpha = false;
    if (channels < 3) layout.source[1] = layout.source[2] = 0;
  } else if (format == "bmp" && channels == 2) {  // no grey + alpha: RGBA
    layout.channels = 4;
    layout.source[1] = layout.source[2] = 0;
    layout.source[3] = 1;
  }
  return layout;
}

OIIO::ImageSpec SpecFor(const Layout& layout, std::int32_t width, std::int32_t height) {
  OIIO::ImageSpec spec(width, height, layout.channels, layout.type);
  static const char* const kNames[4][4] = {
      {"Y"}, {"Y", "A"}, {"R", "G", "B"}, {"R", "G", "B", "A"}};
  spec.channelnames.assign(kNames[layout.channels - 1], kNames[layout.channels - 1] + layout.channels);
  spec.alpha_channel = layout.alpha ? layout.channels - 1 : -1;
  // The alpha is data like any other channel: not to be un-premultiplied.
  if (layout.alpha) spec.attribute("oiio:UnassociatedAlpha", 1);
  if (layout.type == OIIO::TypeDesc::HALF) spec.attribute("tiff:half", 1);
  return spec;
}

// OpenImageIO's writers write through this proxy into an OutputFile, which
// keeps every failure for the caller to find once the writer is done: the
// PNG, TGA and BMP writers do not all check what they write, and the JPEG
// writer's codec ends the process on a failed write (its standard error
// handler exits). Writes are reported done, so no writer takes that path.
struct ProxyOutput : OIIO::Filesystem::IOProxy {
  OutputFile& out;
  explicit ProxyOutput(OutputFile& file) : IOProxy(file.name, Write), out(file) {}
  const char* proxytype() const override { return "texshift"; }
  std::int64_t tell() override { return out.position; }
  bool seek(std::int64_t offset) override {
    out.position = offset;
    return true;
  }
  std::size_t write(const void* buf, std::size_t size) override {
    WriteOutput(out, buf, size);
    return size;
  }
  std::size_t pwrite(const void* buf, std::size_t size, std::int64_t offset) override {
    const std::int64_t at = out.position;
    out.position = offset;
    WriteOutput(out, buf, size);
    out.position = at;
    return size;
  }
  std::size_t read(void* buf, std::size_t size) override {
    const std::size_t got = ReadOutput(out, buf, size, out.position);
    out.position += static_cast<std::int64_t>(got);
    return got;
  }
  std::size_t pread(void* buf, std::size_t size, std::int64_t offset) override {
    return ReadOutput(out, buf, size, offset);
  }
  std::size_t size() const override { return static_cast<std::size_t>(OutputSize(out)); }
};

// Has the complete file at `path` reach the disk; throws when it cannot.
void SyncFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const bool ok = fd >= 0 && ::fsync(fd) == 0;
  const int error = errno;
  if (fd >= 0) ::close(fd);
  if (!ok) throw std::runtime_error(std::string("cannot write: ") + std::strerror(error));
}

// Fills `block` with rows [y0, y1) of an image `width` texels wide whose
// channel k of texel i is fetch(layout.source[k], i), converted to
// layout.type: integers rounded here, halves converted with the rounding of
// the EXR path, floats as they are.
template <typename Fetch>
void ConvertRows(const Layout& layout, std::int32_t width, std::int32_t y0, std::int32_t y1,
                 unsigned char* data, bool useTeam, const Fetch& fetch) {
  const int nc = layout.channels;
  const auto base = static_cast<OIIO::TypeDesc::BASETYPE>(layout.type.basetype);
  const std::size_t bytes = layout.type.size();
  const std::size_t W = static_cast<std::size_t>(width);
#pragma omp parallel for schedule(static) if (useTeam)
  for (std::int32_t y = y0; y < y1; ++y) {
    for (std::size_t x = 0; x < W; ++x) {
      const std::size_t i = x + static_cast<std::size_t>(y) * W;
      const std::size_t at = (static_cast<std::size_t>(y - y0) * W + x) * nc;
      for (int k = 0; k < nc; ++k) {
        const float v = fetch(layout.source[k], i);
        unsigned char* sample = data + (at + k) * bytes;
        if (base == OIIO::TypeDesc::UINT8) {
          *sample = QuantiseSample<std::uint8_t>(v, 255.0);
        } else if (base == OIIO::TypeDesc::UINT16) {
          const std::uint16_t q = QuantiseSample<std::uint16_t>(v, 65535.0);
          std::memcpy(sample, &q, 2);
        } else if (base == OIIO::TypeDesc::HALF) {
          const std::uint16_t h = half(v).bits();
          std::memcpy(sample, &h, 2);
        } else {
          std::memcpy(sample, &v, 4);
        }
      }
    }
  }
}

// The size of each level of an image: one for a plain image, the whole MIP
// chain for a tiled one.
struct LevelSize {
  std::int32_t width, height;
};

constexpr int kTileSize = 64;

// Writes an image of `layout` with one level per entry of `sizes` (more
// than one: tiled, kTileSize square, as a MIP chain); channel k of texel i
// of level l is fetch(l, layout.source[k], i), a float (integer types: in
// [0, 1]).
template <typename Fetch>
void WriteLayout(const std::string& format, const Layout& layout, const std::vector<LevelSize>& sizes,
                 const PendingFile& pending, bool useTeam, Fetch fetch) {
  auto out = OIIO::ImageOutput::create(format);
  if (!out) throw std::runtime_error(FirstLine(TakeGlobalError(), "no writer for the format"));
  out->threads(1);
  // A MIP chain goes to the file by its path: the TIFF writer links each
  // level's directory to the one before by reading the file back, which it
  // does not do through a proxy. Its writes are checked as it makes them,
  // and the file is synced once complete.
  const bool tiled = sizes.size() > 1;
  OutputFile file;
  std::unique_ptr<ProxyOutput> proxy;
  if (!tiled) {
    OpenOutput(pending.writePath, pending.finalPath, file);
    proxy = std::make_unique<ProxyOutput>(file);
  }
  const auto fail = [&out] {
    return std::runtime_error("cannot write the image: " + FirstLine(TakeError(*out), "unknown failure"));
  };
  for (std::size_t l = 0; l < sizes.size(); ++l) {
    const std::int32_t width = sizes[l].width, height = sizes[l].height;
    OIIO::ImageSpec spec = SpecFor(layout, width, height);
    OIIO::Filesystem::IOProxy* proxyPointer = proxy.get();
    if (proxy) spec.attribute("oiio:ioproxy", OIIO::TypeDesc::PTR, &proxyPointer);
    // The TIFF writer stamps the current time into a file unless a DateTime is
    // given; a null one is given and not written, so that the same results
    // make the same bytes (a seeded run is reproducible file for file).
    if (format == "tiff") {
      const char* noTime = nullptr;
      spec.attribute("DateTime", OIIO::TypeDesc::STRING, &noTime);
    }
    if (tiled) {
      spec.tile_width = spec.tile_height = kTileSize;
      spec.tile_depth = 1;
      // What texture caches look for in a MIP-mapped TIFF.
      spec.attribute("textureformat", "Plain Texture");
      spec.attribute("wrapmodes", "black,black");
    }
    // The TIFF writer stores MIP levels as further directories of the file
    // (appended as subimages); a file marked as a texture reads them back
    // as the levels of its one image.
    const auto mode = l == 0 ? OIIO::ImageOutput::Create : OIIO::ImageOutput::AppendSubimage;
    if (!out->open(pending.writePath, spec, mode)) throw fail();
    // Handed over as stored, a block of rows (a row of tiles) at a time, so
    // that the library writes the block as it is.
    const std::int32_t rows = tiled ? kTileSize : BlockRows(width);
    std::vector<unsigned char> block(static_cast<std::size_t>(std::min(rows, height)) *
                                     static_cast<std::size_t>(width) * layout.channels * layout.type.size());
    for (std::int32_t y0 = 0; y0 < height; y0 += rows) {
      const std::int32_t y1 = std::min(height, y0 + rows);
      ConvertRows(layout, width, y0, y1, block.data(), useTeam,
                  [&](int c, std::size_t i) { return fetch(l, c, i); });
      const bool ok = tiled ? out->write_tiles(0, width, y0, y1, 0, 1, layout.type, block.data())
                            : out->write_scanlines(y0, y1, 0, layout.type, block.data());
      if (!ok) throw fail();
    }
  }
  if (!out->close()) throw fail();
  // A complete file may still leave a message behind (the TIFF writer's
  // metadata directory, say); it is not a failure.
  TakeError(*out);
  out.reset();
  if (proxy) {
    FinishOutput(file);
  } else {
    SyncFile(pending.writePath);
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
// k / 255 or k / 65535 (the float nearest to that quotient); empty for other
// types.
std::vector<float> UnitTable(OIIO::TypeDesc::BASETYPE base) {
  std::vector<float> unit;
  if (base == OIIO::TypeDesc::UINT8 || base == OIIO::TypeDesc::UINT16) {
    const std::size_t levels = base == OIIO::TypeDesc::UINT8 ? 256 : 65536;
    unit.resize(levels);
    for (std::size_t k = 0; k < levels; ++k) {
      unit[k] = UnitValue(static_cast<std::uint32_t>(k), static_cast<double>(levels - 1));
    }
  }
  return unit;
}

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
  const std::vector<float> unit = UnitTable(fetchedBase);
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
    const float* table = unit.data();
#pragma omp parallel for schedule(static) if (useTeam)
    for (std::int32_t y = y0; y < y1; ++y) {
      const std::size_t row = static_cast<std::size_t>(y - y0) * static_cast<std::size_t>(W) * nc;
      for (std::int32_t x = 0; x < W; ++x) {
        const std::int32_t i = x + y * W;
        for (int c = 0; c < nc; ++c) {
          const std::size_t s = row + static_cast<std::size_t>(x) * nc + c;
          float v;
          if (fetchedBase == OIIO::TypeDesc::UINT8) {
            v = table[data[s]];
          } else if (fetchedBase == OIIO::TypeDesc::FLOAT) {
            std::memcpy(&v, data + 4 * s, 4);
          } else {
            std::uint16_t k;
            std::memcpy(&k, data + 2 * s, 2);
            if (fetchedBase == OIIO::TypeDesc::UINT16) {
              v = table[k];
            } else {
              half h;
              h.setBits(k);
              v = static_cast<float>(h);
            }
          }
          planes[c][i] = v;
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

void Encode(const Texture& texture, const PendingFile& pending, bool useTeam) {
  const std::string format = RequireFormat(pending.finalPath);
  QuietLibpngErrors();
  TakeGlobalError();
  const Layout layout = LayoutFor(format, texture.channels, texture.sampleType);
  const float* planes[4] = {texture.accR.data(), texture.accG.data(), texture.accB.data(),
                            texture.accA.data()};
  WriteLayout(format, layout, {LevelSize{texture.outWidth, texture.outHeight}}, pending, useTeam,
              [&](std::size_t, int c, std::size_t i) { return planes[c][i]; });
}

void EncodeCoverage(const Texture& texture, const PendingFile& pending, bool useTeam) {
  const std::string format = RequireFormat(pending.finalPath);
  QuietLibpngErrors();
  TakeGlobalError();
  const Layout layout = LayoutFor(format, 1, SampleType::UInt8);
  const float* weight = texture.weight.data();
  WriteLayout(format, layout, {LevelSize{texture.outWidth, texture.outHeight}}, pending, useTeam,
              [&](std::size_t, int, std::size_t i) { return static_cast<double>(weight[i]) > 0.001 ? 1.0f : 0.0f; });
}

void EncodeLevels(const Texture& texture, const MipLevel* levels, int count, const PendingFile& pending,
                  bool useTeam) {
  const std::string format = RequireFormat(pending.finalPath);
  if (format != "tiff") throw std::runtime_error("only TIFF and EXR outputs hold MIP levels");
  TakeGlobalError();
  const Layout layout = LayoutFor(format, texture.channels, texture.sampleType);
  std::vector<LevelSize> sizes = {LevelSize{texture.outWidth, texture.outHeight}};
  // Level 0 is the result; level l > 0 is levels[l - 1].
  std::vector<std::vector<const float*>> planes(1);
  for (int c = 0; c < texture.channels; ++c) planes[0].push_back(const_cast<Texture&>(texture).AccPlane(c).data());
  for (int l = 0; l < count; ++l) {
    sizes.push_back(LevelSize{levels[l].width, levels[l].height});
    planes.emplace_back();
    for (const Texture::Plane& p : levels[l].planes) planes.back().push_back(p.data());
  }
  WriteLayout(format, layout, sizes, pending, useTeam,
              [&](std::size_t l, int c, std::size_t i) { return planes[l][static_cast<std::size_t>(c)][i]; });
}

}  // namespace
}  // namespace texshift

extern "C" const texshift::ImageCodec* texshift_image_codec() {
  // The entries do what InspectImage, ReadImage, EncodeImage,
  // EncodeCoverageImage and EncodeImageLevels of image_file.hpp say.
  static const texshift::ImageCodec codec = {texshift::kImageCodecVersion, &texshift::Inspect, &texshift::Read,
                                             &texshift::Encode, &texshift::EncodeCoverage,
                                             &texshift::EncodeLevels};
  return &codec;
}
