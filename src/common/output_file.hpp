#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace texshift {

// A file being written through a descriptor of its own whose every failure
// is kept: a short write (disk full, a file-size limit with SIGXFSZ ignored,
// EIO) is remembered, not reported to the library doing the writing, which
// may ignore a failure or end the process on one (libjpeg does). The writer
// then finds the failure with FinishOutput once the library is done.
// Writes go through a buffer; positions are those of the file.
struct OutputFile {
  int fd = -1;
  std::string name;                // what the libraries' messages call the file
  int error = 0;                   // errno of the first failure, 0 if none
  std::int64_t position = 0;       // where the next write goes
  std::int64_t bufferStart = 0;    // file position of buffer[0]
  std::vector<char> buffer;        // written, not yet handed to the kernel

  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();  // closes the descriptor if FinishOutput did not
};

// Opens `path` (an existing file, emptied) for writing into the fresh
// `out`; `name` is the path failures are reported under (the final name of
// a file written under a temporary one). Throws std::runtime_error ("cannot
// write: <system's reason>") when it cannot be opened.
void OpenOutput(const std::string& path, const std::string& name, OutputFile& out);

// Writes `size` bytes of `data` at out.position and moves it past them.
// Never fails: a failure is kept in out.error and later writes are dropped.
void WriteOutput(OutputFile& out, const void* data, std::size_t size);

// Reads up to `size` bytes at `offset` (what was written there, for writers
// that read back); returns how many were read.
std::size_t ReadOutput(OutputFile& out, void* data, std::size_t size, std::int64_t offset);

// The file's size so far (the end of what was written).
std::int64_t OutputSize(OutputFile& out);

// Hands the buffer to the kernel, has the file's data reach the disk
// (fsync) and closes it, checking each result. Throws std::runtime_error
// ("cannot write: <system's reason>", e.g. "No space left on device")
// for the first failure of any write, the sync or the close.
void FinishOutput(OutputFile& out);

}  // namespace texshift
