/*
 * Routes each map and coverage mask to a reader or encoder picked by the file name's extension,
 * the texture's format and its channel count. The two EXR writers defined here build the whole
 * image in memory first and then pass it through WriteExrFile. They share one coverage test, so an
 * alpha made from coverage and a separate mask agree texel for texel.
 */
#include "texture/map_file.hpp"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>
#include <cstdint>
#include <stdexcept>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <ImfRgbaFile.h>
#include <ImfThreading.h>
#include <half.h>

#include "texture/exr_channels.hpp"
#include "texture/image_file.hpp"
#include "texture/mip_levels.hpp"
#include "texture/exr_stream.hpp"
#include "texture/image_formats.hpp"

namespace texshift {
namespace {

// Whether texel i of `weight` was reached by a sample.
inline bool Covered(const Texture::Plane& weight, std::size_t i) {
  return static_cast<double>(weight[i]) > 0.001;
}

// The EXR result of a map of any channel count, outWidth × outHeight, with
// the settings of Texture::EncodeEXR (whose output it equals for three
// channels at the input's size): R, G, B from the colour planes (grey: all
// three from it), A from the map's alpha or else the coverage.
void EncodeExrMap(Texture& texture, const PendingFile& pending, bool useTeam) {
  const std::int32_t W = texture.outWidth, H = texture.outHeight;
  const std::size_t rowLength = static_cast<std::size_t>(W);
  // The old contents need not survive a resize, because the loop below overwrites every texel.
  // Rows come first in this array's arguments.
  if (texture.pixels.height() != H || texture.pixels.width() != W) texture.pixels.resizeErase(H, W);
  Imf::Rgba* px = &texture.pixels[0][0];
  const int nc = texture.channels;
  const float* r = texture.accR.data();
  const float* g = nc >= 3 ? texture.accG.data() : r;
  const float* b = nc >= 3 ? texture.accB.data() : r;
  // A two-channel map is grey plus alpha, so its alpha sits in accG while R, G and B all read
  // accR. With 1 or 3 channels the pointer stays null and coverage is used instead.
  const float* a = nc == 2 ? texture.accG.data() : nc == 4 ? texture.accA.data() : nullptr;
  const Texture::Plane& weight = texture.weight;
  const half one(1.0f), zero(0.0f);
#pragma omp parallel for schedule(static) if (useTeam)
  for (std::int32_t y = 0; y < H; ++y) {
    for (std::size_t x = 0; x < rowLength; ++x) {
      // The index is computed in size_t because a large map passes the 32-bit range: 50000 × 50000
      // is 2.5 billion texels.
      const std::size_t i = x + static_cast<std::size_t>(y) * rowLength;
      px[i].r = half(r[i]);
      px[i].g = half(g[i]);
      px[i].b = half(b[i]);
      px[i].a = a ? half(a[i]) : Covered(weight, i) ? one : zero;
    }
  }
  WriteExrFile(pending, [&](Imf::OStream& stream) {
    const Imf::Header header(W, H, 1.0f, Imath::V2f(0.0f, 0.0f), 1.0f, Imf::INCREASING_Y,
                             Imf::PIZ_COMPRESSION);
    // The file object is destroyed when the lambda ends, which is when OpenEXR completes the line
    // offset table, so it must not outlive the stream.
    Imf::RgbaOutputFile file(stream, header, Imf::WRITE_RGBA, Imf::globalThreadCount());
    // Strides here count Rgba pixels, not bytes as in an Imf::Slice.
    file.setFrameBuffer(px, 1, static_cast<std::size_t>(W));
    file.writePixels(H);
  });
}

void EncodeExrCoverage(const Texture& texture, const PendingFile& pending) {
  const std::int32_t W = texture.outWidth, H = texture.outHeight;
  Imf::Header header(W, H);
  header.compression() = Imf::PIZ_COMPRESSION;
  // The name must match the slice inserted below, since OpenEXR fills a channel that has no slice
  // with zeros.
  header.channels().insert("Y", Imf::Channel(Imf::HALF));
  std::vector<half> mask(static_cast<std::size_t>(W) * static_cast<std::size_t>(H));
  for (std::size_t i = 0; i < mask.size(); ++i) {
    mask[i] = Covered(texture.weight, i) ? half(1.0f) : half(0.0f);
  }
  Imf::FrameBuffer frame;
  // Strides are in bytes: for a width of 1024, 2 from texel to texel and 2048 from row to row.
  frame.insert("Y", Imf::Slice(Imf::HALF, reinterpret_cast<char*>(mask.data()), sizeof(half),
                               sizeof(half) * static_cast<std::size_t>(W)));
  WriteExrFile(pending, [&](Imf::OStream& stream) {
    Imf::OutputFile file(stream, header, Imf::globalThreadCount());
    file.setFrameBuffer(frame);
    file.writePixels(H);
  });
}

// Whether an EXR result is written as the classic code writes it: PIZ, half,
// scanlines, and channels R, G, B (+ A) of half samples or no names at all.
bool ClassicExrOutput(const Texture& t) {
  const MapFormat& f = t.format;
  if (f.compression != ExrCompression::Piz || f.exrType == ExrType::Float || f.mipmap) return false;
  // A texture without channel names counts as classic whatever its channel count; EncodeMap then
  // picks the writer by that count.
  if (t.channelNames.empty()) return true;
  const std::vector<std::string> rgb = {"R", "G", "B"};
  // The names must match exactly and in this order, so a list of R, G, B, A goes to
  // EncodeExrChannels, as does any list with a sample type other than half.
  return t.channelNames == rgb &&
         std::all_of(t.channelTypes.begin(), t.channelTypes.end(), [](SampleType s) { return s == SampleType::Half; });
}

}  // namespace

bool IsExrPath(const std::string& path) {
  // Without this test the subtraction below would wrap around for a short path and substr would
  // throw.
  if (path.size() < 4) return false;
  const std::string tail = path.substr(path.size() - 4);
  // The casts matter because std::tolower is undefined for negative char values, which non-ASCII
  // bytes can be.
  return tail[0] == '.' && std::tolower(static_cast<unsigned char>(tail[1])) == 'e' &&
         std::tolower(static_cast<unsigned char>(tail[2])) == 'x' &&
         std::tolower(static_cast<unsigned char>(tail[3])) == 'r';
}

bool IsTxPath(const std::string& path) { return LowerExtension(path) == "tx"; }

bool IsTiffPath(const std::string& path) {
  const char* name = ImageFormatName(path);
  // A null name is tested first, since a std::string must not be built from a null pointer.
  return name != nullptr && std::string(name) == "tiff";
}

void CheckMapExtension(const std::string& path, bool forWriting) {
  // The direction only matters for the other formats; an EXR name passes for reading and writing
  // alike.
  if (IsExrPath(path) || IsImagePath(path, forWriting)) return;
  throw std::runtime_error(UnknownExtensionReason(path));
}

const char* LoadLabel(const std::string& path) { return IsExrPath(path) ? "LoadEXR " : "LoadImage "; }
const char* WriteLabel(const std::string& path) { return IsExrPath(path) ? "WriteEXR " : "WriteImage "; }

void ReadMap(Texture& texture, const char* fileName, bool useTeam) {
  if (IsExrPath(fileName) && texture.format.exrChannels) {
    ReadExrChannels(texture, fileName, useTeam);
  } else if (IsExrPath(fileName)) {
    texture.ReadEXR(fileName, useTeam);
    // Set after the read, these values later lead EncodeMap to the three-channel EXR branch,
    // provided the format is still classic.
    texture.channels = 3;
    texture.sampleType = SampleType::Half;
  } else {
    ReadImage(texture, fileName, useTeam);
  }
}

void EncodeMap(Texture& texture, const PendingFile& pending, bool useTeam) {
  // Refused before any encoder runs, so nothing has been written for this map when the exception
  // leaves.
  if (!IsExrPath(pending.finalPath) && texture.channels > 4) {
    throw std::runtime_error("the map has " + std::to_string(texture.channels) +
                             " channels; only an EXR output holds more than 4");
  }
  // This test has to precede the channel count test: a three-channel map with float output or MIP
  // levels would otherwise be written as plain half scanlines.
  if (IsExrPath(pending.finalPath) && !ClassicExrOutput(texture)) {
    EncodeExrChannels(texture, pending, useTeam);
  } else if (IsExrPath(pending.finalPath) && texture.channels == 3) {
    // The same file, converted a strip at a time without a buffer of the
    // whole image.
    texture.EncodeEXR(pending, useTeam);
  } else if (IsExrPath(pending.finalPath)) {
    EncodeExrMap(texture, pending, useTeam);
  } else if (texture.format.mipmap && IsTiffPath(pending.finalPath)) {
    // The levels passed along start at level 1, as level 0 is the texture's own result. For a
    // format that is neither EXR nor TIFF, the mipmap flag has no effect and the last branch
    // writes a single image.
    EncodeImageLevels(texture, MakeMipLevels(texture, texture.format.paddedLevels, useTeam), pending, useTeam);
  } else {
    EncodeImage(texture, pending, useTeam);
  }
}

void EncodeCoverage(const Texture& texture, const PendingFile& pending, bool useTeam) {
  if (IsExrPath(pending.finalPath)) {
    // The EXR mask is filled on the calling thread, so useTeam only reaches the other branch.
    EncodeExrCoverage(texture, pending);
  } else {
    EncodeCoverageImage(texture, pending, useTeam);
  }
}

}  // namespace texshift
