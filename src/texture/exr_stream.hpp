#pragma once
#include <cstdint>

#include <ImfIO.h>

#include "common/output_file.hpp"
#include "texture/replace_file.hpp"

namespace texshift {

// The EXR library's output stream over an OutputFile: the library writes
// and seeks through it, every failure is kept in the file, and the library's
// messages name the file by out.name (the final path, not the temporary
// file's /proc/self/fd entry).
struct ExrStream : Imf::OStream {
  OutputFile& out;
  explicit ExrStream(OutputFile& file) : Imf::OStream(file.name.c_str()), out(file) {}
  void write(const char c[], int n) override;
  std::uint64_t tellp() override;
  void seekp(std::uint64_t pos) override;
};

// Opens pending.writePath, calls write(stream) with an ExrStream over it,
// which must write the whole file and close it (its Imf file object gone
// when write returns), then has the file reach the disk (FinishOutput).
// Throws std::runtime_error ("cannot write: No space left on device", ...)
// when the file cannot be opened or any write, the sync or the close failed,
// and whatever `write` throws.
template <typename Write>
void WriteExrFile(const PendingFile& pending, Write&& write) {
  OutputFile out;
  OpenOutput(pending.writePath, pending.finalPath, out);
  {
    ExrStream stream(out);
    write(static_cast<Imf::OStream&>(stream));
  }
  FinishOutput(out);
}

}  // namespace texshift
