#pragma once
#include <cctype>
#include <string>

namespace texshift {

// The image formats read and written through OpenImageIO, by extension,
// with OpenImageIO's name for each. OpenImageIO knows more, but these are
// the ones the tool is tested and fuzzed with; some others are no image
// files at all (its "null", "term" and movie plugins) or change the values
// on reading (camera raw).
struct ImageFormat {
  const char* extension;
  const char* name;
};
inline constexpr ImageFormat kImageFormats[] = {
    {"png", "png"},  {"tif", "tiff"},  {"tiff", "tiff"}, {"tga", "targa"},
    {"jpg", "jpeg"}, {"jpeg", "jpeg"}, {"bmp", "bmp"},   {"hdr", "hdr"},
    {"tx", "tiff"},
};

// The extension of `path`'s last component, lower-cased, without the dot;
// empty when there is none ("a/b.c/d" has none).
inline std::string LowerExtension(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// OpenImageIO's name of the format `path`'s extension names, or nullptr.
inline const char* ImageFormatName(const std::string& path) {
  const std::string ext = LowerExtension(path);
  for (const ImageFormat& f : kImageFormats) {
    if (ext == f.extension) return f.name;
  }
  return nullptr;
}

// Why `path` names no format the tool knows, in one line.
inline std::string UnknownExtensionReason(const std::string& path) {
  const std::string ext = LowerExtension(path);
  return (ext.empty() ? std::string("no file extension") : "unknown image extension \"." + ext + "\"") +
         " (known: .exr, .png, .tif, .tiff, .tx, .tga, .jpg, .jpeg, .bmp, .hdr)";
}

}  // namespace texshift
