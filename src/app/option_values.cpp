#include "app/option_values.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

#include "app/threads.hpp"
#include "common/quoted.hpp"
#include "mesh/mesh_file.hpp"
#include "texture/map_format.hpp"
#include "texture/padding.hpp"

namespace texshift {
namespace {

// `text` as a decimal whole number in [lo, hi], digits only (no sign, no
// spaces, no other base); false when it is not one.
template <typename T>
bool ParseWhole(const std::string& text, T lo, T hi, T& value) {
  // The first character is tested because from_chars takes a minus sign for signed types, and "-0"
  // would otherwise pass as 0. Testing for empty first keeps front() valid.
  if (text.empty() || text.front() < '0' || text.front() > '9') return false;
  T parsed{};
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, parsed, 10);
  // Three ways to fail: no number or one too large for T, text left over as in "12abc", or a value
  // outside the range.
  if (result.ec != std::errc() || result.ptr != end || parsed < lo || parsed > hi) return false;
  value = parsed;
  return true;
}

}  // namespace

std::uint64_t SeedValue(const std::string& text) {
  std::uint64_t seed = 0;
  // The range is the whole type, so a number is refused just when it overflows, from
  // 18446744073709551616 up.
  if (!ParseWhole<std::uint64_t>(text, 0, std::numeric_limits<std::uint64_t>::max(), seed)) {
    throw BadValue("--seed: expected a whole number from 0 to 18446744073709551615, got '" + text + "'");
  }
  return seed;
}

std::int32_t PaddingValue(const std::string& text) {
  if (text == "fill") return kPadUntilFull;
  std::int32_t rings = 0;
  if (!ParseWhole<std::int32_t>(text, 0, std::numeric_limits<std::int32_t>::max(), rings)) {
    throw BadValue("--padding: expected a number of texels (0 or more) or 'fill', got '" + text + "'");
  }
  return rings;
}

// Splits at the first 'x'. "1x2x3" leaves "2x3" as the height, which the digit parser refuses, and
// "x5" fails on its empty width.
void SizeValue(const std::string& text, std::int32_t& width, std::int32_t& height) {
  const std::size_t x = text.find('x');
  std::int32_t w = 0, h = 0;
  if (x == std::string::npos || !ParseWhole<std::int32_t>(text.substr(0, x), 1, 65536, w) ||
      !ParseWhole<std::int32_t>(text.substr(x + 1), 1, 65536, h)) {
    throw BadValue("--size: expected WxH with W and H from 1 to 65536, got '" + text + "'");
  }
  // Every texel index must fit a signed 32-bit integer.
  if (std::int64_t{w} * h > std::numeric_limits<std::int32_t>::max()) {
    // 65536x32768 is 2147483648 texels, one too many, while 65536x32767 passes. The product is
    // formed in 64 bits because it could overflow 32.
    throw BadValue("--size: " + text + " is more than the limit of 2147483647 texels");
  }
  width = w;
  height = h;
}

Method MethodValue(const std::string& text) {
  if (text == "sample") return Method::Sample;
  if (text == "texel") return Method::Texel;
  throw BadValue("--method: expected 'sample' or 'texel', got '" + text + "'");
}

// A distance: a decimal number, 0 or more and finite (such as 2, 0.25 or
// 1e-3), optionally followed by '%' for a percentage of the source's size.
void MaxDistanceValue(const std::string& text, double& value, bool& percent) {
  // One '%' is cut off before parsing: "5%" leaves "5", "%" leaves nothing and is refused, and
  // "5%%" leaves "5%", which fails on the leftover sign.
  const bool relative = !text.empty() && text.back() == '%';
  const std::string number = relative ? text.substr(0, text.size() - 1) : text;
  double parsed = 0.0;
  // No sign, no spaces, no "inf" or "nan": the first character is a digit or the point.
  bool ok = !number.empty() && ((number.front() >= '0' && number.front() <= '9') || number.front() == '.');
  if (ok) {
    const char* end = number.data() + number.size();
    const auto result = std::from_chars(number.data(), end, parsed, std::chars_format::general);
    // A lone "." gets past the first-character test and is refused here, as are "1e999", which is
    // out of range, and "0x10", where parsing stops at the 'x'.
    ok = result.ec == std::errc() && result.ptr == end && std::isfinite(parsed) && parsed >= 0.0;
  }
  if (!ok) {
    throw BadValue("--max-distance: expected a distance (a number, 0 or more) or a percentage of the "
                   "source mesh's bounding-box diagonal (such as 5%), got '" + text + "'");
  }
  value = parsed;
  percent = relative;
}

double ScaleValue(const std::string& option, const std::string& text) {
  double parsed = 0.0;
  // No sign, no spaces, no "inf" or "nan": the first character is a digit or the point.
  bool ok = !text.empty() && ((text.front() >= '0' && text.front() <= '9') || text.front() == '.');
  if (ok) {
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, parsed, std::chars_format::general);
    ok = result.ec == std::errc() && result.ptr == end && std::isfinite(parsed) && parsed > 0.0;
  }
  if (!ok) throw BadValue(option + ": expected a positive number, got '" + Quoted(text) + "'");
  return parsed;
}

std::int32_t UvSetValue(const std::string& text) {
  std::int32_t set = 0;
  // Bound and message both come from kMaxUvSets, so they stay in step when it changes.
  if (!ParseWhole<std::int32_t>(text, 0, kMaxUvSets - 1, set)) {
    throw BadValue("--uv-set: expected a whole number from 0 to " + std::to_string(kMaxUvSets - 1) + ", got '" +
                   text + "'");
  }
  return set;
}

int ThreadsValue(const std::string& text) {
  int threads = 0;
  // The range check comes before the cap: 5000 is an error, while 4096 is accepted and may then be
  // cut.
  if (!ParseWhole(text, 1, 4096, threads)) {
    throw BadValue("--threads: expected a whole number from 1 to 4096, got '" + text + "'");
  }
  // More than the machine's cap would only cost memory, or crash the
  // runtimes starting them.
  return CapThreads(threads, "--threads");
}

ExrCompression CompressionValue(const std::string& text) {
  // The starting value is never returned unset by a match, because a name that isn't known throws.
  ExrCompression compression = ExrCompression::Piz;
  if (!ExrCompressionNamed(text, compression)) {
    throw BadValue("--exr-compression: expected none, rle, zip, zips, piz, pxr24, b44, dwaa or dwab, got '" +
                   text + "'");
  }
  return compression;
}

// Borrows the number syntax of MaxDistanceValue, so "45", "0.5" and "1e3" all work.
float DwaLevelValue(const std::string& text) {
  double level = 0.0;
  bool percent = false;
  try {
    MaxDistanceValue(text, level, percent);
  } catch (const BadValue&) {
    // The caught message names --max-distance, so the failure is folded into the percent case and
    // reported below under this option's own name.
    percent = true;
  }
  if (percent || level > 1e6) {
    throw BadValue("--exr-dwa-level: expected a number from 0 to 1000000, got '" + text + "'");
  }
  return static_cast<float>(level);
}

ExrType ExrTypeValue(const std::string& text) {
  if (text == "half") return ExrType::Half;
  if (text == "float") return ExrType::Float;
  throw BadValue("--exr-type: expected 'half' or 'float', got '" + text + "'");
}

// Two options share this check, so the caller passes the name to put in the message.
NormalGreen GreenValue(const std::string& option, const std::string& text) {
  if (text == "up") return NormalGreen::Up;
  if (text == "down") return NormalGreen::Down;
  throw BadValue(option + ": expected 'up' or 'down', got '" + text + "'");
}

}  // namespace texshift
