#pragma once
#include <cstdint>
#include <string>

#include "texture/mip_levels.hpp"
#include "texture/replace_file.hpp"
#include "texture/texture.hpp"

namespace texshift {

// Textures in the common 8-bit, 16-bit and float image formats, read and
// written through OpenImageIO. The format is chosen by the file name's
// extension (any case): .png; .tif, .tiff; .tga; .jpg, .jpeg; .bmp; .hdr.
// Other extensions are refused, OpenEXR's included (EXR files have a reader
// of their own, see map_file.hpp).
//
// Values are carried as stored: integer samples become floats in [0, 1]
// (k / 255, k / 65535), float samples stay as they are, and no colour-space
// conversion or alpha premultiplication is applied either way; except that
// a colour map (texture.format.srgb) has the 8- and 16-bit samples of its
// colour channels, not its alpha, decoded from sRGB to linear light when
// read and encoded back when written (sample_values.hpp).

// Whether `path`'s extension names one of the formats above, for reading
// (`forWriting` false) or writing. Case-insensitive; "a/b.c/d" has none.
bool IsImagePath(const std::string& path, bool forWriting);

// The size and channel count of an image file, known from its header.
struct ImageLayout {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t channels = 0;
};

// Opens the image file `fileName` and vets its header as ReadImage does,
// without reading any texel. Throws as ReadImage does.
ImageLayout InspectImage(const char* fileName);

// Reads the image file `fileName` into the empty `texture`, silently:
// width, height, outWidth, outHeight (= the image's size), channels (1 grey,
// 2 grey + alpha, 3 RGB, 4 RGBA, in file order), sampleType, and for each
// channel c its input plane (the file's values as floats) and its
// accumulation plane, width × height each, with weight; accumulation planes
// and weight are zero. Planes of channels the file does not have stay empty.
// Only the first image of a file is read (no other subimage or MIP level).
// Before anything the size of the image is allocated, its header is checked:
// at most 2,147,483,647 texels, at most 4 channels, not deep nor a volume,
// and, where the format bounds how much a byte of the file can hold, a file
// long enough for the size it declares. `useTeam` lets the conversion loop
// use the OpenMP team (pass false off the main thread).
// Throws std::runtime_error with a one-line reason (unknown extension,
// damaged or truncated file, refused header), std::bad_alloc when memory
// runs out. Prints nothing.
void ReadImage(Texture& texture, const char* fileName, bool useTeam);

// Writes the accumulation planes of `texture` (its `channels` of them,
// outWidth × outHeight each) to pending.writePath, in the format named by
// pending.finalPath's extension (made by BeginReplacement; the caller
// commits it). The file keeps the texture's channels and sample type where
// the format can hold them; otherwise:
//   JPEG   8-bit; grey stays grey, RGB stays RGB, an alpha is dropped.
//   PNG    8- or 16-bit; half and float textures are written as 16-bit.
//   TGA    8-bit, any of the four layouts.
//   BMP    8-bit; grey + alpha is written as RGBA with R = G = B = grey.
//   HDR    float RGB; grey is written to R, G and B, an alpha is dropped.
//   TIFF   every layout and sample type.
// Integer samples are rounded to nearest and clamped to the type's range
// (NaN → 0). The file is written, synced and closed with every result
// checked (a full disk or a file-size limit is a failure, never a short
// file). Throws std::runtime_error with a one-line reason on failure.
void EncodeImage(const Texture& texture, const PendingFile& pending, bool useTeam);

// EncodeImage for a TIFF output (.tif, .tiff, .tx) tiled 64 × 64 with a
// MIP chain: level 0 the result, then the `count` levels of `levels`
// (MakeMipLevels), each a MIP level of the file, marked as a plain texture
// for texture caches. Throws std::runtime_error on failure, and for any
// other format.
void EncodeImageLevels(const Texture& texture, const std::vector<MipLevel>& levels, const PendingFile& pending,
                       bool useTeam);

// Writes a coverage mask of `texture` to pending.writePath in the format of
// pending.finalPath's extension: one 8-bit channel, outWidth × outHeight, 255 where
// weight > 0.001 and 0 elsewhere (HDR: float RGB, 1 and 0). `useTeam` as
// for EncodeImage. Throws std::runtime_error on failure.
void EncodeCoverageImage(const Texture& texture, const PendingFile& pending, bool useTeam);

}  // namespace texshift
