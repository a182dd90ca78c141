#pragma once
#include <cstdint>

namespace texshift {

// Bytes a Texture holds once loaded, until it is destroyed: the RGBA half
// pixel buffer (8 B per input texel, reused for encoding when the output has
// the input's size, else sized again to the output, both held for a moment), `channels` float input
// planes over the input texels, and channels + 1 float accumulation planes
// (the count included) over the output texels (and over the input texels as
// well when the sizes differ: loading sizes them to the input), each big plane with the huge
// page allocator's offset and page rounding.
std::uint64_t TextureBytes(std::int64_t width, std::int64_t height, int channels,
                           std::int64_t outWidth, std::int64_t outHeight);

// Bytes a Texture read lean (Texture::lean, as a run reads its EXR files)
// holds at most: `halfChannels` of its `channels` input planes as halves
// and the others as floats, over the input texels, and from its transfer on
// channels + 1 float result planes over the output texels, each big plane
// with the huge page allocator's rounding.
std::uint64_t LeanTextureBytes(std::int64_t width, std::int64_t height, int channels, int halfChannels,
                               std::int64_t outWidth, std::int64_t outHeight);

// Bytes a Texture read lean by its channels (an EXR file through the
// general interface, `halfChannels` of them halves) holds: LeanTextureBytes
// and, with `mipmap`, the encoder's coverage plane (4 B per output texel)
// and the MIP levels: channels + 1 float planes over a third of the output
// texels at most, each level's planes with the allocator's rounding.
std::uint64_t ChannelTextureBytes(std::int64_t width, std::int64_t height, int channels,
                                  std::int64_t outWidth, std::int64_t outHeight, bool mipmap,
                                  int halfChannels = 0);

// Bytes the EXR library holds while it decodes or encodes one image of
// `chunks` chunks of `chunkBytes` unpacked bytes with `threads` worker
// threads (0: none): two line buffers per thread and one more, each with room
// for the packed and the unpacked chunk and its compressor's own buffer, and
// the chunk offset table.
std::uint64_t ExrCodecBytes(std::uint64_t chunkBytes, std::int64_t chunks, int threads);

// The chunk size and count ExrCodecBytes takes for an output file of
// width × height RGBA half texels with PIZ compression (32 lines a chunk).
std::uint64_t OutputChunkBytes(std::int64_t width);
std::int64_t OutputChunks(std::int64_t height);

}  // namespace texshift
