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

const char kUsage[] =
    "usage: texshift-example DIR [--pair same|retri] [--faces N] [--size S] [--sizes D,S,R]\n"
    "                        [--normals] [--float] [--truth] [--copies K | --stack N [--jitter J]]\n"
    "                        [--tiled source|target|both] [--tiles 4|10]";

int Usage() {
  std::fprintf(stderr, "%s\n", kUsage);
  return 2;
}

// Parses a whole decimal integer in [lo, hi]; false on anything else.
bool ParseInt(const char* text, long lo, long hi, int& value) {
  if (text == nullptr || *text == '\0') return false;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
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
  if (errno != 0 || end == text || *end != '\0' || !(v >= 0.0) || !std::isfinite(v)) return false;
  value = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace texshift::example;
  std::string dir;
  bool haveDir = false;
  Pair pair = Pair::SameGeometry;
  int faces = 20000;
  int size = 512;
  bool truth = false;
  CaseOptions options;

  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--pair") {
      if (i + 1 >= argc) return Usage();
      const std::string value = argv[++i];
      if (value == "same") {
        pair = Pair::SameGeometry;
      } else if (value == "retri") {
        pair = Pair::Retriangulated;
      } else {
        return Usage();
      }
    } else if (arg == "--faces") {
      if (i + 1 >= argc || !ParseInt(argv[++i], 2, 50000000, faces)) return Usage();
    } else if (arg == "--size") {
      if (i + 1 >= argc || !ParseInt(argv[++i], 1, 16384, size)) return Usage();
    } else if (arg == "--sizes") {
      // Sides of D, S and R, e.g. 4096,4096,2048.
      if (i + 1 >= argc) return Usage();
      std::string list = argv[++i];
      for (int k = 0; k < 3; ++k) {
        const std::size_t comma = list.find(',');
        if ((k < 2) != (comma != std::string::npos)) return Usage();
        const std::string item = list.substr(0, comma);
        if (!ParseInt(item.c_str(), 1, 16384, options.sizes[k])) return Usage();
        list = k < 2 ? list.substr(comma + 1) : "";
      }
    } else if (arg == "--normals") {
      options.normals = true;
    } else if (arg == "--float") {
      options.floatExr = true;
    } else if (arg == "--tiled") {
      if (i + 1 >= argc) return Usage();
      const std::string value = argv[++i];
      if (value == "source") {
        options.tiling = Tiling::Source;
      } else if (value == "target") {
        options.tiling = Tiling::Target;
      } else if (value == "both") {
        options.tiling = Tiling::Both;
      } else {
        return Usage();
      }
    } else if (arg == "--tiles") {
      if (i + 1 >= argc || !ParseInt(argv[++i], 4, 10, options.tiles) || (options.tiles != 4 && options.tiles != 10)) {
        return Usage();
      }
    } else if (arg == "--copies") {
      if (i + 1 >= argc || !ParseInt(argv[++i], 1, 100000, options.copies)) return Usage();
    } else if (arg == "--stack") {
      if (i + 1 >= argc || !ParseInt(argv[++i], 1, 10000000, options.stack)) return Usage();
    } else if (arg == "--jitter") {
      if (i + 1 >= argc || !ParseDouble(argv[++i], options.jitter)) return Usage();
    } else if (arg == "--truth") {
      truth = true;
    } else if (arg.empty() || arg[0] == '-' || haveDir) {
      return Usage();
    } else {
      dir = arg;
      haveDir = true;
    }
  }
  if (!haveDir || (options.copies > 1 && options.stack > 0)) return Usage();

  std::vector<std::string> names;
  try {
    std::filesystem::create_directories(dir);
    names = WriteCase(dir, pair, faces, size, truth, options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "texshift-example: error: %s\n", e.what());
    return 1;
  }

  const std::filesystem::path base(dir);
  for (const std::string& name : names) {
    std::printf("wrote %s\n", (base / name).string().c_str());
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
