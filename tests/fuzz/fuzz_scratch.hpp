#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace texshift::fuzz {

// Points standard output at /dev/null: the loaders print their step log
// there, which would drown libFuzzer's own report (on standard error).
void SilenceStdout();

// A fresh file name under the temporary directory (TMPDIR or /tmp), ending
// in ".<extension>", for one harness process to rewrite with every input.
// The file is removed when the process exits normally.
std::string ScratchPath(const char* extension);

// Writes `size` bytes from `data` to the file `path`, replacing it; aborts
// if that fails (the harness cannot go on without its scratch file).
void WriteScratch(const std::string& path, const std::uint8_t* data, std::size_t size);

}  // namespace texshift::fuzz
