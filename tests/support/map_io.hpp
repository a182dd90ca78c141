#pragma once
// One map read or written with its step-log lines, as the tool's steps do
// it, for tests of the map layer.
#include "texture/texture.hpp"

namespace texshift {

// ReadMap and EncodeMap with their log lines: the label and file name, then
// "Done!". WriteMap writes beside `fileName` and renames the complete file
// over it, so a failed write leaves any old file alone. Throw as those do.
void LoadMap(Texture& texture, const char* fileName);
void WriteMap(Texture& texture, const char* fileName);

// EncodeCoverage with its log lines ("WriteCoverage " and the file name,
// then "Done!"), written beside `fileName` and renamed over it.
void WriteCoverage(const Texture& texture, const char* fileName);

}  // namespace texshift
