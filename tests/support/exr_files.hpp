#pragma once
// EXR files of named channels of any type, written and read through the
// EXR library's general interface, for tests of the channel handling.
#include <map>
#include <string>
#include <vector>

#include <ImfCompression.h>
#include <ImfPixelType.h>

namespace texshift::testing {

struct Channel {
  std::string name;
  Imf::PixelType type;
};

// The value a test file holds in channel c at texel i: distinct per texel
// and channel, and exact in its type (half: multiples of 1/64 below 32, plus
// c; float: 10 + a multiple of 10^-5, plus c; unsigned: 7 i + c).
float ValueAt(int c, std::size_t i, Imf::PixelType type);

// Writes a W × H scanline EXR of `channels`, channel c of texel i being
// ValueAt(c, i, its type). Throws as the EXR library does.
void WriteChannels(const std::string& path, int W, int H, const std::vector<Channel>& channels,
                   Imf::Compression compression = Imf::ZIP_COMPRESSION);

// An EXR file's first level: its size, compression, each channel's type
// and values (as floats, row by row), by name.
struct ExrChannels {
  int width = 0, height = 0;
  std::map<std::string, Imf::PixelType> types;
  std::map<std::string, std::vector<float>> values;
  Imf::Compression compression = Imf::NO_COMPRESSION;
};
ExrChannels ReadChannels(const std::string& path);

}  // namespace texshift::testing
