#pragma once
// A glTF or GLB file as read once at the start of a run: its JSON checked
// before any library parses it, the buffers its accessors and images use
// read from their files, nothing else opened. The mesh reader and the asset
// writer both parse this record, so the asset is the mesh that was read even
// when the file changes during the run.
#include <cstdint>
#include <string>
#include <vector>

#include <tiny_gltf.h>

namespace texshift {

// Deepest bracket nesting of the JSON the reader takes: far above any real
// file (a few levels for the model, a few more for extras), low enough that
// the JSON libraries' recursion (parsing, converting, writing the text
// again) fits a thread's stack of 1 MiB, under the sanitizers too.
constexpr int kMaxJsonDepth = 128;

// Longest chain of node children (a parent, its child, that child's child...).
constexpr int kMaxNodeDepth = 256;

// What a reading may do: the memory the expanded mesh may take (bytes), and
// whether URIs may name files outside the glTF file's folder.
struct GltfReadSettings {
  std::uint64_t room = UINT64_MAX;
  bool allowOutsideFiles = false;
};

// The file as read. `document` is what ParseGltfSource hands the library:
// the JSON (rewritten so that every external buffer is named by its index,
// and a buffer nothing uses is an empty placeholder), or for a GLB the same
// JSON rebuilt into a GLB with the file's binary chunk.
struct GltfSource {
  std::string path;  // the user's file, as given
  bool binary = false;
  std::string document;
  std::vector<std::vector<unsigned char>> buffers;  // per buffer: its file's bytes (external and used), else empty
  std::vector<bool> bufferUsed;                      // per buffer: a view an accessor or image reads lies in it
  std::vector<std::string> imageFiles;               // per image: its URI's file (decoded, joined), else empty
};

// Reads `path` (GLB when `binary`) as GltfSource describes. Refuses, with
// std::runtime_error and a one-line reason (values quoted, the file's name
// left to the caller): JSON nested deeper than kMaxJsonDepth; node children
// that loop, a node with two parents, chains deeper than kMaxNodeDepth; a
// default scene that expands (nodes × primitives × accessor counts) to more
// than settings.room; a URI outside the file's folder (unless allowed); a
// named file that is not a regular file; a buffer file shorter than its
// byteLength (only byteLength bytes are read).
GltfSource ReadGltfSource(const std::string& path, bool binary, const GltfReadSettings& settings);

// Parses `source` into `model`: buffers from the record, images not decoded
// (an image in a data URI keeps its bytes in `image`, as_is set), no file
// opened. Throws std::runtime_error with the library's first error line.
void ParseGltfSource(const GltfSource& source, tinygltf::Model& model);

// The checks ReadGltfSource makes, on their own (for tests and harnesses).
// Throws std::runtime_error "nesting deeper than N" when brackets outside
// strings nest deeper than `limit` in text[0, size).
void CheckJsonDepth(const char* text, std::size_t size, int limit);

// `uri` with its %XX escapes decoded (a '%' not followed by two hex digits is
// kept as it is).
std::string DecodeUri(const std::string& uri);

}  // namespace texshift
