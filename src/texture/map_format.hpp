#pragma once
#include <cstdint>
#include <string>

namespace texshift {

// How an EXR output is compressed: the lossless kinds first (none, run
// length, deflate by line and by 16 lines, wavelet), then the lossy ones
// (24-bit float, 4 × 4 blocks, DCT by 32 and by 256 lines).
enum class ExrCompression : std::uint8_t { None, Rle, Zips, Zip, Piz, Pxr24, B44, Dwaa, Dwab };

// The sample type an EXR output is forced to, or its channels' own.
enum class ExrType : std::uint8_t { Keep, Half, Float };

// How one map's files are read and written, beyond what their extensions say.
struct MapFormat {
  // EXR files are read through the general interface, every channel (or
  // the channels of `layer`) by name and type, and written back the same
  // way; false: the classic handling (R, G, B through the RGBA interface,
  // half RGBA out with coverage as alpha).
  bool exrChannels = false;
  std::string layer;  // an EXR input's layer to read ("diffuse": diffuse.*); empty: all
  ExrCompression compression = ExrCompression::Piz;
  float dwaLevel = 45.0f;  // DWAA / DWAB quality level
  ExrType exrType = ExrType::Keep;
  // Tiled output with a full chain of MIP levels (EXR and TIFF; .tx files
  // always); `paddedLevels`: the result was padded, so levels average every
  // texel; else each level weighs texels by their coverage.
  bool mipmap = false;
  bool paddedLevels = false;
  // A colour map held in linear light: image files' 8- and 16-bit colour
  // channels (not an alpha) are sRGB-encoded, decoded when read and encoded
  // when written; float samples (EXR, HDR, float TIFF) are linear already
  // and read and written as stored.
  bool srgb = false;
};

// The compression named `name` ("none", "rle", "zip", "zips", "piz",
// "pxr24", "b44", "dwaa", "dwab"); false when it names none.
bool ExrCompressionNamed(const std::string& name, ExrCompression& compression);

// Whether the compression loses nothing (none, rle, zips, zip, piz).
inline bool IsLossless(ExrCompression c) { return c <= ExrCompression::Piz; }

}  // namespace texshift
