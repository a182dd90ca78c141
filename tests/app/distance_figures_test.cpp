// The distance figures of a distance plane (MeasureDistances): the exact
// nearest-rank median, 95th percentile and largest of its finite values,
// checked against a sorted copy on planes made to catch a counting fault
// (ties across the ranks, values alike but for their last bits, zeros of
// both signs, the smallest and largest floats, non-finite values among them).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "app/run_figures.hpp"

namespace texshift {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The nearest-rank value of `sorted` (ascending, not empty) at `share`.
double Ranked(const std::vector<float>& sorted, double share) {
  const auto k = static_cast<std::size_t>(std::ceil(share * static_cast<double>(sorted.size())));
  return static_cast<double>(sorted[std::max<std::size_t>(k, 1) - 1]);
}

TEST(DistanceFigures, AreTheExactNearestRanksOfTheFiniteValues) {
  const float tiny = std::numeric_limits<float>::denorm_min(), huge = std::numeric_limits<float>::max();
  std::vector<float> alike;  // one high half of the key: values 1 apart in their last bits
  for (int i = 0; i < 40; ++i) alike.push_back(std::nextafter(1.0f, 2.0f) + static_cast<float>(i) * 0x1p-23f);
  std::vector<float> random(std::size_t{3} << 19);  // enough to be counted on the team
  std::mt19937 engine(7);
  std::uniform_real_distribution<float> spread(0.0f, 3.0f);
  for (float& v : random) v = std::exp(spread(engine)) - 1.0f;
  for (std::size_t i = 0; i < random.size(); i += 97) random[i] = i % 2 == 0 ? kNaN : kInf;
  struct Case {
    const char* name;
    std::vector<float> plane;
  };
  const Case cases[] = {
      {"one value", {0.25f}},
      {"one finite among others", {kNaN, kInf, 3.0f, kNaN}},
      {"twenty values: 95 % falls on a rank", {20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
      {"ties across the ranks", {2, 2, 2, 2, 1, 2, 2, 2, 5, 2}},
      {"zeros of both signs", {-0.0f, 0.0f, 0.0f, -0.0f, 1.0f}},
      {"the extremes of float", {huge, tiny, 1.0f, tiny, huge, 0.0f}},
      {"negative values order below zero", {-3.0f, 0.5f, -1.0f, 2.0f, -0.5f}},
      {"values alike but for their last bits", alike},
      {"a large plane with gaps", random},
  };
  for (const Case& c : cases) {
    std::vector<float> sorted;
    for (const float v : c.plane) {
      if (std::isfinite(v)) sorted.push_back(v);
    }
    std::sort(sorted.begin(), sorted.end());
    const DistanceFigures d = MeasureDistances(c.plane.data(), c.plane.size());
    EXPECT_EQ(d.p50, Ranked(sorted, 0.5)) << c.name;
    EXPECT_EQ(d.p95, Ranked(sorted, 0.95)) << c.name;
    EXPECT_EQ(d.max, static_cast<double>(sorted.back())) << c.name;
    EXPECT_FALSE(std::signbit(d.p50) && d.p50 == 0.0) << c.name << ": a zero is reported as +0";
  }
}

TEST(DistanceFigures, AreNotANumberWithoutAFiniteValue) {
  const std::vector<float> none = {kNaN, kInf, kNaN};
  for (const std::size_t n : {std::size_t{0}, none.size()}) {
    const DistanceFigures d = MeasureDistances(n == 0 ? nullptr : none.data(), n);
    EXPECT_TRUE(std::isnan(d.p50) && std::isnan(d.p95) && std::isnan(d.max)) << n;
  }
}

}  // namespace
}  // namespace texshift
