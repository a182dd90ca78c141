#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>
#include <half.h>
#include <fcntl.h>
#include <unistd.h>

#include "common/output_file.hpp"
#include "texture/image_codec_parts.hpp"
#include "texture/quiet_libpng.hpp"
#include "texture/sample_values.hpp"

namespace texshift {
namespace image_codec {
namespace {

// How the planes map to the file's channels: file channel k takes plane
// source[k]. HDR and JPEG cannot hold every layout.
struct Layout {
  int channels = 0;
  int source[4] = {0, 1, 2, 3};
  bool alpha = false;  // the last file channel is an alpha
  OIIO::TypeDesc type = OIIO::TypeDesc::UINT8;
  // Integer samples of the colour channels are encoded to sRGB from the
  // linear light of a colour map (MapFormat::srgb).
  bool srgb = false;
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

Layout LayoutFor(const std::string& format, int channels, SampleType sample, bool srgb = false) {
  Layout layout;
  layout.type = TypeFor(format, sample);
  layout.srgb = srgb;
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
// layout.type: integers rounded here (the colour channels of an sRGB layout
// encoded first), halves converted with the rounding of the EXR path, floats
// as they are.
template <typename Fetch>
void ConvertRows(const Layout& layout, std::int32_t width, std::int32_t y0, std::int32_t y1,
                 unsigned char* data, bool useTeam, const Fetch& fetch) {
  const int nc = layout.channels;
  const auto base = static_cast<OIIO::TypeDesc::BASETYPE>(layout.type.basetype);
  const std::size_t bytes = layout.type.size();
  const std::size_t W = static_cast<std::size_t>(width);
  const int colours = layout.srgb ? nc - (layout.alpha ? 1 : 0) : 0;
#pragma omp parallel for schedule(static) if (useTeam)
  for (std::int32_t y = y0; y < y1; ++y) {
    for (std::size_t x = 0; x < W; ++x) {
      const std::size_t i = x + static_cast<std::size_t>(y) * W;
      const std::size_t at = (static_cast<std::size_t>(y - y0) * W + x) * nc;
      for (int k = 0; k < nc; ++k) {
        const float v = fetch(layout.source[k], i);
        unsigned char* sample = data + (at + k) * bytes;
        if (base == OIIO::TypeDesc::UINT8) {
          *sample = k < colours ? QuantiseLinearSample<std::uint8_t>(v, 255.0) : QuantiseSample<std::uint8_t>(v, 255.0);
        } else if (base == OIIO::TypeDesc::UINT16) {
          const std::uint16_t q =
              k < colours ? QuantiseLinearSample<std::uint16_t>(v, 65535.0) : QuantiseSample<std::uint16_t>(v, 65535.0);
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

}  // namespace

void Encode(const Texture& texture, const PendingFile& pending, bool useTeam) {
  const std::string format = RequireFormat(pending.finalPath);
  QuietLibpngErrors();
  TakeGlobalError();
  const Layout layout = LayoutFor(format, texture.channels, texture.sampleType, texture.format.srgb);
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
  const Layout layout = LayoutFor(format, texture.channels, texture.sampleType, texture.format.srgb);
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

}  // namespace image_codec
}  // namespace texshift
