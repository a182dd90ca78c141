// libFuzzer entry point: arbitrary bytes as an image file of one of the
// formats read through OpenImageIO (the first byte picks which), inspected
// and loaded.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "fuzz_scratch.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  texshift::fuzz::SilenceStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<std::string> paths = [] {
    std::vector<std::string> p;
    for (const char* extension : texshift::fuzz::kImageExtensions) {
      p.push_back(texshift::fuzz::ScratchPath(extension));
    }
    return p;
  }();
  if (size == 0) return 0;
  texshift::fuzz::LoadImageBytes(paths[data[0] % paths.size()], data + 1, size - 1);
  return 0;
}
