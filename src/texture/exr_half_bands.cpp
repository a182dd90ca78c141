#include "texture/exr_half_bands.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <ImfFrameBuffer.h>
#include <ImfHeader.h>

#include "texture/half_convert.hpp"

namespace texshift {
namespace {

// Rows decoded per band: a multiple of every scanline compression's block of
// rows (1, 16, 32 and 256), so that no block is decoded twice, and enough
// blocks for the library's threads to share.
constexpr std::int64_t kBandRows = 256;

}  // namespace

bool ReadsInBands(const Imf::InputFile& file) { return !file.header().hasTileDescription(); }

void ReadFloatRgbAsHalves(Imf::InputFile& file, const Imath::Box2i& window, half* const planes[3]) {
  const std::int64_t W = std::int64_t{window.max.x} - window.min.x + 1;
  const std::int64_t H = std::int64_t{window.max.y} - window.min.y + 1;
  const std::int64_t rows = std::min(H, kBandRows);
  std::vector<float> band(static_cast<std::size_t>(3 * rows * W));
  const std::size_t rowBytes = sizeof(float) * static_cast<std::size_t>(W);
  for (std::int64_t y0 = 0; y0 < H; y0 += rows) {
    const std::int64_t count = std::min(rows, H - y0);
    // The library addresses pixel (x, y) at base + (x + y × W) × 4: the base
    // is shifted so that the band's first pixel lands on the buffer's first
    // element (integer arithmetic: the shifted address lies outside it).
    const std::int64_t shift = std::int64_t{window.min.x} + (window.min.y + y0) * W;
    Imf::FrameBuffer frame;
    for (int c = 0; c < 3; ++c) {
      float* first = band.data() + static_cast<std::size_t>(c * rows * W);
      char* base = reinterpret_cast<char*>(reinterpret_cast<std::uintptr_t>(first) -
                                           static_cast<std::uintptr_t>(shift) * sizeof(float));
      frame.insert(c == 0 ? "R" : c == 1 ? "G" : "B", Imf::Slice(Imf::FLOAT, base, sizeof(float), rowBytes));
    }
    file.setFrameBuffer(frame);
    file.readPixels(static_cast<int>(window.min.y + y0), static_cast<int>(window.min.y + y0 + count - 1));
    for (int c = 0; c < 3; ++c) {
      FloatsToHalves(band.data() + static_cast<std::size_t>(c * rows * W),
                     planes[c] + static_cast<std::size_t>(y0 * W), static_cast<std::size_t>(count * W));
    }
  }
}

}  // namespace texshift
