#pragma once
// What the parts of the image codec share (image_codec.cpp): talking to
// OpenImageIO, and the entries of the codec's table, which read images
// (image_reading.cpp) and write them (image_writing.cpp). Only the codec's
// own sources include this header.
#include <cstdint>
#include <string>

#include <OpenImageIO/imageio.h>

#include "texture/image_codec.hpp"

namespace texshift {
namespace image_codec {

// The OpenImageIO format name of `path`'s extension; throws
// std::runtime_error (UnknownExtensionReason) for an extension no format has.
const char* RequireFormat(const std::string& path);

// A library message fit for one line: its first line, or `fallback` when
// that is empty.
std::string FirstLine(const std::string& message, const char* fallback);

// Takes (and so clears) the messages OpenImageIO keeps for the calling
// thread, so that none is left over for a later call to report.
std::string TakeGlobalError();

// Takes the messages of reader or writer `io`, and the thread's.
template <typename Io>
std::string TakeError(Io& io) {
  std::string message = io.geterror(true);
  TakeGlobalError();
  return message;
}

// Rows per block of decoding and encoding for an image `width` texels wide
// (1 to 256).
std::int32_t BlockRows(std::int32_t width);

// The codec's entries: each does what InspectImage, ReadImage, EncodeImage,
// EncodeCoverageImage and EncodeImageLevels of image_file.hpp say.
ImageLayout Inspect(const char* fileName);
void Read(Texture& texture, const char* fileName, bool useTeam);
void Encode(const Texture& texture, const PendingFile& pending, bool useTeam);
void EncodeCoverage(const Texture& texture, const PendingFile& pending, bool useTeam);
void EncodeLevels(const Texture& texture, const MipLevel* levels, int count, const PendingFile& pending,
                  bool useTeam);

}  // namespace image_codec
}  // namespace texshift
