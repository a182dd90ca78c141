#pragma once
#include <string>

#include "texture/replace_file.hpp"
#include "texture/texture.hpp"

namespace texshift {

// One map of a run, in whichever format its file name's extension names:
// ".exr" (any case) through the OpenEXR code: with texture.format.exrChannels
// every channel by name (exr_channels.hpp), else the classic handling of
// Texture (read as RGB, its alpha unread; written as half RGBA, PIZ); every
// other known extension through image_file.hpp.

// Whether `path` ends in ".exr", in any case.
bool IsExrPath(const std::string& path);

// Whether `path` ends in ".tx", in any case: a tiled TIFF with every MIP
// level, as texture caches read.
bool IsTxPath(const std::string& path);

// Whether `path` names a TIFF file: .tif, .tiff or .tx, in any case.
bool IsTiffPath(const std::string& path);

// Throws std::runtime_error ("unknown image extension ...") unless `path`
// has an extension this tool reads (`forWriting` false) or writes, so that a
// run can refuse a bad name before it opens any file.
void CheckMapExtension(const std::string& path, bool forWriting);

// The step-log labels of a map's load and write: "LoadEXR " and "WriteEXR "
// for EXR files, "LoadImage " and "WriteImage " for the others.
const char* LoadLabel(const std::string& path);
const char* WriteLabel(const std::string& path);

// Reads the map `fileName` into the empty `texture` (its `format` set),
// silently: ReadExrChannels for EXR files read by their channels, ReadEXR
// for the others (channels 3, sampleType Half), ReadImage otherwise. `useTeam`
// lets the conversion loops use the OpenMP team; pass false off the main
// thread. Throws as those do.
void ReadMap(Texture& texture, const char* fileName, bool useTeam);

// Writes `texture`'s result (accumulation planes, outWidth × outHeight) to
// pending.writePath in the format of pending.finalPath's extension,
// silently; the caller commits it. EXR files whose texture has channel
// names or asks for another compression, type or MIP levels: EncodeExrChannels.
// Otherwise EXR files are half RGBA, PIZ: a 3-channel
// map is written by Texture::EncodeEXR (alpha = coverage, weight > 0.001);
// a grey map goes to R, G and B; a map with an alpha of its own writes that
// alpha in place of coverage (see EncodeCoverage for a mask). Other formats:
// EncodeImage, or with format.mipmap for a TIFF EncodeImageLevels; more than
// 4 channels are refused. Overwrites `texture.pixels`. Throws on failure.
void EncodeMap(Texture& texture, const PendingFile& pending, bool useTeam);

// Writes the coverage of `texture` (weight > 0.001) as a mask image of
// outWidth × outHeight to pending.writePath, in the format of
// pending.finalPath: 8-bit grey, 255 covered, 0 not; an EXR mask is one half
// channel "Y", 1 and 0. Silent; the caller commits it. Throws on failure.
void EncodeCoverage(const Texture& texture, const PendingFile& pending, bool useTeam);

}  // namespace texshift
