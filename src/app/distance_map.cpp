// --distance-map: the first map's output texels' closest-point distances as
// an image, so that a user sees where the surfaces part.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "app/execution.hpp"
#include "app/step.hpp"
#include "texture/map_file.hpp"

namespace texshift {
namespace {

// The ramp of a PNG distance map at t in [0, 1]: blue, cyan, green, yellow,
// red, in equal steps.
void Ramp(double t, float* rgb) {
  static const float kStops[5][3] = {{0, 0, 1}, {0, 1, 1}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}};
  const double at = std::clamp(t, 0.0, 1.0) * 4.0;
  const int i = std::min(3, static_cast<int>(at));
  const float f = static_cast<float>(at - i);
  for (int c = 0; c < 3; ++c) rgb[c] = kStops[i][c] + f * (kStops[i + 1][c] - kStops[i][c]);
}

}  // namespace

void WriteDistanceMap(Execution& x, const std::vector<float>& plane, std::int32_t width, std::int32_t height) {
  const std::string& path = x.o.distanceMap;
  const std::size_t texels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  auto pending = std::make_unique<PendingFile>();
  RunStep(path, [&] {
    Texture t;
    t.outWidth = t.width = width;
    t.outHeight = t.height = height;
    t.weight.assign(texels, 1.0f);
    const bool exr = IsExrPath(path);
    // No plane (a map never carried): every texel reads as uncovered.
    const auto at = [&](std::size_t i) {
      return plane.size() == texels ? plane[i] : std::numeric_limits<float>::quiet_NaN();
    };
    if (exr) {
      // In mesh units; -1 where no target UV covers the texel, infinity
      // where no source point lies within --max-distance.
      t.channels = 1;
      t.sampleType = SampleType::Float;
      t.format.exrChannels = true;
      t.format.exrType = ExrType::Float;
      t.channelNames = {"Y"};
      t.channelTypes = {SampleType::Float};
      t.accR.resize(texels);
      for (std::size_t i = 0; i < texels; ++i) t.accR[i] = std::isnan(at(i)) ? -1.0f : at(i);
    } else {
      // Red at 1 % of the source's diagonal (where the run warns) and
      // beyond; black off the target's UVs, white where nothing was reached.
      t.channels = 3;
      t.sampleType = SampleType::UInt8;
      t.accR.resize(texels);
      t.accG.resize(texels);
      t.accB.resize(texels);
      const double full = 0.01 * x.data.figures->source.diagonal;
      for (std::size_t i = 0; i < texels; ++i) {
        float rgb[3] = {0, 0, 0};
        if (std::isinf(at(i))) {
          rgb[0] = rgb[1] = rgb[2] = 1.0f;
        } else if (!std::isnan(at(i))) {
          Ramp(full > 0.0 ? static_cast<double>(at(i)) / full : 0.0, rgb);
        }
        t.accR[i] = rgb[0];
        t.accG[i] = rgb[1];
        t.accB[i] = rgb[2];
      }
    }
    WriteReplacement(path, *pending, [&](const PendingFile& p) { EncodeMap(t, p, true); });
  });
  x.written.push_back(Written{-4, std::move(pending)});
}

}  // namespace texshift
