// texshift-example: writes an example case (two torus meshes in different UV
// layouts plus textures) into a directory, for trying out texshift.
#include "example.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const char kUsage[] = "usage: texshift-example DIR [--pair same|retri] [--faces N] [--size S] [--truth]\n"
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

}  // namespace

int main(int argc, char** argv) {
  using namespace texshift::example;
  std::string dir;
  bool haveDir = false;
  Pair pair = Pair::SameGeometry;
  int faces = 20000;
  int size = 512;
  bool truth = false;
  Tiling tiling = Tiling::None;
  int tiles = 4;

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
    } else if (arg == "--tiled") {
      if (i + 1 >= argc) return Usage();
      const std::string value = argv[++i];
      if (value == "source") {
        tiling = Tiling::Source;
      } else if (value == "target") {
        tiling = Tiling::Target;
      } else if (value == "both") {
        tiling = Tiling::Both;
      } else {
        return Usage();
      }
    } else if (arg == "--tiles") {
      if (i + 1 >= argc || !ParseInt(argv[++i], 4, 10, tiles) || (tiles != 4 && tiles != 10)) return Usage();
    } else if (arg == "--truth") {
      truth = true;
    } else if (arg.empty() || arg[0] == '-' || haveDir) {
      return Usage();
    } else {
      dir = arg;
      haveDir = true;
    }
  }
  if (!haveDir) return Usage();

  std::vector<std::string> names;
  try {
    std::filesystem::create_directories(dir);
    names = WriteCase(dir, pair, faces, size, truth, tiling, tiles);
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
