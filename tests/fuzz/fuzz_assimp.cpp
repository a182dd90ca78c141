// libFuzzer entry point: arbitrary bytes as a PLY or FBX file, read through
// the scene library (and the tool's own PLY header check and per-corner
// reader) and validated. The first byte picks the form (even: .ply, odd: .fbx).
#include <cstdint>
#include <string>

#include "fuzz_input.hpp"
#include "fuzz_scratch.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  texshift::fuzz::SilenceStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string paths[] = {texshift::fuzz::ScratchPath("ply"), texshift::fuzz::ScratchPath("fbx")};
  if (size == 0) return 0;
  texshift::fuzz::LoadMeshBytes(paths[data[0] % 2], data + 1, size - 1);
  return 0;
}
