#include "texture/texture_memory.hpp"

#include <algorithm>

#include "common/huge_page_allocator.hpp"

namespace texshift {
namespace {

// Bytes of one plane of `n` samples of `sampleBytes` (floats by default)
// as its allocator takes them.
std::uint64_t PlaneBytes(std::int64_t n, std::uint64_t sampleBytes = sizeof(float)) {
  using Allocator = HugePageAllocator<float>;
  const std::uint64_t bytes = static_cast<std::uint64_t>(std::max<std::int64_t>(n, 0)) * sampleBytes;
  if (bytes < Allocator::kDirectBytes) return bytes;
  return bytes + Allocator::kMaxOffset + Allocator::kPage;
}

constexpr std::int64_t kOutputLinesPerChunk = 32;  // PIZ
constexpr std::uint64_t kOutputBytesPerTexel = 8;  // RGBA half

}  // namespace

std::uint64_t TextureBytes(std::int64_t width, std::int64_t height, int channels,
                           std::int64_t outWidth, std::int64_t outHeight) {
  const std::int64_t in = width * height, out = outWidth * outHeight;
  // Sized again for a different output size, the new buffer comes before the
  // old one goes.
  const std::uint64_t pixels = 8 * static_cast<std::uint64_t>(in == out ? in : in + out);
  // Loading sizes the accumulation planes to the input; a different output
  // size sizes them again, the new plane before the old one goes.
  const std::uint64_t accumulation = in == out ? PlaneBytes(out) : PlaneBytes(in) + PlaneBytes(out);
  return pixels + static_cast<std::uint64_t>(channels) * PlaneBytes(in) +
         static_cast<std::uint64_t>(channels + 1) * accumulation;
}

std::uint64_t LeanTextureBytes(std::int64_t width, std::int64_t height, int channels, int halfChannels,
                               std::int64_t outWidth, std::int64_t outHeight) {
  const std::int64_t in = width * height;
  const auto halves = static_cast<std::uint64_t>(std::min(channels, std::max(halfChannels, 0)));
  const std::uint64_t floats = static_cast<std::uint64_t>(channels) - halves;
  return halves * PlaneBytes(in, 2) + floats * PlaneBytes(in) +
         static_cast<std::uint64_t>(channels + 1) * PlaneBytes(outWidth * outHeight);
}

std::uint64_t ChannelTextureBytes(std::int64_t width, std::int64_t height, int channels,
                                  std::int64_t outWidth, std::int64_t outHeight, bool mipmap, int halfChannels) {
  const std::int64_t out = outWidth * outHeight;
  std::uint64_t bytes = LeanTextureBytes(width, height, channels, halfChannels, outWidth, outHeight);
  if (mipmap) {
    // Without levels the coverage is made a strip at a time.
    bytes += 4 * static_cast<std::uint64_t>(out);
    // Level l holds out / 4^l texels; each of its planes may take a page
    // more (about 20 levels at most).
    const std::uint64_t planes = static_cast<std::uint64_t>(channels) + 1;
    bytes += planes * (PlaneBytes(out / 3 + 1) + 20 * (HugePageAllocator<float>::kMaxOffset +
                                                       HugePageAllocator<float>::kPage));
  }
  return bytes;
}

std::uint64_t ExrCodecBytes(std::uint64_t chunkBytes, std::int64_t chunks, int threads) {
  const std::uint64_t buffers = 2 * static_cast<std::uint64_t>(std::max(threads, 1)) + 1;
  return buffers * 3 * chunkBytes + 8 * static_cast<std::uint64_t>(std::max<std::int64_t>(chunks, 0));
}

std::uint64_t OutputChunkBytes(std::int64_t width) {
  return kOutputLinesPerChunk * kOutputBytesPerTexel * static_cast<std::uint64_t>(width);
}

std::int64_t OutputChunks(std::int64_t height) {
  return (height + kOutputLinesPerChunk - 1) / kOutputLinesPerChunk;
}

}  // namespace texshift
