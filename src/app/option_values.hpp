#pragma once
// The values of the tool's options, checked: each takes the text given after
// its option and returns (or fills) the value the run uses, or throws
// BadValue whose message is the whole error line's text, naming the option.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "app/options.hpp"

namespace texshift {

// A value an option cannot take; its message is the error line's text.
struct BadValue : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// --seed: a decimal whole number from 0 to 2^64-1.
std::uint64_t SeedValue(const std::string& text);

// --padding: a number of texels (0 or more), or "fill" for kPadUntilFull.
std::int32_t PaddingValue(const std::string& text);

// --size: "WxH" with W and H from 1 to 65536 and W·H at most 2^31-1 texels;
// fills `width` and `height` only when the text is valid.
void SizeValue(const std::string& text, std::int32_t& width, std::int32_t& height);

// --method: "sample" or "texel".
Method MethodValue(const std::string& text);

// --max-distance: a finite decimal number, 0 or more, optionally followed by
// '%'; fills `value` with the number and `percent` with whether '%' followed.
void MaxDistanceValue(const std::string& text, double& value, bool& percent);

// --source-scale or --target-scale (named by `option` in the error): a
// positive finite decimal number (an exponent allowed, no sign).
double ScaleValue(const std::string& option, const std::string& text);

// --uv-set: a whole number from 0 to kMaxUvSets - 1.
std::int32_t UvSetValue(const std::string& text);

// --threads: a whole number from 1 to 4096, cut to the machine's cap
// (CapThreads, which may warn on standard error).
int ThreadsValue(const std::string& text);

// --exr-compression: one of the EXR compressions' names.
ExrCompression CompressionValue(const std::string& text);

// --exr-dwa-level: a number from 0 to 1000000 (no '%').
float DwaLevelValue(const std::string& text);

// --exr-type: "half" or "float".
ExrType ExrTypeValue(const std::string& text);

// --normal-y or --normal-y-out (named by `option` in the error): "up" or
// "down".
NormalGreen GreenValue(const std::string& option, const std::string& text);

}  // namespace texshift
