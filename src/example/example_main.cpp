// texshift-example: writes an example case (two torus meshes in different UV
// layouts plus textures) into a directory, for trying out texshift.
#include "example.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Command line front end that fills an Args record and hands it to WriteCase. ParseArgs walks the
// arguments, sets the plain flags itself and passes options that take a value to ParseValued,
// which uses the small parsers for numbers, size lists and tiling names. A false from a parser
// travels up to main and ends in the usage text with status 2, before the directory is created.
// Otherwise main creates the directory, writes the case and prints the file names; an exception on
// the way gives status 1.
const char kUsage[] =
    "usage: texshift-example DIR [--pair same|retri] [--faces N] [--size S] [--sizes D,S,R]\n"
    "                        [--normals] [--float] [--channels rgb|y|layers] [--truth]\n"
    "                        [--copies K | --stack N [--jitter J]]\n"
    "                        [--tiled source|target|both] [--tiles 4|10]";

int Usage() {
  std::fprintf(stderr, "%s\n", kUsage);
  return 2;
}

// Parses a whole decimal integer in [lo, hi]; false on anything else.
bool ParseInt(const char* text, long lo, long hi, int& value) {
  if (text == nullptr || *text == '\0') return false;
  // strtol sets errno on overflow but never clears it, so a stale value would reject a good
  // number.
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  // `end == text` catches input without digits, `*end` trailing characters as in "12x". The cast
  // below is lossless as long as lo and hi fit in an int.
  if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi) return false;
  value = static_cast<int>(v);
  return true;
}

// Parses a whole finite, non-negative decimal number; false on anything else.
bool ParseDouble(const char* text, double& value) {
  if (text == nullptr || *text == '\0') return false;
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  // Written as !(v >= 0.0) so that NaN fails too, which v < 0.0 would let through.
  if (errno != 0 || end == text || *end != '\0' || !(v >= 0.0) || !std::isfinite(v)) return false;
  value = v;
  return true;
}

// What the command line asks for.
struct Args {
  std::string dir;
  bool haveDir = false;
  texshift::example::Pair pair = texshift::example::Pair::SameGeometry;
  int faces = 20000;
  int size = 512;
  bool truth = false;
  texshift::example::CaseOptions options;
};

// Sides of D, S and R, e.g. 4096,4096,2048.
bool ParseSizes(std::string list, int* sizes) {
  for (int k = 0; k < 3; ++k) {
    const std::size_t comma = list.find(',');
    // A comma must follow the first two items and not the third: "64,32" fails at k = 1,
    // "64,32,16,8" at k = 2.
    if ((k < 2) != (comma != std::string::npos)) return false;
    // For the last item `comma` is npos, so substr takes the whole rest.
    const std::string item = list.substr(0, comma);
    if (!ParseInt(item.c_str(), 1, 16384, sizes[k])) return false;
    list = k < 2 ? list.substr(comma + 1) : "";
  }
  return true;
}

bool ParseTiling(const std::string& value, texshift::example::Tiling& tiling) {
  using texshift::example::Tiling;
  if (value == "source") {
    tiling = Tiling::Source;
  } else if (value == "target") {
    tiling = Tiling::Target;
  } else if (value == "both") {
    tiling = Tiling::Both;
  } else {
    return false;
  }
  return true;
}

// An option that takes a value: `value` is it. Returns false when the value
// is wrong or the option unknown.
bool ParseValued(const std::string& arg, const char* value, Args& a) {
  using texshift::example::Pair;
  texshift::example::CaseOptions& o = a.options;
  if (arg == "--pair") {
    const std::string v = value;
    if (v != "same" && v != "retri") return false;
    a.pair = v == "same" ? Pair::SameGeometry : Pair::Retriangulated;
    return true;
  }
  if (arg == "--faces") return ParseInt(value, 2, 50000000, a.faces);
  if (arg == "--size") return ParseInt(value, 1, 16384, a.size);
  if (arg == "--sizes") return ParseSizes(value, o.sizes.data());
  if (arg == "--tiled") return ParseTiling(value, o.tiling);
  // The range admits 4 to 10, then the second test drops 5 to 9.
  if (arg == "--tiles") return ParseInt(value, 4, 10, o.tiles) && (o.tiles == 4 || o.tiles == 10);
  if (arg == "--copies") return ParseInt(value, 1, 100000, o.copies);
  if (arg == "--stack") return ParseInt(value, 1, 10000000, o.stack);
  if (arg == "--jitter") return ParseDouble(value, o.jitter);
  if (arg == "--channels") {
    const std::string kind = value;
    if (kind == "rgb") o.channels = texshift::example::MapChannels::Rgb;
    else if (kind == "y") o.channels = texshift::example::MapChannels::FloatY;
    else if (kind == "layers") o.channels = texshift::example::MapChannels::Layers;
    else return false;
    return true;
  }
  return false;
}

// Goes left to right, so a repeated option overrides the earlier one, while a second directory is
// an error.
bool ParseArgs(int argc, char** argv, Args& a) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--normals") {
      a.options.normals = true;
    } else if (arg == "--float") {
      a.options.floatExr = true;
    } else if (arg == "--truth") {
      a.truth = true;
    } else if (!arg.empty() && arg[0] == '-') {
      // The bound is tested before ++i steps onto the value. The value may itself start with '-':
      // "--faces -5" reaches ParseInt, which rejects it by range.
      if (i + 1 >= argc || !ParseValued(arg, argv[++i], a)) return false;
    } else if (arg.empty() || a.haveDir) {
      return false;
    } else {
      a.dir = arg;
      a.haveDir = true;
    }
  }
  // Tested after the loop so option order does not matter; "--copies 1" equals the default and may
  // stand beside --stack.
  return a.haveDir && !(a.options.copies > 1 && a.options.stack > 0);
}

}  // namespace

int main(int argc, char** argv) {
  Args a;
  if (!ParseArgs(argc, argv, a)) return Usage();
  std::vector<std::string> names;
  try {
    // WriteCase needs an existing directory; one that is already there is no error.
    std::filesystem::create_directories(a.dir);
    names = texshift::example::WriteCase(a.dir, a.pair, a.faces, a.size, a.truth, a.options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "texshift-example: error: %s\n", e.what());
    return 1;
  }
  const std::filesystem::path base(a.dir);
  for (const std::string& name : names) {
    std::printf("wrote %s\n", (base / name).string().c_str());
  }
  // Output is buffered, so a failed write may show only at this flush; it turns the status into 1.
  return std::fflush(stdout) == 0 ? 0 : 1;
}
