// libFuzzer entry point: arbitrary bytes as an OBJ file, loaded and
// validated, and as an MTL file, read for its textures.
#include <cstdint>
#include <string>

#include "fuzz_input.hpp"
#include "fuzz_scratch.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  texshift::fuzz::SilenceStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = texshift::fuzz::ScratchPath("obj");
  static const std::string mtlPath = texshift::fuzz::ScratchPath("mtl");
  texshift::fuzz::LoadObjBytes(path, data, size);
  texshift::fuzz::LoadMtlBytes(mtlPath, data, size);
  return 0;
}
