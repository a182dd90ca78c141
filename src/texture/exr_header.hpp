#pragma once
#include <cstdint>

namespace texshift {

// The size of an EXR file's image, known from its header alone.
struct ExrLayout {
  std::int32_t width = 0;   // data window of the first part
  std::int32_t height = 0;
  std::uint64_t chunkBytes = 0;  // unpacked bytes of one chunk of the first part
  std::int64_t chunks = 0;       // chunks of the first part
};

// Decides from its headers alone whether the EXR file `fileName` is safe to
// hand to the full reader (Imf::RgbaInputFile), which sizes its allocations
// by what a header declares. The headers are read first with the OpenEXR
// core library, which checks every size it meets against the file's length,
// then with the full reader's own parser, and the two must agree on each
// part's storage, data window, compression, tiling and channels. Then every
// part must hold flat (not deep) data in chunks the reader can decode (at
// most INT_MAX bytes unpacked), the chunk offset tables must fit inside the
// file, and the first part's data window must have a width and height that
// fit a signed 32-bit integer and at most 2,147,483,647 texels, and it must
// be a regular file (RequireRegularFile) whose first part has an R, G, B or Y
// channel (unless `needColour` is false: a file read by its channels' names
// may have any).
// Returns the first part's window size. Throws std::runtime_error with a
// one-line reason when a check fails or the file cannot be read, the EXR
// library's exceptions from its parser, std::bad_alloc when memory runs
// out; prints nothing.
ExrLayout InspectExr(const char* fileName, bool needColour = true);

}  // namespace texshift
