// libFuzzer entry point, differential: arbitrary bytes as OBJ text, parsed
// whole and cut into pieces; the outcomes must be the same (the records of
// the library, or the failure). Aborts on any difference.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // A few cuts: two pieces, a middling number, and about one piece per line.
  for (const std::size_t pieces : {std::size_t{2}, std::size_t{5}, std::min<std::size_t>(64, size / 8 + 2)}) {
    bool joined = false;
    const std::string difference = texshift::fuzz::ObjPiecesDifference(text, pieces, joined);
    if (!difference.empty()) {
      std::fprintf(stderr, "pieces %zu differ from one parse: %s\n", pieces, difference.c_str());
      std::abort();
    }
  }
  return 0;
}
