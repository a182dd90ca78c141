// libFuzzer entry point, differential: arbitrary bytes as OBJ text, read by
// our own reader (cut into a few pieces) and through the library; when our
// reader takes the text, the two must give the same records. Aborts on any
// difference.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_input.hpp"
#include "fuzz_scratch.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  texshift::fuzz::SilenceStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // One piece, two, and about one piece per line; the first shape only or
  // every object, by the input's length.
  for (const std::size_t pieces : {std::size_t{1}, std::size_t{2}, std::min<std::size_t>(64, size / 8 + 2)}) {
    bool direct = false;
    const std::string difference = texshift::fuzz::ObjReaderDifference(text, pieces, size % 2 == 1, direct);
    if (!difference.empty()) {
      std::fprintf(stderr, "reader in %zu pieces differs from the library: %s\n", pieces, difference.c_str());
      std::abort();
    }
  }
  return 0;
}
