// libFuzzer entry point: arbitrary bytes as an EXR file, inspected and loaded.
#include <cstdint>
#include <string>

#include "fuzz_input.hpp"
#include "fuzz_scratch.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  texshift::fuzz::SilenceStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = texshift::fuzz::ScratchPath("exr");
  texshift::fuzz::LoadExrBytes(path, data, size);
  return 0;
}
