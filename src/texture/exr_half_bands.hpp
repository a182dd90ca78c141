#pragma once
// Reading the float R, G, B channels of a scanline EXR file into half planes
// a band of rows at a time: the library's own float-to-half conversion in
// its frame buffer is a scalar call per value, several times slower than
// decoding into floats and narrowing eight at a time.
#include <ImfInputFile.h>
#include <ImathBox.h>
#include <half.h>

namespace texshift {

// Whether `file` (with float R, G, B channels) can be read by
// ReadFloatRgbAsHalves: a scanline file (tiled files are read whole by the
// library, which decodes their tiles once only when asked for whole rows of
// tiles).
bool ReadsInBands(const Imf::InputFile& file);

// Fills planes[c] (W × H halves each, W × H the size of `window`, the file's
// data window) with channel "R", "G", "B" of `file`, each value rounded as
// the library's reader rounds a float channel read as half
// (Imf::floatToHalf), bit for bit. A float buffer of three channels of one
// band of rows is the only scratch. Throws what the library throws on a bad
// file, or std::bad_alloc.
void ReadFloatRgbAsHalves(Imf::InputFile& file, const Imath::Box2i& window, half* const planes[3]);

}  // namespace texshift
