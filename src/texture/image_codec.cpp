#include "texture/image_codec_parts.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "texture/image_formats.hpp"

namespace texshift {
namespace image_codec {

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

std::string TakeGlobalError() { return OIIO::geterror(true); }

// Rows per block of decoding and encoding: enough for the libraries to work
// in long runs, small enough to keep the interleaved buffer modest.
std::int32_t BlockRows(std::int32_t width) {
  return std::max<std::int32_t>(1, std::min<std::int32_t>(256, (1 << 22) / std::max(1, width)));
}

}  // namespace image_codec
}  // namespace texshift

extern "C" const texshift::ImageCodec* texshift_image_codec() {
  // The entries do what InspectImage, ReadImage, EncodeImage,
  // EncodeCoverageImage and EncodeImageLevels of image_file.hpp say.
  static const texshift::ImageCodec codec = {texshift::kImageCodecVersion, &texshift::image_codec::Inspect,
                                             &texshift::image_codec::Read,
                                             &texshift::image_codec::Encode,
                                             &texshift::image_codec::EncodeCoverage,
                                             &texshift::image_codec::EncodeLevels};
  return &codec;
}
