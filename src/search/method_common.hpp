#pragma once
// What the two methods built on the search layer share in their interfaces:
// how they tell progress, and how a result is described to their memory
// figures.
#include <cstdint>
#include <functional>

namespace texshift {

// Told how many target faces of how many are done.
using FacesDone = std::function<void(std::int32_t done, std::int32_t total)>;

// The result side of one texture of a transfer: its output size and data
// channels.
struct ResultShape {
  std::int64_t width = 0, height = 0;
  int channels = 3;
};

}  // namespace texshift
