#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "texture/replace_file.hpp"
#include "texture/texture.hpp"

namespace texshift {

// EXR maps read and written through OpenEXR's general interface: every
// channel (or every channel of one layer) by name, at its stored type.

// The data channels a read of an EXR file takes, in plane order: grouped by
// layer (the name up to its last '.'), and within a layer R (or Y), G, B, A,
// then the others by name; with their stored types.
struct ExrChannelSet {
  std::vector<std::string> names;
  std::vector<SampleType> types;
  // Some channel is subsampled (a luminance–chroma file): the set is empty
  // and the file is read through the RGBA interface instead.
  bool subsampled = false;
  std::uint64_t sampleBytes = 0;  // bytes of one texel of these channels as stored
};

// The channels of the first part of the EXR file `fileName` (vetted by
// InspectExr with `needColour` false), or of its layer `layer` when not
// empty. Throws std::runtime_error naming what is there when the layer is
// missing, and when more than kMaxChannels channels would be read.
ExrChannelSet ExrChannelsOf(const char* fileName, const std::string& layer);

// Reads `fileName` into the empty `texture` by its channels (ExrChannelsOf
// with texture.format.layer): channels, channelNames, channelTypes,
// sampleType (the first channel's), sizes, input planes as floats (half and
// float exactly), accumulation planes and weight zero. A subsampled file is
// read as the classic reader does (R, G, B). Vets the header first. Throws
// as Texture::ReadEXR does.
void ReadExrChannels(Texture& texture, const char* fileName, bool useTeam);

// Writes `texture`'s result to pending.writePath as an EXR file with the
// channels it was read with (names, and types unless texture.format.exrType
// forces one; a texture from another format: Y, Y A, R G B or R G B A at
// its sample type, half for 8- and 16-bit integers), plus an "A" channel of
// coverage (1 where weight > 0.001, else 0) when no channel is named "A";
// compressed as texture.format says; scanlines, or with format.mipmap tiled
// (64 × 64) with every MIP level (MakeMipLevels), sizes rounded down. The
// caller commits it. Throws std::runtime_error on failure.
void EncodeExrChannels(Texture& texture, const PendingFile& pending, bool useTeam);

// The names and stored types of the channels EncodeExrChannels writes for
// `texture` (coverage included), and the bytes of one texel of them.
struct ExrOutputChannels {
  std::vector<std::string> names;
  std::vector<SampleType> types;
  std::uint64_t sampleBytes = 0;
};
ExrOutputChannels OutputChannelsOf(const Texture& texture);

// Scanlines per chunk of an EXR file of that compression (1 to 256).
int LinesPerChunk(ExrCompression compression);

}  // namespace texshift
