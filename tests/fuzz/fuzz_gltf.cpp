// libFuzzer entry point: arbitrary bytes as a glTF file, read and validated.
// The first byte picks the form (even: .gltf JSON, odd: .glb binary).
#include <cstdint>
#include <string>

#include "fuzz_input.hpp"
#include "fuzz_scratch.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  texshift::fuzz::SilenceStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string paths[] = {texshift::fuzz::ScratchPath("gltf"), texshift::fuzz::ScratchPath("glb")};
  if (size == 0) return 0;
  texshift::fuzz::LoadMeshBytes(paths[data[0] % 2], data + 1, size - 1);
  return 0;
}
