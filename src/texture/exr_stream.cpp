/*
 * Forwards the EXR library's writes to an OutputFile, whose position field is what tellp reports
 * and seekp moves.
 */
#include "texture/exr_stream.hpp"

namespace texshift {

void ExrStream::write(const char c[], int n) {
  if (n > 0) WriteOutput(out, c, static_cast<std::size_t>(n));
}

std::uint64_t ExrStream::tellp() { return static_cast<std::uint64_t>(out.position); }

void ExrStream::seekp(std::uint64_t pos) { out.position = static_cast<std::int64_t>(pos); }

}  // namespace texshift
